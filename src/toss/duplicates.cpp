#include "toss/duplicates.h"

#include <algorithm>

#include "node/config.h"
#include "base/failure.h"
#include "platform/file_helpers.h"
#include "node/options.h"
#include "node/output.h"
#include "base/text.h"
#include "platform/files.h"
#include "fido/stored_message.h"
#include "toss/inbound.h"
#include "toss/toss_run.h"

namespace fp {

namespace {

constexpr std::string_view eid_start = "\x01" "EID:";
constexpr std::string_view origin_start = " * Origin: ";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<DuplicateKey> key_from_eid(std::string_view text) {
    const auto cr = text.find('\r');
    const auto blank = text.find(' ');
    // The blank has to lie inside the EID line.  An EID line without any
    // blank gives no key either: one malformed message must not stop the toss.
    if (cr == std::string_view::npos || blank == std::string_view::npos || cr <= blank) return std::nullopt;
    const std::size_t origin_from = eid_start.size();
    DuplicateKey key;
    key.origin = read_hex_word(text.substr(origin_from, blank > origin_from ? blank - origin_from : 0));
    key.date = read_hex_word(text.substr(blank + 1, 4));
    key.time = read_hex_word(text.substr(std::min(text.size(), blank + 5), 4));
    return key;
}

std::optional<DuplicateKey> key_from_origin(std::string_view text, const std::string& board_date,
                                            const std::string& board_time) {
    const auto origin = text.find(origin_start);
    if (origin == std::string_view::npos) return std::nullopt;
    const auto cr = text.find('\r', origin);
    if (cr == std::string_view::npos) return std::nullopt;
    const auto words = make_date_time_words(board_date, board_time);
    if (words.serial == "00000000") return std::nullopt;
    std::string line(text.substr(origin, cr - origin));
    line.resize(line.size() - reflow_text(line, 79));
    return DuplicateKey{static_cast<std::int16_t>(crc16_and_sum(line).crc), words.date_word, words.time_word};
}

}  // namespace

std::int16_t read_hex_word(std::string_view text) {
    unsigned value = 0;
    for (char c : text) {
        const int digit = hex_value(c);
        if (digit < 0) break;
        value = ((value << 4) | static_cast<unsigned>(digit)) & 0xFFFFu;
    }
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
}

std::optional<DuplicateKey> message_key(std::string_view text, const std::string& board_date,
                                        const std::string& board_time) {
    SiteScope scope(Site::duplicate_check);
    if (text.starts_with(eid_start)) return key_from_eid(text);
    return key_from_origin(text, board_date, board_time);
}

bool dispose_if_duplicate(TossRun& toss, const std::optional<DuplicateKey>& key, const std::string& stored_path) {
    SiteScope scope(Site::duplicate_dispose);
    if (!key || !history_contains(*toss.history, *key)) return false;
    ++toss.total_duplicates;
    std::string line = " - Duplicate,";
    if (options.move_dups) {
        const std::int32_t number = toss.dups_high + 1;
        const std::string target = stored_message_path(config.dups_dir, number);
        const bool copied =
            toss.packed ? keep_packed_duplicate(toss, number) : copy_file_keep_date(stored_path, target) == 0;
        if (!copied) {
            // Without its copy the duplicate must not go: it stays for the
            // next run, and the number stays free for the next duplicate.
            report_line(toss.run, line + " cannot copy to " + target + ", msg" + " skipped.");
            return true;
        }
        toss.dups_high = number;
        line += " moved to " + config.dups_dir;
    } else {
        line += " killed.";
    }
    dispose_incoming(toss, stored_path);
    show_line(toss.run, line);
    return true;
}

bool check_duplicate(TossRun& toss, std::string_view text, const std::string& board_date, const std::string& board_time,
                     const std::string& stored_path, std::optional<DuplicateKey>& key) {
    key = message_key(text, board_date, board_time);
    return dispose_if_duplicate(toss, key, stored_path);
}

}  // namespace fp

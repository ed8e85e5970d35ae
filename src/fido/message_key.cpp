/*
 * Keys an echomail message for the duplicate history by the first of three rules that applies: an
 * EID line at the very start, then a non-empty MSGID value hashed into three words, then the
 * origin line's CRC-16 joined with the board date and time words. read_hex_word turns EID fields
 * into words, msgid_value finds the MSGID line and msgid_key hashes its value. message_key tries
 * the rules in that order, inside at_site for Site::duplicate_check.
 */
#include "fido/message_key.h"

#include <algorithm>

#include "base/failure.h"
#include "base/text.h"

namespace fp {

namespace {

constexpr std::string_view eid_start = "\x01" "EID:";
constexpr std::string_view msgid_start = "\x01" "MSGID:";
constexpr std::string_view origin_start = " * Origin: ";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// text starts with the EID tag: for "\x01EID:1a2b 3c4d5e6f\r" the blank is at 9, giving origin
// 0x1a2b, date 0x3c4d and time 0x5e6f.
std::optional<DuplicateKey> key_from_eid(std::string_view text) {
    const auto cr = text.find('\r');
    const auto blank = text.find(' ');
    // The blank has to lie inside the EID line.  An EID line without any
    // blank gives no key either: one malformed message must not stop the toss.
    if (cr == std::string_view::npos || blank == std::string_view::npos || cr <= blank) return std::nullopt;
    const std::size_t origin_from = eid_start.size();
    DuplicateKey key;
    // An empty origin field, with the blank right after the tag, reads as word 0.
    key.origin = read_hex_word(text.substr(origin_from, blank > origin_from ? blank - origin_from : 0));
    key.date = read_hex_word(text.substr(blank + 1, 4));
    // blank lies before the CR, so blank+1 is inside the text, but blank+5 may not be; the min
    // keeps substr from throwing, and a short field reads as 0.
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
    // The count reflow_text gives at width 79 is cut from the line's end before the CRC is taken.
    line.resize(line.size() - reflow_text(line, 79));
    return DuplicateKey{static_cast<std::int16_t>(crc16_and_sum(line).crc), words.date_word, words.time_word};
}

}  // namespace

// Stops at the first non-hex character. The mask keeps only the last four digits read, so "12345"
// gives 0x2345 and "" gives 0.
std::int16_t read_hex_word(std::string_view text) {
    unsigned value = 0;
    for (char c : text) {
        const int digit = hex_value(c);
        if (digit < 0) break;
        value = ((value << 4) | static_cast<unsigned>(digit)) & 0xFFFFu;
    }
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
}

// The view points into text, so it is valid only while text lives. A text with no line_end is
// treated as one line.
std::optional<std::string_view> msgid_value(std::string_view text, char line_end) {
    for (std::size_t at = 0; at < text.size();) {
        const auto end = std::min(text.find(line_end, at), text.size());
        const std::string_view line = text.substr(at, end - at);
        if (line.starts_with(msgid_start)) {
            std::string_view value = line.substr(msgid_start.size());
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
            return value;
        }
        at = end + 1;
    }
    return std::nullopt;
}

DuplicateKey msgid_key(std::string_view value) {
    // The low 48 bits of the hash give the three words.
    const std::uint64_t hash = fnv1a_64(value);
    DuplicateKey key{static_cast<std::int16_t>(static_cast<std::uint16_t>(hash)),
                     static_cast<std::int16_t>(static_cast<std::uint16_t>(hash >> 16)),
                     static_cast<std::int16_t>(static_cast<std::uint16_t>(hash >> 32))};
    // A hash whose low 48 bits are all zero gets time 1, so the key never equals an empty slot.
    if (key == DuplicateKey{}) key.time = 1;
    return key;
}

std::optional<DuplicateKey> message_key(std::string_view text, const std::string& board_date,
                                        const std::string& board_time) {
    return at_site(Site::duplicate_check, [&]() -> std::optional<DuplicateKey> {
        if (text.starts_with(eid_start)) return key_from_eid(text);
        // A MSGID line with only blanks after the tag falls through to the origin rule.
        if (const auto msgid = msgid_value(text, '\r'); msgid && !msgid->empty()) return msgid_key(*msgid);
        return key_from_origin(text, board_date, board_time);
    });
}

}  // namespace fp

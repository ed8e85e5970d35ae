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

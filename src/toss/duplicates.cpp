#include "toss/duplicates.h"

#include "base/failure.h"
#include "fido/stored_message.h"
#include "node/config.h"
#include "node/options.h"
#include "node/output.h"

namespace fp {

bool dispose_if_duplicate(TossRun& toss, const std::optional<DuplicateKey>& key, IncomingSource& source) {
    const Config& config = toss.run.settings.config;
    const Options& options = toss.run.settings.options;
    return at_site(Site::duplicate_dispose, [&] {
        if (!key || !history_contains(*toss.history, *key)) return false;
        ++toss.total_duplicates;
        std::string line = " - Duplicate,";
        if (options.move_dups) {
            const std::int32_t number = toss.dups_high + 1;
            if (!source.keep_duplicate(toss, number)) {
                // Without its copy the duplicate must not go: it stays for the
                // next run, and the number stays free for the next duplicate.
                note_left_for_sysop(toss.run);
                report_line(toss.run, line + " cannot copy to " + stored_message_path(config.dups_dir, number) + ", msg" +
                                          " skipped.");
                return true;
            }
            toss.dups_high = number;
            line += " moved to " + config.dups_dir;
        } else {
            line += " killed.";
        }
        source.dispose(toss);
        show_line(toss.run, line);
        return true;
    });
}

}  // namespace fp

#include "toss/duplicates.h"

#include "base/failure.h"
#include "fido/stored_message.h"
#include "node/config.h"
#include "node/options.h"
#include "node/output.h"
#include "platform/files.h"
#include "platform/system.h"
#include "toss/settle.h"

namespace fp {

namespace {

// Why the database cannot be used; the file named when it is another one
// (a temporary a rebuild needs).
std::string unusable_reason(const std::string& path, const Failure& failure) {
    if (!failure.path.empty() && failure.path != path)
        return failure.path + ": " + unusable_reason(failure.path, Failure(failure.kind, failure.site, failure.host_error));
    const auto kind = platform::entry_kind(path);
    if (kind == platform::EntryKind::directory) return "it is a directory";
    if (kind == platform::EntryKind::symbolic_link) return "it is a symbolic link the node did not make";
    if (kind == platform::EntryKind::other) return "it is not a regular file";
    if (failure.kind == FailureKind::access_denied) return "permission denied";
    if (failure.kind == FailureKind::disk_full || failure.kind == FailureKind::too_many_files) return "the disk is full";
    return "it cannot be read or written";
}

// The database, opened at its first use.  One that cannot be used ends the
// TOSS before anything more is filed: without it a re-sent message the
// area history forgot would be filed again.
DuplicateBase* duplicate_base(TossRun& toss) {
    const std::int32_t depth = toss.run.settings.config.duplicate_depth_days;
    if (depth <= 0) return nullptr;
    if (toss.dupes_opened) return &toss.dupes;
    const std::string path(duplicate_base_name);
    try {
        const platform::LocalTime now = platform::utc_time();
        const BaseOpened opened =
            open_duplicate_base(toss.dupes, path, depth, day_number(now.year, now.month, now.day));
        if (opened.how == BaseOpening::started_again)
            report_line(toss.run, " " + path + " was damaged (" + opened.why +
                                      ") and is started again: the area histories still catch their recent duplicates.");
    } catch (const Failure& failure) {
        close_duplicate_base(toss.dupes);
        // Exit status 1: TOSS left mail waiting for the sysop.
        report_line(toss.run, " " + path + " cannot be used (" + unusable_reason(path, failure) +
                                  "): nothing more is tossed.  Make it a file the node can read and write, or"
                                  " remove it (TOSS makes a new one), then run TOSS again.");
        raise_failure_at(failure.kind, Site::duplicate_base_open, failure.host_error);
    }
    toss.dupes_opened = true;
    return &toss.dupes;
}

std::uint64_t database_key(TossRun& toss, std::size_t area_index, const DuplicateKey& key) {
    return duplicate_base_key_of(area_file_names(toss, area_index).database_seed, key);
}

}  // namespace

bool seen_before(TossRun& toss, const DuplicateKey& key) {
    if (history_contains(*toss.history, key)) return true;
    if (!toss.current_area) return false;
    DuplicateBase* base = duplicate_base(toss);
    if (!base) return false;
    return at_site(Site::duplicate_base,
                   [&] { return duplicate_base_holds(*base, database_key(toss, *toss.current_area, key)); });
}

void note_filed_for_database(TossRun& toss, std::size_t area_index, const DuplicateKey& key) {
    DuplicateBase* base = duplicate_base(toss);
    if (base) note_filed_key(*base, database_key(toss, area_index, key));
}

bool dispose_if_duplicate(TossRun& toss, const std::optional<DuplicateKey>& key, IncomingSource& source) {
    const Config& config = toss.run.settings.config;
    const Options& options = toss.run.settings.options;
    return at_site(Site::duplicate_dispose, [&] {
        if (!key || !seen_before(toss, *key)) return false;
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

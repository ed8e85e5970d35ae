// The TOSS command: imports the stored messages of the mail directory.
#include "toss/toss.h"

#include <vector>

#include "areafix/request.h"
#include "node/areas.h"
#include "node/config.h"
#include "node/error_trap.h"
#include "node/filing_journal.h"
#include "base/failure.h"
#include "node/output.h"
#include "fido/history.h"
#include "toss/import.h"
#include "toss/settle.h"
#include "toss/inbound.h"
#include "toss/journal.h"
#include "toss/kept_files.h"
#include "toss/net_area.h"
#include "fido/stored_message.h"
#include "toss/toss_run.h"

namespace fp {

namespace {

constexpr std::size_t totals_width = 33;

// label, dots, number: 33 characters.  A label too long for that keeps all
// of its characters and no dots; the number's blank still sets it apart.
std::string dotted(const std::string& label, long number) {
    const std::string digits = blank_number(number);
    std::string line = label;
    if (label.size() + digits.size() < totals_width) line.append(totals_width - label.size() - digits.size(), '.');
    return line + digits;
}

void import_all(TossRun& toss, const std::vector<std::int32_t>& numbers) {
    // A failure no narrower step has claimed is the TOSS driver's.
    const auto step = [&](auto&& block) {
        guarded_step(toss.run, Continuation::next_stored_message, [&] { at_site(Site::toss_driver, block); });
    };
    try {
        for (const std::int32_t n : numbers) step([&] { import_message(toss, n); });
        step([&] { settle_filed_messages(toss.run, toss); });
    } catch (const EndOfRun&) {
        // The run ends early: keep the keys of what was filed so far, so
        // those messages are known as duplicates if they come again, and
        // remove the stored messages whose filing reached the disk.
        settle_quietly(toss.run, toss);
        throw;
    }
}

void print_totals(const TossRun& toss) {
    report_line(toss.run, "");
    long total_imported = 0;
    for (const Area& area : toss.run.areas.list) {
        total_imported += area.imported_count;
        report_line(toss.run, dotted(" AREA:" + area.area_tag, area.imported_count));
    }
    report_line(toss.run, "                            ----- +");
    report_line(toss.run, dotted(" Total # imported msgs", total_imported));
    report_line(toss.run, "");
    report_line(toss.run, dotted(" Total # duplicate msgs", toss.total_duplicates));
    show_line(toss.run, "\r\n*** TOSS done ***");
}

}  // namespace

void toss_command(Run& run) {
    const Config& config = run.settings.config;
    at_site(Site::toss_driver, [&] {
        TossRun toss{run};
        // The files kept open for filing close with the command, however it ends.
        struct CloseKeptFiles {
            TossRun& toss;
            ~CloseKeptFiles() {
                close_kept_files(toss);
                try {
                    close_duplicate_base(toss.dupes);
                } catch (const Failure&) {
                }
            }
        } close_kept{toss};
        show_line(toss.run, "Importing messages from " + config.mail_dir);
        // Without a size limit every stored message counts as too large: a
        // mistyped SIZE line would leave all the mail where it is unsaid.
        if (config.size_limit <= 0)
            report_line(toss.run, std::string(config.has_keyword("SIZE") ? "SIZE is 0" : "SIZE is not set") + " in " +
                                      run.settings.options.config_file_name +
                                      ": every stored message counts as too large and stays in " + config.mail_dir);
        find_net_area(toss);
        // An AreaFix commit a stopped run left is finished before anything else.
        finish_areafix_commit(toss.run);
        // What a stopped run filed without removing its sources is found
        // first; a journal that cannot tell it stops the TOSS here.
        if (const std::string problem = filing_journal_problem(); !problem.empty()) {
            // Exit status 1: nothing is tossed until the sysop acts.
            report_line(toss.run, " " + std::string(filing_journal_name) + " " + problem +
                                      ": nothing is tossed.  It names the message files a stopped TOSS filed into:"
                                      " check them for messages filed twice, remove it, then run TOSS again.");
            note_left_for_sysop(toss.run);
            return;
        }
        recover_filing_journal(toss);

        std::int32_t count = 0;
        std::int32_t lowest = 0;
        std::int32_t highest = 0;
        scan_msg_dir(config.dups_dir, count, lowest, toss.dups_high);
        // The numbers found, ascending: the same order as trying every number
        // from lowest to highest, without probing the gaps between them.
        std::vector<std::int32_t> numbers;
        scan_msg_dir(config.mail_dir, count, lowest, highest, &numbers);
        show_line(toss.run, "# of FIDONET msgs =" + blank_number(count) + ", first msg =" + blank_number(lowest) +
                  ", highest msg =" + blank_number(highest));
        if (config.inbound_dir.empty()) {
            if (count <= 0) {
                close_filing_journal(toss);
                report_line(toss.run, "\nNothing to TOSS!");
                return;
            }
            import_all(toss, numbers);
        } else {
            // The stored messages first, then the mailer's inbound; whatever the
            // inbound writes to the mail directory waits for the next run, but
            // for requests to our AreaFix, answered now.
            if (count > 0) import_all(toss, numbers);
            const bool inbound_tossed = toss_inbound(toss);
            if (inbound_tossed && areafix_on(config.areafix)) import_areafix_requests(toss, highest);
            if (!inbound_tossed && count <= 0) {
                close_filing_journal(toss);
                report_line(toss.run, "\nNothing to TOSS!");
                return;
            }
        }
        close_filing_journal(toss);
        print_totals(toss);
    });
}

}  // namespace fp

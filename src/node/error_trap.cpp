/*
 * Turns a failure, identified by the site where it was raised and its kind, into a report and a
 * decision about where the interrupted command goes on. trap_failure is the entry point:
 * report_failure looks up the first matching row in trap_table, records the run's outcome, places
 * the row's message in run.output.message_line and reports it, then adds any refused-file or
 * detail lines. A continuation of end_of_run makes trap_failure call end_run, which closes the
 * run's files and throws EndOfRun. The run.trap_reporting flag marks a report in progress, so a
 * failure raised during a report ends the run instead of being reported again. wider_than ranks
 * continuations so guarded steps can tell which level a continuation belongs to.
 */
#include "node/error_trap.h"

#include <cerrno>
#include <cstdint>
#include <new>

#include "node/areas.h"
#include "node/run.h"
#include "node/options.h"
#include "node/output.h"
#include "platform/fault.h"
#include "platform/system.h"

namespace fp {

namespace {

// none writes nothing, line goes through report_line and stamped through report_stamped; the row's
// message is placed in message_line either way.
enum class Report { none, line, stamped };

using MessageBuilder = std::string (*)(const TrapContext& trap, const Options& options);

// What a reported failure leaves for the sysop: `leaves` rows raise the exit
// status (1 once the command began its work, 2 before: node/run_outcome.h);
// `informs` rows only tell what the run did instead (it still did the work).
enum Leaves : bool { informs = false, leaves = true };

// One row of the trap table: which failures it catches, how its message is built and reported,
// where the command goes on and whether the run's outcome is recorded.
struct TrapRow {
    Site site;
    // When set, the row applies only to out_of_memory failures and any other kind keeps searching;
    // subject_convert is the only such row, so a bad_value there finds no row and ends the run as
    // untrapped.
    bool out_of_memory_only;
    MessageBuilder message;
    Report report;
    Continuation then;
    Leaves outcome;
};

// Each builder reads the TrapContext fields the commands keep current, or a file name from
// Options, and returns the text placed in message_line.
std::string areas_file_processing(const TrapContext&, const Options& options) { return "Error processing " + options.areas_file_name; }
std::string message_file_processing(const TrapContext& trap, const Options&) { return "Error processing " + trap.message_file_path; }
std::string stored_processing(const TrapContext& trap, const Options&) {
    return "Error processing " + trap.stored_message_path + " msg" + " skipped.";
}
std::string message_file_opening(const TrapContext& trap, const Options&) { return "Error opening " + trap.message_file_path; }
std::string work_file_access(const TrapContext&, const Options&) { return "Error creating/accessing temporary workfile"; }
std::string work_file_preparing(const TrapContext& trap, const Options&) { return "Error creating msg for " + trap.message_file_path; }
std::string work_file_writing(const TrapContext& trap, const Options&) { return "Error writing msg to " + trap.message_file_path; }
std::string seen_by_reading(const TrapContext& trap, const Options&) {
    return "Cannot figure out SEEN-BY: lines in msg " + trap.header_label + " of " +
           trap.message_file_path;
}
std::string destinations_working_out(const TrapContext& trap, const Options&) {
    return "Cannot figure out were to send msg " + trap.header_label6 + " of " +
           trap.message_file_path;
}
std::string msgid_reserving(const TrapContext& trap, const Options&) {
    return "No MSGID serial could be reserved for msg " + trap.header_label + " of " + trap.message_file_path +
           ", msg sent without MSGID.";
}
std::string msgid_waiting(const TrapContext& trap, const Options&) {
    return "No MSGID serial could be reserved for msg " + trap.header_label + " of " + trap.message_file_path +
           ": it and the rest of the area wait for the next run; the counter file FERNPOST.MID beside the configuration must be a file the node can read and write.";
}
std::string export_converting(const TrapContext& trap, const Options&) {
    return "Error converting msg " + trap.header_label + " of " + trap.message_file_path +
           " to FIDOnet format, msg" + " skipped.";
}
std::string packet_writing(const TrapContext& trap, const Options&) {
    return "Error writing mailpacket " + trap.packet_name + ", msg" + " skipped.";
}
std::string outbound_writing(const TrapContext& trap, const Options&) {
    return "Error writing msg " + trap.outbound_msg_name + ", msg" + " skipped.";
}
std::string stored_reading(const TrapContext& trap, const Options&) { return "Error reading " + trap.stored_message_path; }
std::string message_counting(const TrapContext& trap, const Options&) {
    return "Cannot figure out free space in " + trap.message_file_path;
}
std::string date_converting(const TrapContext& trap, const Options&) {
    return "Unable to figure out datestamp of " + trap.stored_message_path;
}
std::string subject_too_big(const TrapContext& trap, const Options&) {
    return "Msg " + trap.stored_message_path + " too big," + " skipped.";
}
std::string message_appending(const TrapContext& trap, const Options&) {
    return "Error writing msg " + trap.header_label6 + " to " + trap.message_file_path;
}
std::string config_reading(const TrapContext&, const Options& options) { return "Error reading " + options.config_file_name; }
// Used only by Report::none rows, so message_line is cleared and nothing is written.
std::string no_message(const TrapContext&, const Options&) { return {}; }
std::string duplicate_base_using(const TrapContext&, const Options&) { return "Error processing FERNPOST.DUP"; }
std::string users_searching(const TrapContext& trap, const Options&) { return "Error searching userfile, rebuild " + trap.users_path; }

// The first row whose site (and, where marked, kind) matches decides.
constexpr TrapRow trap_table[] = {
    {Site::scan_between_areas, false, areas_file_processing, Report::stamped, Continuation::end_of_run, leaves},
    {Site::scan_targets, false, areas_file_processing, Report::stamped, Continuation::end_of_run, leaves},
    {Site::area_list_read, false, areas_file_processing, Report::stamped, Continuation::end_of_run, leaves},
    {Site::stored_dispose, false, areas_file_processing, Report::stamped, Continuation::end_of_run, leaves},
    {Site::history_load, false, areas_file_processing, Report::stamped, Continuation::end_of_run, leaves},
    {Site::history_save, false, areas_file_processing, Report::stamped, Continuation::end_of_run, leaves},
    {Site::history_add, false, areas_file_processing, Report::stamped, Continuation::end_of_run, leaves},
    {Site::duplicate_check, false, areas_file_processing, Report::stamped, Continuation::end_of_run, leaves},
    {Site::duplicate_dispose, false, areas_file_processing, Report::stamped, Continuation::end_of_run, leaves},
    {Site::seen_by_point_removal, false, areas_file_processing, Report::stamped, Continuation::end_of_run, leaves},
    {Site::output, false, areas_file_processing, Report::stamped, Continuation::end_of_run, leaves},
    {Site::export_area, false, message_file_processing, Report::stamped, Continuation::next_area, leaves},
    {Site::toss_decide, false, stored_processing, Report::stamped, Continuation::next_stored_message, leaves},
    {Site::message_file_open, false, message_file_opening, Report::stamped, Continuation::end_of_run, leaves},
    {Site::work_file_open, false, work_file_access, Report::stamped, Continuation::end_of_run, leaves},
    {Site::work_file_prepare, false, work_file_preparing, Report::stamped, Continuation::end_of_run, leaves},
    {Site::work_file_write, false, work_file_writing, Report::stamped, Continuation::end_of_run, leaves},
    {Site::seen_by_read, false, seen_by_reading, Report::line, Continuation::next_message, leaves},
    {Site::seen_by_destinations, false, destinations_working_out, Report::stamped, Continuation::end_of_run, leaves},
    {Site::export_convert, false, export_converting, Report::line, Continuation::next_message, leaves},
    {Site::msgid_serial, false, msgid_reserving, Report::stamped, Continuation::next_step, informs},
    {Site::msgid_serial_wait, false, msgid_waiting, Report::stamped, Continuation::next_area, leaves},
    {Site::packet_write, false, packet_writing, Report::stamped, Continuation::next_destination, leaves},
    {Site::outbound_msg_write, false, outbound_writing, Report::stamped, Continuation::next_destination, leaves},
    {Site::stored_read, false, stored_reading, Report::stamped, Continuation::next_stored_message, leaves},
    {Site::inbound_bundle, false, stored_reading, Report::stamped, Continuation::next_stored_message, leaves},
    {Site::inbound_packet, false, stored_reading, Report::stamped, Continuation::next_stored_message, leaves},
    {Site::message_count, false, message_counting, Report::stamped, Continuation::next_step, leaves},
    {Site::date_convert, false, date_converting, Report::line, Continuation::next_step, informs},
    {Site::subject_convert, true, subject_too_big, Report::line, Continuation::next_stored_message, leaves},
    {Site::message_append, false, message_appending, Report::stamped, Continuation::end_of_run, leaves},
    {Site::config_read, false, config_reading, Report::stamped, Continuation::end_of_run, leaves},
    {Site::eid_compute, false, no_message, Report::none, Continuation::next_step, informs},
    {Site::users_search, false, users_searching, Report::stamped, Continuation::next_step, leaves},
    {Site::area_add, false, areas_file_processing, Report::stamped, Continuation::end_of_run, leaves},
    {Site::duplicate_base_open, false, no_message, Report::none, Continuation::end_of_run, leaves},
    {Site::duplicate_base, false, duplicate_base_using, Report::stamped, Continuation::end_of_run, leaves},
};

// Linear scan in table order, so an earlier row for the same site wins; nullptr sends the failure
// down the untrapped path of report_failure.
const TrapRow* find_row(const Failure& failure) {
    for (const TrapRow& row : trap_table) {
        if (row.site != failure.site) continue;
        if (row.out_of_memory_only && failure.kind != FailureKind::out_of_memory) continue;
        return &row;
    }
    return nullptr;
}

// The enums' underlying values are what the debug and untrapped lines print as the error and
// "line" numbers.
long number_of(FailureKind kind) { return static_cast<long>(kind); }
long number_of(Site site) { return static_cast<long>(site); }

// Room left in the shared text buffer under the old 64K string limit.
long free_text_memory(const Run& run) {
    // Example: a message_line of 1000 characters leaves 64535; anything at or past 65535 reports 0
    // rather than a negative number.
    constexpr long string_space = 65535;
    long used = static_cast<long>(run.output.message_line.size());
    return used < string_space ? string_space - used : 0;
}

// What is left of a usual 8 MB stack below the start of the run.
long free_stack_space(const void* stack_base) {
    constexpr long stack_size = 8L * 1024 * 1024;
    // The address of a local stands for the current stack depth; the distance is taken in either
    // direction, so it holds whichever way the stack grows.
    char here = 0;
    auto at = reinterpret_cast<std::uintptr_t>(&here);
    // Without a recorded base the whole assumed 8 MB is reported as free.
    if (stack_base == nullptr) return stack_size;
    const auto base = reinterpret_cast<std::uintptr_t>(stack_base);
    long used = static_cast<long>(at > base ? at - base : base - at);
    return used < stack_size ? stack_size - used : 0;
}

// Largest block up to 640K that can still be had, in halving steps.
long free_memory() {
    // Tries 655360, 327680, 163840 and so on down to 1280 bytes (640 would be below 1024 and stops
    // the loop); the first size that allocates is returned, 0 when none does.
    for (std::size_t size = 655360; size >= 1024; size /= 2) {
        char* probe = new (std::nothrow) char[size];
        if (probe) {
            delete[] probe;
            return static_cast<long>(size);
        }
    }
    return 0;
}

// Printed before anything else the trap says, even for the too_many_files and untrapped cases.
void report_debug_lines(Run& run, const Failure& failure) {
    report_stamped(run, "+++FERNPOST Debug error trap - ERROR" + blank_number(number_of(failure.kind)) + " in LINE" +
                   blank_number(number_of(failure.site)));
    report_line(run, "Free StringSpace " + blank_number(free_text_memory(run)) + " bytes");
    report_line(run, "Free StackSpace  " + blank_number(free_stack_space(run.stack_base)) + " bytes");
    report_line(run, "Free Memory      " + blank_number(free_memory()) + " bytes");
}

// Why the host refused a file, in the operator's words.
std::string refusal_reason(const Failure& failure) {
    // Checked before host_error so this refusal is described the same whatever errno came with it.
    if (failure.kind == FailureKind::symbolic_link)
        return "is a symbolic link the node did not make; nothing was written through it";
    switch (failure.host_error) {
        case EROFS: return "is on a read-only file system";
        case EACCES:
        case EPERM: return "may not be used: permission denied";
        case ENOSPC:
        case EDQUOT: return "cannot be written: the disk is full";
        case EISDIR: return "is a directory, not a file";
        case ENOTDIR: return "is not a directory (a file stands where one is needed)";
        case ENOENT: return "does not exist";
        case EEXIST: return "is taken by another entry";
        case ENAMETOOLONG: return "is a name too long for the file system";
        case EMFILE:
        case ENFILE: return "cannot be opened: too many open files";
        default: break;
    }
    // Reached only when host_error matched no case above; the failure's own kind is the fallback,
    // then a line with the raw host number.
    switch (failure.kind) {
        case FailureKind::path_not_found: return "cannot be reached: no such drive or directory";
        case FailureKind::not_found: return "does not exist";
        case FailureKind::disk_full: return "cannot be written: the disk is full";
        case FailureKind::access_denied: return "may not be used";
        default: break;
    }
    return "cannot be used (host error " + std::to_string(failure.host_error) + ")";
}

// Names the file the host refused and why.  After a row's message a file
// that is simply not there needs no second line: the row says what it means.
void report_refused_file(Run& run, const Failure& failure, bool after_row) {
    // A failure without a path has no file to name.
    if (failure.path.empty()) return;
    // Only the row-following call passes after_row as true; the no-row and too_many_files calls
    // still report a missing file.
    if (after_row && failure.kind == FailureKind::not_found) return;
    report_stamped(run, failure.path + " " + refusal_reason(failure));
}

// A failure that ends the run before the command began its work leaves the
// board as it was: nothing done.  Any other leaves something for the sysop.
void note_failure_outcome(Run& run, Continuation then) {
    // Example: config_read failing before command_begun is set, with end_of_run, notes nothing
    // done; the same failure after the command began, or any narrower continuation, notes
    // something left for the sysop.
    if (then == Continuation::end_of_run && !run.outcome.command_begun) note_nothing_done(run);
    else note_left_for_sysop(run);
}

// Reports the failure and returns where to go on.
Continuation report_failure(Run& run, const Failure& failure) {
    if (run.settings.options.debug_mode) report_debug_lines(run, failure);
    // Too many open files ends the run with the same "Disk full!" line whatever the site, without
    // consulting the table.
    if (failure.kind == FailureKind::too_many_files) {
        // The outcome is recorded before any output, so a report that throws afterwards still
        // leaves it set.
        note_failure_outcome(run, Continuation::end_of_run);
        report_refused_file(run, failure, false);
        report_stamped(run, "Disk full!");
        return Continuation::end_of_run;
    }
    const TrapRow* row = find_row(failure);
    // No row for the site: the run ends, and the line printed depends on whether a path, an
    // out_of_memory kind or neither is at hand.
    if (!row) {
        note_failure_outcome(run, Continuation::end_of_run);
        if (!failure.path.empty()) {
            // A file the host refused needs no step number to be understood.
            report_refused_file(run, failure, false);
        } else if (failure.kind == FailureKind::out_of_memory) {
            report_stamped(run, "Out of stringspace in line" + blank_number(number_of(failure.site)));
        } else {
            report_stamped(run, "UNTRAPPED ERROR " + blank_number(number_of(failure.kind)) + " IN LINE " +
                           blank_number(number_of(failure.site)));
        }
        return Continuation::end_of_run;
    }
    // Rows marked informs leave the outcome untouched, because the run still did its work.
    if (row->outcome == leaves) note_failure_outcome(run, row->then);
    // Built before the report calls, since the no-text report_line and report_stamped calls below
    // are given nothing but the run.
    run.output.message_line = row->message(run.trap, run.settings.options);
    if (row->report == Report::line) report_line(run);
    if (row->report == Report::stamped) report_stamped(run);
    report_refused_file(run, failure, true);
    // The configuration and areas-file readers leave the offending line and its reason in these
    // fields; it follows the row's message only when one was recorded.
    if (failure.site == Site::config_read && !run.trap.config_problem.empty()) report_line(run, run.trap.config_problem);
    if (failure.site == Site::area_list_read && !run.areas.line_problem.empty()) report_line(run, run.areas.line_problem);
    // A disk that filled up while writing is said plainly too, after what
    // the row says failed; where the command goes on stays the row's.  When
    // the output itself could not be written, nothing more is said.
    if (failure.kind == FailureKind::disk_full && failure.site != Site::output) report_stamped(run, "Disk full!");
    // end_of_run here is acted on by trap_failure, which calls end_run.
    return row->then;
}

// Closes what the frame holds; nothing here may fail the end of the run.
void close_everything(Run& run) {
    // Each step after this one is guarded on its own, so a failing log or console step cannot stop
    // the later ones from running.
    close_areas_file(run.areas);
    // The lock file says nothing of a run that has ended.
    if (run.lock) platform::tell_lock_holder(*run.lock, "");
    // Writing the exit status needs the outcome already settled, which note_failure_outcome does
    // before end_run is reached.
    try {
        log_line(run, time_stamp() + "Exit status " + std::to_string(exit_status_of(run.outcome)) + ": " +
                          exit_status_words(run.outcome.status));
    } catch (const Failure& failure) {
        // The log lost its last line: said on the console, which is all that
        // is left, and the run has left something for the sysop.
        note_left_for_sysop(run);
        try {
            // Any exception from the console is swallowed: there is nowhere left to report it.
            show_line(run, "\r\n" + time_stamp() + "Error writing FERNPOST.LOG, its last line is missing");
            if (failure.kind == FailureKind::disk_full) show_line(run, "Disk full!");
        } catch (...) {
        }
    } catch (...) {
    }
    // Closed after the exit-status attempt, so that line is the last the log can receive.
    close_log(run);
    try {
        platform::place_cursor_line25();
    } catch (...) {
    }
    try {
        platform::write_operation_count_if_asked();
    } catch (...) {
    }
    try {
        platform::flush_console();
    } catch (...) {
    }
}

}  // namespace

// Starts at end_of_run so that, if reporting throws, the value returned matches the run ending.
Continuation trap_failure(Run& run, const Failure& failure) {
    Continuation then = Continuation::end_of_run;
    // A call arriving while a report is still in progress ends the run at once instead of
    // reporting a second failure.
    if (run.trap_reporting) {
        note_failure_outcome(run, Continuation::end_of_run);
        end_run(run);
    }
    run.trap_reporting = true;
    // Any exception from reporting lands here, including non-Failure ones.
    try {
        then = report_failure(run, failure);
    } catch (...) {
        // The report itself failed (console or log gone): nothing sensible
        // can be said any more, so the run ends without further output.
        note_failure_outcome(run, Continuation::end_of_run);
        // Reset before end_run because end_run throws and the reset below would never be reached.
        run.trap_reporting = false;
        end_run(run);
    }
    run.trap_reporting = false;
    // end_run throws, so a caller only ever receives a continuation narrower than end_of_run.
    if (then == Continuation::end_of_run) end_run(run);
    return then;
}

// Ranks next_step 0 through end_of_run 5. Example: then next_area (4) at level next_message (2) is
// wider, so guarded_step passes GoOnAt up to the area loop; next_destination (1) at the same level
// is returned to the caller there.
bool wider_than(Continuation then, Continuation level) {
    auto width = [](Continuation c) {
        switch (c) {
            case Continuation::next_step: return 0;
            case Continuation::next_destination: return 1;
            case Continuation::next_message: return 2;
            case Continuation::next_stored_message: return 3;
            case Continuation::next_area: return 4;
            case Continuation::end_of_run: return 5;
        }
        // Unreached for the six listed values; any other value is ranked as the widest.
        return 5;
    };
    return width(then) > width(level);
}

// Every path that ends the run goes through here, so files are always closed before EndOfRun
// unwinds the command.
void end_run(Run& run) {
    close_everything(run);
    throw EndOfRun{};
}

}  // namespace fp

/*
 * Every console and log line passes through the run's message_line and the private emit. emit
 * writes the console bytes to the test sink or the console, and it writes the log bytes to the log
 * only when logging is on and the log is open. The forms without text send whatever message_line
 * holds and leave the appended line ends in it, while the text forms set it first.
 */
#include "node/output.h"

#include <optional>

#include "base/failure.h"
#include "node/run.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/system.h"

namespace fp {

namespace {

constexpr std::string_view line_end = "\r\n";
constexpr const char* log_file_name = "FERNPOST.LOG";

// Any Failure from close is swallowed and the file is reset either way, so a failing log can be
// dropped from inside emit's error path and open_log can start over.
void close_log_quietly(Output& out) {
    try {
        if (out.log.is_open()) out.log.close();
    } catch (const Failure&) {
        // The log is gone either way; nothing more can be written to it.
    }
    out.log = platform::File();
}

bool log_receives(const Run& run) { return run.settings.options.logging && run.output.log.is_open(); }

// Writes to the console and then to the log.  Both are tried even when the
// first fails, so that a broken console does not also cost the log line; the
// first failure is raised afterwards.  A log that failed once is closed, so
// the trap's own report of the failure still reaches the console.
void emit(Run& run, std::string_view console_bytes, std::optional<std::string_view> log_bytes) {
    Output& out = run.output;
    at_site(Site::output, [&] {
        std::optional<Failure> first;
        if (!console_bytes.empty()) {
            // Set from the bytes before the write, so it holds even when the console write fails.
            out.console_mid_line = console_bytes.back() != '\n';
            try {
                if (out.console_sink) {
                    out.console_sink(console_bytes);
                } else {
                    platform::write_console(console_bytes);
                }
            } catch (const Failure& f) {
                first = f;
            }
        }
        // Log bytes are dropped, not queued, while logging is off or no log is open.
        if (log_bytes && log_receives(run)) {
            try {
                out.log.write(*log_bytes);
            } catch (const Failure& f) {
                close_log_quietly(out);
                if (!first) first = f;
            }
        }
        if (first) throw *first;
    });
}

}  // namespace

void show_line(Run& run) {
    Output& out = run.output;
    out.message_line += line_end;
    emit(run, out.message_line, std::nullopt);
}

void show_partial(Run& run) { emit(run, run.output.message_line, std::nullopt); }

void report_line(Run& run) {
    Output& out = run.output;
    out.message_line += line_end;
    // The log gets a second CR LF that the console does not: "Done" shows as Done CR LF and is
    // logged as Done CR LF CR LF.
    std::string log_bytes = out.message_line;
    log_bytes += line_end;
    emit(run, out.message_line, std::string_view(log_bytes));
}

void log_line(Run& run) {
    Output& out = run.output;
    if (!log_receives(run)) return;
    std::string log_bytes = out.message_line;
    log_bytes += line_end;
    // Empty console bytes skip the console, so console_mid_line is left as it was.
    emit(run, {}, std::string_view(log_bytes));
}

void report_stamped(Run& run) {
    // The leading CR LF puts a blank line before the stamped line, both on the console and in the
    // log.
    run.output.message_line = std::string(line_end) + time_stamp() + run.output.message_line;
    report_line(run);
}

BaseNotes base_notes(Run& run) {
    BaseNotes notes;
    // The lambdas hold the run by reference, so the notes must not outlive it; a "left" note
    // raises the outcome before its line is reported.
    notes.note = [&run](const std::string& line) { report_line(run, line); };
    notes.left = [&run](const std::string& line) {
        note_left_for_sysop(run);
        report_line(run, line);
    };
    notes.progress = [&run](const std::string& line) { show_line(run, line); };
    return notes;
}

void report_notice(Run& run, std::string_view text) {
    // Showing an empty message line sends just CR LF, which ends the progress line.
    if (run.output.console_mid_line) {
        run.output.message_line.clear();
        show_line(run);
    }
    report_line(run, text);
}

void show_line(Run& run, std::string_view text) {
    run.output.message_line = text;
    show_line(run);
}

void show_partial(Run& run, std::string_view text) {
    run.output.message_line = text;
    show_partial(run);
}

void report_line(Run& run, std::string_view text) {
    run.output.message_line = text;
    report_line(run);
}

void log_line(Run& run, std::string_view text) {
    run.output.message_line = text;
    log_line(run);
}

void report_stamped(Run& run, std::string_view text) {
    run.output.message_line = text;
    report_stamped(run);
}

std::string time_stamp() {
    platform::LocalTime now = platform::local_time();
    return two_digits(now.day) + " " + month_name(now.month) + " " + two_digits(now.year) + " " +
           two_digits(now.hour) + ":" + two_digits(now.minute) + " ";
}

void open_log(Run& run) {
    close_log_quietly(run.output);
    run.output.log = platform::File::open_append(log_file_name);
}

void close_log(Run& run) { close_log_quietly(run.output); }

bool log_is_open(const Run& run) { return run.output.log.is_open(); }

std::string blank_number(long value) {
    // The value is negated as long long so that the most negative long still has a positive value
    // to print.
    if (value < 0) return "-" + std::to_string(-static_cast<long long>(value));
    return " " + std::to_string(value);
}

}  // namespace fp

#include "node/output.h"

#include <optional>

#include "base/failure.h"
#include "node/options.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/system.h"

namespace fp {

std::string message_line;

namespace {

constexpr std::string_view line_end = "\r\n";
constexpr const char* log_file_name = "FERNPOST.LOG";

platform::File g_log;
std::function<void(std::string_view)> g_console_sink;

void close_log_quietly() {
    try {
        if (g_log.is_open()) g_log.close();
    } catch (const Failure&) {
        // The log is gone either way; nothing more can be written to it.
    }
    g_log = platform::File();
}

bool log_receives() { return options.logging && g_log.is_open(); }

// Writes to the console and then to the log.  Both are tried even when the
// first fails, so that a broken console does not also cost the log line; the
// first failure is raised afterwards.  A log that failed once is closed, so
// the trap's own report of the failure still reaches the console.
void emit(std::string_view console_bytes, std::optional<std::string_view> log_bytes) {
    SiteScope scope(Site::output);
    std::optional<Failure> first;
    if (!console_bytes.empty()) {
        try {
            if (g_console_sink) {
                g_console_sink(console_bytes);
            } else {
                platform::write_console(console_bytes);
            }
        } catch (const Failure& f) {
            first = f;
        }
    }
    if (log_bytes && log_receives()) {
        try {
            g_log.write(*log_bytes);
        } catch (const Failure& f) {
            close_log_quietly();
            if (!first) first = f;
        }
    }
    if (first) throw *first;
}

std::string two_digits(int value) {
    std::string text = std::to_string(value % 100);
    if (text.size() < 2) text.insert(0, 1, '0');
    return text;
}

}  // namespace

void set_console_sink(std::function<void(std::string_view)> sink) { g_console_sink = std::move(sink); }

void show_line() {
    message_line += line_end;
    emit(message_line, std::nullopt);
}

void show_partial() { emit(message_line, std::nullopt); }

void report_line() {
    message_line += line_end;
    std::string log_bytes = message_line;
    log_bytes += line_end;
    emit(message_line, std::string_view(log_bytes));
}

void log_line() {
    if (!log_receives()) return;
    std::string log_bytes = message_line;
    log_bytes += line_end;
    emit({}, std::string_view(log_bytes));
}

void report_stamped() {
    message_line = std::string(line_end) + time_stamp() + message_line;
    report_line();
}

void show_line(std::string_view text) {
    message_line = text;
    show_line();
}

void show_partial(std::string_view text) {
    message_line = text;
    show_partial();
}

void report_line(std::string_view text) {
    message_line = text;
    report_line();
}

void log_line(std::string_view text) {
    message_line = text;
    log_line();
}

void report_stamped(std::string_view text) {
    message_line = text;
    report_stamped();
}

std::string time_stamp() {
    platform::LocalTime now = platform::local_time();
    return two_digits(now.day) + " " + month_name(now.month) + " " + two_digits(now.year) + " " +
           two_digits(now.hour) + ":" + two_digits(now.minute) + " ";
}

void open_log() {
    close_log_quietly();
    g_log = platform::File::open_append(log_file_name);
}

void close_log() { close_log_quietly(); }

bool log_is_open() { return g_log.is_open(); }

std::string blank_number(long value) {
    if (value < 0) return "-" + std::to_string(-static_cast<long long>(value));
    return " " + std::to_string(value);
}

}  // namespace fp

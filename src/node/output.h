// Console and log output.  Every line the program shows or logs is put into
// message_line and sent by one of the five operations.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace fp {

extern std::string message_line;

// The program's name and version as the console, the log and every exported
// message's tear line show it.
constexpr std::string_view program_name = " FERNPOST 17.2A";

void show_line();       // console: text CR LF (message_line gets CR LF)
void show_partial();    // console: text, no line end
void report_line();     // show_line, then log: text CR LF CR LF
void log_line();        // log only: text CR LF
void report_stamped();  // CR LF + "dd Mon yy hh:mm " + text, then report_line

// Convenience forms: set message_line to text, then the operation.
void show_line(std::string_view text);
void show_partial(std::string_view text);
void report_line(std::string_view text);
void log_line(std::string_view text);
void report_stamped(std::string_view text);

// "dd Mon yy hh:mm " from the clock.
std::string time_stamp();

// The log file FERNPOST.LOG in the current directory, appended.
void open_log();
void close_log();
bool log_is_open();

// Tests capture the console here instead of standard output; an empty
// function restores standard output.
void set_console_sink(std::function<void(std::string_view)> sink);

// Decimal with one leading blank in place of the sign: 5 -> " 5", -5 -> "-5".
std::string blank_number(long value);

}  // namespace fp

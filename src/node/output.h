// Console and log output.  Every line the program shows or logs is put into
// the run's message line and sent by one of the five operations.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "msgbase/message_file.h"
#include "platform/files.h"

namespace fp {

struct Run;

// What a run writes to: the line being sent, the log, and where the console
// goes (standard output unless a test captures it).
struct Output {
    std::string message_line;
    platform::File log;
    std::function<void(std::string_view)> console_sink;
    bool console_mid_line = false;  // the console's last bytes ended no line (a progress line)
};

// The message base's lines for the sysop: notes by report_line, progress by
// show_line.
BaseNotes base_notes(Run& run);

// The program's name and version as the console, the log and every exported
// message's tear line show it.
constexpr std::string_view program_name = " FERNPOST 17.2A";

void show_line(Run& run);       // console: text CR LF (message_line gets CR LF)
void show_partial(Run& run);    // console: text, no line end
void report_line(Run& run);     // show_line, then log: text CR LF CR LF
void log_line(Run& run);        // log only: text CR LF
void report_stamped(Run& run);  // CR LF + "dd Mon yy hh:mm " + text, then report_line

// Convenience forms: set the message line to text, then the operation.
void show_line(Run& run, std::string_view text);
void show_partial(Run& run, std::string_view text);
void report_line(Run& run, std::string_view text);
void log_line(Run& run, std::string_view text);
void report_stamped(Run& run, std::string_view text);
// report_line for a notice that comes while a progress line may stand
// unended on the console ("Msg #  3 ..."): that line is ended first, so the
// notice never runs into it.  The log gets the notice alone.
void report_notice(Run& run, std::string_view text);

// "dd Mon yy hh:mm " from the clock.
std::string time_stamp();

// The log file FERNPOST.LOG in the current directory, appended.
void open_log(Run& run);
void close_log(Run& run);
bool log_is_open(const Run& run);


// Decimal with one leading blank in place of the sign: 5 -> " 5", -5 -> "-5".
std::string blank_number(long value);

}  // namespace fp

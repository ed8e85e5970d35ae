// Console, keyboard, clock, operating-system version and command processor.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fp::platform {

// Standard output, bytes untranslated.  A failing write throws (io_error).
// Output to a file or pipe is held in a block buffer; flush_console writes
// what is held (the program flushes before it waits, runs a command or ends).
void write_console(std::string_view bytes);
void flush_console();
// Usage screen: when stdin is a terminal, read keys without echo until a
// blank is typed; otherwise return at once.
void wait_for_space_key();
// Line 25, column 1: an ANSI sequence when stdout is a terminal, else nothing.
void place_cursor_line25();

struct LocalTime {
    int year;    // four digits
    int month;   // 1-12
    int day;     // 1-31
    int hour;    // 0-23
    int minute;
    int second;
};
// Local time; FERNPOST_TEST_CLOCK="YYYY-MM-DD hh:mm:ss" fixes it in test
// builds (fault.h); the program as shipped reads no such variable.
LocalTime local_time();
// The same clock in UTC (Via lines); the fixed test clock stands for both.
LocalTime utc_time();

struct OsVersion {
    int major;
    int minor;
};
OsVersion os_version();

// Runs the command line through /bin/sh -c and waits for it; returns its
// exit status (the program does not act on it).
int run_command(const std::string& command_line);

// The program's arguments joined with single blanks.
std::string command_tail(int argc, char** argv);
// How many files this process may hold open at once.
std::size_t open_files_limit();

}  // namespace fp::platform

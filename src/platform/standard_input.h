// The program's standard input, read whole (the text of a netmail written
// from the shell).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace fp::platform {

// Reads standard input to its end.  Nothing when it holds more than limit
// bytes (what was read is dropped); a failing read throws (io_error) at
// the current site.
std::optional<std::string> read_standard_input(std::size_t limit);

// Called first thing in the program: a standard stream the caller left
// closed is opened on the null device, so that no file the run opens
// takes its number (a closed standard input would otherwise read the first
// file opened, such as the lock file, as its text).
void claim_standard_streams();
// Whether standard input was closed when the program started (it then
// reads as empty).
bool standard_input_was_closed();

}  // namespace fp::platform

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

}  // namespace fp::platform

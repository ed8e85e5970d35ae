// How recently a file changed, measured against the program's clock.
#pragma once

#include <cstdint>
#include <string>

namespace fp::platform {

// The clock (system.h's local_time: the test clock when one is fixed) as
// seconds since 1970.
std::int64_t clock_seconds();

// Whether the file's modification time lies within `seconds` of the clock,
// either side: a file another program is still writing.  A lookup, not a
// file operation; false when the file cannot be looked up.
bool changed_within(const std::string& dos_path, int seconds);
// The same for a modification time already looked up (seconds since 1970).
bool changed_within(std::int64_t modified_seconds, int seconds);

}  // namespace fp::platform

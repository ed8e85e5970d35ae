/*
 * Tells whether a file's modification time lies near the program's clock, which becomes the fixed
 * test clock (read back through local_time and mktime) when tests set one; the path overload looks
 * the time up and passes it to the seconds overload.
 */
#include "platform/file_age.h"

#include <stdlib.h>
#include <time.h>

#include "base/failure.h"
#include "platform/fault.h"
#include "platform/files.h"
#include "platform/system.h"

namespace fp::platform {

std::int64_t clock_seconds() {
    if (fixed_test_clock() == nullptr) return static_cast<std::int64_t>(::time(nullptr));
    const LocalTime now = local_time();
    struct tm parts {};
    parts.tm_year = now.year - 1900;
    parts.tm_mon = now.month - 1;
    parts.tm_mday = now.day;
    parts.tm_hour = now.hour;
    parts.tm_min = now.minute;
    parts.tm_sec = now.second;
    // -1 lets mktime decide whether daylight saving applies.
    parts.tm_isdst = -1;
    return static_cast<std::int64_t>(::mktime(&parts));
}

bool changed_within(const std::string& dos_path, int seconds) {
    FileTime changed;
    try {
        changed = get_file_time(dos_path);
    } catch (const Failure&) {
        return false;
    }
    return changed_within(changed.seconds, seconds);
}

bool changed_within(std::int64_t modified_seconds, int seconds) {
    const std::int64_t distance = clock_seconds() - modified_seconds;
    // The window runs both ways: with seconds 10, a file stamped 5 seconds ahead of the clock
    // (distance -5) still counts.
    return distance <= seconds && distance >= -seconds;
}

}  // namespace fp::platform

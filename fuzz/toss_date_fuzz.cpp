// Date fields of stored messages and board dates and times of any bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "toss/dates.h"
#include "fido/history.h"

namespace {

void check_serial(const fp::DateTimeWords& words) {
    if (words.serial.size() != 8) std::abort();
    for (char c : words.serial)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool clock_set = (setenv("FERNPOST_TEST_CLOCK", "1989-03-05 14:07:09", 1), true);
    (void)clock_set;
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    // The date field as a stored message carries it: at most 20 bytes.
    const auto when = fp::convert_fido_date(bytes.substr(0, 20));
    if (when.date.size() != 8 || when.time.size() != 8) std::abort();
    check_serial(fp::make_date_time_words(when.date, when.time));

    // Board texts as SCAN takes them from a header, of any length.
    const std::size_t half = size / 2;
    check_serial(fp::make_date_time_words(bytes.substr(0, half), bytes.substr(half)));
    return 0;
}

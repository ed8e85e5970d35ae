#include "toss/dates.h"

#include <cstdio>

#include "base/text.h"
#include "platform/system.h"

namespace fp {

namespace {

constexpr std::string_view month_names = "JanFebMarAprMayJunJulAugSepOctNovDec";

// Characters at 1-based position, as many as there are (none past the end).
std::string_view chars_at(std::string_view text, std::size_t position, std::size_t count) {
    if (position > text.size()) return {};
    return text.substr(position - 1, count);
}

// Month 1-12 of a three-letter name, exactly as written; 0 when not found.
// The name may straddle two names of the table; the month is then the one
// its position rounds to.
int month_of(std::string_view name) {
    if (name.size() != 3) return 0;
    const auto found = month_names.find(name);
    if (found == std::string_view::npos) return 0;
    const auto position = static_cast<int>(found) + 1;
    return (position + 3) / 3;  // (p + 2) / 3 rounded to the nearest
}

// "mm-dd-yy": the month (1 to 12) in two characters, blank-led below 10,
// then the day's and the year's characters as they stand.
void put_board_date(std::string& date, int month, std::string_view day, std::string_view year) {
    date.clear();
    date += month < 10 ? ' ' : '1';
    date += static_cast<char>('0' + month % 10);
    date += '-';
    date += day;
    date += '-';
    date += year;
}

// The header fields are 8 characters; a short text is blank-filled there.
void eight(std::string& text) {
    if (text.size() < 8) text.append(8 - text.size(), ' ');
}

}  // namespace

void finish_board_date(BoardDateTime& result) {
    const double month = leading_number(std::string_view(result.date).substr(0, 2));
    if (result.date.empty() || month < 1 || month > 12) {
        const auto now = platform::local_time();
        char date[16];
        char time[16];
        std::snprintf(date, sizeof date, "%02d-%02d-%02d", now.month % 100, now.day % 100, now.year % 100);
        std::snprintf(time, sizeof time, "%02d:%02d:%02d", now.hour % 100, now.minute % 100,
                      now.second % 100);
        result.date = date;
        result.time = time;
    }
    if (!result.date.empty() && result.date[0] == ' ') result.date[0] = '0';
    if (!result.time.empty() && result.time[0] == ' ') result.time[0] = '0';
}

BoardDateTime convert_fido_date(std::string_view date_field) {
    std::string_view field = date_field;
    while (!field.empty() && field.back() == '\0') field.remove_suffix(1);

    BoardDateTime result;
    if (const int month = month_of(chars_at(field, 4, 3)); month != 0) {
        put_board_date(result.date, month, chars_at(field, 1, 2), chars_at(field, 8, 2));
        result.time = field.substr(field.size() >= 8 ? field.size() - 8 : 0);
    } else if (const int month_b = month_of(chars_at(field, 8, 3)); month_b != 0) {
        put_board_date(result.date, month_b, chars_at(field, 5, 2), chars_at(field, 12, 2));
        result.time = field.substr(field.size() >= 5 ? field.size() - 5 : 0);
        result.time += ":00";
    }
    if (!result.date.empty()) {
        eight(result.date);
        eight(result.time);
    }
    finish_board_date(result);
    return result;
}

}  // namespace fp

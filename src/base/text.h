// Byte-level text helpers shared by every subsystem.  Texts are byte strings;
// only the ASCII letters have a case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fp {

constexpr char board_line_end = static_cast<char>(227);

void upper_case(std::string& text);   // a-z up; from the first NUL on, blanks
void name_case(std::string& text);
std::string trim_left(std::string_view text);    // drops bytes 0..32
std::string trim_right(std::string_view text);
void trim_right_in_place(std::string& text);  // the same without a copy
std::string trim_both(std::string_view text);
void replace_char(std::string& text, std::string_view find, std::string_view replacement);
// Reflows in place (CR -> 227, breaks at blanks at width); removed bytes are
// put back as blanks at the end and their number is returned.
std::size_t reflow_text(std::string& text, std::size_t width);

// Calls each(word) for the words of text parted by blanks (a tab parts
// nothing, as the board's lines are read), in order, until it returns false.
template <typename Each>
void for_each_word(std::string_view text, Each&& each) {
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] == ' ') {
            ++at;
            continue;
        }
        std::size_t end = text.find(' ', at);
        if (end == std::string_view::npos) end = text.size();
        if (!each(text.substr(at, end - at))) return;
        at = end;
    }
}

struct Crc16AndSum {
    std::uint16_t crc;
    std::uint8_t high;
    std::uint8_t low;
    std::uint8_t sum;
};
Crc16AndSum crc16_and_sum(std::string_view text);  // CRC-16/XMODEM and byte sum
std::uint64_t fnv1a_64(std::string_view bytes);     // FNV-1a, 64 bits

// The leading numeric part of text (optional sign, digits, decimal point;
// blanks, tabs and line feeds skipped; no digits -> 0), not yet rounded.
double leading_number(std::string_view text);
// Rounded to the nearest integer, halves to even; outside the 16-bit (or
// 32-bit) range it fails with FailureKind::overflow at the current site.
std::int16_t read_int16(std::string_view text);
std::int32_t read_int32(std::string_view text);
std::int32_t round_half_even(double value);  // fails with overflow beyond 32 bits

struct DateParts { int month; int day; int year; };
struct TimeParts { int hour; int minute; int second; };
DateParts parse_date_text(std::string_view text);  // "mm-dd-yy" / "mm-dd-yyyy"
TimeParts parse_time_text(std::string_view text);  // "hh:mm" / "hh:mm:ss"

// The directory part of a DOS path with its last "\\" or the drive's ":";
// empty for a bare name.
std::string dos_directory(std::string_view dos_path);
// The same as a view into dos_path.
std::string_view dos_directory_part(std::string_view dos_path);

// Appends the decimal digits of value (a minus sign first when negative).
void append_decimal(std::string& out, long value);

// ASCII letters down, every other byte as it is.
char ascii_lower(char c);
void lower_case(std::string& text);

// value in hexadecimal, at least width digits (leading zeros), no sign.
std::string hex_text(std::uint32_t value, std::size_t width, bool upper);

// Month abbreviation "Jan".."Dec" for 1..12.
std::string month_name(int month);

// Days from 1970-01-01 to the given date of the proleptic Gregorian
// calendar (0 for that day and any before it).
std::uint32_t day_number(int year, int month, int day);

// The last two decimal digits of a non-negative number: "05".
std::string two_digits(int value);
// Whether text starts with word, ASCII letters compared without case.
bool starts_with_word(std::string_view text, std::string_view word);
// A command-line option: "-" or "/" and a letter.
bool is_option_word(std::string_view word);

}  // namespace fp

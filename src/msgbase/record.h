// The board's 128-byte records: checkpoint record, message headers and text
// records.  Positions are 1-based as the board documents them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fp {

constexpr std::size_t record_size = 128;
using Record = std::string;  // always record_size bytes

Record blank_record();

// Field text at 1-based position, width bytes.
std::string field(const Record& record, std::size_t position, std::size_t width);
// The same as a view into the record.
std::string_view field_view(const Record& record, std::size_t position, std::size_t width);
// Overwrites width bytes at position with text, blank-filled or cut.
void put_field(Record& record, std::size_t position, std::size_t width, std::string_view text);
// Writes text starting at position, leaving the bytes behind it unchanged.
void put_text_at(Record& record, std::size_t position, std::string_view text);

// Decimal fields: blanks, tabs and line feeds skipped, first other
// character that cannot continue the number ends it, no digits -> 0,
// rounded halves to even.  Above 32767 (or below -32768) fails with overflow.
std::int16_t read_decimal_field(const Record& record, std::size_t position, std::size_t width);
// Blank and digits, the rest of the field blank.  When the blank-led form is
// one byte too wide the digits alone are written (they read back the same);
// a value whose digits do not fit fails with overflow: a cut number would
// read back as another one.
void write_decimal_field(Record& record, std::size_t position, std::size_t width, long value);
// A number as the board writes it: a blank and the digits ("-" for negatives).
std::string decimal_text(long value);

// Message numbers.  The header keeps four digits (positions 2-5), so numbers
// run from 1 to 9999 and the number after 9999 is 1 again: a number cut to
// four digits would give ten messages in a row the same number.  The
// checkpoint's highest number (positions 1-8) follows the same rule, so it
// always names the last message stored.
//   new number        = next_message_number(highest number of record 1)
//   header 1-5        = header_number_text(new number), then "*" at 1 if private
//   record 1, 1-8     = decimal_text(new number), written by append_message
// A highest number below 1 or above 9998 (a file numbered beyond 9999 by an
// older import) continues at 1.
std::int16_t next_message_number(long highest);
// Positions 1-5 of a new header: a blank and the number, blank-filled.
std::string header_number_text(long number);

// Checkpoint record fields.
constexpr std::size_t cp_highest_pos = 1, cp_highest_width = 8;
constexpr std::size_t cp_first_pos = 68, cp_first_width = 7;
constexpr std::size_t cp_next_free_pos = 75, cp_next_free_width = 7;
constexpr std::size_t cp_last_pos = 82, cp_last_width = 7;
constexpr std::size_t cp_max_msgs_pos = 89, cp_max_msgs_width = 7;

// Header record fields.
constexpr std::size_t hd_privacy_pos = 1;
constexpr std::size_t hd_label_pos = 1, hd_label_width = 5;
constexpr std::size_t hd_number_pos = 2, hd_number_width = 4;
constexpr std::size_t hd_from_pos = 6, hd_from_width = 31;
constexpr std::size_t hd_to_pos = 37, hd_to_width = 22;
constexpr std::size_t hd_time_pos = 59, hd_time_width = 8;
constexpr std::size_t hd_echoed_pos = 64;
constexpr std::size_t hd_date_pos = 68, hd_date_width = 8;
constexpr std::size_t hd_subject_pos = 76, hd_subject_width = 25;
constexpr std::size_t hd_password_pos = 101, hd_password_width = 15;
constexpr std::size_t hd_active_pos = 116;
constexpr std::size_t hd_count_pos = 117, hd_count_width = 4;
constexpr std::size_t hd_security_pos = 121;

constexpr char active_flag = static_cast<char>(225);
constexpr char killed_flag = static_cast<char>(226);
constexpr char echoed_mark = '.';

inline char at(const Record& record, std::size_t position) { return record[position - 1]; }
inline void set_at(Record& record, std::size_t position, char byte) { record[position - 1] = byte; }

}  // namespace fp

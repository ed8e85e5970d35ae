/*
 * Reads and writes the 1-based fixed-width fields of 128-byte records. Every field access is
 * clipped to the record. Decimal fields convert between text and 16-bit values and raise an
 * overflow failure when a value does not fit. Message numbers wrap from 9999 back to 1.
 */
#include "msgbase/record.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "base/failure.h"
#include "base/text.h"

namespace fp {

Record blank_record() { return Record(record_size, ' '); }

namespace {

// Clips a 1-based field to the record so that a bad position never reaches
// outside it.
std::size_t clipped_width(const Record& record, std::size_t position, std::size_t width) {
    // Position 126 with width 7 on a 128-byte record gives 3; position 0 or 129 gives 0, so
    // nothing outside the record is touched.
    if (position < 1 || position > record.size()) return 0;
    return std::min(width, record.size() - (position - 1));
}

}  // namespace

std::string field(const Record& record, std::size_t position, std::size_t width) {
    return std::string(field_view(record, position, width));
}

std::string_view field_view(const Record& record, std::size_t position, std::size_t width) {
    return std::string_view(record).substr(position - 1, clipped_width(record, position, width));
}

void put_field(Record& record, std::size_t position, std::size_t width, std::string_view text) {
    const std::size_t room = clipped_width(record, position, width);
    const std::size_t taken = std::min(room, text.size());
    if (taken > 0) std::memcpy(record.data() + (position - 1), text.data(), taken);
    // Only the clipped room is blank-filled, so a short text never blanks bytes beyond the field's
    // width.
    if (room > taken) std::memset(record.data() + (position - 1) + taken, ' ', room - taken);
}

void put_text_at(Record& record, std::size_t position, std::string_view text) {
    const std::size_t room = clipped_width(record, position, text.size());
    if (room > 0) std::memcpy(record.data() + (position - 1), text.data(), room);
}

std::int16_t read_decimal_field(const Record& record, std::size_t position, std::size_t width) {
    double value = leading_number(field(record, position, width));
    // Checked before rounding so that no conversion ever sees a huge value.
    if (!(value > -40000.0 && value < 40000.0)) raise_failure(FailureKind::overflow);
    // Halves go to the even neighbour: 2.5 becomes 2, and 32767.5 becomes 32768, which fails on
    // the next line.
    std::int32_t rounded = round_half_even(value);
    if (rounded > 32767 || rounded < -32768) raise_failure(FailureKind::overflow);
    return static_cast<std::int16_t>(rounded);
}

std::string decimal_text(long value) {
    // A blank and the digits, or the minus sign and the digits.
    char text[24] = {' '};
    const auto written = std::to_chars(text + (value < 0 ? 0 : 1), text + sizeof text, value);
    return std::string(text, written.ptr);
}

void write_decimal_field(Record& record, std::size_t position, std::size_t width, long value) {
    std::string text = decimal_text(value);
    // With width 4 and value 1234, " 1234" is five bytes, so "1234" is written; 12345 still fails.
    if (text.size() > width && text[0] == ' ') text.erase(0, 1);
    if (text.size() > width) raise_failure(FailureKind::overflow);
    put_field(record, position, width, text);
}

std::int16_t next_message_number(long highest) {
    // 9999, and any value above it or below 1, starts again at 1; 42 gives 43.
    if (highest < 1 || highest >= 9999) return 1;
    return static_cast<std::int16_t>(highest + 1);
}

std::string header_number_text(long number) {
    std::string text = decimal_text(number);
    // 7 gives " 7", blank-filled to five bytes as " 7   ".
    text.resize(5, ' ');
    return text;
}

}  // namespace fp

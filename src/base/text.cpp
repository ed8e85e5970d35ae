#include "base/text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

#include <cmath>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/failure.h"

namespace fp {

namespace {

bool blank_like(char c) { return static_cast<unsigned char>(c) <= 32; }

// The leading numeric part of a text, kept as decimal digits so that the
// rounding of halves is exact: [sign] integer digits [. fraction digits].
struct DecimalText {
    bool negative = false;
    std::string integer_digits;   // without leading zeros
    std::string fraction_digits;  // after the point
};

bool skipped_inside_number(char c) { return c == ' ' || c == '\t' || c == '\n'; }

DecimalText scan_decimal(std::string_view text) {
    DecimalText d;
    std::size_t i = 0;
    auto skip = [&] {
        while (i < text.size() && skipped_inside_number(text[i])) ++i;
    };
    skip();
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        d.negative = text[i] == '-';
        ++i;
    }
    bool in_fraction = false;
    for (;; ++i) {
        skip();
        if (i >= text.size()) break;
        char c = text[i];
        if (c == '.' && !in_fraction) {
            in_fraction = true;
            continue;
        }
        if (c < '0' || c > '9') break;
        if (in_fraction) {
            d.fraction_digits.push_back(c);
        } else if (!(d.integer_digits.empty() && c == '0')) {
            d.integer_digits.push_back(c);
        }
    }
    return d;
}

// Rounds the decimal to an integer, halves to the even neighbour; false when
// the magnitude does not fit into 64 bits (far beyond any range we accept).
bool round_decimal(const DecimalText& d, std::int64_t& result) {
    if (d.integer_digits.size() > 18) return false;
    std::int64_t magnitude = 0;
    for (char c : d.integer_digits) magnitude = magnitude * 10 + (c - '0');
    const char first_fraction = d.fraction_digits.empty() ? '0' : d.fraction_digits[0];
    const bool rest_nonzero = d.fraction_digits.find_first_not_of('0', 1) != std::string::npos;
    bool up = false;
    if (first_fraction > '5') {
        up = true;
    } else if (first_fraction == '5') {
        up = rest_nonzero || (magnitude % 2 == 1);
    }
    if (up) ++magnitude;
    result = d.negative ? -magnitude : magnitude;
    return true;
}

std::int64_t read_ranged(std::string_view text, std::int64_t low, std::int64_t high) {
    std::int64_t value = 0;
    if (!round_decimal(scan_decimal(text), value) || value < low || value > high) {
        raise_failure(FailureKind::overflow);
    }
    return value;
}

int digit_value(std::string_view text, std::size_t position) {
    // Characters count as digits without checking; a character the text does
    // not have counts as 0 so that a short text cannot read past its end.
    if (position >= text.size()) return 0;
    return static_cast<unsigned char>(text[position]) - 48;
}

int two_digits(std::string_view text, std::size_t position) {
    return digit_value(text, position) * 10 + digit_value(text, position + 1);
}

}  // namespace

void upper_case(std::string& text) {
    char* const bytes = text.data();
    const std::size_t size = text.size();
    // Up to the first NUL; from there on all blanks.
    const void* nul = std::memchr(bytes, '\0', size);
    const std::size_t end = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - bytes) : size;
    for (std::size_t i = 0; i < end; ++i) {
        const char c = bytes[i];
        if (c >= 'a' && c <= 'z') bytes[i] = static_cast<char>(c - 'a' + 'A');
    }
    if (end < size) std::memset(bytes + end, ' ', size - end);
}

void name_case(std::string& text) {
    // The first byte stays; a blank protects the one byte after it.
    std::size_t i = 1;
    while (i < text.size()) {
        char c = text[i];
        if (c == ' ') {
            i += 2;
            continue;
        }
        if (c >= 'A' && c <= 'Z') text[i] = static_cast<char>(c - 'A' + 'a');
        ++i;
    }
}

std::string trim_left(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size() && blank_like(text[start])) ++start;
    return std::string(text.substr(start));
}

std::string trim_right(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0 && blank_like(text[end - 1])) --end;
    return std::string(text.substr(0, end));
}

void trim_right_in_place(std::string& text) {
    std::size_t end = text.size();
    while (end > 0 && blank_like(text[end - 1])) --end;
    text.resize(end);
}

std::string trim_both(std::string_view text) { return trim_left(trim_right(text)); }

void replace_char(std::string& text, std::string_view find, std::string_view replacement) {
    if (find.empty() || replacement.empty()) return;
    for (char& c : text) {
        if (c == find[0]) c = replacement[0];
    }
}

namespace {

// Whether any of the eight bytes is below 32 or is 141: the bytes the
// reflow does more with than copy (the test is exact for "any").
bool has_special_byte(std::uint64_t eight) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    const std::uint64_t below_blank = (eight - ones * 32) & ~eight & highs;
    const std::uint64_t other = eight ^ (ones * 141);
    const std::uint64_t is_141 = (other - ones) & ~other & highs;
    return (below_blank | is_141) != 0;
}

// The first byte of bytes[from, end) below 32 or 141; end when none.
// Sixteen bytes at a time where the processor has the instructions for it:
// most of a message's bytes are plain, and this is where TOSS spends its time.
std::size_t next_special(const char* bytes, std::size_t from, std::size_t end) {
#if defined(__SSE2__)
    const __m128i below_limit = _mm_set1_epi8(31);
    const __m128i soft_line_end = _mm_set1_epi8(static_cast<char>(141));
    while (from + 16 <= end) {
        const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + from));
        // Unsigned "below 32": the byte is its own minimum with 31.
        const __m128i below = _mm_cmpeq_epi8(_mm_min_epu8(sixteen, below_limit), sixteen);
        const int found = _mm_movemask_epi8(_mm_or_si128(below, _mm_cmpeq_epi8(sixteen, soft_line_end)));
        if (found != 0) return from + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(found)));
        from += 16;
    }
#endif
    while (from + 8 <= end) {
        std::uint64_t eight;
        std::memcpy(&eight, bytes + from, 8);
        if (has_special_byte(eight)) break;
        from += 8;
    }
    for (; from < end; ++from) {
        const auto c = static_cast<unsigned char>(bytes[from]);
        if (c < 32 || c == 141) return from;
    }
    return end;
}

#if defined(__SSE2__)
// Bit i set: byte i of the sixteen at bytes is below 32 or is 141.
unsigned special_bits_of_16(const char* bytes) {
    const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const __m128i below = _mm_cmpeq_epi8(_mm_min_epu8(sixteen, _mm_set1_epi8(31)), sixteen);
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(below, _mm_cmpeq_epi8(sixteen, _mm_set1_epi8(static_cast<char>(141))))));
}
#endif

// Bit i set: bytes[from + i] is below 32 or is 141, for the 32 bytes from
// there (fewer at the end).
std::uint32_t special_bits(const char* bytes, std::size_t from, std::size_t end) {
#if defined(__SSE2__)
    if (from + 32 <= end) return special_bits_of_16(bytes + from) | special_bits_of_16(bytes + from + 16) << 16;
#endif
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < 32 && from + i < end; ++i) {
        const auto c = static_cast<unsigned char>(bytes[from + i]);
        if (c < 32 || c == 141) bits |= std::uint32_t{1} << i;
    }
    return bits;
}

// From line_start (the text's start, or just behind a line end already
// turned into the board's), the lines that need nothing but their CR turned:
// none of the bytes the reflow drops, and short enough never to reach the
// width.  Their CRs are turned in place; returns where the first line that
// needs more begins (size when none does).  Most lines of most messages are
// such lines: the text is looked through 32 bytes at a time, and only the
// bytes below 32 (and 141) are looked at one by one.
std::size_t turn_plain_lines(char* bytes, std::size_t line_start, std::size_t size, std::size_t width) {
    // A line after a line end counts that end too.
    std::size_t lead = line_start > 0 ? 1 : 0;
    for (std::size_t block = line_start; block < size; block += 32) {
        for (std::uint32_t bits = special_bits(bytes, block, size); bits != 0; bits &= bits - 1) {
            const std::size_t at = block + static_cast<std::size_t>(std::countr_zero(bits));
            const auto c = static_cast<unsigned char>(bytes[at]);
            if (c == 13) {
                // The line's count when its CR is taken.
                if (at - line_start + lead >= width) return line_start;
                bytes[at] = board_line_end;
                line_start = at + 1;
                lead = 1;
            } else if (c == 0 || c == 10 || c == 26 || c == 141) {
                return line_start;
            }
            // Other control bytes are copied like plain ones.
        }
    }
    // The last line: its count when its last byte is taken.
    if (line_start >= size || size - line_start + lead - 1 < width) return size;
    return line_start;
}

}  // namespace

std::size_t reflow_text(std::string& text, std::size_t width) {
    constexpr std::size_t no_blank = std::numeric_limits<std::size_t>::max();
    char* const bytes = text.data();
    const std::size_t size = text.size();
    // The line's last blank is looked for only when the line reaches the
    // width (few do): last_blank holds it as far as the bytes before
    // unsearched go, and the bytes written from there on are looked through
    // then.
    std::size_t last_blank = no_blank;
    // Lines that need nothing but their CR turned are done in place at once;
    // from the first line that needs more on, the bytes are taken as follows
    // until a line end leaves nothing dropped behind it.
    std::size_t read = turn_plain_lines(bytes, 0, size, width);
    std::size_t write = read;
    std::size_t line_count = read > 0 ? 1 : 0;
    std::size_t unsearched = write;
    while (read < size) {
        if (line_count >= width) {
            if (unsearched < write) {
                if (const void* blank = memrchr(bytes + unsearched, ' ', write - unsearched))
                    last_blank = static_cast<std::size_t>(static_cast<const char*>(blank) - bytes);
                unsearched = write;
            }
            if (last_blank != no_blank) {
                bytes[last_blank] = board_line_end;
                line_count = write - last_blank;  // bytes after the blank, plus the 227
                last_blank = no_blank;
            }
        }
        // Short of the width no wrap can come: the run of plain bytes and
        // blanks up to the next byte that needs more is moved as a whole.
        if (line_count < width) {
            const std::size_t end = read + std::min(size - read, width - line_count);
            const std::size_t stop = next_special(bytes, read, end);
            const std::size_t length = stop - read;
            if (length > 0) {
                if (write != read) std::memmove(bytes + write, bytes + read, length);
                write += length;
                read = stop;
                line_count += length;
            }
            if (read == end) continue;
        }
        const unsigned char c = static_cast<unsigned char>(bytes[read++]);
        switch (c) {
            case 0:
            case 10:
            case 26:
            case 141:
                break;  // dropped
            case 13:
                bytes[write++] = board_line_end;
                line_count = 1;
                last_blank = no_blank;
                if (write == read) write = read = turn_plain_lines(bytes, read, size, width);
                unsearched = write;
                break;
            default:
                bytes[write++] = static_cast<char>(c);
                ++line_count;
                break;
        }
    }
    const std::size_t removed = size - write;
    std::fill(bytes + write, bytes + size, ' ');
    return removed;
}

Crc16AndSum crc16_and_sum(std::string_view text) {
    std::uint16_t crc = 0;
    std::uint8_t sum = 0;
    for (char ch : text) {
        auto byte = static_cast<std::uint8_t>(ch);
        sum = static_cast<std::uint8_t>(sum + byte);
        crc = static_cast<std::uint16_t>(crc ^ (byte << 8));
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
        }
    }
    return Crc16AndSum{crc, static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc & 0xFF), sum};
}

double leading_number(std::string_view text) {
    // What scan_decimal reads, summed as it goes (the same operations in the
    // same order as over its digits: a leading zero adds nothing to 0).
    std::size_t i = 0;
    auto skip = [&] {
        while (i < text.size() && skipped_inside_number(text[i])) ++i;
    };
    skip();
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    double value = 0.0;
    double scale = 1.0;
    bool in_fraction = false;
    for (;; ++i) {
        skip();
        if (i >= text.size()) break;
        const char c = text[i];
        if (c == '.' && !in_fraction) {
            in_fraction = true;
            continue;
        }
        if (c < '0' || c > '9') break;
        if (in_fraction) {
            scale /= 10.0;
            value += (c - '0') * scale;
        } else {
            value = value * 10.0 + (c - '0');
        }
    }
    return negative ? -value : value;
}

std::int16_t read_int16(std::string_view text) {
    // Up to four plain digits (net and node numbers, nearly every field
    // read) need none of the general reading.
    if (!text.empty() && text.size() <= 4) {
        int value = 0;
        bool plain = true;
        for (const char c : text) {
            if (c < '0' || c > '9') {
                plain = false;
                break;
            }
            value = value * 10 + (c - '0');
        }
        if (plain) return static_cast<std::int16_t>(value);
    }
    return static_cast<std::int16_t>(read_ranged(text, -32768, 32767));
}

std::int32_t read_int32(std::string_view text) {
    return static_cast<std::int32_t>(read_ranged(text, std::numeric_limits<std::int32_t>::min(),
                                                 std::numeric_limits<std::int32_t>::max()));
}

std::int32_t round_half_even(double value) {
    if (!std::isfinite(value)) raise_failure(FailureKind::overflow);
    double floor_value = std::floor(value);
    double diff = value - floor_value;
    double rounded = floor_value;
    if (diff > 0.5) {
        rounded = floor_value + 1.0;
    } else if (diff == 0.5) {
        rounded = std::fmod(floor_value, 2.0) == 0.0 ? floor_value : floor_value + 1.0;
    }
    if (rounded < static_cast<double>(std::numeric_limits<std::int32_t>::min()) ||
        rounded > static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        raise_failure(FailureKind::overflow);
    }
    return static_cast<std::int32_t>(rounded);
}

DateParts parse_date_text(std::string_view text) {
    DateParts parts{};
    parts.month = two_digits(text, 0);
    parts.day = two_digits(text, 3);
    if (text.size() == 10) {
        parts.year = two_digits(text, 6) * 100 + two_digits(text, 8);
    } else {
        parts.year = two_digits(text, 6);
    }
    if (parts.year <= 1900) parts.year += 1900;
    return parts;
}

TimeParts parse_time_text(std::string_view text) {
    TimeParts parts{};
    parts.hour = two_digits(text, 0);
    parts.minute = two_digits(text, 3);
    parts.second = text.size() == 8 ? two_digits(text, 6) : 0;
    return parts;
}

std::string month_name(int month) {
    static constexpr std::string_view names = "JanFebMarAprMayJunJulAugSepOctNovDec";
    if (month < 1 || month > 12) return "???";
    return std::string(names.substr(static_cast<std::size_t>(3 * month - 3), 3));
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

void lower_case(std::string& text) {
    for (char& c : text) c = ascii_lower(c);
}

std::string hex_text(std::uint32_t value, std::size_t width, bool upper) {
    char digits[8];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value, 16);
    std::string text(digits, end);
    (void)error;  // eight digits hold every 32-bit value
    if (upper)
        for (char& c : text)
            if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    if (text.size() < width) text.insert(0, width - text.size(), '0');
    return text;
}

std::string dos_directory(std::string_view dos_path) { return std::string(dos_directory_part(dos_path)); }

std::string_view dos_directory_part(std::string_view dos_path) {
    std::size_t end = dos_path.size();
    while (end > 0 && dos_path[end - 1] != '\\' && dos_path[end - 1] != ':') --end;
    return dos_path.substr(0, end);
}

void append_decimal(std::string& out, long value) {
    char digits[24];
    out.append(digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits));
}

std::uint64_t fnv1a_64(std::string_view bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return hash;
}

std::uint32_t day_number(int year, int month, int day) {
    // Days from civil: the year counted from March, so February ends it.
    const int y = year - (month <= 2 ? 1 : 0);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int year_of_era = y - era * 400;
    const int day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    const long days = static_cast<long>(era) * 146097 + day_of_era - 719468;
    return days < 0 ? 0 : static_cast<std::uint32_t>(days);
}

std::string two_digits(int value) { return std::string(1, char('0' + value / 10 % 10)) + char('0' + value % 10); }

bool starts_with_word(std::string_view text, std::string_view word) {
    if (text.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (ascii_lower(text[i]) != ascii_lower(word[i])) return false;
    return true;
}

bool is_option_word(std::string_view word) {
    if (word.size() < 2 || (word[0] != '-' && word[0] != '/')) return false;
    const char c = ascii_lower(word[1]);
    return c >= 'a' && c <= 'z';
}

}  // namespace fp

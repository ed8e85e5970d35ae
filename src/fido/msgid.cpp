#include "fido/msgid.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "base/failure.h"
#include "platform/file_helpers.h"
#include "platform/files.h"

namespace fp {

namespace {

std::string hex8(std::uint32_t value) {
    static const char digits[] = "0123456789abcdef";
    std::string text(8, '0');
    for (int i = 7; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = digits[value & 15];
    return text;
}

int hex_digit(char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

std::optional<std::uint32_t> hex_value(std::string_view text) {
    if (text.size() != 8) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        const int digit = hex_digit(c);
        if (digit < 0) return std::nullopt;
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return value;
}

// The counter as stored: 8 hex digits in either case.  Empty when there is
// no file of that name or it holds anything else (emptied, cut short,
// damaged); a file that cannot be read throws.
std::optional<std::uint32_t> stored_counter(const std::string& path) {
    if (!platform::file_exists(path)) return std::nullopt;
    platform::File file = platform::File::open_read(path);
    char buffer[8];
    const std::size_t got = file.read(buffer, sizeof buffer);
    file.close();
    return hex_value(std::string_view(buffer, got));
}

void store_counter(const std::string& path, std::uint32_t value) {
    try {
        replace_file_synced(path, hex8(value) + "\r\n");
    } catch (const Failure&) {
        // The temporary is ours (made exclusively): none stays behind.
        delete_quietly(path + ".NEW");
        throw;
    }
}

std::int64_t seconds_since_1970() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::seconds>(now).count();
}

// 2026-01-01 00:00:00 UTC: from then on the clock gives four serials a
// second, so that runs taking many serials fall behind it sooner.
constexpr std::int64_t faster_from = 1767225600;

}  // namespace

std::string msgid_line(const Address& address, std::uint32_t serial) {
    return "\x01MSGID: " + std::to_string(address.zone) + ":" + std::to_string(address.net) + "/" +
           std::to_string(address.node) + " " + hex8(serial);
}

std::string msgid_counter_path(const std::string& config_file_name) {
    const std::size_t slash = config_file_name.find_last_of("\\:");
    return config_file_name.substr(0, slash == std::string::npos ? 0 : slash + 1) + "FERNPOST.MID";
}

std::uint32_t clock_serial_floor(std::int64_t seconds) {
    if (seconds <= 0) return 0;
    std::int64_t floor = seconds;
    if (seconds > faster_from) floor += 3 * (seconds - faster_from);
    return floor > static_cast<std::int64_t>(UINT32_MAX) ? UINT32_MAX : static_cast<std::uint32_t>(floor);
}

void reserve_msgid_serials(MsgidSerials& serials) {
    // A floor inside the block reserved skips to it.
    if (serials.next < serials.floor && serials.floor < serials.block_end) serials.next = serials.floor;
    if (serials.next != serials.block_end && serials.next >= serials.floor) return;
    const std::optional<std::uint32_t> stored = stored_counter(serials.counter_path);
    std::uint32_t start = std::max({stored.value_or(0), clock_serial_floor(seconds_since_1970()), serials.floor,
                                    serials.block_end});
    // Serial 0 is never used; past the last 32-bit value it starts over.
    const std::uint32_t size = serials.block_size == 0 ? 1 : serials.block_size;
    if (start == 0 || start > UINT32_MAX - size) start = 1;
    store_counter(serials.counter_path, start + size);
    if (!stored && serials.block_end == 0)
        serials.rebuilt_note = serials.counter_path + " was missing or damaged: MSGID serials go on from " +
                               hex8(start) + ", past the clock and the serials of ours found in the board's copies";
    serials.next = start;
    serials.block_end = start + size;
}

std::uint32_t take_msgid_serial(MsgidSerials& serials) {
    reserve_msgid_serials(serials);
    return serials.next++;
}

bool release_msgid_serials(MsgidSerials& serials) {
    if (serials.block_end == 0 || serials.next == serials.block_end) return true;
    try {
        const std::optional<std::uint32_t> stored = stored_counter(serials.counter_path);
        // Only a counter this run moved, and only back to what it gave.
        if (stored != serials.block_end) return true;
        store_counter(serials.counter_path, serials.next);
        serials.block_end = serials.next;
    } catch (const Failure&) {
        return false;
    }
    return true;
}

void raise_serial_floor(MsgidSerials& serials, std::uint32_t given) {
    if (given != 0 && given != UINT32_MAX && given + 1 > serials.floor) serials.floor = given + 1;
}

std::uint32_t last_msgid_serial_in(std::string_view bytes, const Address& address) {
    const std::string label = msgid_line(address, 0).substr(0, msgid_line(address, 0).size() - 8);
    for (std::size_t at = bytes.rfind(label); at != std::string_view::npos;
         at = at == 0 ? std::string_view::npos : bytes.rfind(label, at - 1)) {
        const std::size_t digits = at + label.size();
        if (digits + 8 > bytes.size()) continue;
        // The serial ends the line: a longer address (1:100/10 vs 1:100/101)
        // was told apart by the blank, a point or domain by this.
        if (digits + 8 < bytes.size()) {
            const char after = bytes[digits + 8];
            if (after != '\r' && after != '\n' && after != '\xE3' && after != ' ' && after != '\0') continue;
        }
        if (const auto value = hex_value(bytes.substr(digits, 8))) return *value;
    }
    return 0;
}

std::uint32_t last_msgid_serial_in_file(const std::string& dos_path, const Address& address, std::uint64_t limit) {
    constexpr std::size_t piece = 64 * 1024;
    // A line cut by a piece's start is read whole with the piece before it.
    const std::size_t overlap = msgid_line(address, 0).size() + 2;
    platform::File file = platform::File::open_read(dos_path);
    std::uint64_t end = file.size();
    std::uint64_t read = 0;
    std::vector<char> buffer(piece + overlap);
    std::size_t carried = 0;  // bytes of the later piece kept at the buffer's end
    std::uint32_t found = 0;
    while (end > 0 && read < limit && found == 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece, end));
        end -= n;
        // The piece goes in front of what was carried from the later one.
        std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(piece), buffer.begin() + static_cast<std::ptrdiff_t>(piece + carried),
                  buffer.begin() + static_cast<std::ptrdiff_t>(n));
        const std::size_t got = file.read_at(end, buffer.data(), n);
        if (got != n) break;
        read += n;
        found = last_msgid_serial_in(std::string_view(buffer.data(), n + carried), address);
        carried = std::min(overlap, n);
        std::copy(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(carried),
                  buffer.begin() + static_cast<std::ptrdiff_t>(piece));
    }
    close_quietly(file);
    return found;
}

}  // namespace fp

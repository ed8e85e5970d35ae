#include "fido/msgid.h"

#include <chrono>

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

// The counter as stored: 8 hex digits in either case; anything else counts
// as no counter at all (the clock still keeps serials apart).
std::uint32_t stored_counter(const std::string& path) {
    if (!platform::file_exists(path)) return 0;
    platform::File file = platform::File::open_read(path);
    char buffer[8];
    const std::size_t got = file.read(buffer, sizeof buffer);
    file.close();
    if (got != sizeof buffer) return 0;
    std::uint32_t value = 0;
    for (char c : buffer) {
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0) return 0;
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return value;
}

void store_counter(const std::string& path, std::uint32_t value) {
    replace_file_synced(path, hex8(value) + "\r\n");
}

std::uint32_t seconds_since_1970() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

}  // namespace

std::string msgid_line(const Address& address, std::uint32_t serial) {
    return "\x01MSGID: " + std::to_string(address.zone) + ":" + std::to_string(address.net) + "/" +
           std::to_string(address.node) + " " + hex8(serial);
}

std::string msgid_counter_path(const std::string& config_file_name) {
    const std::size_t slash = config_file_name.find_last_of("\\:");
    return config_file_name.substr(0, slash == std::string::npos ? 0 : slash + 1) + "FERNPOST.MID";
}

std::uint32_t take_msgid_serial(MsgidSerials& serials) {
    if (serials.next == serials.block_end) {
        std::uint32_t start = stored_counter(serials.counter_path);
        const std::uint32_t clock = seconds_since_1970();
        if (start < clock) start = clock;
        // Serial 0 is never used; past the last 32-bit value it starts over.
        const std::uint32_t size = serials.block_size == 0 ? 1 : serials.block_size;
        if (start == 0 || start > UINT32_MAX - size) start = 1;
        store_counter(serials.counter_path, start + size);
        serials.next = start;
        serials.block_end = start + size;
    }
    return serials.next++;
}

}  // namespace fp

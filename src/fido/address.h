// FidoNet addresses: zone:net/node as text and as 16-bit numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fp {

struct Address {
    std::int16_t zone = 0;
    std::int16_t net = 0;
    std::int16_t node = 0;
};

// Trims text in place, then splits it at the first ":" and the first "/".
// zone_text is written only when text holds ":".  Text without "/", or with
// its "/" before its ":", fails (bad_value) at the caller's site.
void parse_address(std::string& text, std::string& zone_text, std::string& net_text, std::string& node_text);

// An address exactly as a FidoNet address is written: [zone:]net/node[.point],
// each part decimal digits only, zone 1 to 32767, net, node and point 0 to
// 32767.  Nothing else is read as an address: "1:100:30", "1:100.30",
// "hub:20" and "1:100/20,1:100/30" are none.
struct WrittenAddress {
    bool zone_written = false;
    bool point_written = false;
    Address address;         // zone 0 when not written
    std::int16_t point = 0;
};
std::optional<WrittenAddress> read_written_address(std::string_view text);

}  // namespace fp

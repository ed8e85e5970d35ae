// FidoNet addresses: zone:net/node as text and as 16-bit numbers.
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace fp

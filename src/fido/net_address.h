// Netmail addresses: zone:net/node.point, as INTL, FMPT/TOPT and the board's
// "Name @ zone:net/node[.point]" addressees name them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fido/address.h"

namespace fp {

// A whole netmail address; point 0 is the node itself.
struct NetAddress {
    std::int16_t zone = 0;
    std::int16_t net = 0;
    std::int16_t node = 0;
    std::int16_t point = 0;
    bool operator==(const NetAddress&) const = default;
};

NetAddress net_address_of(const Address& node, std::int16_t point = 0);
// The node part (the boss of a point).
Address node_of(const NetAddress& address);
// Same zone, net and node; a zone 0 on either side counts as any zone (an
// address written without one).
bool same_node(const Address& node, const NetAddress& address);

// "1:100/20", or "1:100/20.5" for a point.
std::string net_address_text(const NetAddress& address);

// One number of an address: decimal digits only, 1 to 5 of them, at most
// 32767.
std::optional<std::int16_t> read_address_number(std::string_view text);

// Reads "[zone:]net/node[.point]" strictly: decimal digits only, every
// number 0..32767, a written zone at least 1, blanks around the whole
// trimmed.  Without a zone the address is in default_zone; a default_zone
// of 0 makes the zone compulsory.  Nothing for anything else.
std::optional<NetAddress> read_net_address(std::string_view text, std::int16_t default_zone = 0);

// Longest name a packed message carries (its NUL not counted).
constexpr std::size_t netmail_name_limit = 35;

// A board user's addressee for netmail: "Name @ zone:net/node[.point]".
// The last "@" splits; blanks around the name and the address are
// trimmed, so "Name@1:100/20" reads as well.  The name must hold 1 to
// netmail_name_limit bytes.  Nothing when either part is not valid.
struct BoardAddressee {
    std::string name;
    NetAddress address;
};
std::optional<BoardAddressee> read_board_addressee(std::string_view text, std::int16_t default_zone = 0);

}  // namespace fp

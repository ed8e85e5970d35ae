/*
 * Reads and writes netmail addresses. read_address_number checks each number, and read_net_address
 * builds zone, net, node and point from them. read_board_addressee splits a board user's "Name @
 * address" and reuses read_net_address.
 */
#include "fido/net_address.h"

#include "base/text.h"

namespace fp {

std::optional<std::int16_t> read_address_number(std::string_view text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    // Five digits reach at most 99999, so the int32 cannot overflow before the range check.
    // "00012" reads as 12, "32768" as nothing.
    std::int32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > 32767) return std::nullopt;
    return static_cast<std::int16_t>(value);
}

NetAddress net_address_of(const Address& node, std::int16_t point) {
    return NetAddress{node.zone, node.net, node.node, point};
}

Address node_of(const NetAddress& address) { return Address{address.zone, address.net, address.node}; }

// A zone of 0 on either side matches any zone: 0:100/20 and 2:100/20 count as the same node.
bool same_node(const Address& node, const NetAddress& address) {
    const bool zones_agree = node.zone == 0 || address.zone == 0 || node.zone == address.zone;
    return zones_agree && node.net == address.net && node.node == address.node;
}

std::string net_address_text(const NetAddress& address) {
    std::string text = std::to_string(address.zone) + ":" + std::to_string(address.net) + "/" +
                       std::to_string(address.node);
    if (address.point != 0) text += "." + std::to_string(address.point);
    return text;
}

// Example: "2:50/3.4" gives zone 2, net 50, node 3, point 4; "50/3" gives default_zone:50/3, or
// nothing when default_zone is 0.
std::optional<NetAddress> read_net_address(std::string_view text, std::int16_t default_zone) {
    const std::string trimmed = trim_both(text);
    std::string_view rest = trimmed;
    NetAddress address;
    address.zone = default_zone;
    if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
        const auto zone = read_address_number(rest.substr(0, colon));
        // A written zone of 0 is refused, though net, node and point may each be 0.
        if (!zone || *zone == 0) return std::nullopt;
        address.zone = *zone;
        rest.remove_prefix(colon + 1);
    } else if (default_zone == 0) {
        return std::nullopt;
    }
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto net = read_address_number(rest.substr(0, slash));
    rest.remove_prefix(slash + 1);
    const auto dot = rest.find('.');
    // With no dot, dot is npos and the node takes the whole rest.
    const auto node = read_address_number(rest.substr(0, dot));
    if (!net || !node) return std::nullopt;
    address.net = *net;
    address.node = *node;
    if (dot != std::string_view::npos) {
        const auto point = read_address_number(rest.substr(dot + 1));
        if (!point) return std::nullopt;
        address.point = *point;
    }
    return address;
}

std::optional<BoardAddressee> read_board_addressee(std::string_view text, std::int16_t default_zone) {
    // rfind means a name holding '@' keeps it: in "a@b @ 1:1/1" only the last '@' splits.
    const auto at = text.rfind('@');
    if (at == std::string_view::npos) return std::nullopt;
    BoardAddressee addressee;
    addressee.name = trim_both(text.substr(0, at));
    // The length limit is checked on the trimmed name.
    if (addressee.name.empty() || addressee.name.size() > netmail_name_limit) return std::nullopt;
    const auto address = read_net_address(text.substr(at + 1), default_zone);
    if (!address) return std::nullopt;
    addressee.address = *address;
    return addressee;
}

}  // namespace fp

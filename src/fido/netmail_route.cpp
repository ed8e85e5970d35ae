/*
 * Decides where a netmail goes next and names the outbound file it is packed into. route_netmail
 * gives a zoneless destination our main zone and maps old-style point_net addressing onto our main
 * node's points. It then checks, in order, our own addresses, points of our nodes, the ROUTE rules
 * and finally direct delivery. The target and flavour it returns are what netmail_packet_name
 * turns into a file name. read_route_rule and read_route_pattern build the rules that
 * pattern_matches tests, and the own list is always read with its first entry as the main node.
 */
#include "fido/netmail_route.h"

#include "base/text.h"

namespace fp {

namespace {

// Only a bare node counts: any address with a point is rejected before same_node is asked, so
// 1:100/20.5 falls through to the our_point check even when 1:100/20 is ours.
bool is_own(const NetAddress& address, const std::vector<Address>& own) {
    if (address.point != 0) return false;
    for (const Address& mine : own)
        if (same_node(mine, address)) return true;
    return false;
}

// Unlike is_own this ignores the point, so once is_own has said no it tells route_netmail that a
// point belongs to one of our nodes.
bool is_own_node(const NetAddress& address, const std::vector<Address>& own) {
    for (const Address& mine : own)
        if (same_node(mine, address)) return true;
    return false;
}

// The signed field is cast to its 16-bit pattern first, so a net of -1 reaches hex_text as 65535
// and never as a negative number.
std::string hex_word(std::int16_t value) { return hex_text(static_cast<std::uint16_t>(value), 4, true); }

// Splits on runs of blanks and tabs, so leading, trailing or doubled separators give no empty
// words: "  a\t b " yields "a" and "b".
std::vector<std::string_view> words_of(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto start = text.find_first_not_of(" \t", at);
        if (start == std::string_view::npos) break;
        const auto end = text.find_first_of(" \t", start);
        words.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        at = end == std::string_view::npos ? text.size() : end;
    }
    return words;
}

}  // namespace

Flavour flavour_of(std::uint16_t attribute) {
    if (attribute & attribute_hold) return Flavour::hold;
    if (attribute & attribute_crash) return Flavour::crash;
    return Flavour::normal;
}

std::string_view packet_extension(Flavour flavour) {
    switch (flavour) {
        case Flavour::crash: return "CUT";
        case Flavour::hold: return "HUT";
        case Flavour::normal: break;
    }
    return "OUT";
}

// Zone 0, a missing colon or a missing slash fails; for a node or point pattern the whole text is
// parsed again at the end, replacing the zone and net read on the way.
std::optional<RoutePattern> read_route_pattern(std::string_view text) {
    RoutePattern pattern;
    // The default pattern already has reach everything.
    if (text == "*") return pattern;
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto zone = read_address_number(text.substr(0, colon));
    if (!zone || *zone == 0) return std::nullopt;
    std::string_view rest = text.substr(colon + 1);
    pattern.address.zone = *zone;
    if (rest == "*") {
        pattern.reach = RoutePattern::Reach::zone;
        return pattern;
    }
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto net = read_address_number(rest.substr(0, slash));
    if (!net) return std::nullopt;
    pattern.address.net = *net;
    rest.remove_prefix(slash + 1);
    if (rest == "*") {
        pattern.reach = RoutePattern::Reach::net;
        return pattern;
    }
    const auto address = read_net_address(text);
    if (!address) return std::nullopt;
    pattern.address = *address;
    // "1:100/20" gives node reach, "1:100/20.5" point reach.
    pattern.reach = rest.find('.') == std::string_view::npos ? RoutePattern::Reach::node : RoutePattern::Reach::point;
    return pattern;
}

// Node reach ignores the destination's point, so a node pattern also covers its points; point
// reach needs the whole address equal.
bool pattern_matches(const RoutePattern& pattern, const NetAddress& destination) {
    const NetAddress& p = pattern.address;
    switch (pattern.reach) {
        case RoutePattern::Reach::everything: return true;
        case RoutePattern::Reach::zone: return destination.zone == p.zone;
        case RoutePattern::Reach::net: return destination.zone == p.zone && destination.net == p.net;
        case RoutePattern::Reach::node:
            return destination.zone == p.zone && destination.net == p.net && destination.node == p.node;
        case RoutePattern::Reach::point: return destination == p;
    }
    return false;
}

// One invalid pattern rejects the whole line, not just that word; fewer than two words means no
// pattern was given.
std::optional<RouteRule> read_route_rule(std::string_view value) {
    const std::vector<std::string_view> words = words_of(value);
    if (words.size() < 2) return std::nullopt;
    const auto via = read_net_address(words[0]);
    if (!via || via->point != 0) return std::nullopt;
    RouteRule rule;
    rule.via = *via;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const auto pattern = read_route_pattern(words[i]);
        if (!pattern) return std::nullopt;
        rule.patterns.push_back(*pattern);
    }
    return rule;
}

NetmailRoute route_netmail(const NetAddress& destination, std::uint16_t attribute, const RoutingSetup& setup) {
    NetmailRoute route;
    route.flavour = flavour_of(attribute);
    NetAddress to = destination;
    // With an empty own list the main zone is 0, so a zoneless destination stays in zone 0.
    const std::int16_t main_zone = setup.own.empty() ? 0 : setup.own.front().zone;
    if (to.zone == 0) to.zone = main_zone;
    // Old-style point addressing: point_net/n is point n of our main node.
    if (setup.point_net != 0 && to.net == setup.point_net && to.point == 0 && !setup.own.empty() &&
        (to.zone == main_zone || main_zone == 0)) {
        to = net_address_of(setup.own.front(), to.node);
        // When our main node has no zone, the destination's own zone is put back, which may itself
        // be 0.
        if (to.zone == 0) to.zone = destination.zone;
    }
    route.target = to;
    // Checked before the rules, so mail for us is never packed, whatever a "*" rule says.
    if (is_own(to, setup.own)) {
        route.kind = RouteKind::for_us;
        return route;
    }
    if (to.point != 0 && is_own_node(to, setup.own)) {
        route.kind = RouteKind::our_point;
        return route;
    }
    // Rules are tried in ROUTE-line order and the first matching pattern wins; a rule whose via is
    // one of our nodes is skipped so mail is never routed to ourselves.
    for (const RouteRule& rule : setup.rules) {
        if (is_own(rule.via, setup.own)) continue;
        for (const RoutePattern& pattern : rule.patterns) {
            if (!pattern_matches(pattern, to)) continue;
            route.kind = RouteKind::routed;
            route.target = rule.via;
            return route;
        }
    }
    route.kind = RouteKind::direct;
    // 2:300/4.7 with no matching rule goes into 2:300/4's packet.
    route.target.point = 0;  // another system's point through its boss
    return route;
}

// With own = 1:100/1, 2:200/5, 2:300/7: destination 2:300/9 gets 2:300/7, 2:400/1 gets 2:200/5,
// and 3:10/1 gets 1:100/1.
Address own_address_for(const NetAddress& destination, const std::vector<Address>& own) {
    if (own.empty()) return Address{};
    for (const Address& mine : own)
        if (mine.zone == destination.zone && mine.net == destination.net) return mine;
    for (const Address& mine : own)
        if (mine.zone == destination.zone) return mine;
    return own.front();
}

OutboundName netmail_packet_name(const NetAddress& target, Flavour flavour, std::int16_t own_zone,
                                 bool zone_directories) {
    OutboundName name;
    // Zone 0 or our own zone leaves the suffix empty, so those packets lie in the base directory.
    if (zone_directories && target.zone != 0 && target.zone != own_zone)
        name.zone_suffix = "." + hex_text(static_cast<std::uint16_t>(target.zone), 3, true);
    const std::string node = hex_word(target.net) + hex_word(target.node);
    const std::string extension(packet_extension(flavour));
    if (target.point != 0) {
        // binkd looks for a point's directory under its lower-case name only.
        std::string directory = node;
        lower_case(directory);
        // The point's file is "0000" plus its four hex digits, an eight-digit name inside the
        // boss's directory.
        name.file = directory + ".pnt\\0000" + hex_word(target.point) + "." + extension;
    } else {
        name.file = node + "." + extension;
    }
    return name;
}

}  // namespace fp

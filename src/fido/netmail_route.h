// Where a netmail goes next: our own points get it in their own outbound,
// other systems through the first ROUTE rule whose pattern matches, or
// direct; and with which flavour its packet is made.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fido/address.h"
#include "fido/net_address.h"

namespace fp {

// Attribute bits a netmail's handling looks at (Private and Kill/Sent are
// in stored_message.h).
constexpr std::uint16_t attribute_crash = 0x0002;
constexpr std::uint16_t attribute_received = 0x0004;
constexpr std::uint16_t attribute_sent = 0x0008;
constexpr std::uint16_t attribute_file_attached = 0x0010;
constexpr std::uint16_t attribute_in_transit = 0x0020;
constexpr std::uint16_t attribute_orphan = 0x0040;
constexpr std::uint16_t attribute_local = 0x0100;
constexpr std::uint16_t attribute_hold = 0x0200;

// The packet a netmail is put in: .OUT, .CUT (Crash) or .HUT (Hold).  A
// message asking for both is held: holding costs nothing, a call may.
enum class Flavour { normal, crash, hold };
Flavour flavour_of(std::uint16_t attribute);
// "OUT", "CUT" or "HUT".
std::string_view packet_extension(Flavour flavour);

// One pattern of a ROUTE line: "*", "2:*", "1:100/*", "1:100/20" (the node
// and its points) or "1:100/20.5" (that point alone).
struct RoutePattern {
    enum class Reach { everything, zone, net, node, point };
    Reach reach = Reach::everything;
    NetAddress address;  // the parts the reach names
};
std::optional<RoutePattern> read_route_pattern(std::string_view text);
bool pattern_matches(const RoutePattern& pattern, const NetAddress& destination);

// "ROUTE <via> <pattern> ...": mail for a destination one of the patterns
// matches goes to the node via (zone:net/node, no point).
struct RouteRule {
    NetAddress via;
    std::vector<RoutePattern> patterns;
};
// The value of a ROUTE line (blanks or tabs between the words); nothing
// when the via address or a pattern is not valid, or no pattern is given.
std::optional<RouteRule> read_route_rule(std::string_view value);

// What routing knows of this system.
struct RoutingSetup {
    std::vector<Address> own;        // NODE first, then the AKAs
    std::int16_t point_net = 0;      // POINT: our points' net of old (0: none)
    std::vector<RouteRule> rules;    // in the order of the ROUTE lines
};

enum class RouteKind {
    for_us,     // one of our own addresses: nothing to pack
    our_point,  // a point of ours: its own outbound
    direct,     // no rule matched: the destination node itself
    routed,     // through the via node of the first rule that matched
};

struct NetmailRoute {
    RouteKind kind = RouteKind::direct;
    NetAddress target;  // the system whose packet gets the message
    Flavour flavour = Flavour::normal;
};

// The destination's zone 0 means our main zone.  A point of another system
// is reached through its boss node; a point of ours (one of our addresses
// with a point, or point_net/n of old, which is our main node's point n)
// directly.  A rule whose via is one of our own addresses is passed over.
NetmailRoute route_netmail(const NetAddress& destination, std::uint16_t attribute, const RoutingSetup& setup);

// Which of our addresses a message for the destination comes from: the
// first in the destination's zone and net, else the first in its zone,
// else the main one.
Address own_address_for(const NetAddress& destination, const std::vector<Address>& own);

// The target's packet in a BinkleyTerm-style outbound:
// hold_dir + zone_suffix + "\" + file.  zone_suffix is "." and three hex
// digits for a zone other than own_zone when zone_directories is set, else
// empty; a point's packet lies in its boss's ".pnt" directory, named in
// lower case as binkd looks for it: "0064000A.OUT", "0064000a.pnt\00000005.CUT".
struct OutboundName {
    std::string zone_suffix;
    std::string file;
};
OutboundName netmail_packet_name(const NetAddress& target, Flavour flavour, std::int16_t own_zone,
                                 bool zone_directories);

}  // namespace fp

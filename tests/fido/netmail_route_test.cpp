/*
 * Checks netmail routing as a whole. Route patterns are read and matched against destinations, and
 * each destination is given a kind: for us, for our point, routed through a rule's target, or
 * direct. The flavour comes from attribute bits, outbound packet names are built, and an own
 * address is picked for a destination. Every routing case shares the setup that setup_of builds
 * from rule lines.
 */
#include "fido/netmail_route.h"

#include <gtest/gtest.h>

#include "fido/stored_message.h"

namespace {

using fp::Flavour;
using fp::NetAddress;
using fp::RouteKind;

// Both own addresses and point net 31000 are fixed here. A rule line that fails to parse is
// reported and left out, so the other cases still run.
fp::RoutingSetup setup_of(const std::vector<std::string>& route_lines) {
    fp::RoutingSetup setup;
    setup.own = {fp::Address{1, 105, 42}, fp::Address{2, 280, 5}};
    setup.point_net = 31000;
    for (const std::string& line : route_lines) {
        auto rule = fp::read_route_rule(line);
        EXPECT_TRUE(rule) << line;
        if (rule) setup.rules.push_back(*rule);
    }
    return setup;
}

TEST(RoutePattern, WhatEachPatternMatches) {
    struct Case {
        const char* pattern;
        NetAddress destination;
        bool matches;
    } cases[] = {
        {"*", {3, 1, 1, 0}, true},
        {"2:*", {2, 5, 5, 0}, true},
        {"2:*", {1, 5, 5, 0}, false},
        {"1:100/*", {1, 100, 7, 0}, true},
        {"1:100/*", {1, 100, 7, 3}, true},
        {"1:100/*", {2, 100, 7, 0}, false},
        {"1:100/*", {1, 101, 7, 0}, false},
        {"1:100/20", {1, 100, 20, 0}, true},
        {"1:100/20", {1, 100, 20, 9}, true},  // a node's points go where it goes
        {"1:100/20", {1, 100, 21, 0}, false},
        {"1:100/20.9", {1, 100, 20, 9}, true},
        {"1:100/20.9", {1, 100, 20, 0}, false},
    };
    for (const auto& c : cases) {
        const auto pattern = fp::read_route_pattern(c.pattern);
        ASSERT_TRUE(pattern) << c.pattern;
        EXPECT_EQ(fp::pattern_matches(*pattern, c.destination), c.matches) << c.pattern;
    }
    for (const char* bad : {"", "**", "1:", "1:*x", ":*", "0:*", "1:100", "1:100/", "1:x/*", "1:100/*.*", "100/*"})
        EXPECT_FALSE(fp::read_route_pattern(bad)) << bad;
}

// The first word of a rule is the target and the words after it are patterns. Rules are tried in
// order, so 2:1/1 goes via 1:100/20 and not 2:280/1. The third rule targets our own 1:105/42 and
// is skipped, which leaves 1:200/1 to go direct.
TEST(NetmailRoute, FirstMatchingRuleOrDirect) {
    const fp::RoutingSetup setup = setup_of({
        "1:100/20 1:100/30 2:*",   // 2:* goes via 1:100/20 ...
        "2:280/1 2:* 1:100/*",     // ... not here: the first match wins
        "1:105/42 *",              // via one of ours: passed over
    });
    struct Case {
        const char* what;
        NetAddress destination;
        RouteKind kind;
        NetAddress target;
    } cases[] = {
        {"for our node", {1, 105, 42, 0}, RouteKind::for_us, {1, 105, 42, 0}},
        {"for our AKA", {2, 280, 5, 0}, RouteKind::for_us, {2, 280, 5, 0}},
        {"for our point", {1, 105, 42, 7}, RouteKind::our_point, {1, 105, 42, 7}},
        {"for a point of our AKA", {2, 280, 5, 1}, RouteKind::our_point, {2, 280, 5, 1}},
        {"old-style point net", {1, 31000, 7, 0}, RouteKind::our_point, {1, 105, 42, 7}},
        {"zone 0 is ours", {0, 105, 42, 0}, RouteKind::for_us, {1, 105, 42, 0}},
        {"node pattern", {1, 100, 30, 0}, RouteKind::routed, {1, 100, 20, 0}},
        {"zone pattern of the first rule", {2, 1, 1, 0}, RouteKind::routed, {1, 100, 20, 0}},
        {"net pattern of the second rule", {1, 100, 99, 0}, RouteKind::routed, {2, 280, 1, 0}},
        {"no match: direct", {1, 200, 1, 0}, RouteKind::direct, {1, 200, 1, 0}},
        {"another's point: to its boss", {1, 200, 1, 4}, RouteKind::direct, {1, 200, 1, 0}},
    };
    for (const auto& c : cases) {
        // An attribute of 0 carries no flavour bits, so only the kind and target are tested here.
        const fp::NetmailRoute route = fp::route_netmail(c.destination, 0, setup);
        EXPECT_EQ(route.kind, c.kind) << c.what;
        EXPECT_EQ(route.target, c.target) << c.what;
    }
}

// The crash bit gives crash and the hold bit gives hold. When both are set, hold wins. Private,
// kill-sent and local bits leave the flavour normal.
TEST(NetmailRoute, FlavourFromTheAttribute) {
    struct Case {
        std::uint16_t attribute;
        Flavour flavour;
        const char* extension;
    } cases[] = {
        {0, Flavour::normal, "OUT"},
        {fp::attribute_private | fp::attribute_kill_sent | fp::attribute_local, Flavour::normal, "OUT"},
        {fp::attribute_crash, Flavour::crash, "CUT"},
        {fp::attribute_hold, Flavour::hold, "HUT"},
        {fp::attribute_crash | fp::attribute_hold, Flavour::hold, "HUT"},
    };
    // The catch-all rule makes 3:3/3 routed, which shows the flavour is kept on a routed message
    // too.
    const fp::RoutingSetup setup = setup_of({"1:100/20 *"});
    for (const auto& c : cases) {
        EXPECT_EQ(fp::flavour_of(c.attribute), c.flavour) << c.attribute;
        EXPECT_EQ(fp::packet_extension(c.flavour), c.extension) << c.attribute;
        // The flavour goes with the message whichever way it is routed.
        EXPECT_EQ(fp::route_netmail({3, 3, 3, 0}, c.attribute, setup).flavour, c.flavour) << c.attribute;
    }
}

// The file name is the net and node as four hex digits each, so 1:100/20 becomes 00640014. A point
// goes into the node's .pnt directory as eight hex digits, so point 300 gives 0000012C.
TEST(NetmailRoute, PacketNamesInTheOutbound) {
    struct Case {
        NetAddress target;
        Flavour flavour;
        bool zone_directories;
        const char* zone_suffix;
        const char* file;
    } cases[] = {
        {{1, 100, 20, 0}, Flavour::normal, true, "", "00640014.OUT"},
        {{1, 100, 20, 0}, Flavour::crash, false, "", "00640014.CUT"},
        {{2, 280, 5, 0}, Flavour::hold, true, ".002", "01180005.HUT"},
        {{2, 280, 5, 0}, Flavour::normal, false, "", "01180005.OUT"},
        {{1, 105, 42, 7}, Flavour::normal, true, "", "0069002a.pnt\\00000007.OUT"},
        {{1, 105, 42, 300}, Flavour::crash, true, "", "0069002a.pnt\\0000012C.CUT"},
        {{0, 100, 20, 0}, Flavour::normal, true, "", "00640014.OUT"},
    };
    for (const auto& c : cases) {
        // With 1 passed here, zones 1 and 0 get no suffix. Zone 2 gets ".002" only when zone
        // directories are on.
        const fp::OutboundName name = fp::netmail_packet_name(c.target, c.flavour, 1, c.zone_directories);
        EXPECT_EQ(name.zone_suffix, c.zone_suffix) << c.file;
        EXPECT_EQ(name.file, c.file);
    }
}

// Preference goes first to an own address in the same zone and net, then to one in the same zone,
// and otherwise to the first in the list.
TEST(NetmailRoute, OwnAddressForADestination) {
    const std::vector<fp::Address> own = {{1, 105, 42}, {2, 280, 5}, {2, 290, 9}};
    auto is = [](fp::Address a, fp::Address b) { return a.zone == b.zone && a.net == b.net && a.node == b.node; };
    EXPECT_TRUE(is(fp::own_address_for({2, 290, 1, 0}, own), {2, 290, 9}));  // same zone and net
    EXPECT_TRUE(is(fp::own_address_for({2, 300, 1, 0}, own), {2, 280, 5}));  // same zone
    EXPECT_TRUE(is(fp::own_address_for({3, 1, 1, 0}, own), {1, 105, 42}));   // the main one
}

}  // namespace

// SCAN -O with NETMAIL YES: the mail directory's netmail goes into the
// packet of the node it is routed to, with its flavour, and the stored
// message is deleted or marked Sent; what is not ours to send stays.
#include <gtest/gtest.h>

#include <algorithm>

#include "scan/scan_node.h"

namespace {

using namespace scantest;

constexpr std::uint16_t PVT = 0x0001, CRASH = 0x0002, SENT = 0x0008, KILL = 0x0080, LOCAL = 0x0100,
                        HOLD = 0x0200;

const std::string ROUTES = "NETMAIL  YES\r\nROUTE    1:100/30  1:100/30 2:*\r\nROUTE    1:100/20  *\r\n";
const std::map<std::string, std::string> CLOCK{{"FERNPOST_TEST_CLOCK", "2026-12-13 12:34:56"}};

fptest::StoredMessage netmail(const std::string& subject, std::int16_t orig_net, std::int16_t orig_node,
                              std::int16_t dest_net, std::int16_t dest_node, std::uint16_t attribute,
                              const std::string& kludges, const std::string& body = "Hello.\r") {
    fptest::StoredMessage m;
    m.from = "John Smith";
    m.to = "Sam Sysop";
    m.subject = subject;
    m.orig_net = orig_net, m.orig_node = orig_node, m.dest_net = dest_net, m.dest_node = dest_node;
    m.attribute = attribute;
    m.text = kludges + body + std::string(1, '\0');
    return m;
}

// The packed messages of every packet below OUT, by subject, with the packet's name.
struct Found {
    std::string packet;
    Packed message;
};
std::map<std::string, Found> packed_by_subject(const ScanNode& node) {
    std::map<std::string, Found> found;
    std::vector<std::string> names;
    for (const std::string& name : fptest::list_dir(node.path("OUT"))) {
        if (name.ends_with(".pnt"))
            for (const std::string& inner : fptest::list_dir(node.path("OUT/" + name))) names.push_back(name + "/" + inner);
        else
            names.push_back(name);
    }
    for (const std::string& name : names) {
        std::vector<Packed> packed;
        EXPECT_TRUE(parse_packet(node.read("OUT/" + name), packed)) << name;
        for (const Packed& p : packed) {
            EXPECT_EQ(found.count(p.subject), 0u) << p.subject << " sent twice";
            found[p.subject] = Found{name, p};
        }
    }
    return found;
}

TEST(NetmailScan, RoutesFlavoursAndWhatBecomesOfTheStoredMessage) {
    ScanNode node(ROUTES);
    node.areas({});
    struct Case {
        const char* subject;
        fptest::StoredMessage stored;
        const char* packet;   // "" = not sent
        bool stays;           // the stored message is still there afterwards
        const char* in_text;  // a line its packed copy carries
    };
    const Case cases[] = {
        {"ours direct to the hub", netmail("ours direct to the hub", 100, 1, 100, 20, PVT | LOCAL | KILL, ""),
         "00640014.OUT", false, "\x01MSGID: 1:100/1 "},
        {"ours crash", netmail("ours crash", 100, 1, 100, 30, LOCAL | CRASH, ""), "0064001E.CUT", true, "Hello."},
        {"ours hold to zone 2", netmail("ours hold to zone 2", 100, 1, 200, 5, LOCAL | HOLD, "\x01INTL 2:200/5 1:100/1\r"),
         "0064001E.HUT", true, "\x01INTL 2:200/5 1:100/1\r"},
        {"crash and hold", netmail("crash and hold", 100, 1, 500, 7, LOCAL | HOLD | CRASH, ""), "00640014.HUT", true,
         "\x01INTL 1:500/7 1:100/1\r"},
        {"ours to a far net", netmail("ours to a far net", 100, 9, 500, 7, LOCAL | KILL, "\x01MSGID: 1:100/9 12345678\r"),
         "00640014.OUT", false, "\x01MSGID: 1:100/9 12345678\r"},
        {"in transit", netmail("in transit", 300, 1, 400, 2, PVT, "\x01INTL 1:400/2 1:300/1\r"), "00640014.OUT", false,
         "\x01Via 1:100/1 @20261213.123456.UTC FERNPOST 17.2A"},
        {"to our point", netmail("to our point", 100, 1, 100, 1, LOCAL, "\x01TOPT 5\r"), "00640001.pnt/00000005.OUT",
         true, "\x01TOPT 5\r"},
        {"for us", netmail("for us", 300, 1, 100, 1, PVT, ""), "", true, ""},
        {"looped", netmail("looped", 300, 1, 400, 2, 0, "\x01INTL 1:400/2 1:300/1\r",
                           "Hi.\r\x01Via 1:100/1 @20261212.000000.UTC FERNPOST 17.2A\r"),
         "", false, ""},
        {"already sent", netmail("already sent", 100, 1, 100, 20, LOCAL | SENT, ""), "", true, ""},
        {"local bit from elsewhere", netmail("local bit from elsewhere", 300, 1, 100, 1, LOCAL, ""), "", true, ""},
    };
    int number = 1;
    for (const Case& c : cases) node.write("IN/" + std::to_string(number++) + ".MSG", fptest::stored_message(c.stored));

    auto r = node.scan({"-O"}, CLOCK);
    ASSERT_NE(r.out.find("*** SCAN done ***"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Netmail #2 to Sam Sysop at 1:100/30 --> 1:100/30 CUT, marked Sent"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Netmail #9 to Sam Sysop at 1:400/2 has been here before (a Via line names us): moved to IN\\UNSENT\\9.MSG"),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Netmail #6 to Sam Sysop at 1:400/2 (in transit) --> 1:100/20 OUT, deleted once sent"),
              std::string::npos) << r.out;
    const auto found = packed_by_subject(node);
    number = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject);
        const std::string stored_name = "IN/" + std::to_string(number++) + ".MSG";
        EXPECT_EQ(fptest::exists(node.path(stored_name)), c.stays);
        const auto it = found.find(c.subject);
        if (std::string(c.packet).empty()) {
            EXPECT_EQ(it, found.end());
            if (c.stays) {
                EXPECT_EQ(node.read(stored_name), fptest::stored_message(c.stored));
            }
            continue;
        }
        ASSERT_NE(it, found.end()) << r.out;
        EXPECT_EQ(it->second.packet, c.packet);
        EXPECT_NE(it->second.message.text.find(c.in_text), std::string::npos) << it->second.message.text;
        EXPECT_EQ(it->second.message.dest_net, static_cast<std::uint16_t>(c.stored.dest_net));
        EXPECT_EQ(it->second.message.dest_node, static_cast<std::uint16_t>(c.stored.dest_node));
        EXPECT_EQ(it->second.message.orig_net, static_cast<std::uint16_t>(c.stored.orig_net));
        // Only Private and the requests travel; Crash, Hold, Local, Kill/Sent stay here.
        EXPECT_EQ(it->second.message.attribute, c.stored.attribute & PVT);
        if (c.stays) {
            const auto after = fptest::parse_stored_message(node.read(stored_name));
            EXPECT_EQ(after.attribute, c.stored.attribute | SENT);
        }
    }

    // A second run sends nothing again.
    const auto before = packed_by_subject(node);
    auto again = node.scan({"-O"}, CLOCK);
    EXPECT_EQ(packed_by_subject(node).size(), before.size()) << again.out;
}

// The MSGID our own mail gets is written into the stored message first:
// whatever copy goes out carries that one.
TEST(NetmailScan, OurMsgidIsWrittenIntoTheStoredMessageFirst) {
    ScanNode node(ROUTES);
    node.areas({});
    node.write("IN/1.MSG", fptest::stored_message(netmail("kept", 100, 1, 100, 20, LOCAL, "")));
    auto r = node.scan({"-O"}, CLOCK);
    const auto found = packed_by_subject(node);
    ASSERT_EQ(found.count("kept"), 1u) << r.out;
    const std::string text = fptest::parse_stored_message(node.read("IN/1.MSG")).text;
    const std::size_t at = text.find("\x01MSGID: 1:100/1 ");
    ASSERT_EQ(at, 0u) << text;
    const std::string line = text.substr(0, text.find('\r') + 1);
    EXPECT_NE(found.at("kept").message.text.find(line), std::string::npos);
}

// Without NETMAIL YES nothing of the mail directory is packed and every
// byte stays; without -O the netmail stays for the mailer.
TEST(NetmailScan, WithoutTheKeywordOrWithoutPacketsNothingMoves) {
    for (const std::string& config : {std::string(), ROUTES}) {
        for (const bool packets : {true, false}) {
            if (config.empty() == false && packets) continue;
            ScanNode node(config);
            node.areas({});
            const std::string bytes = fptest::stored_message(netmail("stays", 100, 1, 100, 20, LOCAL | KILL, ""));
            node.write("IN/1.MSG", bytes);
            auto r = packets ? node.scan({"-O"}) : node.scan();
            EXPECT_EQ(node.read("IN/1.MSG"), bytes) << r.out;
            EXPECT_TRUE(fptest::list_dir(node.path("OUT")).empty()) << r.out;
        }
    }
}

// A board user's netmail in the NETAREA conference goes to the address
// written after "@" as netmail, routed, with its MSGID also in the board's
// copy; one without an address is reported and stays unmarked; the area's
// targets get no echomail copy.  The conference's area line needs no
// targets: one linked to no other system is read all the same.
TEST(NetmailScan, BoardUsersNetmailFromTheNetArea) {
    for (const char* area_line : {"NETM.DEF NETMAIL 100/40", "NETM.DEF NETMAIL", "NETM.DEF NETMAIL ! *"}) {
        SCOPED_TRACE(area_line);
        ScanNode node("NETMAIL  YES\r\nNETAREA  NETMAIL\r\nROUTE    1:100/20  *\r\n");
        node.areas({area_line});
        fptest::BoardMessage good = message(1, "Hello over there.\r");
        good.to = "SAM SYSOP @ 2:200/5";
        good.is_private = true;
        good.subject = "QUESTION";
        fptest::BoardMessage point = message(2, "To a point.\r");
        point.to = "PAT POINT@1:100/7.3";
        fptest::BoardMessage bad = message(3, "Nowhere.\r");
        bad.to = "ALL";
        node.board("NETM.DEF", {good, point, bad});

        auto r = node.scan({"-O"}, CLOCK);
        ASSERT_NE(r.out.find("*** SCAN done ***"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(" to Sam Sysop at 2:200/5 --> 1:100/20 OUT"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("to \"ALL\" has no valid address"), std::string::npos) << r.out;
        EXPECT_EQ(fptest::list_dir(node.path("OUT")), std::vector<std::string>{"00640014.OUT"}) << r.out;
        std::vector<Packed> packed;
        ASSERT_TRUE(parse_packet(node.read("OUT/00640014.OUT"), packed));
        ASSERT_EQ(packed.size(), 2u);
        EXPECT_EQ(packed[0].to, "Sam Sysop");
        EXPECT_EQ(packed[0].dest_net, 200);
        EXPECT_EQ(packed[0].dest_node, 5);
        EXPECT_EQ(packed[0].attribute, 0x0001);
        EXPECT_EQ(packed[0].text.find("\x01INTL 2:200/5 1:100/1\r\x01MSGID: 1:100/1 "), 0u) << packed[0].text;
        // The text ends with its last line: the blanks filling its last
        // record on the board do not go out.
        EXPECT_TRUE(packed[0].text.ends_with("\rHello over there.\r")) << packed[0].text;
        EXPECT_EQ(packed[0].text.find("AREA:"), std::string::npos);
        EXPECT_NE(packed[1].text.find("\x01TOPT 3\r"), std::string::npos) << packed[1].text;

        auto file = fptest::parse_message_file(node.read("NETM.DEF"));
        ASSERT_TRUE(file.walk_ok);
        ASSERT_EQ(file.messages.size(), 3u);
        EXPECT_EQ(file.messages[0].header[63], '.');
        EXPECT_EQ(file.messages[1].header[63], '.');
        // The one that can never go is marked all the same: said once, not
        // read and its file rewritten by every run.
        EXPECT_EQ(file.messages[2].header[63], '.');
        const std::string msgid = packed[0].text.substr(packed[0].text.find("\x01MSGID"), 24);
        EXPECT_EQ(file.messages[0].text.find(msgid), 0u) << file.messages[0].text;

        // The next run sends nothing again, and says nothing of the one
        // without an address.
        auto again = node.scan({"-O"}, CLOCK);
        EXPECT_EQ(again.out.find("has no valid address"), std::string::npos) << again.out;
        packed.clear();
        ASSERT_TRUE(parse_packet(node.read("OUT/00640014.OUT"), packed));
        EXPECT_EQ(packed.size(), 2u) << again.out;
    }
}

// Without netmail packing the netmail conference is left alone: never
// exported as echomail to the targets of its area line, nothing marked.
TEST(NetmailScan, NetAreaIsNeverEchomail) {
    for (const bool packets : {false, true}) {
        ScanNode node("NETAREA  NETMAIL\r\n");
        node.areas({"NETM.DEF NETMAIL 100/40"});
        fptest::BoardMessage m = message(1, "Hello.\r");
        m.to = "SAM SYSOP @ 2:200/5";
        node.board("NETM.DEF", {m});
        const std::string before = node.read("NETM.DEF");
        auto r = packets ? node.scan({"-O"}) : node.scan();
        EXPECT_NE(r.out.find("AREA:NETMAIL is the netmail conference"), std::string::npos) << r.out;
        EXPECT_EQ(node.read("NETM.DEF"), before);
        EXPECT_TRUE(fptest::list_dir(node.path("OUT")).empty());
        EXPECT_TRUE(fptest::list_dir(node.path("IN")).empty());
    }
}

}  // namespace

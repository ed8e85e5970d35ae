// Netmail where TOSS and SCAN meet: both take the same mail as ours, both
// keep to one size limit, and what SCAN will not send is said once and put
// out of the way instead of being read or rewritten on every run.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "fido/packet.h"
#include "fido/packet_builder.h"
#include "scan/scan_node.h"
#include "support/loop_points.h"

namespace {

using namespace scantest;

constexpr std::uint16_t PVT = 0x0001, CRASH = 0x0002, SENT = 0x0008, KILL = 0x0080, LOCAL = 0x0100, HOLD = 0x0200;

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

// The board 1:100/1 (AKA 1:100/9) with a second zone's AKA 2:200/10, a
// netmail conference, and a hub for everything.
const std::string TWO_ZONES =
    "SIZE     15000\r\nAKA      2:200/10\r\nNETMAIL  YES\r\nNETAREA  NETMAIL\r\nROUTE    1:100/20  *\r\n";

void board_with_conference(ScanNode& node) {
    node.areas({"NETM.DEF NETMAIL"});
    node.board("NETM.DEF", {});
}

fptest::RunResult toss(const ScanNode& node) { return fptest::run_fernpost({"TOSS"}, node.root(), {}); }

// One stored netmail of the mail directory, tossed on one copy of the board
// and scanned on another: TOSS files it in the conference exactly when SCAN
// leaves it as ours, and SCAN sends it where the zone of its writer says.
TEST(NetmailEdges, TossAndScanAgreeOnWhatIsOurs) {
    struct Case {
        const char* what;
        fptest::StoredMessage stored;
        bool ours;             // TOSS files it, SCAN does not send it
        const char* scan_says;  // SCAN's line when it sends it
    };
    const Case cases[] = {
        // Written in zone 1 (its writer is not ours: the main zone), to
        // 200/10: 1:200/10, another system, though 2:200/10 is our AKA.
        {"from outside to our AKA's net/node, no INTL", netmail("a", 300, 1, 200, 10, PVT, ""), false,
         "Netmail #1 to Sam Sysop at 1:200/10 (in transit) --> 1:100/20 OUT"},
        // Written here from our zone-1 address: the same.
        {"ours from the NODE address, no INTL", netmail("b", 100, 1, 200, 10, LOCAL, ""), false,
         "Netmail #1 to Sam Sysop at 1:200/10 --> 1:100/20 OUT"},
        // Written from our zone-2 AKA: in zone 2, for us.
        {"from our zone-2 address, no INTL", netmail("c", 200, 10, 200, 10, LOCAL, ""), true, ""},
        {"INTL names our AKA", netmail("d", 300, 1, 200, 10, PVT, "\x01INTL 2:200/10 2:300/1\r"), true, ""},
        {"INTL names another zone's 200/10", netmail("e", 300, 1, 200, 10, PVT, "\x01INTL 3:200/10 3:300/1\r"), false,
         "Netmail #1 to Sam Sysop at 3:200/10 (in transit) --> 1:100/20 OUT"},
        {"for our NODE, no INTL", netmail("f", 300, 1, 100, 1, PVT, ""), true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScanNode tossed(TWO_ZONES), scanned(TWO_ZONES);
        for (ScanNode* node : {&tossed, &scanned}) {
            board_with_conference(*node);
            node->write("IN/1.MSG", fptest::stored_message(c.stored));
        }
        const auto t = toss(tossed);
        const auto file = fptest::parse_message_file(tossed.read("NETM.DEF"));
        EXPECT_EQ(file.messages.size(), c.ours ? 1u : 0u) << t.out;
        EXPECT_EQ(fptest::exists(tossed.path("IN/1.MSG")), !c.ours) << t.out;

        const auto s = scanned.scan({"-O"});
        EXPECT_EQ(fptest::list_dir(scanned.path("OUT")).empty(), c.ours) << s.out;
        if (!c.ours) {
            EXPECT_NE(s.out.find(c.scan_says), std::string::npos) << s.out;
        }
    }
}

// The most text a netmail may hold to be sent: a packet's message carries
// 1 MiB of text, less the room kept for what SCAN adds on the way.
constexpr std::size_t LIMIT = 1024 * 1024 - 1024;

// A board that tosses packets from its link 1:100/2 and packs netmail.
const std::string PACKING = "NETMAIL  YES\r\nINBOUND  INB\\\r\nROUTE    1:100/20  *\r\n";

void packing_board(ScanNode& node) {
    fptest::make_dirs(node.path("INB"));
    node.areas({"ECHO.DEF ECHO 100/2"});
    node.board("ECHO.DEF", {});
}

// A packet from 1:100/2 to us (1:100/1) holding one netmail.
std::string packet_with(const fidotest::Packed& message) {
    std::string header = fidotest::type2_header();
    fidotest::put_le16(header, 0, 2);
    fidotest::put_le16(header, 2, 1);
    fidotest::put_le16(header, 22, 100);
    return fidotest::packet(header, {message});
}

// Netmail in transit from 1:100/2 to 1:400/2, with the text given.
fidotest::Packed transit(const std::string& text, std::uint16_t attribute = PVT) {
    fidotest::Packed m;
    m.orig_net = 100, m.orig_node = 2, m.dest_net = 400, m.dest_node = 2;
    m.attribute = attribute;
    m.subject = "Passing through";
    m.text = "\x01INTL 1:400/2 1:100/2\r" + text;
    return m;
}

std::string sized_text(std::size_t size) {
    std::string text(size, 'x');
    for (std::size_t at = 70; at < size; at += 71) text[at] = '\r';
    return text;
}

// One limit for both commands, on the text of a netmail: TOSS leaves in the
// mail directory only what SCAN can send, SCAN sends it and its copy stays
// within what a packet's reader takes; anything larger is refused with a
// line that names where it went, once.
TEST(NetmailEdges, OneSizeLimitForTossAndScan) {
    struct Case {
        const char* what;
        bool from_packet;     // else a stored message written here
        std::size_t text;     // bytes of text in all
        bool sent;
        const char* refusal;  // the line of the command that refuses it
    };
    const Case cases[] = {
        {"packed, at the limit", true, LIMIT, true, ""},
        {"packed, one byte more", true, LIMIT + 1, false,
         " Netmail to Sam Sysop at 1:400/2 holds 1047553 bytes of text, more than the 1047552 a netmail can carry: "
         "written to IN\\UNSENT\\1.MSG, not sent"},
        {"packed, 1 048 500 bytes", true, 1048500, false, "written to IN\\UNSENT\\1.MSG, not sent"},
        {"written here, at the limit", false, LIMIT, true, ""},
        {"written here, 1 048 500 bytes", false, 1048500, false,
         " Netmail #1 (IN\\1.MSG) holds 1048500 bytes of text, more than the 1047552 a netmail can carry: moved to "
         "IN\\UNSENT\\1.MSG"},
        {"written here, 2 MB", false, 2000000, false,
         " Netmail #1 (IN\\1.MSG) is 2000191 bytes, more than a netmail can carry: moved to IN\\UNSENT\\1.MSG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScanNode node(PACKING);
        packing_board(node);
        std::string body;
        if (c.from_packet) {
            const std::string intl = "\x01INTL 1:400/2 1:100/2\r";
            node.write("INB/00000001.PKT", packet_with(transit(sized_text(c.text - intl.size()))));
            const auto t = toss(node);
            if (!c.sent) {
                EXPECT_NE(t.out.find(c.refusal), std::string::npos) << t.out.substr(0, 2000);
                EXPECT_FALSE(fptest::exists(node.path("IN/1.MSG")));
                EXPECT_EQ(fptest::parse_stored_message(node.read("IN/UNSENT/1.MSG")).text.size(), c.text + 1);
            }
        } else {
            fptest::StoredMessage m = netmail("Big", 100, 1, 100, 20, LOCAL | KILL, "", sized_text(c.text));
            node.write("IN/1.MSG", fptest::stored_message(m));
        }
        const auto s = node.scan({"-O"});
        if (c.sent) {
            std::vector<Packed> packed;
            ASSERT_TRUE(parse_packet(node.read("OUT/00640014.OUT"), packed)) << s.out.substr(0, 2000);
            ASSERT_EQ(packed.size(), 1u);
            EXPECT_LE(packed[0].text.size(), fp::packed_text_limit);
            EXPECT_FALSE(fptest::exists(node.path("IN/1.MSG")));
            continue;
        }
        if (!c.from_packet) {
            EXPECT_NE(s.out.find(c.refusal), std::string::npos) << s.out.substr(0, 2000);
        }
        EXPECT_TRUE(fptest::list_dir(node.path("OUT")).empty()) << s.out.substr(0, 2000);
        EXPECT_EQ(fptest::list_dir(node.path("IN")), std::vector<std::string>{"UNSENT"});
        EXPECT_EQ(fptest::list_dir(node.path("IN/UNSENT")), std::vector<std::string>{"1.MSG"});
        // Said once: neither command reads it again.
        const auto again = node.scan({"-O"});
        EXPECT_EQ(again.out.find("Netmail #"), std::string::npos) << again.out;
        EXPECT_EQ(again.out.find("UNSENT"), std::string::npos) << again.out;
    }
}

// TOSS writes a netmail too large to send into UNSENT once, whatever
// operation a kill or a power cut stops it at: after the rerun it is there
// once, never in the mail directory, and the packet is gone.
TEST(NetmailEdges, TooLargeNetmailWrittenAsideOnceUnderKillAndPowerCut) {
    const std::string packet = packet_with(transit(sized_text(LIMIT + 100)));
    const auto board = [&](ScanNode& node) {
        packing_board(node);
        node.write("INB/00000001.PKT", packet);
    };
    const auto check = [](const ScanNode& node, bool completed) {
        std::string faults;
        int in_unsent = 0;
        if (fptest::exists(node.path("IN/UNSENT")))
            for (const std::string& name : fptest::list_dir(node.path("IN/UNSENT")))
                if (name.ends_with(".MSG")) ++in_unsent;
        for (const std::string& name : fptest::list_dir(node.path("IN")))
            if (name.ends_with(".MSG")) faults += "in the mail directory: " + name + "; ";
        const bool packet_left = fptest::exists(node.path("INB/00000001.PKT"));
        if (in_unsent > 1) faults += std::to_string(in_unsent) + " copies in UNSENT; ";
        if (in_unsent == 0 && !packet_left) faults += "lost; ";
        if (completed && (in_unsent != 1 || packet_left)) faults += "not done; ";
        return faults;
    };
    long operations = 0;
    {
        ScanNode node(PACKING);
        board(node);
        const auto clean = fptest::run_fernpost({"TOSS"}, node.root(), {{"FERNPOST_TEST_COUNT_FILE", node.path("count")}});
        operations = std::stol(node.read("count"));
        ASSERT_EQ(check(node, true), "") << clean.out;
    }
    ASSERT_GT(operations, 10);
    const std::pair<const char*, bool> modes[] = {{"FERNPOST_TEST_KILL_AT", false}, {"FERNPOST_TEST_POWER_CUT_AT", false},
                                                  {"FERNPOST_TEST_POWER_CUT_AT", true}};
    for (std::size_t m = 0; m < std::size(modes); ++m) {
        for (long k : fptest::loop_points(operations, static_cast<long>(m))) {
            ScanNode node(PACKING);
            board(node);
            std::map<std::string, std::string> fault{{modes[m].first, std::to_string(k)}};
            if (modes[m].second) fault["FERNPOST_TEST_POWER_CUT_TORN"] = "1";
            const auto cut = fptest::run_fernpost({"TOSS"}, node.root(), fault);
            EXPECT_EQ(check(node, false), "") << modes[m].first << " at " << k << "\n" << cut.out;
            const auto again = toss(node);
            EXPECT_EQ(check(node, true), "") << modes[m].first << " at " << k << " of " << operations << "\n" << again.out;
        }
    }
}

ino_t inode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_ino;
}

// Netmail SCAN does not send is said once and put out of the way, or left
// quietly; none is read or rewritten again by the next run.  Mail in
// transit goes once it is sent.
TEST(NetmailEdges, WhatIsNotSentIsSaidOnceAndPutAside) {
    struct Case {
        const char* what;
        fptest::StoredMessage stored;
        const char* first_run;  // "" = nothing said
        const char* where;      // where it is afterwards: "IN/1.MSG", "IN/UNSENT/1.MSG" or "" (gone)
    };
    const Case cases[] = {
        {"in transit, kept before", netmail("t", 300, 1, 400, 2, PVT, "\x01INTL 1:400/2 1:300/1\r"),
         " Netmail #1 to Sam Sysop at 1:400/2 (in transit) --> 1:100/20 OUT, deleted once sent", ""},
        {"looped", netmail("l", 300, 1, 400, 2, 0, "\x01INTL 1:400/2 1:300/1\r", "Hi.\r\x01Via 1:100/1 @20261212.000000.UTC X\r"),
         " Netmail #1 to Sam Sysop at 1:400/2 has been here before (a Via line names us): moved to IN\\UNSENT\\1.MSG",
         "IN/UNSENT/1.MSG"},
        {"a Sent bit from elsewhere", netmail("s", 300, 1, 400, 2, SENT, "\x01INTL 1:400/2 1:300/1\r"),
         " Netmail #1 to Sam Sysop at 1:400/2 from elsewhere is marked Sent, not sent by this run: moved to "
         "IN\\UNSENT\\1.MSG",
         "IN/UNSENT/1.MSG"},
        {"ours, kept after sending", netmail("k", 100, 1, 400, 2, LOCAL | SENT, ""), "", "IN/1.MSG"},
        {"for us, a Sent bit from elsewhere", netmail("u", 300, 1, 100, 1, SENT, ""), "", "IN/1.MSG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScanNode node("NETMAIL  YES\r\nROUTE    1:100/20  *\r\n");
        node.areas({});
        const std::string bytes = fptest::stored_message(c.stored);
        node.write("IN/1.MSG", bytes);
        const auto first = node.scan({"-O"});
        if (*c.first_run) {
            EXPECT_NE(first.out.find(c.first_run), std::string::npos) << first.out;
        } else {
            EXPECT_EQ(first.out.find("Netmail #1"), std::string::npos) << first.out;
        }
        const std::string where = c.where;
        EXPECT_EQ(fptest::exists(node.path("IN/1.MSG")), where == "IN/1.MSG");
        if (!where.empty()) {
            EXPECT_EQ(node.read(where), bytes);
        }
        const auto again = node.scan({"-O"});
        EXPECT_EQ(again.out.find("Netmail #"), std::string::npos) << again.out;
        EXPECT_EQ(again.out.find("UNSENT"), std::string::npos) << again.out;
    }
}

// A Sent bit on netmail that arrives in a packet says nothing of this
// system: TOSS leaves the copy without it, and SCAN passes it on.
TEST(NetmailEdges, ASentBitInAPacketDoesNotKeepMailFromGoing) {
    ScanNode node(PACKING);
    packing_board(node);
    node.write("INB/00000001.PKT", packet_with(transit("Hello.\r", PVT | SENT)));
    const auto t = toss(node);
    ASSERT_EQ(fptest::le16(node.read("IN/1.MSG"), 186), PVT) << t.out;
    const auto s = node.scan({"-O"});
    EXPECT_NE(s.out.find(" Netmail #1 to Sam Sysop at 1:400/2 (in transit) --> 1:100/20 OUT, deleted once sent"),
              std::string::npos)
        << s.out;
}

// The board's netmail that can never go is said once and marked: the
// conference's file is not rewritten by the runs after.
TEST(NetmailEdges, UnaddressableBoardNetmailIsSaidOnceAndNotRewritten) {
    ScanNode node("NETMAIL  YES\r\nNETAREA  NETMAIL\r\nROUTE    1:100/20  *\r\n");
    node.areas({"NETM.DEF NETMAIL"});
    fptest::BoardMessage nowhere = message(1, "Nowhere.\r");
    nowhere.to = "ALL";
    fptest::BoardMessage ours = message(2, "To ourselves.\r");
    ours.to = "SYSOP @ 1:100/9";
    node.board("NETM.DEF", {nowhere, ours});
    const auto first = node.scan({"-O"});
    EXPECT_NE(first.out.find("to \"ALL\" has no valid address"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("is for 1:100/9, one of our own addresses"), std::string::npos) << first.out;
    const std::string after_first = node.read("NETM.DEF");
    const ino_t inode = inode_of(node.path("NETM.DEF"));
    for (int run = 0; run < 2; ++run) {
        const auto again = node.scan({"-O"});
        EXPECT_EQ(again.out.find("no valid address"), std::string::npos) << again.out;
        EXPECT_EQ(again.out.find("one of our own addresses"), std::string::npos) << again.out;
        EXPECT_EQ(node.read("NETM.DEF"), after_first);
        EXPECT_EQ(inode_of(node.path("NETM.DEF")), inode);
    }
    EXPECT_TRUE(fptest::list_dir(node.path("OUT")).empty());
}

// The UNSENT directory is the node's own: a message is never moved over
// another one there, and never through a link planted in its place.
TEST(NetmailEdges, PuttingAsideNeverOverwritesAndNeverFollowsALink) {
    const fptest::StoredMessage looped =
        netmail("l", 300, 1, 400, 2, 0, "\x01INTL 1:400/2 1:300/1\r", "Hi.\r\x01Via 1:100/1 @20261212.000000.UTC X\r");
    {
        ScanNode node("NETMAIL  YES\r\n");
        node.areas({});
        fptest::make_dirs(node.path("IN/UNSENT"));
        node.write("IN/UNSENT/1.MSG", "older");
        node.write("IN/UNSENT/7.MSG", "older still");
        node.write("IN/1.MSG", fptest::stored_message(looped));
        const auto r = node.scan({"-O"});
        EXPECT_NE(r.out.find("moved to IN\\UNSENT\\8.MSG"), std::string::npos) << r.out;
        EXPECT_EQ(node.read("IN/UNSENT/1.MSG"), "older");
        EXPECT_EQ(node.read("IN/UNSENT/8.MSG"), fptest::stored_message(looped));
    }
    {
        ScanNode node("NETMAIL  YES\r\n");
        node.areas({});
        fptest::make_dirs(node.path("elsewhere"));
        std::filesystem::create_directory_symlink(node.path("elsewhere"), node.path("IN/UNSENT"));
        node.write("IN/1.MSG", fptest::stored_message(looped));
        const auto r = node.scan({"-O"});
        EXPECT_NE(r.out.find("could not be moved to IN\\UNSENT\\"), std::string::npos) << r.out;
        EXPECT_TRUE(fptest::exists(node.path("IN/1.MSG")));
        EXPECT_TRUE(fptest::list_dir(node.path("elsewhere")).empty());
    }
}

// Crash and Hold choose the flavour of our own mail; on mail from
// elsewhere they choose nothing unless TRANSITFLAVOUR YES allows it.
TEST(NetmailEdges, FlavourFromOutsideOnlyWhenAllowed) {
    struct Case {
        const char* what;
        std::string config;
        fptest::StoredMessage stored;
        const char* packet;
    };
    const std::string intl = "\x01INTL 1:400/2 1:300/1\r";
    const Case cases[] = {
        {"ours crash", "", netmail("a", 100, 1, 400, 2, LOCAL | CRASH, ""), "00640014.CUT"},
        {"ours hold", "", netmail("b", 100, 1, 400, 2, LOCAL | HOLD, ""), "00640014.HUT"},
        {"transit crash", "", netmail("c", 300, 1, 400, 2, CRASH, intl), "00640014.OUT"},
        {"transit hold", "", netmail("d", 300, 1, 400, 2, HOLD, intl), "00640014.OUT"},
        {"forged Local crash", "", netmail("e", 300, 1, 400, 2, LOCAL | CRASH, intl), "00640014.OUT"},
        {"transit crash, allowed", "TRANSITFLAVOUR YES\r\n", netmail("f", 300, 1, 400, 2, CRASH, intl), "00640014.CUT"},
        {"transit hold, allowed", "TRANSITFLAVOUR YES\r\n", netmail("g", 300, 1, 400, 2, HOLD, intl), "00640014.HUT"},
        {"transit crash, not allowed", "TRANSITFLAVOUR NO\r\n", netmail("h", 300, 1, 400, 2, CRASH, intl), "00640014.OUT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScanNode node("NETMAIL  YES\r\nROUTE    1:100/20  *\r\n" + c.config);
        node.areas({});
        node.write("IN/1.MSG", fptest::stored_message(c.stored));
        const auto r = node.scan({"-O"});
        EXPECT_EQ(fptest::list_dir(node.path("OUT")), std::vector<std::string>{c.packet}) << r.out;
    }
}

}  // namespace

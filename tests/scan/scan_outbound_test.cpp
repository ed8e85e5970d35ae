// Packets and stored messages written by SCAN, and the packer call.
#include <gtest/gtest.h>

#include "scan/scan_node.h"

namespace {

using namespace scantest;
using fptest::BoardMessage;

// Two bytes, low first: 1989 becomes 0xC5, 0x07.
std::string word(int v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }

// 100/2 gets both A messages and two copies of B's, four copies in one packet. Each packet is
// named by net and node in hex: 100/2 gives 00640002 and 300/4 gives 012C0004.
TEST(ScanOutbound, CopiesForOneNodeShareItsPacket) {
    ScanNode node;
    node.areas({"A.DEF ONE 100/2 300/4", "B.DEF TWO 100/2 100/2"});
    BoardMessage first = message(1, "First\r");
    first.is_private = true;
    node.board("A.DEF", {first, message(2, "Second\r")});
    node.board("B.DEF", {message(1, "Third\r")});
    auto r = node.scan({"-O"});
    // B's one message counts twice, once for each listing of 100/2.
    EXPECT_NE(r.out.find(" AREA:TWO, New msgs............ 1, send out............... 2\r\n"), std::string::npos);
    EXPECT_EQ(fptest::list_dir(node.path("OUT")), (std::vector<std::string>{"00640002.OUT", "012C0004.OUT"}));

    // The month is stored as 2 for March, so it counts from zero.
    const std::string bytes = node.read("OUT/00640002.OUT");
    // Header: made at 1989-03-05 14:07:09 by 100/1 for 100/2.
    EXPECT_EQ(bytes.substr(0, 58), word(1) + word(2) + word(1989) + word(2) + word(5) + word(14) + word(7) +
                                       word(9) + word(0) + word(2) + word(100) + word(100) + "\xFE" +
                                       std::string(33, '\0'));
    std::vector<Packed> packed;
    ASSERT_TRUE(parse_packet(bytes, packed));
    ASSERT_EQ(packed.size(), 4u);
    // Only the private first message differs, by the 0x01 bit.
    EXPECT_EQ(packed[0].attribute, 0x81);
    EXPECT_EQ(packed[1].attribute, 0x80);
    EXPECT_EQ(packed[0].orig_node, 1);
    EXPECT_EQ(packed[0].orig_net, 100);
    EXPECT_EQ(packed[0].dest_node, 2);
    EXPECT_EQ(packed[0].dest_net, 100);
    // The 20 fixed date bytes include the terminating NUL.
    EXPECT_EQ(packed[0].date_time, "11 Apr 89  12:34:56" + std::string(1, '\0'));
    EXPECT_EQ(packed[0].to, "All");
    EXPECT_EQ(packed[0].from, "John Doe");
    EXPECT_EQ(packed[0].subject, "Hello");
    EXPECT_EQ(packed[0].text.substr(0, 14), "AREA:ONE\r\x01" "EID:");
    // Within one net, SEEN-BY gives the net once and then bare node numbers. PATH names only this
    // node.
    const std::string lines = "\rSEEN-BY: 100/1 2 300/4 \r\x01" "PATH: 100/1\r\r";
    EXPECT_EQ(packed[0].text.substr(packed[0].text.size() - lines.size()), lines);
    EXPECT_EQ(packed[2].text.substr(0, 9), "AREA:TWO\r");
    EXPECT_EQ(packed[2].text, packed[3].text);  // a node listed twice gets two copies
}

// With -OZ, a zone-2 copy goes to OUT.002, and the zone-0 address is shown as zone 1. Without Z,
// zones are dropped from the console and every packet lands in OUT.
TEST(ScanOutbound, ZoneAwarePacketsGoToTheZoneDirectory) {
    ScanNode node;
    fptest::make_dirs(node.path("OUT.002"));
    node.areas({"A.DEF ONE 1:100/2 2:300/4 0:100/3"});
    node.board("A.DEF", {message(1, "Text\r")});
    auto r = node.scan({"-OZ"});
    EXPECT_NE(r.out.find("Msg #  1    --> 1:100/2 2:300/4 1:100/3 \r\n"), std::string::npos);
    EXPECT_EQ(fptest::list_dir(node.path("OUT")), (std::vector<std::string>{"00640002.OUT", "00640003.OUT"}));
    EXPECT_EQ(fptest::list_dir(node.path("OUT.002")), std::vector<std::string>{"012C0004.OUT"});

    ScanNode plain;
    plain.areas({"A.DEF ONE 1:100/2 2:300/4"});
    plain.board("A.DEF", {message(1, "Text\r")});
    auto p = plain.scan({"-O"});
    EXPECT_NE(p.out.find("Msg #  1    --> 100/2 300/4 \r\n"), std::string::npos);
    EXPECT_EQ(fptest::list_dir(plain.path("OUT")), (std::vector<std::string>{"00640002.OUT", "012C0004.OUT"}));
}

TEST(ScanOutbound, ExistingPacketsAreExtendedOnlyWhereTheyEnd) {
    ScanNode node;
    node.areas({"A.DEF ONE 100/2 100/3 100/4 100/5"});
    node.board("A.DEF", {message(1, "Text\r")});
    // 100/2: a whole packet from an earlier run.  100/3: one whose last
    // append was cut short (bytes behind its end marker).  100/4: a packet
    // without an end marker.  100/5: a file of one byte.
    ScanNode earlier;
    earlier.areas({"A.DEF ONE 100/2"});
    earlier.board("A.DEF", {message(1, "Earlier\r")});
    earlier.scan({"-O"});
    const std::string whole = earlier.read("OUT/00640002.OUT");
    node.write("OUT/00640002.OUT", whole);
    // One message's worth of stray bytes after a valid end marker, as an append that was cut short
    // would leave.
    node.write("OUT/00640003.OUT", whole + "\x02\x00\x01\x00left over");
    // Dropping the last five bytes takes away the end marker and the bytes before it.
    node.write("OUT/00640004.OUT", whole.substr(0, whole.size() - 5));
    node.write("OUT/00640005.OUT", std::string(1, '\0'));

    auto r = node.scan({"-O"});
    const std::string stamp = "\r\n05 Mar 89 14:07 ";
    // Both failing packets are reported on the message's line, each with a timestamp; 100/2 and
    // 100/3 need no report.
    EXPECT_NE(r.out.find("Msg #  1    --> 100/2 3 4 " + stamp + "Error writing mailpacket OUT\\00640004.OUT, msg skipped.\r\n5 " +
                         stamp + "Error writing mailpacket OUT\\00640005.OUT, msg skipped.\r\n\r\n"),
              std::string::npos)
        << r.out;
    for (const char* name : {"OUT/00640002.OUT", "OUT/00640003.OUT"}) {
        std::vector<Packed> packed;
        ASSERT_TRUE(parse_packet(node.read(name), packed)) << name;
        ASSERT_EQ(packed.size(), 2u) << name;
        // Everything before the old two-byte end marker is kept. The new copy starts where that
        // marker was, and the stray bytes in 100/3 are gone because the parse needs the marker at
        // the very end.
        EXPECT_EQ(node.read(name).substr(0, whole.size() - 2), whole.substr(0, whole.size() - 2)) << name;
        EXPECT_EQ(packed[1].text.substr(0, 9), "AREA:ONE\r");
    }
    // Packets that could not be extended stay byte for byte as they were.
    EXPECT_EQ(node.read("OUT/00640004.OUT"), whole.substr(0, whole.size() - 5));
    EXPECT_EQ(node.read("OUT/00640005.OUT"), std::string(1, '\0'));
    // Two of its four copies failed: the message is not counted as sent
    // (it stays unmarked and goes again next run).
    EXPECT_NE(r.out.find(", send out............... 0\r\n"), std::string::npos) << r.out;
}

// Enough mail that the message file is read, and each packet written, in
// many pieces: messages of changing sizes lie across the pieces' edges, one
// is larger than a piece, and the second run extends packets that are
// already there.  Every copy must arrive whole, once and in order.
TEST(ScanOutbound, ManyCopiesReadAndWrittenInPiecesArriveWholeAndInOrder) {
    auto body = [](const std::string& area, int n) {
        std::string text = area + " message " + std::to_string(n) + "\r";
        // Line lengths run from 20 to 59 x's, so message sizes keep changing.
        const int lines = n == 150 ? 1500 : 3 + (n * 7) % 23;  // 150 holds about 85 KiB
        for (int line = 0; line < lines; ++line)
            text += "Line " + std::to_string(line) + " of " + area + " " + std::to_string(n) +
                    std::string(static_cast<std::size_t>(20 + (n + line) % 40), 'x') + "\r";
        return text;
    };
    auto board = [&](const std::string& area, int count) {
        std::vector<BoardMessage> messages;
        for (int n = 1; n <= count; ++n) messages.push_back(message(n, body(area, n)));
        return messages;
    };
    ScanNode node;
    node.areas({"A.DEF ONE 100/2 100/3"});
    node.board("A.DEF", board("A", 300), 12000);
    ASSERT_EQ(node.scan({"-O"}).status, 0);
    // The second run adds B. A's messages were sent in the first run, so each node must hold A's
    // 300 only once.
    node.areas({"A.DEF ONE 100/2 100/3", "B.DEF TWO 100/2"});
    node.board("B.DEF", board("B", 200), 12000);
    ASSERT_EQ(node.scan({"-O"}).status, 0);

    struct Expected {
        const char* packet;
        std::vector<std::pair<std::string, int>> areas;
    };
    for (const Expected& expected : {Expected{"OUT/00640002.OUT", {{"A", 300}, {"B", 200}}},
                                     Expected{"OUT/00640003.OUT", {{"A", 300}}}}) {
        std::vector<Packed> packed;
        ASSERT_TRUE(parse_packet(node.read(expected.packet), packed)) << expected.packet;
        std::size_t i = 0;
        for (const auto& [area, count] : expected.areas) {
            for (int n = 1; n <= count; ++n, ++i) {
                ASSERT_LT(i, packed.size()) << expected.packet;
                std::string sent = body(area, n);
                // find() is used because the packed text also holds the AREA line and the kludge
                // lines around the body.
                const std::size_t at = packed[i].text.find(sent);
                EXPECT_NE(at, std::string::npos) << expected.packet << " copy " << i << " is not " << area << " " << n;
            }
        }
        EXPECT_EQ(packed.size(), i) << expected.packet;
    }
    for (const char* file : {"A.DEF", "B.DEF"}) {
        const fptest::ParsedFile parsed = fptest::parse_message_file(node.read(file));
        EXPECT_TRUE(parsed.walk_ok) << file;
        for (const fptest::ParsedMessage& kept : parsed.messages) EXPECT_EQ(kept.header[63], '.') << file;
    }
}

// Because 2.MSG appears during the run, the second message must go to 3.MSG. The lowercase case
// shows the name check ignores case.
TEST(ScanOutbound, StoredMessagesNeverReplaceOnesThatAppearedDuringTheRun) {
    // The packer (run after every message with -M:0) puts message 2 into the
    // mail directory behind SCAN's back, in either case.
    for (const std::string taken : {"2.MSG", "2.msg"}) {
        ScanNode node("PACK     echo taken > IN/" + taken + "\r\n");
        node.areas({"A.DEF ONE 100/2"});
        node.board("A.DEF", {message(1, "First\r"), message(2, "Second\r")});
        fptest::write_file(node.path("IN/readme.txt"), "x");
        auto r = node.scan({"-M:0"});
        // readme.txt is not counted, so the count before export is zero.
        EXPECT_NE(r.out.find("# of FIDONET msgs: 0, first msg: 0, highest msg: 0\r\n"), std::string::npos);
        EXPECT_EQ(node.read("IN/" + taken), "taken\n");
        auto first = fptest::parse_stored_message(node.read("IN/1.MSG"));
        auto second = fptest::parse_stored_message(node.read("IN/3.MSG"));
        EXPECT_EQ(first.text.find("AREA:ONE\r\x01" "EID:"), 0u);
        EXPECT_NE(first.text.find("First"), std::string::npos);
        EXPECT_NE(second.text.find("Second"), std::string::npos);
        EXPECT_EQ(fptest::list_dir(node.path("IN")),
                  (std::vector<std::string>{"1.MSG", taken, "3.MSG", "readme.txt"}));
    }
}

// Six copies in all. The expected counts match a packer run each time the copies since the last
// run exceed the count: with 2, the run comes after the second message (4 > 2), and the third
// message's 2 copies start no further run.
TEST(ScanOutbound, PackerRunsAfterMoreCopiesThanItsCount) {
    struct Case {
        std::string count;
        int runs;
    };
    // Three messages with two copies each.
    for (const Case& c : {Case{"0", 3}, Case{"1", 3}, Case{"2", 1}, Case{"3", 1}, Case{"6", 0}}) {
        ScanNode node("PACK     echo packed >> packer.log\r\n");
        node.areas({"A.DEF ONE 100/2 3"});
        node.board("A.DEF", {message(1, "One\r"), message(2, "Two\r"), message(3, "Three\r")});
        auto r = node.scan({"-O", "-M:" + c.count});
        std::string log = fptest::exists(node.path("packer.log")) ? node.read("packer.log") : "";
        int runs = 0;
        for (std::size_t at = log.find("packed"); at != std::string::npos; at = log.find("packed", at + 1)) ++runs;
        EXPECT_EQ(runs, c.runs) << "-M:" << c.count;
    }
    // echo writes only to the log, so the console goes straight from the message line to the
    // clean-up.
    ScanNode node("PACK     echo packed >> packer.log\r\n");
    node.areas({"A.DEF ONE 100/2"});
    node.board("A.DEF", {message(1, "One\r")});
    auto r = node.scan({"-O", "-M:0"});
    EXPECT_NE(r.out.find("Msg #  1    --> 100/2 \r\n\r\nCleaning up"), std::string::npos);
}

}  // namespace

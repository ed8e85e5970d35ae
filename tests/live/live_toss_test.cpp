// TOSS against a real tosser and mailer: the hub's crashmail forwards
// echomail to the board, packed bare and as a ZIP bundle; binkd delivers it
// into the board's inbound, and TOSS files every message exactly once.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "fido/packet_builder.h"
#include "live/live_nodes.h"

namespace {

using livetest::LiveArea;
using livetest::LiveNodes;

const LiveArea live_area{"ONEM.DEF", "LIVE_ONE", "one"};

std::string marker(const std::string& round, int n) { return "Live toss " + round + "-" + std::to_string(n) + "."; }

// A packet from 1:100/30 to the hub with count echomail messages.
std::string packet_for_hub(const std::string& round, int count) {
    std::string header = livetest::header_from_100_30_to_hub();
    std::vector<fidotest::Packed> messages;
    for (int n = 1; n <= count; ++n) {
        fidotest::Packed m = livetest::echomail_from_100_30(
            "LIVE_ONE", std::to_string(round.size() * 1000 + n) + "abc", marker(round, n));
        m.subject = "Live " + round;
        // The key of a message without EID is its origin line and its time.
        const std::string minute = (n < 10 ? "0" : "") + std::to_string(n);
        m.date = "12 Dec 26  " + std::string(round == "bare" ? "10:" : "11:") + minute + ":00";
        messages.push_back(m);
    }
    return fidotest::packet(header, messages);
}

int copies(const fptest::ParsedFile& board, const std::string& text) {
    int found = 0;
    for (const auto& m : board.messages)
        if (m.text.find(text) != std::string::npos) ++found;
    return found;
}

std::vector<std::string> names_in(const std::string& dir) { return fptest::list_dir(dir); }

// Eight hex digits, unique to n.
std::string serial_of(int n) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", 0x50000000u + static_cast<unsigned>(n));
    return text;
}

TEST(LiveToss, HubPacketsAndBundlesAreFiledOnceAndRedeliveriesCaughtAsDuplicates) {
    if (!livetest::peers_installed()) GTEST_SKIP() << "binkd or crashmail is not installed";
    if (!fptest::exists("/usr/bin/zip")) GTEST_SKIP() << "zip is not installed";
    LiveNodes nodes({live_area}, fptest::crlf({"INBOUND  inbound\\", "SIZE     15000"}));
    fptest::write_file(nodes.board_path(live_area.file), fptest::message_file({}, 600, 3, 500));
    nodes.start_hub();
    const int per_round = 25;  // the totals line below counts them

    // Round 1: a bare packet.
    fptest::write_file(nodes.hub_path("inbound/00000001.pkt"), packet_for_hub("bare", per_round));
    ASSERT_TRUE(nodes.toss_on_hub_from_any_sender()) << nodes.logs();
    ASSERT_TRUE(nodes.poll_hub()) << nodes.logs();
    std::vector<std::string> received = names_in(nodes.board_path("inbound"));
    ASSERT_EQ(received.size(), 1u) << nodes.logs();
    const std::string delivered = fptest::read_file(nodes.board_path("inbound/" + received[0]));
    auto toss = fptest::run_fernpost({"TOSS"}, nodes.board_path(""));
    ASSERT_NE(toss.out.find("Tossing packet " + received[0] + " from 1:100/20"), std::string::npos) << toss.out;
    EXPECT_TRUE(names_in(nodes.board_path("inbound")).empty()) << toss.out;
    auto board = fptest::parse_message_file(fptest::read_file(nodes.board_path(live_area.file)));
    ASSERT_TRUE(board.walk_ok);
    EXPECT_EQ(board.messages.size(), static_cast<std::size_t>(per_round)) << toss.out;
    for (int n = 1; n <= per_round; ++n) {
        ASSERT_EQ(copies(board, marker("bare", n)), 1) << n << "\n" << toss.out;
    }
    // SEEN-BY and PATH as the hub forwarded them: the hub and us seen, the
    // hub on the path.
    const std::string& first = board.messages[0].text;
    EXPECT_NE(first.find("SEEN-BY: 100/10 20 30"), std::string::npos) << first;
    EXPECT_NE(first.find("PATH: 100/30 20"), std::string::npos) << first;

    // The same packet delivered again: every message a duplicate.
    fptest::write_file(nodes.board_path("inbound/0000AAAA.pkt"), delivered);
    toss = fptest::run_fernpost({"TOSS"}, nodes.board_path(""));
    EXPECT_NE(toss.out.find(" Total # duplicate msgs....... 25"),
              std::string::npos)
        << toss.out;
    board = fptest::parse_message_file(fptest::read_file(nodes.board_path(live_area.file)));
    EXPECT_EQ(board.messages.size(), static_cast<std::size_t>(per_round));

    // Round 2: the hub packs for us with zip.
    std::string prefs = fptest::read_file(nodes.hub_path("crashmail.prefs"));
    const std::string plain_node = "NODE 1:100/10.0 \"\"";
    ASSERT_NE(prefs.find(plain_node), std::string::npos);
    prefs.replace(prefs.find(plain_node), plain_node.size(), "NODE 1:100/10.0 \"ZIP\"");
    prefs = "PACKER \"ZIP\" \"/usr/bin/zip -j %a %f\" \"/usr/bin/unzip -j %a\" \"PK\"\n" + prefs;
    fptest::write_file(nodes.hub_path("crashmail.prefs"), prefs);
    fptest::write_file(nodes.hub_path("inbound/00000002.pkt"), packet_for_hub("zipped", per_round));
    ASSERT_TRUE(nodes.toss_on_hub_from_any_sender()) << nodes.logs();
    ASSERT_TRUE(nodes.poll_hub()) << nodes.logs();
    received = names_in(nodes.board_path("inbound"));
    ASSERT_EQ(received.size(), 1u) << nodes.logs();
    toss = fptest::run_fernpost({"TOSS"}, nodes.board_path(""));
    EXPECT_NE(toss.out.find("Unpacked bundle " + received[0] + ": 1 packet(s)"), std::string::npos) << toss.out;
    EXPECT_TRUE(names_in(nodes.board_path("inbound")).empty()) << toss.out;
    board = fptest::parse_message_file(fptest::read_file(nodes.board_path(live_area.file)));
    EXPECT_EQ(board.messages.size(), static_cast<std::size_t>(2 * per_round)) << toss.out;
    for (int n = 1; n <= per_round; ++n) {
        EXPECT_EQ(copies(board, marker("zipped", n)), 1) << n << "\n" << toss.out;
        EXPECT_EQ(copies(board, marker("bare", n)), 1) << n;
    }
    nodes.stop_hub();
}

// A hub re-sends a big packet of one area after our board tossed it (its
// session broke after the transfer): far more messages than an area
// history holds, every one caught by the duplicate database.  16 000 is
// about what one message file holds (record numbers end at 32767, and a
// message takes two records at least).
TEST(LiveToss, AHubReSendingABigPacketOfOneAreaFilesNothingTwice) {
    if (!livetest::peers_installed()) GTEST_SKIP() << "binkd or crashmail is not installed";
    constexpr int count = 16000;
    LiveNodes nodes({live_area}, fptest::crlf({"INBOUND  inbound\\", "SIZE     15000"}));
    fptest::write_file(nodes.board_path(live_area.file), fptest::message_file({}, 32767, 3, 30000));
    nodes.start_hub();
    std::vector<fidotest::Packed> messages;
    for (int n = 1; n <= count; ++n) {
        fidotest::Packed m = livetest::echomail_from_100_30("LIVE_ONE", serial_of(n), "Big " + std::to_string(n) + ".");
        m.subject = "Big";
        messages.push_back(m);
    }
    fptest::write_file(nodes.hub_path("inbound/00000001.pkt"),
                       fidotest::packet(livetest::header_from_100_30_to_hub(), messages));
    ASSERT_TRUE(nodes.toss_on_hub_from_any_sender(60)) << nodes.logs();
    ASSERT_TRUE(nodes.poll_hub(60)) << nodes.logs();
    const std::vector<std::string> received = names_in(nodes.board_path("inbound"));
    ASSERT_EQ(received.size(), 1u) << nodes.logs();
    const std::string delivered = fptest::read_file(nodes.board_path("inbound/" + received[0]));
    auto toss = fptest::run_fernpost({"TOSS"}, nodes.board_path(""));
    EXPECT_TRUE(names_in(nodes.board_path("inbound")).empty()) << toss.out.substr(0, 2000);
    auto board = fptest::parse_message_file(fptest::read_file(nodes.board_path(live_area.file)));
    ASSERT_TRUE(board.walk_ok);
    EXPECT_EQ(board.messages.size(), static_cast<std::size_t>(count));

    // The same packet again, under another name.
    fptest::write_file(nodes.board_path("inbound/0000BBBB.pkt"), delivered);
    toss = fptest::run_fernpost({"TOSS"}, nodes.board_path(""));
    EXPECT_NE(toss.out.find(" Total # duplicate msgs.... 16000"), std::string::npos)
        << toss.out.substr(toss.out.size() > 2000 ? toss.out.size() - 2000 : 0);
    board = fptest::parse_message_file(fptest::read_file(nodes.board_path(live_area.file)));
    EXPECT_EQ(board.messages.size(), static_cast<std::size_t>(count));
    nodes.stop_hub();
}

}  // namespace

// MSGID serials against a hub that drops what it has seen: the board's
// counter file FERNPOST.MID deleted between two rounds, and crashmail,
// which finds duplicates by MSGID and area, still stores every message.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include "live/live_nodes.h"

namespace {

using livetest::LiveArea;
using livetest::LiveNodes;

const std::vector<LiveArea> one_area{{"ONEM.DEF", "LIVE_ONE", "one"}};

// The board's message file as SCAN left it, with count new messages of the
// round behind its messages.
void add_round(LiveNodes& nodes, const LiveArea& area, int round, int count) {
    const std::string path = nodes.board_path(area.file);
    std::vector<fptest::BoardMessage> messages;
    const std::string before = fptest::exists(path) ? fptest::read_file(path) : std::string();
    for (const auto& old : before.empty() ? std::vector<fptest::ParsedMessage>{}
                                          : fptest::parse_message_file(before).messages) {
        fptest::BoardMessage kept;
        kept.number = static_cast<int>(messages.size()) + 1;
        kept.echoed = true;
        kept.text = old.text.substr(0, old.text.find_last_not_of(' ') + 1);
        messages.push_back(kept);
    }
    for (int n = 1; n <= count; ++n) {
        fptest::BoardMessage m;
        m.number = static_cast<int>(messages.size()) + 1;
        m.text = fptest::board_text(LiveNodes::marker_text(area, round, n) + "\rA second line.\r");
        messages.push_back(m);
    }
    const int max_msgs = static_cast<int>(messages.size()) + 10;
    const int used = fptest::parse_message_file(fptest::message_file(messages, 0, 3, max_msgs)).next_free;
    fptest::write_file(path, fptest::message_file(messages, used * 2 + 20, 3, max_msgs));
}

void deliver(LiveNodes& nodes) {
    ASSERT_TRUE(nodes.poll_hub()) << nodes.logs();
    ASSERT_TRUE(nodes.toss_on_hub()) << nodes.logs();
}

TEST(LiveMsgid, HubDropsNoneOfOurMessagesAfterTheCounterFileIsDeleted) {
    if (!livetest::peers_installed()) GTEST_SKIP() << "binkd or crashmail is not installed";
    LiveNodes nodes(one_area, "MSGID YES\r\n");
    nodes.start_hub();
    const int per_round = 200;
    add_round(nodes, one_area[0], 1, per_round);
    auto scan = nodes.scan_out();
    ASSERT_NE(scan.out.find("*** SCAN done ***"), std::string::npos) << scan.out;
    deliver(nodes);

    std::filesystem::remove(nodes.board_path("FERNPOST.MID"));
    add_round(nodes, one_area[0], 2, per_round);
    scan = nodes.scan_out();
    EXPECT_NE(scan.out.find("FERNPOST.MID was missing or damaged: MSGID serials go on from"), std::string::npos)
        << scan.out;
    deliver(nodes);

    EXPECT_EQ(nodes.hub_problems(), "") << nodes.logs();
    livetest::expect_each_stored_once_on_hub(nodes, one_area, 2, [&](int, std::size_t) { return per_round; });
    if (::testing::Test::HasFailure()) std::cerr << scan.out << nodes.logs();
}

}  // namespace

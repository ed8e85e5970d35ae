// POST against a real mailer and tosser: a message posted from the shell
// reaches the hub's area once through SCAN -O, binkd and crashmail.
#include <gtest/gtest.h>

#include "live/live_nodes.h"

namespace {

using livetest::LiveArea;
using livetest::LiveNodes;

TEST(LivePost, APostedMessageReachesTheHubOnce) {
    if (!livetest::peers_installed()) GTEST_SKIP() << "binkd or crashmail is not installed";
    const std::vector<LiveArea> areas{{"ONEM.DEF", "LIVE_ONE", "one"}};
    LiveNodes nodes(areas);
    nodes.write_board_messages(areas[0], 1, 0);
    const std::string text = LiveNodes::marker_text(areas[0], 1, 1);
    const auto posted = fptest::run_binary(
        "/bin/sh", {"-c", "printf '%s\\nA second line.\\n' '" + text + "' | '" FERNPOST_BINARY "' POST AREA:LIVE_ONE TO:All SUBJ:Live post"},
        nodes.board_path(""));
    ASSERT_NE(posted.out.find("posted to AREA:LIVE_ONE"), std::string::npos) << posted.out;
    ASSERT_NE(nodes.scan_out().out.find("*** SCAN done ***"), std::string::npos);
    // A second SCAN finds nothing new: the message goes once.
    nodes.scan_out();
    nodes.start_hub();
    ASSERT_TRUE(nodes.poll_hub()) << nodes.logs();
    ASSERT_TRUE(nodes.toss_on_hub()) << nodes.logs();
    EXPECT_EQ(nodes.hub_problems(), "") << nodes.logs();
    const auto stored = nodes.stored_markers(areas[0]);
    ASSERT_EQ(stored.size(), 1u) << nodes.logs();
    EXPECT_EQ(stored.begin()->first, text);
    EXPECT_EQ(stored.begin()->second, 1);
}

}  // namespace

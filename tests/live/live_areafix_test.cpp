// The board's own AreaFix against a real crashmail node: the crashmail
// node's sysop sends AreaFix requests to the board (1:100/10), the board's
// TOSS answers them, SCAN -O packs the answer, binkd carries it back and
// crashmail files it in its netmail area; TECH,R=5 brings the last five
// old messages once, the echo then flows while the node is linked and
// stops when it unlinks, and a wrong password changes nothing.  The
// crashmail node is the board's downlink 1:100/30 (binkd + crashmail).
#include <gtest/gtest.h>

#include "live/live_nodes.h"

namespace {

using livetest::LiveNodes;

fptest::StoredMessage request_to_board(const std::string& subject, const std::string& text) {
    fptest::StoredMessage m;
    m.from = "Dora Downlink";
    m.to = "AreaFix";
    m.subject = subject;
    m.date_time = "13 Dec 26  12:00:00";
    m.orig_net = 100;
    m.orig_node = 30;
    m.dest_net = 100;
    m.dest_node = 10;
    m.attribute = 0x0001;  // Private
    m.text = text + "---\r";
    return m;
}

// The AreaFix answers in the crashmail node's netmail area.
std::vector<std::string> answers_on_hub(const LiveNodes& nodes) {
    std::vector<std::string> texts;
    for (const std::string& name : fptest::list_dir(nodes.hub_path("netmail"))) {
        if (name.size() < 4 || name.substr(name.size() - 4) != ".msg") continue;
        const auto m = fptest::parse_stored_message(fptest::read_file(nodes.hub_path("netmail/" + name)));
        if (m.from.substr(0, m.from.find('\0')) == "AreaFix") texts.push_back(m.text.substr(0, m.text.find('\0')));
    }
    return texts;
}

TEST(LiveAreafix, ALinkSubscribesGetsItsAnswerAndTheEchoThenUnsubscribes) {
    if (!livetest::peers_installed()) GTEST_SKIP() << "binkd or crashmail is not installed";
    const livetest::LiveArea net_area{"NETM.DEF", "BOARDNET", "boardnet", "", false};
    const livetest::LiveArea tech{"TECHM.DEF", "TECH", "tech", "", true};
    LiveNodes nodes({net_area, tech}, fptest::crlf({"NETMAIL  YES", "NETAREA  BOARDNET", "INBOUND  inbound\\",
                                                    "SIZE     15000", "LINK     1:100/30 fixpw RESCAN"}),
                    30);
    std::string prefs = fptest::read_file(nodes.hub_path("crashmail.prefs"));
    prefs += "ROUTE \"1:100/10\" \"1:100/10\" 1:100/30.0\n";
    fptest::write_file(nodes.hub_path("crashmail.prefs"), prefs);
    nodes.start_hub();
    // Room in the netmail conference for the requests filed there: a full
    // file makes SCAN say "Not enough workspace" and end with status 1.
    fptest::write_file(nodes.board_path("NETM.DEF"), fptest::message_file({}, 200, 3, 100));
    // Six old messages in TECH, echoed before the link came.
    nodes.write_board_messages(tech, 0, 6);
    ASSERT_EQ(fptest::run_fernpost({"MARK:6", "AREA:TECH"}, nodes.board_path("")).status, 0);
    const std::string areas_before = fptest::read_file(nodes.board_path("AREAS.BBS"));

    // One round: the crashmail node sends what its sysop wrote, the board
    // tosses and answers, the answer goes back and is tossed there.
    const auto round_trip = [&](const fptest::StoredMessage& request) {
        nodes.post_on_hub("netmail", request);
        ASSERT_TRUE(nodes.scan_on_hub()) << nodes.logs();
        ASSERT_TRUE(nodes.poll_hub()) << nodes.logs();
        const auto toss = fptest::run_fernpost({"TOSS"}, nodes.board_path(""));
        ASSERT_EQ(toss.status, 0) << toss.out;
        const auto scan = nodes.scan_out();
        ASSERT_EQ(scan.status, 0) << scan.out;
        ASSERT_TRUE(nodes.poll_hub()) << nodes.logs();
        ASSERT_TRUE(nodes.toss_on_hub()) << nodes.logs();
    };

    round_trip(request_to_board("fixpw", "+TECH\r%LIST\r"));
    std::vector<std::string> answers = answers_on_hub(nodes);
    ASSERT_EQ(answers.size(), 1u) << nodes.logs();
    EXPECT_NE(answers[0].find("+TECH: linked"), std::string::npos) << answers[0];
    EXPECT_NE(answers[0].find("%LIST: areas of this system (* linked):\r* TECH"), std::string::npos) << answers[0];
    EXPECT_NE(fptest::read_file(nodes.board_path("AREAS.BBS")).find("TECHM.DEF TECH 100/30"), std::string::npos);

    // TECH,R=5: the last five old messages, to this link alone, once.
    round_trip(request_to_board("fixpw", "=TECH,R=5\r"));
    for (int n = 1; n <= 6; ++n)
        EXPECT_EQ(nodes.stored_markers(tech)[LiveNodes::marker_text(tech, 0, n)], n == 1 ? 0 : 1) << n << nodes.logs();
    round_trip(request_to_board("fixpw", "%QUERY\r"));
    for (int n = 2; n <= 6; ++n) EXPECT_EQ(nodes.stored_markers(tech)[LiveNodes::marker_text(tech, 0, n)], 1) << n;

    // The next message posted in TECH reaches the link, once.
    nodes.write_board_messages(tech, 1, 1);
    ASSERT_EQ(nodes.scan_out().status, 0);
    ASSERT_TRUE(nodes.poll_hub()) << nodes.logs();
    ASSERT_TRUE(nodes.toss_on_hub()) << nodes.logs();
    EXPECT_EQ(nodes.stored_markers(tech)[LiveNodes::marker_text(tech, 1, 1)], 1) << nodes.logs();

    // A wrong password changes nothing; -TECH stops the flow.
    const std::string linked_areas = fptest::read_file(nodes.board_path("AREAS.BBS"));
    round_trip(request_to_board("guess", "-TECH\r"));
    EXPECT_EQ(fptest::read_file(nodes.board_path("AREAS.BBS")), linked_areas);
    round_trip(request_to_board("fixpw", "-TECH\r"));
    EXPECT_EQ(fptest::read_file(nodes.board_path("AREAS.BBS")), areas_before);
    answers = answers_on_hub(nodes);
    ASSERT_EQ(answers.size(), 5u) << nodes.logs();
    std::string all;
    for (const std::string& text : answers) all += text + "\n";
    EXPECT_NE(all.find("Your request was refused: wrong AreaFix password."), std::string::npos) << all;
    EXPECT_NE(all.find("-TECH: unlinked"), std::string::npos) << all;

    nodes.write_board_messages(tech, 2, 1);
    ASSERT_EQ(nodes.scan_out().status, 0);
    ASSERT_TRUE(nodes.poll_hub()) << nodes.logs();
    ASSERT_TRUE(nodes.toss_on_hub()) << nodes.logs();
    EXPECT_EQ(nodes.stored_markers(tech).count(LiveNodes::marker_text(tech, 2, 1)), 0u) << nodes.logs();
    EXPECT_EQ(nodes.hub_problems(), "") << nodes.logs();
    // Each request is filed once in the board's netmail conference.
    EXPECT_EQ(fptest::parse_message_file(fptest::read_file(nodes.board_path("NETM.DEF"))).messages.size(), 5u);
}

}  // namespace

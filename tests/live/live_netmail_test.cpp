// The sysop's first netmail, end to end: WRITE to the hub's AreaFix, SCAN
// -O with NETMAIL YES packs it, binkd delivers it, the hub's crashmail
// AreaFix links the echo for the board and answers, and the answer comes
// back into the board's inbound with the next call, where TOSS files it in
// the board's netmail conference for the sysop.
#include <gtest/gtest.h>

#include "live/live_nodes.h"
#include "scan/scan_node.h"

namespace {

using livetest::LiveNodes;

void replace_once(std::string& text, const std::string& what, const std::string& with) {
    const std::size_t at = text.find(what);
    ASSERT_NE(at, std::string::npos) << what << "\n" << text;
    text.replace(at, what.size(), with);
}

TEST(LiveNetmail, AreaFixRequestLinksTheEchoAndTheAnswerComesBack) {
    if (!livetest::peers_installed()) GTEST_SKIP() << "binkd or crashmail is not installed";
    // The board's netmail conference: an area line linked to no other system.
    const livetest::LiveArea net_area{"NETM.DEF", "BOARDNET", "boardnet", ""};
    LiveNodes nodes({net_area}, fptest::crlf({"NETMAIL  YES", "NETAREA  BOARDNET", "INBOUND  inbound\\",
                                              "SIZE     15000"}));
    // The hub knows the board as an AreaFix user of group A, carries TECH
    // (not yet for the board) and routes netmail for the board to it.
    std::string prefs = fptest::read_file(nodes.hub_path("crashmail.prefs"));
    const std::string node_line = "NODE 1:100/10.0 \"\" \"" + std::string(LiveNodes::packet_password) + "\"\n";
    replace_once(prefs, node_line, node_line + "AREAFIXINFO \"fixpw\" \"A\" \"\" \"\"\n");
    fptest::make_dirs(nodes.hub_path("tech"));
    prefs += "AREA \"TECH\" 1:100/20.0 MSG \"" + nodes.hub_path("tech") + "\"\nGROUP A\n";
    prefs += "AREAFIXNAME \"AreaFix\"\nROUTE \"1:100/10\" \"1:100/10\" 1:100/20.0\n";
    fptest::write_file(nodes.hub_path("crashmail.prefs"), prefs);

    livetest::Child write = livetest::spawn(
        {"sh", "-c", std::string("printf '+TECH\\n' | ") + FERNPOST_BINARY + " WRITE TO:AreaFix@1:100/20 SUBJ:fixpw"},
        nodes.board_path(""), nodes.board_path("write.out"));
    ASSERT_EQ(livetest::wait_for(write, 20), 0) << fptest::read_file(nodes.board_path("write.out"));
    auto scan = nodes.scan_out();
    ASSERT_NE(scan.out.find("Netmail #1 to AreaFix at 1:100/20 --> 1:100/20 OUT"), std::string::npos) << scan.out;
    EXPECT_TRUE(fptest::list_dir(nodes.board_path("IN")).empty()) << "Kill/Sent netmail still stored";

    nodes.start_hub();
    ASSERT_TRUE(nodes.poll_hub()) << nodes.logs();
    ASSERT_TRUE(nodes.toss_on_hub()) << nodes.logs();
    EXPECT_EQ(nodes.hub_problems(), "") << nodes.logs();
    // TECH is linked for the board: crashmail wrote the board into its area.
    const std::string linked = fptest::read_file(nodes.hub_path("crashmail.prefs"));
    const std::size_t tech = linked.find("AREA \"TECH\"");
    ASSERT_NE(tech, std::string::npos) << linked;
    const std::string tech_lines = linked.substr(tech, linked.find("AREAFIXNAME", tech) - tech);
    EXPECT_NE(tech_lines.find("1:100/10"), std::string::npos) << linked << nodes.logs();

    // The answer reaches the board's inbound with the next call.
    ASSERT_TRUE(nodes.poll_hub()) << nodes.logs();
    std::string arrived;
    for (const std::string& name : fptest::list_dir(nodes.board_path("inbound"))) {
        std::vector<scantest::Packed> packed;
        std::string bytes = fptest::read_file(nodes.board_path("inbound/" + name));
        if (scantest::parse_packet(bytes, packed))
            for (const auto& p : packed) arrived += p.from + " -> " + p.to + ": " + p.subject + "\n" + p.text + "\n";
        else
            arrived += name + " (not a plain packet)\n";
    }
    EXPECT_NE(arrived.find("-> John Smith"), std::string::npos) << arrived << nodes.logs();
    EXPECT_NE(arrived.find("TECH"), std::string::npos) << arrived;

    // TOSS files the answer in the netmail conference, once, as a private
    // message; a second TOSS finds nothing more to file.
    const fptest::RunResult toss = fptest::run_fernpost({"TOSS"}, nodes.board_path(""));
    const fptest::ParsedFile conference = fptest::parse_message_file(fptest::read_file(nodes.board_path("NETM.DEF")));
    int answers = 0;
    for (const fptest::ParsedMessage& m : conference.messages)
        if (m.text.find("TECH") != std::string::npos) ++answers;
    EXPECT_EQ(answers, 1) << toss.out << arrived;
    const fptest::RunResult again = fptest::run_fernpost({"TOSS"}, nodes.board_path(""));
    EXPECT_EQ(fptest::parse_message_file(fptest::read_file(nodes.board_path("NETM.DEF"))).messages.size(),
              conference.messages.size())
        << again.out;
}

}  // namespace

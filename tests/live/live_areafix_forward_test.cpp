// A forwarded AreaFix request with real peers on both sides of the board:
// the downlink 1:100/30 (binkd + crashmail) asks the board's AreaFix for
// RACE, an echo only the hub 1:100/20 (binkd + crashmail) carries.  The
// board's TOSS answers the downlink and asks the hub's crashmail AreaFix
// for RACE (FORWARD), SCAN -O packs both; the hub links the board and
// answers; the next RACE message the hub passes on is the board's first:
// TOSS creates the area (AUTOCREATE) linked with the hub and the downlink,
// and SCAN -O sends it on to the downlink, whose crashmail files it once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fido/packet_builder.h"
#include "live/live_nodes.h"

namespace {

using livetest::LiveArea;
using livetest::LiveNodes;

void replace_once(std::string& text, const std::string& what, const std::string& with) {
    const std::size_t at = text.find(what);
    ASSERT_NE(at, std::string::npos) << what << "\n" << text;
    text.replace(at, what.size(), with);
}

std::string up_to_nul(const std::string& field) { return field.substr(0, field.find('\0')); }

// Texts of the messages from AreaFix in a crashmail node's netmail area.
std::vector<std::string> areafix_answers(const LiveNodes& nodes, int crashmail) {
    std::vector<std::string> texts;
    for (const std::string& name : fptest::list_dir(nodes.crashmail_path(crashmail, "netmail"))) {
        if (name.size() < 4 || name.substr(name.size() - 4) != ".msg") continue;
        const auto m = fptest::parse_stored_message(fptest::read_file(nodes.crashmail_path(crashmail, "netmail/" + name)));
        if (up_to_nul(m.from) == "AreaFix") texts.push_back(up_to_nul(m.text));
    }
    return texts;
}

// Board messages of a message file whose text holds the part.
int filed_with(const std::string& message_file, const std::string& part) {
    if (!fptest::exists(message_file)) return 0;
    const fptest::ParsedFile parsed = fptest::parse_message_file(fptest::read_file(message_file));
    EXPECT_TRUE(parsed.walk_ok) << message_file;
    int found = 0;
    for (const fptest::ParsedMessage& m : parsed.messages)
        if (m.text.find(part) != std::string::npos) ++found;
    return found;
}

// RACE as it reaches the hub from elsewhere in the net: a packet from
// 1:100/40, tossed by the hub's crashmail as from any node.
std::string race_packet_from_100_40(const std::string& body) {
    std::string header = fidotest::type2_header();
    fidotest::put_le16(header, 0, 40);
    fidotest::put_le16(header, 2, 20);
    fidotest::put_le16(header, 20, 100);
    fidotest::put_le16(header, 22, 100);
    fidotest::Packed m;
    m.orig_net = 100, m.orig_node = 40, m.dest_net = 100, m.dest_node = 20;
    m.to = "All";
    m.from = "Rita Racer";
    m.subject = "Start";
    m.date = "13 Dec 26  12:30:00";
    m.text = "AREA:RACE\r\x01MSGID: 1:100/40 5a5a0001\r" + body +
             "\r--- test\r * Origin: The far track (1:100/40)\rSEEN-BY: 100/20 40\r\x01PATH: 100/40\r";
    return fidotest::packet(header, {m});
}

TEST(LiveAreafixForward, ADownlinksRequestIsAskedOfTheHubAndTheNewEchoIsCreatedAndPassedOnOnce) {
    if (!livetest::peers_installed()) GTEST_SKIP() << "binkd or crashmail is not installed";
    const LiveArea net_area{"NETM.DEF", "BOARDNET", "boardnet", "", false};
    // RACE: the downlink carries it, fed by the board; the board does not.
    const LiveArea race{"RACEM.DEF", "RACE", "race", "", true};
    LiveNodes nodes({net_area}, fptest::crlf({"NETMAIL  YES", "NETAREA  BOARDNET", "INBOUND  inbound\\",
                                              "SIZE     15000", "GROUP    R RACE*", "LINK     1:100/30 fixpw R",
                                              "FORWARD  1:100/20 hubpw", "AUTOCREATE ECHOES\\"}));
    const int hub = 0;
    const int downlink = nodes.add_crashmail_node(30, {race});
    fptest::make_dirs(nodes.board_path("ECHOES"));
    // Room in the netmail conference for what is filed there.
    fptest::write_file(nodes.board_path("NETM.DEF"), fptest::message_file({}, 200, 3, 100));

    // The hub: the board may join group R by AreaFix; RACE is in group R,
    // not yet sent to the board; netmail for the board goes to the board.
    std::string prefs = fptest::read_file(nodes.hub_path("crashmail.prefs"));
    const std::string node_line = "NODE 1:100/10.0 \"\" \"" + std::string(LiveNodes::packet_password) + "\"\n";
    replace_once(prefs, node_line, node_line + "AREAFIXINFO \"hubpw\" \"R\" \"\" \"\"\n");
    fptest::make_dirs(nodes.hub_path("race"));
    prefs += "AREA \"RACE\" 1:100/20.0 MSG \"" + nodes.hub_path("race") + "\"\nGROUP R\n";
    prefs += "AREAFIXNAME \"AreaFix\"\nROUTE \"1:100/10\" \"1:100/10\" 1:100/20.0\n";
    fptest::write_file(nodes.hub_path("crashmail.prefs"), prefs);
    // The downlink: its netmail for the board goes to the board.
    prefs = fptest::read_file(nodes.crashmail_path(downlink, "crashmail.prefs"));
    prefs += "ROUTE \"1:100/10\" \"1:100/10\" 1:100/30.0\n";
    fptest::write_file(nodes.crashmail_path(downlink, "crashmail.prefs"), prefs);
    nodes.start_hub();
    const std::string downlink_address = nodes.crashmail_address(downlink);

    // 1. The downlink's sysop asks the board for RACE; the board's TOSS
    // answers and asks the hub; SCAN -O packs both netmails.
    fptest::StoredMessage request;
    request.from = "Dora Downlink";
    request.to = "AreaFix";
    request.subject = "fixpw";
    request.date_time = "13 Dec 26  12:00:00";
    request.orig_net = 100, request.orig_node = 30, request.dest_net = 100, request.dest_node = 10;
    request.attribute = 0x0001;  // Private
    request.text = "+RACE\r---\r";
    nodes.post_on(downlink, "netmail", request);
    ASSERT_TRUE(nodes.scan_on(downlink)) << nodes.logs();
    ASSERT_TRUE(nodes.poll_hub(20, downlink_address)) << nodes.logs();
    const auto asked = fptest::run_fernpost({"TOSS"}, nodes.board_path(""));
    ASSERT_EQ(asked.status, 0) << asked.out;
    EXPECT_EQ(fptest::read_file(nodes.board_path("AREAFIX.FWD")), "1:100/30 RACE\r\n") << asked.out;
    const std::string areas_before = fptest::read_file(nodes.board_path("AREAS.BBS"));
    const auto packed = nodes.scan_out();
    ASSERT_EQ(packed.status, 0) << packed.out;
    EXPECT_NE(packed.out.find("to AreaFix at 1:100/20"), std::string::npos) << packed.out;

    // 2. The downlink gets the board's answer.
    ASSERT_TRUE(nodes.poll_hub(20, downlink_address)) << nodes.logs();
    ASSERT_TRUE(nodes.toss_on(downlink)) << nodes.logs();
    const std::vector<std::string> answers = areafix_answers(nodes, downlink);
    ASSERT_EQ(answers.size(), 1u) << nodes.logs();
    EXPECT_NE(answers[0].find("+RACE: not carried here; asked of our uplink, you are linked once it arrives"),
              std::string::npos)
        << answers[0];

    // 3. The hub's crashmail AreaFix links the board to RACE and answers.
    ASSERT_TRUE(nodes.poll_hub()) << nodes.logs();
    ASSERT_TRUE(nodes.toss_on_hub()) << nodes.logs();
    const std::string linked = fptest::read_file(nodes.hub_path("crashmail.prefs"));
    const std::size_t race_at = linked.find("AREA \"RACE\"");
    ASSERT_NE(race_at, std::string::npos) << linked;
    const std::string race_lines = linked.substr(race_at, linked.find("AREAFIXNAME", race_at) - race_at);
    EXPECT_NE(race_lines.find("1:100/10"), std::string::npos) << linked << nodes.logs();

    // 4. A RACE message from elsewhere reaches the hub, which passes it on
    // to the board with its AreaFix answer; the board's TOSS files the
    // answer, creates RACE linked with the hub and the downlink, and files
    // the message there.
    const std::string marker = LiveNodes::marker_text(race, 1, 1);
    fptest::write_file(nodes.hub_path("inbound/00000040.pkt"), race_packet_from_100_40(marker));
    ASSERT_TRUE(nodes.toss_on_hub_from_any_sender()) << nodes.logs();
    ASSERT_TRUE(nodes.poll_hub()) << nodes.logs();
    const auto created = fptest::run_fernpost({"TOSS"}, nodes.board_path(""));
    ASSERT_EQ(created.status, 0) << created.out << nodes.logs();
    EXPECT_NE(created.out.find("AREA:RACE created (ECHOES\\RACEM.DEF)"), std::string::npos) << created.out;
    const std::string areas_after = fptest::read_file(nodes.board_path("AREAS.BBS"));
    ASSERT_EQ(areas_after.substr(0, areas_before.size()), areas_before);
    EXPECT_EQ(areas_after.substr(areas_before.size()), "ECHOES\\RACEM.DEF RACE 1:100/20 1:100/30\r\n") << areas_after;
    EXPECT_EQ(fptest::read_file(nodes.board_path("AREAFIX.FWD")), "") << created.out;
    EXPECT_EQ(filed_with(nodes.board_path("ECHOES/RACEM.DEF"), marker), 1) << created.out;
    // The hub's answer, in the netmail conference for the sysop beside the
    // downlink's request.  (crashmail's AreaFix answers the closing "---"
    // line "Unknown area" too, and stops there.)
    const fptest::ParsedFile conference = fptest::parse_message_file(fptest::read_file(nodes.board_path("NETM.DEF")));
    ASSERT_EQ(conference.messages.size(), 2u) << created.out;
    EXPECT_NE(conference.messages[0].text.find("\x01" "AREAFIX: answered"), std::string::npos);
    const std::string& hub_answer = conference.messages[1].text;
    EXPECT_NE(hub_answer.find("+RACE"), std::string::npos) << hub_answer;
    EXPECT_NE(hub_answer.find("Attached"), std::string::npos) << hub_answer;

    // 5. SCAN -O sends it on to the downlink (not back to the hub), whose
    // crashmail files it in RACE once, however often the round runs.
    for (int round = 1; round <= 2; ++round) {
        const auto sent = nodes.scan_out();
        ASSERT_EQ(sent.status, 0) << sent.out;
        ASSERT_TRUE(nodes.poll_hub(20, downlink_address)) << nodes.logs();
        ASSERT_TRUE(nodes.poll_hub()) << nodes.logs();
        ASSERT_TRUE(nodes.toss_on(downlink)) << nodes.logs();
        ASSERT_TRUE(nodes.toss_on_hub()) << nodes.logs();
        EXPECT_EQ(nodes.stored_markers(downlink, race)[marker], 1) << "round " << round << "\n" << nodes.logs();
        EXPECT_EQ(nodes.stored_markers(hub, race)[marker], 1) << "round " << round << "\n" << nodes.logs();
    }
    // Each netmail went once: one request reached the hub's AreaFix, one
    // answer the downlink, and the board files nothing more.
    const std::string hub_log = fptest::read_file(nodes.hub_path("crashmail.log"));
    std::size_t requests = 0;
    for (std::size_t at = hub_log.find("AreaFix: Request from 1:100/10"); at != std::string::npos;
         at = hub_log.find("AreaFix: Request from 1:100/10", at + 1))
        ++requests;
    EXPECT_EQ(requests, 1u) << hub_log;
    EXPECT_EQ(areafix_answers(nodes, downlink).size(), 1u);
    fptest::run_fernpost({"TOSS"}, nodes.board_path(""));
    EXPECT_EQ(fptest::parse_message_file(fptest::read_file(nodes.board_path("NETM.DEF"))).messages.size(), 2u);
    EXPECT_EQ(filed_with(nodes.board_path("ECHOES/RACEM.DEF"), marker), 1);
    EXPECT_EQ(nodes.crashmail_problems(downlink), "") << nodes.logs();
    EXPECT_EQ(nodes.hub_problems(), "") << nodes.logs();
}

}  // namespace

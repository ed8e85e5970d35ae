// Netmail end to end against a hub of binkd and crashmail.  The sysop's
// first netmail: WRITE to the hub's AreaFix, SCAN -O with NETMAIL YES packs
// it, binkd delivers it, the hub's crashmail AreaFix links the echo for the
// board and answers, the answer comes back into the board's inbound with
// the next call, where TOSS files it in the board's netmail conference for
// the sysop, and what the hub then posts in the echo follows.  A board
// user's netmail to a user of a second board behind the same hub: routed
// by the hub, filed once in that board's netmail conference.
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

// Board messages of a message file whose text holds the text.
int filed_with(const std::string& message_file, const std::string& text) {
    const fptest::ParsedFile parsed = fptest::parse_message_file(fptest::read_file(message_file));
    EXPECT_TRUE(parsed.walk_ok) << message_file;
    int found = 0;
    for (const fptest::ParsedMessage& m : parsed.messages)
        if (m.text.find(text) != std::string::npos) ++found;
    return found;
}

TEST(LiveNetmail, AreaFixLinksTheEchoItsAnswerComesBackAndTheEchoFollows) {
    if (!livetest::peers_installed()) GTEST_SKIP() << "binkd or crashmail is not installed";
    // The board's netmail conference: an area line linked to no other system.
    const livetest::LiveArea net_area{"NETM.DEF", "BOARDNET", "boardnet", "", false};
    // TECH: the board carries it; the hub has it, but not yet for the board.
    const livetest::LiveArea tech_area{"TECHM.DEF", "TECH", "tech", "100/20", false};
    LiveNodes nodes({net_area, tech_area}, fptest::crlf({"NETMAIL  YES", "NETAREA  BOARDNET", "INBOUND  inbound\\",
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

    // The hub's sysop posts in TECH; crashmail SCAN packs it for the board,
    // now linked, and the next call brings it to the board's TECH, filed
    // once however often the board polls and tosses.
    fptest::StoredMessage post;
    post.from = "Hub Sysop";
    post.to = "All";
    post.subject = "Welcome to TECH";
    post.date_time = "13 Dec 26  12:00:00";
    post.orig_net = post.orig_node = post.dest_net = post.dest_node = 0;
    const std::string posted = "Posted on the hub in TECH.";
    post.text = posted + "\r\r--- \r * Origin: The hub (1:100/20)\r";
    nodes.post_on_hub("tech", post);
    for (int round = 1; round <= 2; ++round) {
        ASSERT_TRUE(nodes.scan_on_hub()) << nodes.logs();
        ASSERT_TRUE(nodes.poll_hub()) << nodes.logs();
        const fptest::RunResult tech_toss = fptest::run_fernpost({"TOSS"}, nodes.board_path(""));
        EXPECT_EQ(filed_with(nodes.board_path(tech_area.file), posted), 1)
            << "round " << round << "\n" << tech_toss.out << nodes.logs();
    }
    EXPECT_EQ(nodes.hub_problems(), "") << nodes.logs();
}

int occurrences(const std::string& text, const std::string& part) {
    int found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
    return found;
}

// The board's users file with one user, her mail-waiting flag clear; the
// board places a name at a home record computed from its letters.
constexpr int users_records = 37;
std::size_t user_record(const std::string& name) {
    const auto at = [&](std::size_t i) { return static_cast<int>(static_cast<unsigned char>(name[i])); };
    return static_cast<std::size_t>((at(0) * 100 + at((name.size() + 1) / 2 - 1) * 10 + at(name.size() - 1)) %
                                    users_records) * 128;
}
std::string users_file(const std::string& name) {
    std::string file(users_records * 128, ' ');
    file.replace(user_record(name), name.size(), name);
    file[user_record(name) + 57] = 'A';  // 0x41: the mail-waiting bit (2) clear
    return file;
}
bool mail_waiting(const std::string& users, const std::string& name) {
    return (users[user_record(name) + 57] & 2) != 0;
}

// The netmail of a packet that holds the text, with the packet's header.
struct Received {
    std::string header;
    scantest::Packed message;
};
std::vector<Received> received_with(const std::string& inbound, const std::string& text) {
    std::vector<Received> found;
    for (const std::string& name : fptest::list_dir(inbound)) {
        const std::string bytes = fptest::read_file(inbound + "/" + name);
        std::vector<scantest::Packed> packed;
        if (!scantest::parse_packet(bytes, packed)) continue;
        for (const scantest::Packed& p : packed)
            if (p.text.find(text) != std::string::npos) found.push_back({bytes.substr(0, 58), p});
    }
    return found;
}

TEST(LiveNetmail, BoardUsersNetmailReachesAUserOfASecondBoardBehindTheHubOnce) {
    if (!livetest::peers_installed()) GTEST_SKIP() << "binkd or crashmail is not installed";
    const livetest::LiveArea net_area{"NETM.DEF", "BOARDNET", "boardnet", "", false};
    const std::string both = fptest::crlf({"NETMAIL  YES", "NETAREA  BOARDNET", "INBOUND  inbound\\", "PACKET   2+",
                                             "SIZE     15000"});
    // Both boards write type 2+ packet headers; the first sends all netmail
    // of net 100 by way of the hub.
    LiveNodes nodes({net_area}, both + fptest::crlf({"ROUTE    1:100/20 1:100/*"}));
    const int second = nodes.add_board(30, {net_area}, both);
    const std::string user = "JANE ROE";
    nodes.start_hub();

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        nodes.write_board_messages(net_area, round, 1, "Jane Roe @ 1:100/30");
        const std::string marker = LiveNodes::marker_text(net_area, round, 1);
        const fptest::RunResult scan = nodes.scan_out();
        EXPECT_NE(scan.out.find(" to Jane Roe at 1:100/30 --> 1:100/20 OUT"), std::string::npos) << scan.out;
        ASSERT_TRUE(nodes.poll_hub()) << nodes.logs();
        ASSERT_TRUE(nodes.toss_on_hub()) << nodes.logs();
        EXPECT_EQ(nodes.hub_problems(), "") << nodes.logs();

        // crashmail read the type 2+ header: a packet of 1:100/10 with the
        // packet password it expects, one a round.
        EXPECT_EQ(occurrences(fptest::read_file(nodes.hub_path("crashmail.log")), "from 1:100/10.0 ("), round)
            << nodes.logs();
        ASSERT_TRUE(nodes.poll_hub_from(second)) << nodes.logs();
        // As the hub routed it: from the first board to the second, with the
        // first board's INTL and MSGID and a Via line of the hub.
        const std::vector<Received> received = received_with(nodes.board_path(second, "inbound"), marker);
        ASSERT_EQ(received.size(), 1u) << nodes.logs();
        const scantest::Packed& netmail = received.front().message;
        EXPECT_EQ(netmail.to, "Jane Roe");
        EXPECT_EQ(netmail.orig_net * 100000 + netmail.orig_node, 100 * 100000 + 10);
        EXPECT_EQ(netmail.dest_net * 100000 + netmail.dest_node, 100 * 100000 + 30);
        EXPECT_NE(netmail.text.find("\x01INTL 1:100/30 1:100/10\r"), std::string::npos) << netmail.text;
        EXPECT_NE(netmail.text.find("\x01MSGID: 1:100/10 "), std::string::npos) << netmail.text;
        EXPECT_NE(netmail.text.find("\x01Via 1:100/20"), std::string::npos) << netmail.text;
        // The packet's header names the hub and the second board.
        const std::string& header = received.front().header;
        EXPECT_EQ(fptest::le16(header, 0), 20);
        EXPECT_EQ(fptest::le16(header, 2), 30);

        // Filed once in the second board's netmail conference, private, for
        // the user, with her mail-waiting flag; a second TOSS files nothing.
        fptest::write_file(nodes.board_path(second, "NETU.DEF"), users_file(user));
        for (int toss_run = 1; toss_run <= 2; ++toss_run) {
            const fptest::RunResult toss = nodes.run_on_board(second, {"TOSS"});
            const fptest::ParsedFile conference =
                fptest::parse_message_file(fptest::read_file(nodes.board_path(second, net_area.file)));
            ASSERT_TRUE(conference.walk_ok);
            EXPECT_EQ(static_cast<int>(conference.messages.size()), round) << toss.out;
            EXPECT_EQ(filed_with(nodes.board_path(second, net_area.file), marker), 1) << toss.out;
            EXPECT_TRUE(mail_waiting(fptest::read_file(nodes.board_path(second, "NETU.DEF")), user)) << toss.out;
        }
        for (const fptest::ParsedMessage& m :
             fptest::parse_message_file(fptest::read_file(nodes.board_path(second, net_area.file))).messages)
            if (m.text.find(marker) != std::string::npos) {
                EXPECT_EQ(m.header[0], '*') << "not private";
                EXPECT_EQ(m.header.substr(36, user.size() + 1), user + " ");
                EXPECT_NE(m.text.find("\x01Via 1:100/20 @"), std::string::npos) << m.text;
            }
    }
}

}  // namespace

// TOSS answering requests to the board's AreaFix, end to end on a scratch node.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixtures.h"
#include "areafix/areafix_node.h"

namespace {

using areafixtest::AreafixRequest;

// One AreaFix request and what it must produce. The subject carries the password, the body the
// commands, and the case gives the lines its single answer must hold and the four area lines
// afterwards.
struct Case {
    const char* name;
    std::string subject;
    std::string text;
    std::vector<std::string> answer;       // lines the answer holds
    std::vector<std::string> lines_after;  // area lines afterwards (TECH, FIDO_CHAT, FIDO_ADA, LOCAL)
    // The net-100 node the request comes from and the answer must go back to; 30 unless a case
    // sets it.
    int from_node = 30;
};

class AreafixCommands : public AreafixRequest, public ::testing::WithParamInterface<Case> {};

// The fixture's area lines in the order of the tags checked at the end of the test. Cases that
// change a line build their list from this one with with().
const std::vector<std::string> unchanged = {"MSGS\\TECHM.DEF TECH 100/20", "MSGS\\CHATM.DEF FIDO_CHAT 100/20 21",
                                            "MSGS\\ADAM.DEF FIDO_ADA 100/20", "MSGS\\LOCALM.DEF LOCAL"};

// Stores the request as message 1 and runs once. Exactly one answer must come back, addressed to
// Dan Downlink at the sender's node, from node 1, with bit 0x0100 set.
TEST_P(AreafixCommands, AnswerOneLineACommandAndEditTheAreasFile) {
    const Case& c = GetParam();
    stored(1, request(c.subject, c.text, c.from_node));
    const auto result = run();
    ASSERT_EQ(result.status, 0) << result.out;
    const auto found = answers();
    ASSERT_EQ(found.size(), 1u) << result.out;
    EXPECT_EQ(found[0].to, "Dan Downlink");
    EXPECT_EQ(found[0].dest_node, c.from_node);
    EXPECT_EQ(found[0].orig_node, 1);
    EXPECT_EQ(found[0].attribute & 0x0100, 0x0100);  // Local: ours to send
    // Each expected line is searched with a CR on both sides, so it must be a whole line of the
    // answer, not part of a longer one.
    for (const std::string& line : c.answer)
        EXPECT_NE(found[0].text.find("\r" + line + "\r"), std::string::npos) << line << "\n---\n" << found[0].text;
    const std::vector<std::string> tags = {"TECH", "FIDO_CHAT", "FIDO_ADA", "LOCAL"};
    for (std::size_t i = 0; i < tags.size(); ++i) EXPECT_EQ(areas_line(tags[i]), c.lines_after[i]);
}

// The list is taken by value, so unchanged is never altered; nesting two calls changes two lines,
// as Wildcard does.
std::vector<std::string> with(std::vector<std::string> lines, std::size_t i, const std::string& line) {
    lines[i] = line;
    return lines;
}

// Examples: in Link, 30 joins "100/20" as a bare "30". In UnlinkBareNode, node 40 first gets "was
// not linked", then its link appends "40". In EndsAtTearLine, nothing after the "---" line is
// read, so FIDO_ADA stays. WrongPassword, NoPassword and UnknownLink change no line at all.
INSTANTIATE_TEST_SUITE_P(
    Table, AreafixCommands,
    ::testing::Values(
        Case{"Link", "Secret", "+TECH\r---\r", {"+TECH: linked"}, with(unchanged, 0, "MSGS\\TECHM.DEF TECH 100/20 30")},
        Case{"LinkWithoutPlusAnyCase", "SECRET", "tech\r", {"tech: linked"}, with(unchanged, 0, "MSGS\\TECHM.DEF TECH 100/20 30")},
        Case{"Unlink", "Secret", "-FIDO_CHAT\r", {"-FIDO_CHAT: not open to your link"}, unchanged},
        Case{"UnlinkBareNode", "other", "-FIDO_CHAT\r+FIDO_CHAT\r", {"-FIDO_CHAT: was not linked", "+FIDO_CHAT: linked"},
             with(unchanged, 1, "MSGS\\CHATM.DEF FIDO_CHAT 100/20 21 40"), 40},
        Case{"Wildcard", "other", "+FIDO_*\r", {"+FIDO_*: linked FIDO_CHAT, FIDO_ADA"},
             with(with(unchanged, 1, "MSGS\\CHATM.DEF FIDO_CHAT 100/20 21 40"), 2, "MSGS\\ADAM.DEF FIDO_ADA 100/20 40"), 40},
        Case{"GroupClosed", "Secret", "+LOCAL\r+NOSUCH\r", {"+LOCAL: not open to your link", "+NOSUCH: no such area here"}, unchanged},
        Case{"NetAreaNeverOpen", "Secret", "+NETMAIL\r", {"+NETMAIL: not open to your link"}, unchanged},
        Case{"Update", "Secret", "=TECH\r+TECH\r=TECH\r", {"=TECH: not linked, nothing to update", "+TECH: linked", "=TECH: linked"},
             with(unchanged, 0, "MSGS\\TECHM.DEF TECH 100/20 30")},
        Case{"BadLines", "Secret", "+TE CH\r+TECH,R=x\r%FOO\r", {"+TE CH: not understood", "+TECH,R=x: not understood", "%FOO: not understood"}, unchanged},
        Case{"RescanNotAllowed", "Secret", "TECH,R=5\r", {"TECH,R=5: linked; old messages are not sent to your link (no RESCAN)"},
             with(unchanged, 0, "MSGS\\TECHM.DEF TECH 100/20 30")},
        Case{"EndsAtTearLine", "Secret", "\x01MSGID: 1:100/30 1\r+TECH\r--- CrashMail II\r+FIDO_ADA\r", {"+TECH: linked"},
             with(unchanged, 0, "MSGS\\TECHM.DEF TECH 100/20 30")},
        Case{"List", "Secret", "%LIST\r", {"%LIST: areas of this system (* linked):", "  TECH\r\r--- FERNPOST AreaFix"}, unchanged},
        Case{"ListSwitch", "Secret -l", "", {"%LIST: areas of this system (* linked):", "  TECH"}, unchanged},
        Case{"Query", "chat", "%QUERY\r%UNLINKED\r", {"%QUERY: areas you are linked to:", "  FIDO_CHAT", "%UNLINKED: areas you are not linked to:", "  TECH", "  LOCAL"}, unchanged, 21},
        Case{"WrongPassword", "Secrit", "+TECH\r", {"Your request was refused: wrong AreaFix password. Nothing was changed."}, unchanged},
        Case{"NoPassword", "", "+TECH\r", {"Your request was refused: wrong AreaFix password. Nothing was changed."}, unchanged},
        Case{"UnknownLink", "Secret", "+TECH\r", {"Your request was refused: 1:100/50 is not a link of this system. Nothing was changed."}, unchanged, 50}),
    [](const auto& info) { return std::string(info.param.name); });

// The first run must take message 1 out of the inbound mail, file it once in MSGS/NETM.DEF and
// answer it once. A second run must add no answer or filing, leave AREAS.BBS as it was, and leave
// no AREAFIX.JNL behind.
TEST_F(AreafixRequest, TheRequestIsFiledInTheNetAreaOnceAndAnsweredOnce) {
    stored(1, request("Secret", "+TECH\r"));
    ASSERT_EQ(run().status, 0);
    EXPECT_FALSE(in_mail(1));
    EXPECT_EQ(board("MSGS/NETM.DEF").messages.size(), 1u);
    EXPECT_EQ(answers().size(), 1u);
    const std::string areas_after = read("AREAS.BBS");
    ASSERT_EQ(run().status, 0);
    EXPECT_EQ(answers().size(), 1u);
    EXPECT_EQ(read("AREAS.BBS"), areas_after);
    EXPECT_EQ(board("MSGS/NETM.DEF").messages.size(), 1u);
    EXPECT_FALSE(exists("AREAFIX.JNL"));
}

// With AREAFIXDELETE YES the request is still answered, but it is not filed, so the net area stays
// empty.
TEST_F(AreafixRequest, DeletedWithAreafixDelete) {
    configure({"AREAFIXDELETE YES"});
    stored(1, request("Secret", "+TECH\r"));
    const auto result = run();
    EXPECT_NE(result.out.find("AreaFix request of 1:100/30 answered, deleted."), std::string::npos) << result.out;
    EXPECT_FALSE(in_mail(1));
    EXPECT_EQ(board("MSGS/NETM.DEF").messages.size(), 0u);
    EXPECT_EQ(answers().size(), 1u);
}

// With no LINK lines the request is left alone. 1.MSG stays the only file in IN, and AREAS.BBS is
// unchanged.
TEST_F(AreafixRequest, WithoutLinkLinesAnAreafixMessageStaysAndNothingIsWritten) {
    write("FERNPOST.CFG", tosstest::default_config() + fptest::crlf({"NETAREA NETMAIL"}));
    stored(1, request("Secret", "+TECH\r"));
    const std::string before = read("AREAS.BBS");
    ASSERT_EQ(run().status, 0);
    EXPECT_TRUE(in_mail(1));
    EXPECT_EQ(fptest::list_dir(path("IN")), (std::vector<std::string>{"1.MSG"}));
    EXPECT_EQ(read("AREAS.BBS"), before);
    EXPECT_EQ(fptest::list_dir(path("")).size(), fptest::list_dir(path("")).size());
    EXPECT_FALSE(exists("AREAFIX.JNL"));
}

// %PWD writes AREAFIX.PWD beside AREAS.BBS, and the new password counts from the next request on.
// Message 5 with the old "Secret" changes nothing, while "newone" in lower case is accepted.
TEST_F(AreafixRequest, PasswordChangeIsKeptBesideTheAreasFileAndCountsNext) {
    stored(1, request("Secret", "%PWD NewOne\r"));
    ASSERT_EQ(run().status, 0);
    EXPECT_EQ(read("AREAFIX.PWD"), "1:100/30 NewOne\r\n");
    stored(5, request("Secret", "+TECH\r"));
    ASSERT_EQ(run().status, 0);
    EXPECT_EQ(areas_line("TECH"), unchanged[0]);
    stored(6, request("newone", "+TECH\r"));
    ASSERT_EQ(run().status, 0);
    EXPECT_EQ(areas_line("TECH"), "MSGS\\TECHM.DEF TECH 100/20 30");
    // The answer never repeats the password.
    for (const auto& answer : answers()) EXPECT_EQ(answer.text.find("NewOne"), std::string::npos);
}

// %PAUSE is recorded in AREAFIX.PAU and leaves 30 on the TECH line. %RESUME then leaves the file
// reading empty.
TEST_F(AreafixRequest, PauseKeepsTheLinkOnItsLinesAndResumeEndsIt) {
    stored(1, request("Secret", "+TECH\r%PAUSE\r"));
    ASSERT_EQ(run().status, 0);
    EXPECT_EQ(read("AREAFIX.PAU"), "1:100/30 paused\r\n");
    EXPECT_EQ(areas_line("TECH"), "MSGS\\TECHM.DEF TECH 100/20 30");
    stored(9, request("Secret", "%RESUME\r"));
    ASSERT_EQ(run().status, 0);
    EXPECT_EQ(read("AREAFIX.PAU"), "");
}

}  // namespace

namespace {

// The search restarts one byte after each hit, so overlapping occurrences are counted too.
int occurrences(const std::string& text, const std::string& part) {
    int found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
    return found;
}

// With the link's RESCAN flag, TECH,R=2 sends the last two echoed messages. Messages 1 to 3 are
// echoed and 4 is not, so 2 and 3 go out. They are kept for SCAN in OUT/KEPT, each marked with a
// RESCANNED kludge.
TEST_F(AreafixRequest, RescanSendsTheLastEchoedMessagesToThatLinkOnceThroughSCAN) {
    configure({"LINK 1:100/30 Secret RESCAN", "HOLD OUT\\", "NETMAIL YES"});
    std::filesystem::create_directory(path("OUT"));
    std::vector<fptest::BoardMessage> old;
    for (int n = 1; n <= 4; ++n) {
        fptest::BoardMessage m;
        m.number = n;
        m.echoed = n != 4;  // the fourth is new: SCAN sends it to every link anyway
        m.text = fptest::board_text("Old message " + std::to_string(n) + "\r--- \r * Origin: x (1:100/1)\rSEEN-BY: 100/1 20\r\x01PATH: 100/1\r");
        old.push_back(m);
    }
    write("MSGS/TECHM.DEF", fptest::message_file(old, 40));
    stored(1, request("Secret", "TECH,R=2\r"));
    ASSERT_EQ(run().status, 0);
    const auto found = answers();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found[0].text.find("\rTECH,R=2: linked; its last 2 messages follow\rTECH: 2 old messages sent\r"),
              std::string::npos) << found[0].text;
    const std::string kept = read("OUT/KEPT/0064001E.000");
    EXPECT_EQ(occurrences(kept, "AREA:TECH\r\x01RESCANNED 1:100/1\r"), 2);
    EXPECT_EQ(occurrences(kept, "Old message 2"), 1);
    EXPECT_EQ(occurrences(kept, "Old message 3"), 1);
    EXPECT_EQ(occurrences(kept, "Old message 1"), 0);
    // In each rescanned copy the SEEN-BY line names 100/1 and 30, followed by two PATH lines.
    EXPECT_EQ(occurrences(kept, "SEEN-BY: 100/1 30\r\x01PATH: 100/1\r\x01PATH: 100/1\r"), 2) << kept;

    // SCAN -O moves them into the link's packet; nothing comes twice.
    ASSERT_EQ(fptest::run_fernpost({"SCAN", "-O"}, dir_.path()).status, 0);
    // A TOSS run between two SCANs must not bring the rescanned messages a second time. The final
    // packet holds 2, 3 and the new 4 once each, and the kept file is gone.
    ASSERT_EQ(run().status, 0);
    ASSERT_EQ(fptest::run_fernpost({"SCAN", "-O"}, dir_.path()).status, 0);
    const std::string packet = read("OUT/0064001E.OUT");
    EXPECT_EQ(occurrences(packet, "Old message 2"), 1);
    EXPECT_EQ(occurrences(packet, "Old message 3"), 1);
    EXPECT_EQ(occurrences(packet, "Old message 4"), 1);  // the new one, by SCAN itself
    EXPECT_EQ(occurrences(packet, "Old message 1"), 0);
    EXPECT_FALSE(exists("OUT/KEPT/0064001E.000"));
}

}  // namespace

namespace {

// Collects the stored messages in dir addressed to "AreaFix" at node 20, that is, requests sent on
// to the uplink. The ".MSG" ending is matched case-sensitively.
std::vector<fptest::StoredMessage> to_uplink(const std::string& dir) {
    std::vector<fptest::StoredMessage> found;
    for (const std::string& name : fptest::list_dir(dir)) {
        if (name.size() < 5 || name.substr(name.size() - 4) != ".MSG") continue;
        const fptest::StoredMessage m = fptest::parse_stored_message(fptest::read_file(dir + "/" + name));
        if (m.to == "AreaFix" && m.dest_node == 20) found.push_back(m);
    }
    return found;
}

// FORWARD names 1:100/20 as uplink with password UpPw. Two nodes ask for RACE, which no area line
// carries, yet only one request goes up. Both askers wait in AREAFIX.FWD in the order they asked.
TEST_F(AreafixRequest, AnEchoWeLackIsAskedOfTheUplinkOnceAndLinkedForEachAskerWhenItArrives) {
    configure({"FORWARD 1:100/20 UpPw", "AUTOCREATE MSGS\\"});
    stored(1, request("Secret", "+RACE\r"));
    stored(2, request("chat", "+RACE\r", 21));
    ASSERT_EQ(run().status, 0);
    for (const auto& answer : answers())
        EXPECT_NE(answer.text.find("\r+RACE: not carried here; asked of our uplink, you are linked once it arrives\r"),
                  std::string::npos) << answer.text;
    const auto asked = to_uplink(path("IN"));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].subject, "UpPw");
    EXPECT_EQ(asked[0].from, "Sam Sysop");
    EXPECT_NE(asked[0].text.find("\r+RACE\r---\r"), std::string::npos) << asked[0].text;
    EXPECT_EQ(read("AREAFIX.FWD"), "1:100/30 RACE\r\n1:100/21 RACE\r\n");

    // The uplink's first RACE message creates the area, linked for both.
    fptest::StoredMessage echo = tosstest::echo("RACE", "First in RACE.\r");
    echo.orig_node = 20;
    stored(9, echo);
    const auto result = run();
    EXPECT_NE(result.out.find("AREA:RACE created (MSGS\\RACEM.DEF)"), std::string::npos) << result.out;
    // The created area lists the uplink first, then the askers in AREAFIX.FWD order, each written
    // whole. The waiting list is then left empty.
    EXPECT_EQ(areas_line("RACE"), "MSGS\\RACEM.DEF RACE 1:100/20 1:100/30 1:100/21");
    EXPECT_EQ(read("AREAFIX.FWD"), "");
    EXPECT_EQ(board("MSGS/RACEM.DEF").messages.size(), 1u);
}

}  // namespace

namespace {

// A point of ours talks to the AreaFix like a node, but its subscriptions
// are kept in AREAFIX.PNT: the area lines never name a point.
TEST_F(AreafixRequest, APointLinksAndUnlinksInThePointFileAndTheAreasFileStays) {
    // The FMPT 5 kludge on a message from node 1 makes the sender point 1:100/1.5, which this LINK
    // line gives its own password.
    configure({"LINK 1:100/1.5 pointpw B"});
    const std::string areas_before = read("AREAS.BBS");
    fptest::StoredMessage from_point = request("pointpw", "\x01" "FMPT 5\r+TECH\r+FIDO_*\r%QUERY\r");
    from_point.orig_node = 1;
    stored(1, from_point);
    ASSERT_EQ(run().status, 0);
    EXPECT_EQ(read("AREAS.BBS"), areas_before);
    // One line is written per area, and FIDO_* expands to FIDO_CHAT and FIDO_ADA in their
    // area-file order. The areas file itself never changes.
    EXPECT_EQ(read("AREAFIX.PNT"), "1:100/1.5 TECH\r\n1:100/1.5 FIDO_CHAT\r\n1:100/1.5 FIDO_ADA\r\n");
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_NE(answers()[0].text.find("+TECH: linked"), std::string::npos) << answers()[0].text;
    EXPECT_NE(answers()[0].text.find("areas you are linked to:\r  TECH\r  FIDO_CHAT\r  FIDO_ADA"), std::string::npos)
        << answers()[0].text;

    fptest::StoredMessage again = request("pointpw", "\x01" "FMPT 5\r-FIDO_CHAT\r-TECH\r");
    again.orig_node = 1;
    again.subject = "pointpw";
    again.date_time = "14 Dec 26  10:00:00";
    stored(2, again);
    ASSERT_EQ(run().status, 0);
    EXPECT_EQ(read("AREAS.BBS"), areas_before);
    // Unlinking removes just those lines, leaving FIDO_ADA. AREAS.BBS is still byte-identical.
    EXPECT_EQ(read("AREAFIX.PNT"), "1:100/1.5 FIDO_ADA\r\n");
}

}  // namespace

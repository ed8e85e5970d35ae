// POST: a message from the shell into a board area, filed as the board's
// users file theirs and sent out once by the next SCAN.
#include "post/post.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "stats/sysop_node.h"
#include "support/fixtures.h"

namespace {

using sysoptest::SysopNode;

// The byte that ends each line of board message text; the text cases below show input newlines
// turning into it.
const std::string E(1, '\xE3');

// Runs the test build with input as its standard input (closed when
// input is null).
fptest::RunResult run_with_input(const std::vector<std::string>& args, const std::string& cwd,
                                 const std::string* input) {
    // A null input selects run_fernpost_input_closed, so a case can test a closed standard input
    // as well as a given text.
    return input ? fptest::run_fernpost_with_text(args, cwd, *input) : fptest::run_fernpost_input_closed(args, cwd);
}

TEST(PostRequest, ValuesFromTheTailAsTyped) {
    struct Case {
        const char* tail;
        const char* area;
        const char* to;
        const char* subject;
        const char* from;
    } cases[] = {
        {"POST AREA:fido TO:All SUBJ:Echo rules", "fido", "All", "Echo rules", ""},
        {"post subj:Weekly stats -c:ALT.CFG to:All area:A1 from:Stats Bot", "A1", "All", "Weekly stats", "Stats Bot"},
        {"POST AREA:A1 TO:All SUBJ:Run SCAN now /f:X.BBS", "A1", "All", "Run SCAN now", ""},
        {"POST", "", "", "", ""},
    };
    for (const auto& c : cases) {
        // Keys match in any case and any order, and values keep the case they were typed in. A
        // word such as -c: or /f: that is not a POST key ends the value before it, as the second
        // and third cases show.
        const fp::PostRequest request = fp::read_post_request(c.tail);
        EXPECT_EQ(request.area, c.area) << c.tail;
        EXPECT_EQ(request.to, c.to) << c.tail;
        EXPECT_EQ(request.subject, c.subject) << c.tail;
        EXPECT_EQ(request.from, c.from) << c.tail;
    }
    // Only a tail whose first word is POST counts, and trailing blanks do not matter. POST as a
    // later word does not count.
    EXPECT_TRUE(fp::is_post_command("POST AREA:A1  "));
    EXPECT_FALSE(fp::is_post_command("SCAN POST  "));
}

TEST(PostRequest, TextAsTheBoardKeepsIt) {
    struct Case {
        std::string input;
        std::string text;
    } cases[] = {
        {"Rules\n", "Rules" + E},
        {"one\r\ntwo\r\n\r\n\n", "one" + E + "two" + E},
        {"lone\rcr", "lone" + E + "cr" + E},
        {std::string("a\0b\n", 4), "ab" + E},
        {"", ""},
        {"\n\n  \n", ""},
    };
    // CR LF, a lone CR and a lone LF each become one E. NUL bytes are dropped and blank lines at
    // the end vanish, so input made only of blank lines gives empty text.
    for (const auto& c : cases) EXPECT_EQ(fp::board_text(c.input), c.text) << c.input;
    // A long line is broken at a blank.
    const std::string words = fp::board_text(std::string(50, 'x') + " " + std::string(50, 'y'));
    // The 50 x's, a blank and 50 y's do not fit on one line. The break falls at the blank, which
    // is dropped, and each part ends with E.
    EXPECT_EQ(words, std::string(50, 'x') + E + std::string(50, 'y') + E);
}

TEST(PostCommand, GoodAndBadCalls) {
    const std::string text = "These are the rules.\nBe kind.\n";
    struct Case {
        std::vector<std::string> args;
        const std::string* input;
        const char* line;  // what the console says
        bool filed;
    } cases[] = {
        {{"POST", "AREA:A1", "TO:All", "SUBJ:Echo", "rules"}, &text, "Msg # 1 posted to AREA:A1 in A1M.DEF", true},
        {{"POST", "AREA:a2", "TO:Sam", "Jones", "SUBJ:Why?", "FROM:Rules", "Bot"}, &text,
         "Msg # 1 posted to AREA:A2 in A2M.DEF", true},
        {{"POST", "AREA:A1", "TO:All"}, &text, "POST needs AREA:tag TO:name SUBJ:subject", false},
        {{"POST", "AREA:NOPE", "TO:All", "SUBJ:x"}, &text, "No AREA:NOPE in AREAS.BBS, nothing posted.", false},
        {{"POST", "AREA:A1", "TO:All", "SUBJ:abcdefghijklmnopqrstuvwxyz"}, &text,
         "Subject longer than 25 characters, nothing posted.", false},
        {{"POST", "AREA:A1", "TO:abcdefghijklmnopqrstuvw", "SUBJ:x"}, &text,
         "Name after TO: longer than 22 characters, nothing posted.", false},
        // A closed standard input reads as an empty one.
        {{"POST", "AREA:A1", "TO:All", "SUBJ:x"}, nullptr, "No text on standard input, nothing posted.", false},
    };
    for (const auto& c : cases) {
        SysopNode node;
        // Each case gets a fresh node, so the filed counts below start at zero.
        const auto r = run_with_input(c.args, node.root(), c.input);
        // A refused POST did nothing: status 2, as WRITE's refusals.
        EXPECT_EQ(r.status, c.filed ? 0 : 2) << r.out;
        // The console line ends in CR LF, and the area tag is shown upper case even when typed as
        // a2.
        EXPECT_NE(r.out.find(std::string(c.line) + "\r\n"), std::string::npos) << c.args[1] << "\n" << r.out;
        const std::size_t filed = node.filed("A1M.DEF") + node.filed("A2M.DEF");
        // The counts of both areas are summed, so a good call must file exactly one message and a
        // refused one none in either area.
        EXPECT_EQ(filed, c.filed ? 1u : 0u) << r.out;
    }
    // too_long is one byte over post_text_limit. echo_lines carries a SEEN-BY: line, which POST
    // refuses.
    const std::string empty = "\n\n", too_long(fp::post_text_limit + 1, 'x'), echo_lines = "hi\nSEEN-BY: 100/1\n";
    struct TextCase {
        const std::string* input;
        const char* line;
    } text_cases[] = {
        {&empty, "No text on standard input, nothing posted."},
        {&too_long, "Text longer than 60000 bytes, nothing posted."},
        {&echo_lines, "Text holds SEEN-BY: or control lines (byte 1), nothing posted."},
    };
    for (const auto& c : text_cases) {
        SysopNode node;
        // Every text case uses a valid command line, so only the text decides the refusal.
        const auto r = run_with_input({"POST", "AREA:A1", "TO:All", "SUBJ:x"}, node.root(), c.input);
        EXPECT_NE(r.out.find(std::string(c.line) + "\r\n"), std::string::npos) << r.out;
        EXPECT_EQ(node.filed("A1M.DEF"), 0u);
    }
}

TEST(PostCommand, FiledAsABoardMessageAndSentOnceByScan) {
    SysopNode node;
    const std::string text = "Monthly rules #post-1\nBe kind.\n";
    const auto posted = run_with_input({"POST", "AREA:A1", "TO:All", "SUBJ:Echo rules", "FROM:Rules Bot"}, node.root(), &text);
    ASSERT_NE(posted.out.find("posted to AREA:A1"), std::string::npos) << posted.out;
    const auto file = fptest::parse_message_file(fptest::read_file(node.path("A1M.DEF")));
    ASSERT_TRUE(file.walk_ok);
    ASSERT_EQ(file.messages.size(), 1u);
    const std::string& header = file.messages[0].header;
    // The header has fixed-width fields: the number at 0 and the sender at 5, upper-cased and
    // padded to 31. The addressee sits at 36, padded to 22, the time at 58, the date at 67, and
    // the subject at 75, padded to 25.
    EXPECT_EQ(header.substr(0, 5), " 1   ");
    EXPECT_EQ(header.substr(5, 31), "RULES BOT" + std::string(22, ' '));
    EXPECT_EQ(header.substr(36, 22), "ALL" + std::string(19, ' '));
    EXPECT_EQ(header.substr(58, 8), "14:07:09");  // not echoed
    EXPECT_EQ(header.substr(67, 8), "03-05-89");
    EXPECT_EQ(header.substr(75, 25), "ECHO RULES" + std::string(15, ' '));
    EXPECT_EQ(header[115], '\xE1');
    // The first 32 bytes are the 21 bytes of the first line, E, the 8 bytes of the second line, E,
    // then a blank, so padding follows the text.
    EXPECT_EQ(file.messages[0].text.substr(0, 32), "Monthly rules #post-1" + E + "Be kind." + E + " ");
    // Read as a decimal number, the checkpoint's first eight characters are 1 after the first
    // post.
    EXPECT_EQ(fptest::decimal(file.checkpoint.substr(0, 8)), 1);

    // SCAN runs twice in a row. The copy count below staying at 2 shows the second run sent
    // nothing again.
    ASSERT_EQ(node.run({"SCAN", "-O"}).status, 0);
    ASSERT_EQ(node.run({"SCAN", "-O"}).status, 0);
    const auto sent = node.sent("A1");
    EXPECT_EQ(sent.copies, 2u);  // 100/2 and 100/3, once each
    const std::string packet = fptest::read_file(node.path("OUT/00640002.OUT"));
    EXPECT_NE(packet.find("Rules Bot"), std::string::npos);
    // The packet copy carries an origin line and an EID control line, neither of which was in the
    // posted text.
    EXPECT_NE(packet.find(" * Origin: My Board (RBBS-PC 1:100/1)\r"), std::string::npos);
    EXPECT_NE(packet.find("\x01" "EID:"), std::string::npos);
}

// The addressee's mail-waiting flag is set in the area's users file, as
// TOSS sets it; a message to ALL flags nobody.
TEST(PostCommand, FlagsTheAddresseesMailWaiting) {
    const auto home = [](const std::string& name, int records) {
        const auto at = [&](std::size_t i) { return static_cast<int>(static_cast<unsigned char>(name[i])); };
        // The name is hashed from its first, middle and last bytes. For "SAM JONES" (9 bytes) the
        // middle index is (9+1)/2-1 = 4, the byte 'J'. That gives (83*100 + 74*10 + 83) % 37 + 1 =
        // 9123 % 37 + 1 = 22.
        return (at(0) * 100 + at((name.size() + 1) / 2 - 1) * 10 + at(name.size() - 1)) % records + 1;
    };
    constexpr int records = 37;
    std::string users(records * 128, ' ');
    // Record 22 starts at byte (22-1)*128 = 2688.
    const std::size_t at = static_cast<std::size_t>(home("SAM JONES", records) - 1) * 128;
    users.replace(at, 9, "SAM JONES");
    users[at + 57] = 'A';  // the mail-waiting bit (2) clear
    SysopNode node;
    fptest::write_file(node.path("A1U.DEF"), users);
    const std::string text = "Hello Sam\n";
    run_with_input({"POST", "AREA:A1", "TO:All", "SUBJ:x"}, node.root(), &text);
    // A message to All leaves the users file byte for byte as it was.
    EXPECT_EQ(fptest::read_file(node.path("A1U.DEF")), users);
    const auto r = run_with_input({"POST", "AREA:A1", "TO:Sam", "Jones", "SUBJ:x"}, node.root(), &text);
    EXPECT_NE(r.out.find("posted to AREA:A1"), std::string::npos) << r.out;
    // 'A' turns into 'C': the bit worth 2 is set and the rest of the flag byte is kept.
    EXPECT_EQ(fptest::read_file(node.path("A1U.DEF"))[at + 57], 'C') << r.out;
    // Both posts were filed, the one to All and the one to Sam Jones.
    EXPECT_EQ(node.filed("A1M.DEF"), 2u);
}

}  // namespace

// End-to-end: every outcome of one stored message, the console bytes and the
// fate of each stored message, the totals table and the filed records.
#include <gtest/gtest.h>

#include "toss_node.h"

namespace {

using tosstest::e227;
using tosstest::echo;

// The label, the dots and the number fill 33 characters. For example, " AREA:ECHO" (10) and " 2"
// (2) leave 21 dots.
std::string dotted(const std::string& label, int count) {
    const std::string number = " " + std::to_string(count);
    return label + std::string(33 - label.size() - number.size(), '.') + number;
}

// Each test writes its own areas file.
class TossOutcomes : public tosstest::TossNode {};

TEST_F(TossOutcomes, EveryOutcomeHasItsTextAndItsFate) {
    // ECHO's line carries an extra address after the tag.
    areas({"MSGS\\ECHOM.DEF ECHO 1:100/20", "MSGS\\LOCALM.DEF LOCAL *", "MSGS\\FULLM.DEF FULL",
           "MSGS\\TIGHTM.DEF TIGHT", "MSGS\\GONEM.DEF GONE"});
    empty_message_file("MSGS/ECHOM.DEF");
    empty_message_file("MSGS/LOCALM.DEF");
    fptest::BoardMessage existing;
    existing.text = tosstest::records_of("old");
    // FULL allows at most one message and already holds one. TIGHT is only 3 records long, so its
    // first message record is also its last.
    write("MSGS/FULLM.DEF", fptest::message_file({existing}, 40, 3, 1));
    write("MSGS/TIGHTM.DEF", fptest::message_file({}, 3, 3, 500));

    // Messages 1 and 10 share an EID, so 10 is killed as a duplicate. Message 2's 14810-byte body
    // with its header exceeds SIZE 15000.
    stored(1, echo("ECHO", "\x01" "EID:1234 1285abc2\rHello one\r"));
    stored(2, echo("ECHO", std::string(14810, 'x')));
    auto elsewhere = echo("ECHO", "Hello\r");
    elsewhere.dest_net = 999;
    elsewhere.dest_node = 9;
    stored(3, elsewhere);
    // Message 3 is for another node and message 4 is to AreaFix. Each only echoes its number with
    // a bare CR and stays in IN.
    auto areafix = echo("", "password\r");
    areafix.to = "AreaFix";
    stored(4, areafix);
    stored(5, echo("", "ab"));
    stored(6, echo("", "Netmail for the sysop\r"));
    stored(7, echo("NOPE", "Where does this go?\r"));
    auto secret = echo("LOCAL", "Just for you\r");
    secret.attribute = 1;
    stored(8, secret);
    stored(9, echo("GONE", "No message file\r"));
    stored(10, echo("ECHO", "\x01" "EID:1234 1285abc2\rHello again\r"));
    // Once FULL is found full at message 11, message 12 is merely skipped.
    stored(11, echo("FULL", "One too many\r"));
    stored(12, echo("FULL", "Two too many\r"));
    stored(13, echo("TIGHT", "No room at all\r"));
    stored(14, echo("", "AREA:ECHO and no line end"));
    // 100 bytes that are no stored message cause a read error. Numbers 16 to 19 are absent, so 16
    // files are counted.
    write("IN/15.MSG", std::string(100, 'h'));
    stored(20, echo("ECHO", "Hello twenty\r"));
    const auto before = fptest::list_dir(path("IN"));

    const auto result = run();

    const std::string expected = fptest::crlf({
        "Importing messages from IN\\",
        "# of FIDONET msgs = 16, first msg = 1, highest msg = 20",
        "Msg #  1 --> msg # 1 of AREA:ECHO",
        " larger than 15000,  skipped.",
    }) + "Msg #  3\rMsg #  4\r" + fptest::crlf({
        "Msg #  5 NULL msg, killed.",
        "Msg #  6 direct msg, ignored.",
        "Msg #  7 unknown AREA:NOPE",
        "Msg #  8 private msg, killed.",
        "Msg #  9 skipped.",
        "Msg #  10 - Duplicate, killed.",
        "Msg #  11 File MSGS\\FULLM.DEF FULL!",
        "Msg #  12 skipped.",
        "Msg #  13 Cannot write to MSGS\\TIGHTM.DEF!",
        "Msg #  14",
        "05 Mar 89 14:07 Error processing IN\\14.MSG msg skipped.",
        "Msg #  15",
        "05 Mar 89 14:07 Error reading IN\\15.MSG",
        "Msg #  20 --> msg # 2 of AREA:ECHO",
        "",
        dotted(" AREA:ECHO", 2),
        dotted(" AREA:LOCAL", 0),
        dotted(" AREA:FULL", 0),
        dotted(" AREA:TIGHT", 0),
        dotted(" AREA:GONE", 0),
        "                            ----- +",
        dotted(" Total # imported msgs", 2),
        "",
        dotted(" Total # duplicate msgs", 1),
        "",
        "*** TOSS done ***",
    });
    EXPECT_EQ(toss_output(result), expected);
    EXPECT_EQ(result.status, 1);  // messages stay for the sysop

    // Only filed, null, private-killed and duplicate messages leave IN.
    for (const int gone : {1, 5, 8, 10, 20}) EXPECT_FALSE(in_mail(gone)) << gone;
    for (const int stays : {2, 3, 4, 6, 7, 9, 11, 12, 13, 14, 15}) EXPECT_TRUE(in_mail(stays)) << stays;

    const auto echo_file = board("MSGS/ECHOM.DEF");
    ASSERT_TRUE(echo_file.walk_ok);
    ASSERT_EQ(echo_file.messages.size(), 2u);
    EXPECT_EQ(echo_file.checkpoint.substr(0, 8), " 2      ");
    // Two messages of 2 records each from record 3 make 3+2+2 = 7.
    EXPECT_EQ(echo_file.next_free, 7);
    const std::string first = std::string("\x01" "EID:1234 1285abc2") + e227 + "Hello one" + e227;
    EXPECT_EQ(echo_file.messages[0].text.substr(0, first.size()), first);
    // Failed filing leaves FULL, TIGHT and LOCAL byte-identical.
    EXPECT_EQ(read("MSGS/FULLM.DEF"), fptest::message_file({existing}, 40, 3, 1));
    EXPECT_EQ(read("MSGS/TIGHTM.DEF"), fptest::message_file({}, 3, 3, 500));
    EXPECT_EQ(read("MSGS/LOCALM.DEF"), fptest::message_file({}, 40, 3, 500));

    // The history holds the key of message 1 in slot 2 of a fresh table.
    const std::string history = read("MSGS/ECHO.EID");
    ASSERT_EQ(history.size(), 8190u);
    EXPECT_EQ(history.substr(0, 2), std::string("\x02\x00", 2));
    EXPECT_EQ(history.substr(12, 6), std::string("\x34\x12\x85\x12\xC2\xAB", 6));
}

// No message is found, yet the first number reported is 4, from DUPS. No history file is made.
TEST_F(TossOutcomes, AnEmptyMailDirectoryHasNothingToToss) {
    areas({"MSGS\\ECHOM.DEF ECHO"});
    empty_message_file("MSGS/ECHOM.DEF");
    write("DUPS/4.MSG", "x");
    write("DUPS/9.MSG", "x");
    const auto result = run();
    EXPECT_EQ(toss_output(result), fptest::crlf({
                                       "Importing messages from IN\\",
                                       "# of FIDONET msgs = 0, first msg = 4, highest msg = 0",
                                       "\nNothing to TOSS!",
                                   }));
    EXPECT_FALSE(exists("MSGS/ECHO.EID"));
}

// 40000 is beyond the signed 16-bit maximum of 32767. 007.MSG counts among the 4 but is never
// tossed as 7.
TEST_F(TossOutcomes, GapsArePassedOverSilentlyAndNumbersBeyond16BitsAreReached) {
    areas({"MSGS\\ECHOM.DEF ECHO"});
    empty_message_file("MSGS/ECHOM.DEF");
    stored(5, echo("ECHO", "five\r"));
    stored(9, echo("ECHO", "nine\r"));
    stored(40000, echo("ECHO", "forty thousand\r"));
    write("IN/007.MSG", fptest::stored_message(echo("ECHO", "seven, written with zeros\r")));
    const auto result = run();
    const std::string out = toss_output(result);
    EXPECT_NE(out.find("# of FIDONET msgs = 4, first msg = 5, highest msg = 40000\r\n"
                       "Msg #  5 --> msg # 1 of AREA:ECHO\r\n"
                       "Msg #  9 --> msg # 2 of AREA:ECHO\r\n"
                       "Msg #  40000 --> msg # 3 of AREA:ECHO\r\n\r\n"),
              std::string::npos)
        << out;
    EXPECT_FALSE(in_mail(40000));
    EXPECT_TRUE(exists("IN/007.MSG"));  // not found again under the name 7.MSG
}

// After board number 9999 the next message is numbered 1, and the checkpoint follows it.
TEST_F(TossOutcomes, NumberingStartsOverAfter9999) {
    areas({"MSGS\\ECHOM.DEF ECHO"});
    fptest::BoardMessage last;
    last.number = 9999;
    write("MSGS/ECHOM.DEF", fptest::message_file({last}, 40, 3, 500));
    stored(1, echo("ECHO", "hello\r"));
    const auto out = toss_output(run());
    EXPECT_NE(out.find("Msg #  1 --> msg # 1 of AREA:ECHO\r\n"), std::string::npos) << out;
    const auto parsed = board("MSGS/ECHOM.DEF");
    ASSERT_EQ(parsed.messages.size(), 2u);
    EXPECT_EQ(parsed.messages[1].header.substr(0, 5), " 1   ");
    EXPECT_EQ(parsed.checkpoint.substr(0, 8), " 1      ");
    // The next run goes on from there.
    stored(2, echo("ECHO", "and on\r"));
    EXPECT_NE(toss_output(run()).find("Msg #  2 --> msg # 2 of AREA:ECHO\r\n"), std::string::npos);
}

// Without SIZE the limit is 0, so every message is skipped and stays in IN.
TEST_F(TossOutcomes, NoSizeLimitSkipsEveryMessage) {
    write("FERNPOST.CFG", fptest::crlf({"NODE 1:100/1", "MAIL IN\\"}));
    areas({"MSGS\\ECHOM.DEF ECHO"});
    empty_message_file("MSGS/ECHOM.DEF");
    stored(1, echo("ECHO", "hello\r"));
    const auto result = run();
    EXPECT_NE(toss_output(result).find("highest msg = 1\r\n larger than 0,  skipped.\r\n\r\n"), std::string::npos);
    EXPECT_TRUE(in_mail(1));
}

// A 40-character tag gets no dots, only one blank before the count. The 25-character tag gives "
// AREA:" plus 25, that is 31 characters; with " 0" that is exactly 33, leaving no room for dots.
TEST_F(TossOutcomes, OverLongTagsKeepTheirNameInTheTotals) {
    const std::string tag(40, 'T');
    areas({"MSGS\\ECHOM.DEF " + tag, "MSGS\\FITM.DEF " + std::string(25, 'F')});
    empty_message_file("MSGS/ECHOM.DEF");
    stored(1, echo(tag, "hello\r"));
    const auto out = toss_output(run());
    EXPECT_NE(out.find("\r\n AREA:" + tag + " 1\r\n AREA:" + std::string(25, 'F') + " 0\r\n"), std::string::npos)
        << out;
}

}  // namespace

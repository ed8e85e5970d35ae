// End-to-end: duplicate detection across messages, runs and areas, and -MD.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "toss_node.h"

namespace {

using tosstest::echo;

// Origin line that at() appends after the tear line. Messages built by at() in one area with equal
// dates collide as duplicates whatever their bodies, as the first test shows.
const std::string origin = " * Origin: Far Away Board (2:280/5)\r";

class TossDuplicates : public tosstest::TossNode {
protected:
    // Two areas, each with its own empty message file, so the cross-area test finds OTHER's file
    // ready but no OTHER history yet.
    void SetUp() override {
        TossNode::SetUp();
        areas({"MSGS\\ECHOM.DEF ECHO", "MSGS\\OTHERM.DEF OTHER"});
        empty_message_file("MSGS/ECHOM.DEF");
        empty_message_file("MSGS/OTHERM.DEF");
    }
    // Echo message with tear line and origin whose header date is replaced. Two calls with the
    // same tag and date give the same key, so the second is a duplicate.
    fptest::StoredMessage at(const std::string& tag, const std::string& date_time, const std::string& body) {
        auto m = echo(tag, body + "--- tosser\r" + origin);
        m.date_time = date_time;
        return m;
    }
    // Count of messages parsed out of a message file.
    std::size_t filed(const std::string& file) { return board(file).messages.size(); }
};

TEST_F(TossDuplicates, OriginLineAndDateMakeTheKeyWithinARunAndAcrossRuns) {
    stored(1, at("ECHO", "05 Apr 89  12:08:10", "first\r"));
    stored(2, at("ECHO", "05 Apr 89  12:08:10", "the same again, other path\r"));
    // Minutes 8 apart with the same seconds: a genuine second message.
    stored(3, at("ECHO", "05 Apr 89  12:16:10", "eight minutes later\r"));
    // Messages 4 and 5 carry no key at all, so they are both filed in spite of equal text. With 1
    // and 3 that makes four filed.
    stored(4, echo("ECHO", "no key at all\r"));
    stored(5, echo("ECHO", "no key at all\r"));
    auto result = run();
    const std::string out = toss_output(result);
    // Message 3 is filed as the second message of ECHO, so the killed message 2 took no number.
    EXPECT_NE(out.find("Msg #  2 - Duplicate, killed.\r\nMsg #  3 --> msg # 2 of AREA:ECHO\r\n"), std::string::npos)
        << out;
    EXPECT_EQ(filed("MSGS/ECHOM.DEF"), 4u);

    // Next run: the history file remembers the first message.
    stored(6, at("ECHO", "05 Apr 89  12:08:10", "back again\r"));
    // The second run finds message 1's key in ECHO's history file, not in this run's messages.
    result = run();
    EXPECT_NE(toss_output(result).find("Msg #  6 - Duplicate, killed.\r\n"), std::string::npos);
    // The total counts only this run's duplicates: 1, not 2.
    EXPECT_NE(toss_output(result).find(" Total # duplicate msgs........ 1\r\n"), std::string::npos);
    EXPECT_EQ(filed("MSGS/ECHOM.DEF"), 4u);
    EXPECT_FALSE(in_mail(6));
}

TEST_F(TossDuplicates, AZeroKeyIsFiledOnceAndThenADuplicate) {
    // Empty history slots hold 0,0,0 as well: they must not kill the first.
    stored(1, echo("ECHO", "\x01" "EID:0000 00000000\rzero key\r"));
    auto result = run();
    EXPECT_EQ(toss_output(result).find("Duplicate"), std::string::npos) << toss_output(result);
    EXPECT_EQ(filed("MSGS/ECHOM.DEF"), 1u);
    // Second run: the key filed by the first run is now in the history, so the same key is killed.
    stored(2, echo("ECHO", "\x01" "EID:0000 00000000\rzero key again\r"));
    result = run();
    EXPECT_NE(toss_output(result).find("Msg #  2 - Duplicate, killed.\r\n"), std::string::npos)
        << toss_output(result);
    EXPECT_EQ(filed("MSGS/ECHOM.DEF"), 1u);
}

TEST_F(TossDuplicates, AnotherAreasKeysNeverMakeADuplicate) {
    // The same key in two areas, and OTHER has no history file yet.
    stored(1, at("ECHO", "05 Apr 89  12:08:10", "crossposted\r"));
    stored(2, at("OTHER", "05 Apr 89  12:08:10", "crossposted\r"));
    stored(3, echo("ECHO", "\x01" "EID:abcd 00010002\rwith an id\r"));
    // Same identifier in another case. The next test shows that case alone does not separate keys,
    // so only the area keeps this one apart.
    stored(4, echo("OTHER", "\x01" "EID:ABCD 00010002\rwith the same id\r"));
    const auto result = run();
    EXPECT_EQ(filed("MSGS/ECHOM.DEF"), 2u);
    EXPECT_EQ(filed("MSGS/OTHERM.DEF"), 2u);
    EXPECT_NE(toss_output(result).find(" Total # duplicate msgs........ 0\r\n"), std::string::npos);
}

TEST_F(TossDuplicates, AnEidKeyDecidesWhateverTheOriginSays) {
    stored(1, echo("ECHO", "\x01" "EID:abcd 00010002\rone\r" + origin));
    // Differs from message 1 in text and in the origin date at() adds, yet the EID matches and
    // decides.
    auto other = at("ECHO", "01 Jan 90  00:00:00", "\x01" "EID:ABCD 00010002\rother text\r");
    stored(2, other);
    const auto result = run();
    EXPECT_NE(toss_output(result).find("Msg #  2 - Duplicate, killed.\r\n"), std::string::npos);
    EXPECT_EQ(filed("MSGS/ECHOM.DEF"), 1u);
}

TEST_F(TossDuplicates, MovedDuplicatesAreNumberedOnAndKeepTheirDate) {
    // A message already in DUPS: moved duplicates are numbered after it, as 6 and 7.
    write("DUPS/5.MSG", "older duplicate");
    stored(1, at("ECHO", "05 Apr 89  12:08:10", "first\r"));
    stored(2, at("ECHO", "05 Apr 89  12:08:10", "second\r"));
    stored(3, at("ECHO", "05 Apr 89  12:08:10", "third\r"));
    const std::string second = read("IN/2.MSG");
    // Access time left alone and modification time set to 600000000 seconds, to check that the
    // move keeps it.
    struct timespec times[2] = {{0, UTIME_OMIT}, {600000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path("IN/2.MSG").c_str(), times, 0), 0);

    // -MD moves duplicates to DUPS instead of killing them.
    const auto result = run({"-MD"});
    const std::string out = toss_output(result);
    EXPECT_NE(out.find("Msg #  2 - Duplicate, moved to DUPS\\\r\nMsg #  3 - Duplicate, moved to DUPS\\\r\n"),
              std::string::npos)
        << out;
    // Moved in message order: 2 becomes DUPS/6.MSG with its bytes unchanged.
    EXPECT_EQ(read("DUPS/6.MSG"), second);
    struct stat st{};
    ASSERT_EQ(stat(path("DUPS/6.MSG").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 600000000);
    EXPECT_TRUE(exists("DUPS/7.MSG"));
    EXPECT_FALSE(in_mail(2));
    EXPECT_FALSE(in_mail(3));
}

TEST_F(TossDuplicates, ADuplicateThatCannotBeMovedStaysInTheMailDirectory) {
    // Without DUPS the copy fails and message 2 must stay byte for byte.
    std::filesystem::remove(path("DUPS"));
    stored(1, at("ECHO", "05 Apr 89  12:08:10", "first\r"));
    stored(2, at("ECHO", "05 Apr 89  12:08:10", "second\r"));
    const std::string second = read("IN/2.MSG");
    // Message 1 is filed here, so on the rerun message 2 is still a duplicate by the history.
    auto result = run({"-MD"});
    EXPECT_NE(toss_output(result).find("Msg #  2 - Duplicate, cannot copy to DUPS\\1.MSG, msg skipped.\r\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(read("IN/2.MSG"), second);

    std::filesystem::create_directory(path("DUPS"));
    result = run({"-MD"});
    EXPECT_NE(toss_output(result).find("Msg #  2 - Duplicate, moved to DUPS\\\r\n"), std::string::npos);
    // In an empty DUPS numbering starts at 1.
    EXPECT_EQ(read("DUPS/1.MSG"), second);
    EXPECT_FALSE(in_mail(2));
}

}  // namespace

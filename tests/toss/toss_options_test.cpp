// End-to-end: the header record byte for byte, the text conversion, and the
// options that change what is filed where.
#include <gtest/gtest.h>

#include "toss_node.h"

namespace {

using tosstest::e227;
using tosstest::echo;
using tosstest::filed_header;
using tosstest::records_of;

// Six areas, each with its own empty message file, so each test can check one file per area
// through only().
class TossFiling : public tosstest::TossNode {
protected:
    void SetUp() override {
        TossNode::SetUp();
        areas({"MSGS\\ECHOM.DEF ECHO", "MSGS\\LOCALM.DEF LOCAL *", "MSGS\\OPENM.DEF OPEN ! *",
               "MSGS\\GENERALM.DEF GENERAL", "MSGS\\UNKNOWNM.DEF UNKNOWN", "MSGS\\PRIVATEM.DEF PRIVATE"});
        // Each file is 40 records with the first message record at 3, so filing starts at record
        // 3.
        for (const char* name : {"ECHO", "LOCAL", "OPEN", "GENERAL", "UNKNOWN", "PRIVATE"})
            empty_message_file(std::string("MSGS/") + name + "M.DEF");
    }
    // The only message of an area's file.
    fptest::ParsedMessage only(const std::string& file) {
        // only() uses EXPECT because gtest's ASSERT macros need a void-returning function. It
        // returns a default message when the file holds none.
        const auto parsed = board(file);
        EXPECT_TRUE(parsed.walk_ok) << file;
        EXPECT_EQ(parsed.messages.size(), 1u) << file;
        return parsed.messages.empty() ? fptest::ParsedMessage{} : parsed.messages.front();
    }
};

// Message a's sender is cut to "JOHN SMITH" and its subject becomes "(R) " plus 21 characters, 25
// in all. Message b's "Wed  5 Apr 89" date keeps the blank in "04- 5-89", and its time gets ":00".
// Record counts include the header. a has 1 text record, so 2. b has 60+1+30+1+100+1 = 193 text
// bytes, so 2 text records and 3 in all. Starting at record 3, the five messages take 2+3+2+2+2
// records, so next_free is 14.
TEST_F(TossFiling, HeaderAndTextAreBuiltByteForByte) {
    auto m = echo("ECHO", "Line one\r\nLine two\x8D\r\r\r\r");
    m.from = "john smith of somewhere on earth";
    m.to = "Sam Sysop";
    m.subject = "Re: hello there, this subject is long";
    m.attribute = 0x0101;  // private, plus a bit that is not read
    stored(1, m);
    // The 60 a's, a blank and 30 b's make 91 characters, so the line is broken at the blank. The
    // 100 c's have no blank and are kept whole.
    auto b = echo("ECHO", std::string(60, 'a') + " " + std::string(30, 'b') + "\r" + std::string(100, 'c') + "\r");
    b.from = "";
    b.to = "";
    b.date_time = "Wed  5 Apr 89 21:30";
    stored(2, b);
    auto c = echo("ECHO", "c\r");
    c.to = "sysop @ 9:100/1";
    stored(3, c);
    auto d = echo("ECHO", "d\r");
    d.to = "Sysop @ 1:100/2";
    stored(4, d);
    auto e = echo("ECHO", "e\r");
    e.to = "Sysop @ garbage";  // an address that cannot be read names nobody
    stored(5, e);

    const auto result = run();
    // ASSERT here stops the test before parsing if the last message was never filed.
    ASSERT_NE(toss_output(result).find("Msg #  5 --> msg # 5 of AREA:ECHO\r\n"), std::string::npos) << result.out;

    const auto parsed = board("MSGS/ECHOM.DEF");
    ASSERT_TRUE(parsed.walk_ok);
    ASSERT_EQ(parsed.messages.size(), 5u);

    fptest::BoardMessage a_header;
    a_header.number = 1;
    a_header.is_private = true;
    a_header.from = "JOHN SMITH";
    a_header.to = "SYSOP";
    a_header.time = "21:30:05";
    a_header.date = "04-05-89";
    a_header.subject = "(R) HELLO THERE, THIS SUB";
    EXPECT_EQ(parsed.messages[0].header, filed_header(a_header, 2));
    EXPECT_EQ(parsed.messages[0].text, records_of(std::string("Line one") + e227 + "Line two" + e227));

    fptest::BoardMessage b_header;
    b_header.number = 2;
    b_header.from = "UNKNOWN ON 100/2";
    b_header.to = "";
    b_header.time = "21:30:00";
    b_header.date = "04- 5-89";
    b_header.subject = "TEST";
    EXPECT_EQ(parsed.messages[1].header, filed_header(b_header, 3));
    // Broken at the last blank before width 76; a line without blanks stays whole.
    EXPECT_EQ(parsed.messages[1].text, records_of(std::string(60, 'a') + e227 + std::string(30, 'b') + e227 +
                                                  std::string(100, 'c') + e227));

    // Bytes 36 to 57 hold the addressee. "@ 9:100/1" points at our node number and is cut to the
    // name. Another node and an unreadable address keep the whole text, uppercased.
    EXPECT_EQ(parsed.messages[2].header.substr(36, 22), "SYSOP                 ");
    EXPECT_EQ(parsed.messages[3].header.substr(36, 22), "SYSOP @ 1:100/2       ");
    EXPECT_EQ(parsed.messages[4].header.substr(36, 22), "SYSOP @ GARBAGE       ");

    // The checkpoint shows the highest board number, 5.
    EXPECT_EQ(parsed.checkpoint.substr(0, 8), " 5      ");
    EXPECT_EQ(parsed.next_free, 3 + 2 + 3 + 2 + 2 + 2);
    EXPECT_FALSE(in_mail(1));
}

// With -S the time field at offset 58 has a dot in place of its second colon.
TEST_F(TossFiling, CulDeSacFilesMessagesAsEchoed) {
    stored(1, echo("ECHO", "hello\r"));
    run({"-S"});
    EXPECT_EQ(only("MSGS/ECHOM.DEF").header.substr(58, 8), "21:30.05");
}

// OPEN's private mail is filed public, with "^LOMO^" at offset 100. The PRIVATE tag and the
// sysop's own post in GENERAL set '*' at offset 0.
TEST_F(TossFiling, PrivacyRulesOfAreasAndOptions) {
    auto private_mail = [](const std::string& tag) {
        auto m = echo(tag, "secret\r");
        m.attribute = 1;
        return m;
    };
    stored(1, private_mail("OPEN"));   // public and kill-private: filed public
    stored(2, echo("PRIVATE", "tag PRIVATE makes it private\r"));
    auto sysop_in_general = echo("GENERAL", "from the sysop\r");
    sysop_in_general.from = "Sysop";
    stored(3, sysop_in_general);
    run();
    EXPECT_EQ(only("MSGS/OPENM.DEF").header.substr(0, 1), " ");
    EXPECT_EQ(only("MSGS/OPENM.DEF").header.substr(100, 6), "^LOMO^");
    EXPECT_EQ(only("MSGS/PRIVATEM.DEF").header.substr(0, 1), "*");
    EXPECT_EQ(only("MSGS/GENERALM.DEF").header.substr(0, 1), "*");

    // -FP: nothing is killed as private; the sysop in GENERAL stays private.
    empty_message_file("MSGS/LOCALM.DEF");
    // Rewriting GENERAL drops message 3 from the first run, so only() again sees a single message.
    empty_message_file("MSGS/GENERALM.DEF");
    stored(4, private_mail("LOCAL"));
    stored(5, sysop_in_general);
    // LOCAL kills private mail without options, as the outcome test shows; under -FP it files
    // message 4 as number 1 instead.
    const auto result = run({"-FP"});
    EXPECT_NE(toss_output(result).find("Msg #  4 --> msg # 1 of AREA:LOCAL"), std::string::npos);
    EXPECT_EQ(only("MSGS/LOCALM.DEF").header.substr(0, 1), " ");
    EXPECT_EQ(only("MSGS/GENERALM.DEF").header.substr(0, 1), "*");
}

// Message 1 has no AREA tag and is filed private in GENERAL, with "^JOES^" at offset 100. Message
// 2 carries a TOPT kludge for a point, so it is ignored and stays in IN.
TEST_F(TossFiling, NetmailGoesToGeneralWithDUnlessForAPoint) {
    stored(1, echo("", "Hi sysop\r"));
    stored(2, echo("", "\x01" "TOPT 3\rFor a point\r"));
    const auto result = run({"-D"});
    const std::string out = toss_output(result);
    EXPECT_NE(out.find("Msg #  1 --> msg # 1 of AREA:GENERAL\r\nMsg #  2 direct msg, ignored.\r\n"), std::string::npos)
        << out;
    const auto general = only("MSGS/GENERALM.DEF");
    EXPECT_EQ(general.header.substr(0, 1), "*");
    EXPECT_EQ(general.header.substr(100, 6), "^JOES^");
    EXPECT_TRUE(in_mail(2));
}

// Tags are case sensitive, so "echo" is unknown too. Under -TU both go to UNKNOWN, with a
// "<UNKNOWN AREA:tag>" line ahead of the text.
TEST_F(TossFiling, UnknownTagsWithTuAndKu) {
    stored(1, echo("X", "where to?\r"));
    stored(2, echo("echo", "lower case is another tag\r"));
    auto result = run({"-TU"});
    EXPECT_NE(toss_output(result).find("Msg #  1 --> msg # 1 of AREA:UNKNOWN\r\n"), std::string::npos);
    const auto parsed = board("MSGS/UNKNOWNM.DEF");
    ASSERT_EQ(parsed.messages.size(), 2u);
    const std::string first = std::string("<UNKNOWN AREA:X>") + e227 + "where to?" + e227;
    EXPECT_EQ(parsed.messages[0].text.substr(0, first.size()), first);
    EXPECT_EQ(parsed.messages[1].text.substr(0, 20), std::string("<UNKNOWN AREA:echo>") + e227);

    stored(3, echo("Y", "gone\r"));
    // -KU kills an unknown message. Without -TU or -KU the message stays in IN and UNKNOWN keeps
    // its two messages.
    result = run({"-KU", "-TU"});
    EXPECT_NE(toss_output(result).find("Msg #  3 unknown AREA:Y, killed.\r\n"), std::string::npos);
    EXPECT_FALSE(in_mail(3));
    stored(4, echo("Z", "stays\r"));
    result = run();
    EXPECT_NE(toss_output(result).find("Msg #  4 unknown AREA:Z\r\n"), std::string::npos);
    EXPECT_TRUE(in_mail(4));
    EXPECT_EQ(board("MSGS/UNKNOWNM.DEF").messages.size(), 2u);
}

// Net 31000 is the POINT net in the configuration, so the filed text starts with an FMPT line
// naming point 7.
TEST_F(TossFiling, MailFromOurPointsGetsAnFmptLine) {
    auto m = echo("ECHO", "\x01" "EID:1234 1285abc2\rFrom a point\r * Origin: Point (31000/7)\r");
    m.orig_net = 31000;
    m.orig_node = 7;
    stored(1, m);
    run();
    EXPECT_EQ(only("MSGS/ECHOM.DEF").text.substr(0, 9), std::string("\x01" "FMPT 7") + e227 + "\x01");
    // Its key came from the origin line, not from the EID line.
    const std::string history = read("MSGS/ECHO.EID");
    // The key's first two bytes differ from those the EID line gives in the outcome test; the next
    // four match.
    EXPECT_NE(history.substr(12, 2), std::string("\x34\x12", 2));
    EXPECT_EQ(history.substr(14, 4), std::string("\x85\x12\xC2\xAB", 4));
}

// Each user record is 128 bytes, with the name at its start and a flag byte at offset 57. Mail to
// John sets the bit of value 2 in record 36, at zero-based 35. Mail to All changes nothing.
TEST_F(TossFiling, AddresseeIsFlaggedInTheUsersFile) {
    // 37 records: JOHN DOE has its home at record 36.
    std::string users(37 * 128, ' ');
    auto put_user = [&users](int record, const std::string& name) {
        users.replace(static_cast<std::size_t>(record - 1) * 128, name.size(), name);
        users[static_cast<std::size_t>(record - 1) * 128 + 57] = 'A';  // 0x41: bit value 2 clear
    };
    put_user(36, "JOHN DOE");
    write("MSGS/ECHOU.DEF", users);
    auto to_john = echo("ECHO", "hi John\r");
    to_john.to = "John Doe";
    stored(1, to_john);
    stored(2, echo("ECHO", "hi all\r"));
    run();
    std::string flagged = users;
    flagged[35 * 128 + 57] = 'C';  // 0x43
    EXPECT_EQ(read("MSGS/ECHOU.DEF"), flagged);
}

// 3*128+50 = 434 bytes is no whole number of records. Both messages are still filed and removed.
TEST_F(TossFiling, AUsersFileOfOddLengthNeverStopsTheImport) {
    write("MSGS/ECHOU.DEF", std::string(3 * 128 + 50, ' '));
    auto to_john = echo("ECHO", "hi John\r");
    to_john.to = "John Doe";
    stored(1, to_john);
    stored(2, echo("ECHO", "next\r"));
    const auto result = run();
    EXPECT_NE(toss_output(result).find("*** TOSS done ***"), std::string::npos);
    EXPECT_EQ(board("MSGS/ECHOM.DEF").messages.size(), 2u);
    EXPECT_FALSE(in_mail(1));
    EXPECT_FALSE(in_mail(2));
}

}  // namespace

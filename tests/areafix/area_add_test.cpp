// fernpost AREA ADD: a new empty message file and its area line.
#include <gtest/gtest.h>

#include "areafix/area_add.h"
#include "support/fixtures.h"
#include "toss/toss_node.h"

namespace {

// Runs AREA ADD in the TossNode scratch directory. The helper prepends the two command words to
// whatever the test passes.
class AreaAdd : public tosstest::TossNode {
protected:
    fptest::RunResult add(std::vector<std::string> words) {
        words.insert(words.begin(), {"AREA", "ADD"});
        return fptest::run_fernpost(words, dir_.path());
    }
};

TEST_F(AreaAdd, MakesAnEmptyMessageFileTossFilesIntoAndAddsTheLine) {
    areas({"MSGS\\TECHM.DEF TECH 100/20"});
    empty_message_file("MSGS/TECHM.DEF");
    // Tag and file name are given in lower case and come back in upper case, both in the answer
    // and in AREAS.BBS.
    const auto result = add({"race", "msgs\\racem.def", "100/30", "31"});
    EXPECT_NE(result.out.find("AREA:RACE added: MSGS\\RACEM.DEF created, line added to AREAS.BBS"), std::string::npos)
        << result.out;
    // The new line is appended after the existing area and keeps the origin line first. The links
    // are written as given.
    EXPECT_EQ(read("AREAS.BBS"), fptest::crlf({"Test Board ! Sam Sysop", "MSGS\\TECHM.DEF TECH 100/20",
                                               "MSGS\\RACEM.DEF RACE 100/30 31"}));
    const std::string made = read("MSGS/RACEM.DEF");
    // The created file matches the library's empty message file byte for byte, which is 120
    // records of 128 bytes with a checkpoint record first.
    EXPECT_EQ(made, fp::empty_message_file_bytes());
    EXPECT_EQ(made.substr(0, 128), fptest::checkpoint_record(0, 3, 3, 120, 400));
    EXPECT_EQ(made.size(), 120u * 128);

    // A TOSS right after the add must file an echo for the new tag into the new file. This proves
    // the created file is one TOSS can use.
    stored(1, tosstest::echo("RACE", "First in RACE.\r"));
    const auto toss = run();
    EXPECT_NE(toss.out.find("of AREA:RACE"), std::string::npos) << toss.out;
    EXPECT_EQ(board("MSGS/RACEM.DEF").messages.size(), 1u);
}

TEST_F(AreaAdd, RefusesWhatWouldOverwriteOrConfuse) {
    areas({"MSGS\\TECHM.DEF TECH 100/20"});
    empty_message_file("MSGS/TECHM.DEF");
    write("MSGS/OLDM.DEF", "board data");
    const std::string before = read("AREAS.BBS");
    // Each case pairs the words after AREA ADD with a piece of the refusal text. Every refusal
    // must leave AREAS.BBS byte-identical.
    const struct {
        std::vector<std::string> words;
        std::string says;
    } cases[] = {
        {{"tech", "MSGS\\NEWM.DEF"}, "AREA:TECH not added: AREA:TECH is in AREAS.BBS already"},
        {{"NEW", "MSGS\\TECHM.DEF"}, "is the message file of AREA:TECH already"},
        {{"NEW", "MSGS\\OLDM.DEF"}, "MSGS\\OLDM.DEF exists already"},
        {{"NE/W", "MSGS\\NEWM.DEF"}, "cannot be an area tag"},
        {{"NEW", "MSGS\\*.DEF"}, "cannot be a message file name"},
        {{"NEW", "MSGS\\NEWM.DEF", "1:100/99999"}, "cannot be read"},
        {{"NEW"}, "AREA ADD needs a tag and a message file"},
    };
    for (const auto& c : cases) {
        const auto result = add(c.words);
        EXPECT_NE(result.out.find(c.says), std::string::npos) << c.says << "\n" << result.out;
        EXPECT_EQ(read("AREAS.BBS"), before);
    }
    // A refusal never touches an existing file, and no case creates MSGS\NEWM.DEF, even those with
    // a valid file name.
    EXPECT_EQ(read("MSGS/OLDM.DEF"), "board data");
    EXPECT_FALSE(exists("MSGS/NEWM.DEF"));
}

}  // namespace

namespace {

class Autocreate : public AreaAdd {};

TEST_F(Autocreate, AnEchoFromALinkAllowedToCreateGetsItsAreaAndIsFiled) {
    // Only 1:100/2 carries CREATE, and AUTOCREATE names the directory for new message files.
    write("FERNPOST.CFG", tosstest::default_config() +
                              fptest::crlf({"LINK 1:100/2 pw CREATE", "LINK 1:100/3 pw", "AUTOCREATE MSGS\\"}));
    areas({"MSGS\\TECHM.DEF TECH 100/20"});
    empty_message_file("MSGS/TECHM.DEF");
    stored(1, tosstest::echo("RACE", "First in RACE.\r"));  // from 1:100/2
    fptest::StoredMessage other = tosstest::echo("CARS", "Not ours to create.\r");
    // This echo comes from node 3, whose LINK line lacks CREATE, so its unknown tag must stay
    // unknown.
    other.orig_node = 3;
    stored(2, other);
    // A lower-case tag is not created even though it comes from the CREATE link.
    fptest::StoredMessage lower = tosstest::echo("boats", "Lower case.\r");
    stored(3, lower);
    const auto result = run();
    EXPECT_NE(result.out.find("Msg #  1 AREA:RACE created (MSGS\\RACEM.DEF), --> msg # 1 of AREA:RACE"),
              std::string::npos) << result.out;
    EXPECT_NE(result.out.find(" unknown AREA:CARS"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(" unknown AREA:boats"), std::string::npos) << result.out;
    // The created area's line names the full address of the link it came from.
    EXPECT_EQ(read("AREAS.BBS"), fptest::crlf({"Test Board ! Sam Sysop", "MSGS\\TECHM.DEF TECH 100/20",
                                               "MSGS\\RACEM.DEF RACE 1:100/2"}));
    EXPECT_EQ(board("MSGS/RACEM.DEF").messages.size(), 1u);
    // Only the filed message leaves the mail directory; the two unknown echoes stay in it.
    EXPECT_FALSE(in_mail(1));
    EXPECT_TRUE(in_mail(2));
    EXPECT_TRUE(in_mail(3));
}

TEST_F(Autocreate, WithoutTheKeywordUnknownEchoesStayAsBefore) {
    // CREATE on a link without the AUTOCREATE keyword leaves an unknown echo in the mail directory
    // and creates no file.
    write("FERNPOST.CFG", tosstest::default_config() + fptest::crlf({"LINK 1:100/2 pw CREATE"}));
    areas({"MSGS\\TECHM.DEF TECH 100/20"});
    empty_message_file("MSGS/TECHM.DEF");
    stored(1, tosstest::echo("RACE", "First in RACE.\r"));
    const auto result = run();
    EXPECT_NE(result.out.find("Msg #  1 unknown AREA:RACE\r\n"), std::string::npos) << result.out;
    EXPECT_TRUE(in_mail(1));
    EXPECT_FALSE(exists("MSGS/RACEM.DEF"));
}

}  // namespace

#include <gtest/gtest.h>

#include <map>

#include "node/error_trap.h"
#include "node/output.h"
#include "msgbase/users_file.h"
#include "node/run.h"
#include "msgbase_fixture.h"

namespace {

// The users file sits beside the message file: a "." in a directory never
// moves it elsewhere.
TEST(UsersFilePath, TheCharacterBeforeTheFileNamesFirstDotBecomesU) {
    struct Case {
        std::string message_file;
        std::optional<std::string> users_file;
    };
    for (const Case& c : {Case{"C:\\RBBS\\MESSAGES", "C:\\RBBS\\MESSAGES.USR"},
                          Case{"C:\\RBBS\\MSGS.DAT", "C:\\RBBS\\MSGU.DAT"},
                          Case{"C:\\RB.BS\\MSGS.X", "C:\\RB.BS\\MSGU.X"}, Case{"M.X", "U.X"},
                          Case{"..\\MSGS\\FIDOM.DEF", "..\\MSGS\\FIDOU.DEF"},
                          Case{"\\TMP\\X.ABC\\MSGS", "\\TMP\\X.ABC\\MSGS.USR"},
                          Case{"A:M.X.Y", "A:U.X.Y"}, Case{".MSG", std::nullopt}, Case{"MSGS\\.MSG", std::nullopt}}) {
        EXPECT_EQ(fp::users_file_path(c.message_file), c.users_file) << c.message_file;
    }
}

// A users file of R records, every slot taken by someone else unless given.
std::string users_file(long records, const std::map<long, std::string>& names, char filler_first = 'X') {
    std::string bytes;
    for (long r = 1; r <= records; ++r) {
        std::string record(128, '\x10');
        std::string name = names.count(r) ? names.at(r) : std::string(1, filler_first) + "OTHER " + std::to_string(r);
        name.resize(31, ' ');
        record.replace(0, 31, name);
        record[57] = '\x41';
        bytes += record;
    }
    return bytes;
}

char flag_of(const std::string& bytes, long record) { return bytes[static_cast<std::size_t>(record - 1) * 128 + 57]; }

class UsersFile : public msgtest::BoardDir {
protected:
    // Runs the lookup as TOSS does; true when the trap reported a searching failure.
    bool mark(const std::string& name) {
        run_.output.message_line.clear();
        fp::guarded_step(run_, fp::Continuation::next_step, [&] {
            fp::at_site(fp::Site::users_search, [&] {
                run_.trap.users_path = "MSGU";
                fp::mark_mail_waiting("MSGU", name);
            });
        });
        return run_.output.message_line.find("Error searching userfile, rebuild MSGU") != std::string::npos;
    }
};

TEST_F(UsersFile, WorkedExampleOf100Records) {
    // JOHN DOE in 100 records: home 50, step 97: records 50, 47, 44, 41, ...
    std::string bytes = users_file(100, {{44, "JOHN DOE"}, {41, "JOHN DOE"}});
    write("MSGU", bytes);
    EXPECT_FALSE(mark("JOHN DOE"));
    std::string after = read("MSGU");
    EXPECT_EQ(flag_of(after, 44), '\x43');
    bytes[43 * 128 + 57] = '\x43';
    EXPECT_EQ(after, bytes);  // nothing else changed, record 41 not reached
}

TEST_F(UsersFile, WorkedExampleOf37Records) {
    // Home 36, step 20: records 36, 19, 2, 22, 5.
    std::string bytes = users_file(37, {{5, "JOHN DOE"}});
    write("MSGU", bytes);
    EXPECT_FALSE(mark("JOHN DOE"));
    EXPECT_EQ(flag_of(read("MSGU"), 5), '\x43');
}

TEST_F(UsersFile, AnEmptySlotOnTheWayEndsTheSearch) {
    std::string bytes = users_file(100, {{47, " "}, {44, "JOHN DOE"}});
    write("MSGU", bytes);
    EXPECT_FALSE(mark("JOHN DOE"));
    EXPECT_EQ(read("MSGU"), bytes);

    bytes = users_file(100, {{50, " "}, {44, "JOHN DOE"}});  // the home slot itself
    write("MSGU", bytes);
    EXPECT_FALSE(mark("JOHN DOE"));
    EXPECT_EQ(read("MSGU"), bytes);
}

TEST_F(UsersFile, TheAddressBehindAnAtSignIsNotPartOfTheName) {
    write("MSGU", users_file(100, {{50, "JOHN DOE"}}));
    EXPECT_FALSE(mark("JOHN DOE  @ 1:100/7"));
    EXPECT_EQ(flag_of(read("MSGU"), 50), '\x43');
}

TEST_F(UsersFile, OnlyTheMailWaitingBitIsSet) {
    std::string bytes = users_file(100, {{50, "JOHN DOE"}});
    bytes[49 * 128 + 57] = '\xF7';  // already set, with other bits
    write("MSGU", bytes);
    EXPECT_FALSE(mark("JOHN DOE"));
    EXPECT_EQ(read("MSGU"), bytes);

    bytes[49 * 128 + 57] = '\xF5';
    write("MSGU", bytes);
    EXPECT_FALSE(mark("JOHN DOE"));
    EXPECT_EQ(flag_of(read("MSGU"), 50), '\xF7');
}

TEST_F(UsersFile, TheSearchEndsOnAFullFileWithoutTheName) {
    // 797 records give JOHN DOE a step of 0 (797 = 79 * 10 + 7); 100 records
    // a step that never meets an empty slot.
    for (long records : {797L, 100L, 1L}) {
        std::string bytes = users_file(records, {});
        write("MSGU", bytes);
        EXPECT_FALSE(mark("JOHN DOE")) << records;
        EXPECT_EQ(read("MSGU"), bytes) << records;
    }
}

TEST_F(UsersFile, AnOddLengthIsRoundedToWholeRecords) {
    // 100 records and half of one: still 100 records, home 50.
    std::string bytes = users_file(100, {{50, "JOHN DOE"}}) + std::string(64, 'h');
    write("MSGU", bytes);
    EXPECT_FALSE(mark("JOHN DOE"));
    EXPECT_EQ(flag_of(read("MSGU"), 50), '\x43');

    // 36 records and a bit more than half: 37 records.  JOHN DOF has its
    // home in record 37, which is not all there.
    bytes = users_file(36, {}) + std::string(65, 'h');
    write("MSGU", bytes);
    EXPECT_TRUE(mark("JOHN DOF"));
    EXPECT_EQ(read("MSGU"), bytes);
}

TEST_F(UsersFile, UnusableFilesAndNamesAreReportedAndChangeNothing) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string name;
    };
    std::string good = users_file(10, {{1, "A"}});
    for (const Case& c : {Case{"empty file", "", "JOHN DOE"}, Case{"less than half a record", std::string(64, 'x'), "JOHN DOE"},
                          Case{"one-character name", good, "A"}, Case{"name of blanks", good, "   @ X"},
                          Case{"32-character name", good, std::string(32, 'N')}}) {
        write("MSGU", c.bytes);
        EXPECT_TRUE(mark(c.name)) << c.what;
        EXPECT_EQ(read("MSGU"), c.bytes) << c.what;
    }
    std::filesystem::remove(host("MSGU"));
    EXPECT_TRUE(mark("JOHN DOE"));
}

TEST_F(UsersFile, A31CharacterNameIsFound) {
    std::string name(31, 'N');
    write("MSGU", users_file(50, {}));
    std::string bytes = users_file(50, {});
    // Put the name where the probe starts: home = (78*100 + 78*10 + 78) mod 50 + 1.
    long home = (78 * 100 + 78 * 10 + 78) % 50 + 1;
    bytes.replace(static_cast<std::size_t>(home - 1) * 128, 31, name);
    write("MSGU", bytes);
    EXPECT_FALSE(mark(name));
    EXPECT_EQ(flag_of(read("MSGU"), home), '\x43');
}

}  // namespace

// TOSS keeps the message files, users files and histories of the areas it
// files into open across messages: what it holds of a file must stay what
// the file says, also when two areas name one file, when more areas take
// mail than files are kept open, and across runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixtures.h"
#include "toss_node.h"

namespace {

using tosstest::echo;

class TossKeptFiles : public tosstest::TossNode {};

// The area tag and body of every message of a message file, in file order,
// with the number in its header.
struct Filed {
    int number;
    std::string body;
};

std::vector<Filed> filed_in(const fptest::ParsedFile& parsed) {
    std::vector<Filed> all;
    for (const auto& m : parsed.messages) {
        std::string body = m.text.substr(0, m.text.find(tosstest::e227));
        all.push_back({fptest::decimal(m.header.substr(0, 5)), body});
    }
    return all;
}

TEST_F(TossKeptFiles, AreasNamingOneMessageFileFileIntoItInTurn) {
    // Three names for one file: the same path twice, and one spelled in
    // another case.  Each filing must see the ones before it.
    areas({"MSGS\\ECHOM.DEF ECHO", "msgs\\echom.def OTHER", "MSGS\\ECHOM.DEF THIRD"});
    empty_message_file("MSGS/ECHOM.DEF", 500, 200);
    const std::vector<std::string> tags = {"ECHO", "OTHER", "THIRD"};
    for (int n = 1; n <= 9; ++n) stored(n, echo(tags[static_cast<std::size_t>(n % 3)], "body " + std::to_string(n) + "\r"));
    run();
    const auto parsed = board("MSGS/ECHOM.DEF");
    ASSERT_TRUE(parsed.walk_ok);
    const auto filed = filed_in(parsed);
    ASSERT_EQ(filed.size(), 9u);
    for (int n = 1; n <= 9; ++n) {
        EXPECT_EQ(filed[static_cast<std::size_t>(n - 1)].number, n);
        EXPECT_EQ(filed[static_cast<std::size_t>(n - 1)].body, "body " + std::to_string(n));
        EXPECT_FALSE(in_mail(n)) << n;
    }
    EXPECT_EQ(fptest::decimal(parsed.checkpoint.substr(0, 8)), 9);
}

TEST_F(TossKeptFiles, MoreAreasThanFilesKeptOpenTakeTheirMailInTurn) {
    // Forty areas, each taking a message in turn three times over: files
    // closed to make room are opened again where the run left them.
    constexpr int area_count = 40;
    std::vector<std::string> lines;
    for (int a = 0; a < area_count; ++a) {
        lines.push_back("MSGS\\A" + std::to_string(a) + "M.DEF AREA" + std::to_string(a));
        empty_message_file("MSGS/A" + std::to_string(a) + "M.DEF", 500, 60);
    }
    areas(lines);
    int number = 0;
    for (int round = 1; round <= 3; ++round)
        for (int a = 0; a < area_count; ++a)
            stored(++number, echo("AREA" + std::to_string(a), "round " + std::to_string(round) + "\r"));
    run();
    for (int a = 0; a < area_count; ++a) {
        const auto parsed = board("MSGS/A" + std::to_string(a) + "M.DEF");
        ASSERT_TRUE(parsed.walk_ok) << a;
        const auto filed = filed_in(parsed);
        ASSERT_EQ(filed.size(), 3u) << a;
        for (int round = 1; round <= 3; ++round) {
            EXPECT_EQ(filed[static_cast<std::size_t>(round - 1)].number, round) << a;
            EXPECT_EQ(filed[static_cast<std::size_t>(round - 1)].body, "round " + std::to_string(round)) << a;
        }
    }
    for (int n = 1; n <= number; ++n) EXPECT_FALSE(in_mail(n)) << n;
}

// Home record (1-based) of a name in a users file of the given records, as
// the board's users file places it.
int users_home(const std::string& name, int records) {
    const auto at = [&](std::size_t i) { return static_cast<int>(static_cast<unsigned char>(name[i])); };
    return (at(0) * 100 + at((name.size() + 1) / 2 - 1) * 10 + at(name.size() - 1)) % records + 1;
}

TEST_F(TossKeptFiles, EveryAddresseeOfAnAreaIsFlaggedAndTheNextRunFindsTheFilesAsLeft) {
    constexpr int records = 37;
    const std::vector<std::string> names = {"JOHN DOE", "MARY MAJOR"};
    std::string users(records * 128, ' ');
    for (const std::string& name : names) {
        const auto at = static_cast<std::size_t>(users_home(name, records) - 1) * 128;
        users.replace(at, name.size(), name);
        users[at + 57] = 'A';  // the mail-waiting bit (2) clear
    }
    areas({"MSGS\\ECHOM.DEF ECHO", "MSGS\\NEXTM.DEF NEXT"});
    empty_message_file("MSGS/ECHOM.DEF");
    empty_message_file("MSGS/NEXTM.DEF");
    write("MSGS/ECHOU.DEF", users);
    auto to_john = echo("ECHO", "for John\r");
    to_john.to = "John Doe";
    auto to_mary = echo("ECHO", "for Mary\r");
    to_mary.to = "Mary Major";
    stored(1, to_john);
    stored(2, echo("NEXT", "between\r"));
    stored(3, to_mary);
    run();
    const std::string flagged = read("MSGS/ECHOU.DEF");
    for (const std::string& name : names)
        EXPECT_TRUE(flagged[static_cast<std::size_t>(users_home(name, records) - 1) * 128 + 57] & 2) << name;

    // A second run goes on where the first left both files.
    stored(4, echo("ECHO", "later\r"));
    stored(5, echo("NEXT", "later\r"));
    run();
    for (const char* file : {"MSGS/ECHOM.DEF", "MSGS/NEXTM.DEF"}) {
        const auto parsed = board(file);
        ASSERT_TRUE(parsed.walk_ok) << file;
        const auto filed = filed_in(parsed);
        ASSERT_FALSE(filed.empty()) << file;
        EXPECT_EQ(filed.back().body, "later") << file;
        EXPECT_EQ(filed.back().number, static_cast<int>(filed.size())) << file;
    }
}

}  // namespace

// A run killed in the middle of a batch: its stored messages are all still
// there, and the rerun files none of them again (found in the message file
// through the filing journal, or by their keys).
#include <gtest/gtest.h>

#include <map>

#include "toss/settle.h"
#include "toss_node.h"

namespace {

using tosstest::echo;

class TossKilledBatch : public tosstest::TossNode {};

// Messages with an EID line, and messages with no key at all (no EID, MSGID
// or origin line): only the message file can tell that those were filed.
// The rerun takes them in the order the stopped run filed them, or in the
// opposite order (their stored messages renumbered).
TEST_F(TossKilledBatch, TheRerunFilesNoneOfThemAgain) {
    constexpr int count = 100;
    areas({"MSGS\\ECHOM.DEF ECHO"});
    struct Case {
        bool keyed;
        bool reversed;
    };
    for (const Case& c : {Case{true, false}, Case{false, false}, Case{false, true}}) {
        const bool keyed = c.keyed, reversed = c.reversed;
        SCOPED_TRACE(keyed ? "with EID lines" : "without any key");
        SCOPED_TRACE(reversed ? "taken again in the opposite order" : "taken again in the same order");
        auto reset = [&] {
            std::filesystem::remove_all(path("IN"));
            std::filesystem::create_directory(path("IN"));
            std::filesystem::remove(path("MSGS/ECHO.EID"));
            std::filesystem::remove(path("FERNPOST.DUP"));
            empty_message_file("MSGS/ECHOM.DEF", 500, 400);
            for (int n = 1; n <= count; ++n) {
                char eid[32];
                std::snprintf(eid, sizeof eid, "\x01" "EID:%04x 12345678\r", n);
                stored(n, echo("ECHO", (keyed ? std::string(eid) : "") + "marker-" + std::to_string(n) + "\r"));
            }
        };
        reset();
        ASSERT_EQ(run({}, {{"FERNPOST_TEST_COUNT_FILE", path("count")}}).status, 0);
        const long operations = std::stol(read("count"));

        // Killed about halfway through the filing, long before the first settle.
        reset();
        const auto killed = run({}, {{"FERNPOST_TEST_KILL_AT", std::to_string(operations / 2)}});
        ASSERT_EQ(killed.status, 128 + 9);
        for (int n = 1; n <= count; ++n) ASSERT_TRUE(in_mail(n)) << n;
        const std::size_t filed_before_kill = board("MSGS/ECHOM.DEF").messages.size();
        ASSERT_GT(filed_before_kill, fp::history_write_back_batch) << "the kill came too early to show anything";
        if (reversed) {
            for (int n = 1; n <= count; ++n)
                std::filesystem::rename(path("IN/" + std::to_string(n) + ".MSG"), path("IN/" + std::to_string(n) + ".OLD"));
            for (int n = 1; n <= count; ++n)
                std::filesystem::rename(path("IN/" + std::to_string(n) + ".OLD"),
                                        path("IN/" + std::to_string(count + 1 - n) + ".MSG"));
        }

        run();
        std::map<int, int> copies;
        for (const auto& m : board("MSGS/ECHOM.DEF").messages)
            for (int n = 1; n <= count; ++n)
                if (m.text.find("marker-" + std::to_string(n) + tosstest::e227) != std::string::npos) ++copies[n];
        for (int n = 1; n <= count; ++n) {
            EXPECT_EQ(copies[n], 1) << n << " (" << filed_before_kill << " filed before the kill)";
            EXPECT_FALSE(in_mail(n)) << n;
        }
        EXPECT_FALSE(exists("FERNPOST.TOJ"));
    }
}

}  // namespace

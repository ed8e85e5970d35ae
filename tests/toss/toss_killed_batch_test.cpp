// A run killed in the middle of a batch: its stored messages are all still
// there, and the rerun files again only the few whose keys were not yet
// written to the history.
#include <gtest/gtest.h>

#include <map>

#include "toss/settle.h"
#include "toss_node.h"

namespace {

using tosstest::echo;

class TossKilledBatch : public tosstest::TossNode {};

TEST_F(TossKilledBatch, TheRerunFilesAgainAtMostOneWriteBackOfMessages) {
    constexpr int count = 100;
    areas({"MSGS\\ECHOM.DEF ECHO"});
    auto reset = [&] {
        std::filesystem::remove_all(path("IN"));
        std::filesystem::create_directory(path("IN"));
        std::filesystem::remove(path("MSGS/ECHO.EID"));
        empty_message_file("MSGS/ECHOM.DEF", 500, 400);
        for (int n = 1; n <= count; ++n) {
            char eid[32];
            std::snprintf(eid, sizeof eid, "\x01" "EID:%04x 12345678\r", n);
            stored(n, echo("ECHO", std::string(eid) + "marker-" + std::to_string(n) + "\r"));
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

    run();
    std::map<int, int> copies;
    for (const auto& m : board("MSGS/ECHOM.DEF").messages)
        for (int n = 1; n <= count; ++n)
            if (m.text.find("marker-" + std::to_string(n) + tosstest::e227) != std::string::npos) ++copies[n];
    int doubled = 0;
    for (int n = 1; n <= count; ++n) {
        EXPECT_GE(copies[n], 1) << n;
        EXPECT_LE(copies[n], 2) << n;
        EXPECT_FALSE(in_mail(n)) << n;
        doubled += copies[n] == 2;
    }
    EXPECT_LT(doubled, static_cast<int>(fp::history_write_back_batch))
        << filed_before_kill << " filed before the kill";
}

}  // namespace

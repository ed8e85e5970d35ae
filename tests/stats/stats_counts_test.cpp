// The statistics TOSS and SCAN keep: after a sequence of runs the counts
// equal what the runs moved, counted again from the files; a run killed at
// any file operation adds nothing of its own, so nothing is counted twice.
#include <gtest/gtest.h>

#include <sstream>

#include "node/statistics_file.h"
#include "stats/stats.h"
#include "stats/sysop_node.h"
#include "support/loop_points.h"

namespace {

using fp::StatsKind;
using sysoptest::SysopNode;

TEST(StatisticsCounts, ASequenceOfRunsCountsWhatTheyMoved) {
    SysopNode node;
    for (int n = 1; n <= 5; ++n) node.incoming(n, "A1", "one #a1-" + std::to_string(n));
    for (int n = 6; n <= 8; ++n) node.incoming(n, "A2", "two #a2-" + std::to_string(n));
    ASSERT_EQ(node.run({"TOSS"}).status, 0);
    // The same message again: a duplicate.
    node.incoming(1, "A1", "one #a1-1");
    node.incoming(2, "A2", "two #a2-new");
    ASSERT_EQ(node.run({"TOSS"}).status, 0);
    ASSERT_EQ(node.run({"SCAN", "-O"}).status, 0);
    // An idle SCAN adds nothing.
    ASSERT_EQ(node.run({"SCAN", "-O"}).status, 0);

    const auto a1 = node.all_time(StatsKind::area, "A1");
    const auto a2 = node.all_time(StatsKind::area, "A2");
    EXPECT_EQ(a1[1], node.filed("A1M.DEF"));
    EXPECT_EQ(a2[1], node.filed("A2M.DEF"));
    EXPECT_EQ(a1[0], 6u);  // received: 5 filed, 1 duplicate
    EXPECT_EQ(a1[2], 1u);
    EXPECT_EQ(a2[0], 4u);
    EXPECT_EQ(a2[2], 0u);
    const auto sent1 = node.sent("A1"), sent2 = node.sent("A2");
    EXPECT_EQ(a1[4], sent1.messages.size());
    EXPECT_EQ(a1[5], sent1.copies);
    EXPECT_EQ(a2[4], sent2.messages.size());
    EXPECT_EQ(a2[5], sent2.copies);
    // A1 goes to 100/2 and 100/3, A2 to 100/2 alone.
    EXPECT_EQ(sent1.copies, 10u);
    EXPECT_EQ(sent2.copies, 4u);
    const auto out3 = node.all_time(StatsKind::link, "1:100/3");
    EXPECT_EQ(out3[3], 5u);  // messages out
    EXPECT_EQ(out3[2], 1u);  // one packet
    EXPECT_EQ(node.all_time(StatsKind::link, "1:100/2")[3], 9u);

    const fp::Statistics stats = node.statistics();
    EXPECT_EQ(stats.toss.runs, 2u);
    EXPECT_EQ(stats.scan.runs, 2u);
    EXPECT_EQ(stats.scan.exit_status, 0);
    EXPECT_EQ(stats.scan.started / 86400, fp::day_number(1989, 3, 5));

    // STATS shows the same numbers.
    const auto shown = node.run({"STATS"});
    const std::size_t a1_at = shown.out.find(" A1  last 1989-03-05 14:07:09");
    ASSERT_NE(a1_at, std::string::npos) << shown.out;
    const std::size_t copies_at = shown.out.find("   copies", a1_at);
    ASSERT_NE(copies_at, std::string::npos) << shown.out;
    std::istringstream row(shown.out.substr(copies_at + 9, shown.out.find('\r', copies_at) - copies_at - 9));
    std::uint32_t today = 0, week = 0, month = 0, all = 0;
    row >> today >> week >> month >> all;
    EXPECT_EQ(std::vector<std::uint32_t>({today, week, month, all}), std::vector<std::uint32_t>(4, 10u)) << shown.out;
}

TEST(StatisticsCounts, ADamagedFileIsReportedAndStartedAgain) {
    SysopNode node;
    fptest::write_file(node.path("FERNPOST.STA"), "FPSTATS1 but not really");
    node.incoming(1, "A1", "one #a1-1");
    const auto toss = node.run({"TOSS"});
    EXPECT_NE(toss.out.find("Statistics file FERNPOST.STA is damaged, started again."), std::string::npos) << toss.out;
    EXPECT_EQ(node.all_time(StatsKind::area, "A1")[1], 1u);
    const auto again = node.run({"SCAN", "-O"});
    EXPECT_EQ(again.out.find("damaged"), std::string::npos) << again.out;
}

TEST(StatisticsCounts, RunsWithoutTheFileWriteNothingNewBesideIt) {
    // Commands that move nothing counted leave the statistics alone.
    SysopNode node;
    node.run({"MARK:0", "AREA:A1"});
    EXPECT_FALSE(fptest::exists(node.path("FERNPOST.STA")));
}

// A TOSS and a SCAN, each killed at one file operation and run again: the
// counts never pass what the files show, and a run that was not killed
// counts everything.
TEST(StatisticsFaultLoops, AKilledRunNeverCountsTwice) {
    const auto prepare = [](SysopNode& node) {
        for (int n = 1; n <= 2; ++n) node.incoming(n, "A1", "one #a1-" + std::to_string(n));
    };
    long toss_ops = 0, scan_ops = 0;
    {
        SysopNode node;
        prepare(node);
        const std::string count = node.path("ops");
        node.run({"TOSS"}, {{"FERNPOST_TEST_COUNT_FILE", count}});
        toss_ops = std::stol(fptest::read_file(count));
        node.run({"SCAN", "-O"}, {{"FERNPOST_TEST_COUNT_FILE", count}});
        scan_ops = std::stol(fptest::read_file(count));
    }
    for (const bool kill_scan : {false, true}) {
        const long operations = kill_scan ? scan_ops : toss_ops;
        for (const long k : fptest::loop_points(operations, kill_scan ? 1 : 0)) {
            SysopNode node;
            prepare(node);
            const std::map<std::string, std::string> kill{{"FERNPOST_TEST_KILL_AT", std::to_string(k)}};
            bool killed = false;
            if (!kill_scan) {
                killed = node.run({"TOSS"}, kill).status == 128 + 9;
                if (killed) node.run({"TOSS"});
                node.run({"SCAN", "-O"});
            } else {
                node.run({"TOSS"});
                killed = node.run({"SCAN", "-O"}, kill).status == 128 + 9;
                if (killed) node.run({"SCAN", "-O"});
            }
            const auto a1 = node.all_time(StatsKind::area, "A1");
            const auto sent = node.sent("A1");
            const std::string where = "kill at " + std::to_string(k) + (kill_scan ? " of SCAN" : " of TOSS");
            ASSERT_EQ(node.filed("A1M.DEF"), 2u) << where;
            ASSERT_EQ(sent.copies, 4u) << where;
            EXPECT_LE(a1[0], 2u) << "received, " << where;
            EXPECT_LE(a1[1], 2u) << "filed, " << where;
            EXPECT_LE(a1[4], 2u) << "exported, " << where;
            EXPECT_LE(a1[5], 4u) << "copies, " << where;
            EXPECT_LE(node.all_time(StatsKind::link, "1:100/3")[3], 2u) << where;
            if (!killed) {
                EXPECT_EQ(a1[1], 2u) << where;
                EXPECT_EQ(a1[4], 2u) << where;
                EXPECT_EQ(a1[5], 4u) << where;
            }
            if (kill_scan) EXPECT_EQ(a1[1], 2u) << "the TOSS was whole, " << where;
            else EXPECT_EQ(a1[5], 4u) << "the SCAN was whole, " << where;
        }
    }
}

}  // namespace

namespace {

// A power cut (whole or torn writes) at each operation of saving the
// statistics: the file is the old one or the new one, never damaged.
TEST(StatisticsFaultLoops, APowerCutWhileSavingLeavesTheOldFileOrTheNew) {
    const auto prepare = [](SysopNode& node) {
        node.incoming(1, "A1", "one #a1-1");
        EXPECT_EQ(node.run({"TOSS"}).status, 0);
        node.incoming(2, "A1", "one #a1-2");
        node.incoming(3, "A1", "one #a1-3");
    };
    long operations = 0;
    {
        SysopNode node;
        prepare(node);
        node.run({"TOSS"}, {{"FERNPOST_TEST_COUNT_FILE", node.path("ops")}});
        operations = std::stol(fptest::read_file(node.path("ops")));
    }
    int old_kept = 0, new_kept = 0;
    for (const bool torn : {false, true}) {
        // The statistics are saved last: the last operations of the run (and
        // one past them: no cut, the new file).
        const long first = std::max(1L, operations - 13);
        for (const long point : fptest::loop_points(operations + 2 - first, torn ? 1 : 0)) {
            const long k = first - 1 + point;
            SysopNode node;
            prepare(node);
            std::map<std::string, std::string> cut{{"FERNPOST_TEST_POWER_CUT_AT", std::to_string(k)}};
            if (torn) cut["FERNPOST_TEST_POWER_CUT_TORN"] = "1";
            node.run({"TOSS"}, cut);
            const std::string where = std::string(torn ? "torn " : "") + "power cut at " + std::to_string(k);
            ASSERT_TRUE(fptest::exists(node.path("FERNPOST.STA"))) << where;
            const std::uint32_t filed = node.all_time(StatsKind::area, "A1")[1];
            EXPECT_TRUE(filed == 1 || filed == 3) << where << ": " << filed;
            ++(filed == 1 ? old_kept : new_kept);
            const auto next = node.run({"SCAN", "-O"});
            EXPECT_EQ(next.out.find("damaged"), std::string::npos) << where << "\n" << next.out;
        }
    }
    // Until the directory holding the new file is synced, a cut keeps the old one.
    EXPECT_GT(old_kept, 0) << new_kept;
    EXPECT_GT(new_kept, 0) << old_kept;
}

}  // namespace

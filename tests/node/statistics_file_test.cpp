// The statistics file's layout: written and read back, damage found,
// counts merged into their day and into all time, old days dropped.
#include "node/statistics_file.h"

#include <gtest/gtest.h>

namespace {

// Builds one run's counts: the area tag receives and files the same number, and the link records
// messages_in.
fp::RunCounters counters_of(const std::string& tag, std::uint32_t filed, const std::string& link, std::uint32_t in) {
    fp::RunCounters counters;
    counters.areas[tag].received = filed;
    counters.areas[tag].filed = filed;
    counters.links[link].messages_in = in;
    return counters;
}

// Two merges on the same day add into one day's counts, and a third goes to the next day. The
// bytes start with the FPSTATS1 magic and reparse to identical bytes.
TEST(StatisticsFile, MergedCountsReadBackAndOldDaysGoButAllTimeStays) {
    fp::Statistics stats;
    const std::uint32_t day = fp::day_number(2026, 1, 10);
    fp::merge_counts(stats, counters_of("ECHO", 3, "1:100/2", 4), day, std::int64_t(day) * 86400 + 60);
    fp::merge_counts(stats, counters_of("ECHO", 2, "1:100/2", 1), day, std::int64_t(day) * 86400 + 120);
    fp::merge_counts(stats, counters_of("OTHER", 1, "1:100/2", 1), day + 1, std::int64_t(day + 1) * 86400);
    stats.toss = fp::LastRun{12345, 678, 1, 3};
    const std::string bytes = fp::statistics_bytes(stats);
    ASSERT_EQ(bytes.substr(0, 8), "FPSTATS1");
    const auto back = fp::parse_statistics(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(fp::statistics_bytes(*back), bytes);
    EXPECT_EQ(back->toss.milliseconds, 678u);
    EXPECT_EQ(back->toss.exit_status, 1);
    ASSERT_EQ(back->names.size(), 3u);
    // Element 1 of sum_counts for name 0 (ECHO) is 3+2=5, both over that one day and over the 0,0
    // range used for all time. For name 1, the link, it is 4+1+1=6 messages in.
    EXPECT_EQ(fp::sum_counts(*back, 0, day, day)[1], 5u);
    EXPECT_EQ(fp::sum_counts(*back, 0, 0, 0)[1], 5u);
    EXPECT_EQ(fp::sum_counts(*back, 1, 0, 0)[1], 6u);  // the link: messages in
    // last_message keeps the time of the latest merge for that name.
    EXPECT_EQ(back->names[0].last_message, std::int64_t(day) * 86400 + 120);

    // 420 days later the day cells are gone, all time is not.
    fp::Statistics later = *back;
    // A merge more than stats_days_kept days later drops the old day cells but still adds to all
    // time, so 5+1=6.
    fp::merge_counts(later, counters_of("ECHO", 1, "1:100/2", 0), day + fp::stats_days_kept + 1,
                     std::int64_t(day + fp::stats_days_kept + 1) * 86400);
    EXPECT_EQ(fp::sum_counts(later, 0, day, day)[1], 0u);
    EXPECT_EQ(fp::sum_counts(later, 0, 0, 0)[1], 6u);
    // Only all-time cells (day 0) or cells newer than day+1 survive the pruning.
    for (const fp::StatsCell& cell : later.cells) EXPECT_TRUE(cell.day == 0 || cell.day > day + 1);
}

// parse_statistics gives an empty result for a truncated file, trailing bytes, empty input, or one
// byte flipped at the magic, in the body or near the end.
TEST(StatisticsFile, DamageIsFound) {
    fp::Statistics stats;
    fp::merge_counts(stats, counters_of("ECHO", 3, "1:100/2", 4), 20000, 20000LL * 86400);
    const std::string bytes = fp::statistics_bytes(stats);
    EXPECT_FALSE(fp::parse_statistics(bytes.substr(0, bytes.size() - 1)));
    EXPECT_FALSE(fp::parse_statistics(bytes + "x"));
    EXPECT_FALSE(fp::parse_statistics(""));
    for (std::size_t at : {std::size_t(0), std::size_t(9), std::size_t(40), bytes.size() - 3}) {
        std::string torn = bytes;
        torn[at] = static_cast<char>(torn[at] ^ 0x20);
        EXPECT_FALSE(fp::parse_statistics(torn)) << at;
    }
}

// day_number counts days from a fixed zero day, and civil_date inverts it; the loop checks the
// round trip on several day numbers.
TEST(StatisticsFile, DayNumbersFollowTheCalendar) {
    EXPECT_EQ(fp::day_number(1970, 1, 2), 1u);
    EXPECT_EQ(fp::day_number(2000, 3, 1) - fp::day_number(2000, 2, 28), 2u);  // a leap day
    EXPECT_EQ(fp::day_number(1900 + 100, 1, 1), 10957u);
    for (const std::uint32_t day : {1u, 7000u, 10957u, 20000u, 30000u}) {
        int y = 0, m = 0, d = 0;
        fp::civil_date(day, y, m, d);
        EXPECT_EQ(fp::day_number(y, m, d), day);
    }
}

}  // namespace

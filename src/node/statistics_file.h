// The statistics file FERNPOST.STA in the working directory: per area and
// per day what TOSS and SCAN moved, per link the packets and messages in
// and out, and when the last TOSS and SCAN ran.  Each run adds its counts
// once at its end (write a new file, sync, rename over the old one), so a
// run cut short adds nothing and nothing is ever counted twice.
//
// Layout, every number little-endian:
//   header, 32 bytes:  0 "FPSTATS1"  8 u32 name count  12 u32 cell count
//                      16 u32 CRC-32 of everything after the header
//                      20 u32 today (the day of the last merge)  24 8 zero bytes
//   last runs, 2 x 24 bytes (TOSS, then SCAN):
//                      0 i64 started (seconds of local time since 1970)
//                      8 u32 milliseconds taken  12 i32 exit status
//                      16 u32 runs so far  20 u32 zero (0 runs: never ran)
//   names, 48 bytes each:  0 u8 kind (1 area, 2 link)  1 u8 length
//                      2 38 bytes of name, zero-filled
//                      40 i64 last message (seconds of local time; 0 none)
//   cells, 32 bytes each, by day then name:  0 u32 day (days since
//                      1970-01-01; 0 = all time)  4 u16 name index
//                      6 u16 zero  8 six u32 counts (area: received, filed,
//                      duplicates, refused, exported, copies; link: packets
//                      in, messages in, packets out, messages out, 0, 0)
// Days older than stats_days_kept go (their counts stay in the all-time
// cells); names are at most stats_names_kept, so the file stays bounded.
#pragma once

#include "base/text.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "node/run_counters.h"

namespace fp {

extern const char* const statistics_file_name;  // "FERNPOST.STA"
constexpr std::uint32_t stats_days_kept = 420;
constexpr std::size_t stats_names_kept = 2000;
constexpr std::size_t stats_name_width = 38;

enum class StatsKind : std::uint8_t { area = 1, link = 2 };

struct StatsName {
    StatsKind kind = StatsKind::area;
    std::string name;
    std::int64_t last_message = 0;
};

struct StatsCell {
    std::uint32_t day = 0;  // 0: all time
    std::uint16_t name = 0;
    std::array<std::uint32_t, 6> counts{};
};

struct LastRun {
    std::int64_t started = 0;
    std::uint32_t milliseconds = 0;
    std::int32_t exit_status = 0;
    std::uint32_t runs = 0;
};

struct Statistics {
    std::uint32_t today = 0;
    LastRun toss;
    LastRun scan;
    std::vector<StatsName> names;
    std::vector<StatsCell> cells;  // sorted by day, then name
};

// A day number (day_number, base/text.h) back to its civil date.
void civil_date(std::uint32_t day, int& year, int& month, int& day_of_month);

std::string statistics_bytes(const Statistics& stats);
// Nothing when the bytes are not a sound statistics file.
std::optional<Statistics> parse_statistics(std::string_view bytes);

// Adds one run's counts at day (now: seconds of local time, for the
// last-message times) and drops the days too old to keep.
void merge_counts(Statistics& stats, const RunCounters& counters, std::uint32_t day, std::int64_t now);
void drop_old_days(Statistics& stats, std::uint32_t today);

// The index of a name, added when missing (nothing when the file holds as
// many names as it may).
std::optional<std::size_t> name_index(Statistics& stats, StatsKind kind, const std::string& name);

// The counts of one name summed over the days from first_day to last_day
// (day 0 alone: all time).
std::array<std::uint32_t, 6> sum_counts(const Statistics& stats, std::size_t name, std::uint32_t first_day,
                                        std::uint32_t last_day);

}  // namespace fp

namespace fp {

struct Run;

// Reads FERNPOST.STA: empty statistics when there is none; damaged is set
// (and empty statistics given) when it is not a sound file.  Throws when it
// cannot be read.
Statistics read_statistics_file(bool& damaged);
// Writes it whole under a new name, syncs it and renames it over the old one.
void write_statistics_file(const Statistics& stats);

// Seconds since 1970 of the local clock's date and time, and its day.
std::int64_t local_seconds_now();
std::uint32_t local_day_today();

// At the end of a TOSS or SCAN that held the board lock: its counts and
// when it ran go into the statistics file.  Never fails: what cannot be
// saved is reported, and only this run's counts are lost.
enum class CountedCommand { toss, scan };
void save_run_statistics(Run& run, CountedCommand command, std::int64_t started, std::uint32_t milliseconds,
                         int exit_status);

}  // namespace fp

/*
 * Keeps the run statistics file. statistics_bytes turns a Statistics value into the little-endian
 * layout described in the header, and parse_statistics turns it back, checking every size, count,
 * the CRC and the cell order. merge_counts folds one run's counters into day cells and all-time
 * cells with one sorted merge, and drop_old_days then trims days outside the kept window.
 * save_run_statistics drives a whole update at a run's end: read (starting empty when the file is
 * missing or damaged), merge, set the TOSS or SCAN last run, and write a new file that replaces
 * the old one only by rename.
 */
#include "node/statistics_file.h"

#include <algorithm>
#include <map>

#include "node/output.h"
#include "node/run.h"
#include "platform/files.h"
#include "platform/system.h"

namespace fp {

const char* const statistics_file_name = "FERNPOST.STA";

namespace {

constexpr std::string_view magic = "FPSTATS1";
// The sizes add up field by field: a last run is 8+4+4+4 plus 4 padding; a name is kind 1, length
// 1, 38 text and 8 time, so 48; a cell is 4 day, 2 name, 2 padding and 6×4 counts, so 32.
constexpr std::size_t header_size = 32, last_run_size = 24, name_size = 48, cell_size = 32;
// A cell for every name on every day kept and for all time: no file of
// ours holds more.
constexpr std::uint64_t largest_cell_count = std::uint64_t(stats_names_kept) * (stats_days_kept + 1);

// Every put_ appends the low byte first, so the file is little-endian whatever the host's byte
// order.
void put_u16(std::string& out, std::uint16_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}
void put_u32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}
void put_u64(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}
// Walks from the highest byte down, shifting earlier ones up, so bytes 01 02 03 04 give
// 0x04030201; callers must have checked that at+4 lies within in.
std::uint32_t get_u32(std::string_view in, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(in[at + static_cast<std::size_t>(i)]);
    return value;
}
std::uint16_t get_u16(std::string_view in, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(in[at]) |
                                      (static_cast<unsigned char>(in[at + 1]) << 8));
}
std::uint64_t get_u64(std::string_view in, std::size_t at) {
    return static_cast<std::uint64_t>(get_u32(in, at)) | (static_cast<std::uint64_t>(get_u32(in, at + 4)) << 32);
}

// A table-free CRC-32: each byte is folded into the low bits, then eight shift steps XOR in the
// polynomial whenever the bit shifted out is 1 (0u - (crc & 1u) is either all ones or zero).
// statistics_bytes and parse_statistics both use it over the same span.
std::uint32_t crc32(std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Writes exactly last_run_size bytes, ending in four zero bytes; the exit status goes out through
// uint32, so a negative status keeps its bits and comes back through int32.
void put_last_run(std::string& out, const LastRun& run) {
    put_u64(out, static_cast<std::uint64_t>(run.started));
    put_u32(out, run.milliseconds);
    put_u32(out, static_cast<std::uint32_t>(run.exit_status));
    put_u32(out, run.runs);
    put_u32(out, 0);
}

LastRun get_last_run(std::string_view in, std::size_t at) {
    LastRun run;
    run.started = static_cast<std::int64_t>(get_u64(in, at));
    run.milliseconds = get_u32(in, at + 8);
    run.exit_status = static_cast<std::int32_t>(get_u32(in, at + 12));
    run.runs = get_u32(in, at + 16);
    return run;
}

// Strict order by day, then name index; parse_statistics requires each cell to come strictly after
// the one before, which also rejects two cells with the same day and name.
bool cell_before(const StatsCell& a, const StatsCell& b) { return a.day != b.day ? a.day < b.day : a.name < b.name; }

}  // namespace

// Moves the day count onto years that start on 1 March, in 400-year eras of 146097 days; mp runs
// from 0 (March) to 11 (February), which is why January and February add one to the year. Day 0: z
// 719468, era 4, day_of_era 135080, year_of_era 369, day_of_year 306, mp 10, giving 1 January
// 1970.
void civil_date(std::uint32_t day, int& year, int& month, int& day_of_month) {
    const long z = static_cast<long>(day) + 719468;
    const long era = z / 146097;
    const long day_of_era = z - era * 146097;
    const long year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const long day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const long mp = (5 * day_of_year + 2) / 153;
    day_of_month = static_cast<int>(day_of_year - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(year_of_era + era * 400 + (month <= 2));
}

// The body is built first because its CRC goes into the header in front of it.
std::string statistics_bytes(const Statistics& stats) {
    std::string body;
    body.reserve(2 * last_run_size + stats.names.size() * name_size + stats.cells.size() * cell_size);
    put_last_run(body, stats.toss);
    put_last_run(body, stats.scan);
    for (const StatsName& name : stats.names) {
        // Longer names are cut to 38 bytes; the length byte holds the kept length and the rest of
        // the field is zero-filled, so each name takes 48 bytes.
        const std::string text = name.name.substr(0, stats_name_width);
        body += static_cast<char>(name.kind);
        body += static_cast<char>(text.size());
        body += text;
        body.append(stats_name_width - text.size(), '\0');
        put_u64(body, static_cast<std::uint64_t>(name.last_message));
    }
    for (const StatsCell& cell : stats.cells) {
        put_u32(body, cell.day);
        put_u16(body, cell.name);
        put_u16(body, 0);
        for (const std::uint32_t count : cell.counts) put_u32(body, count);
    }
    std::string bytes(magic);
    put_u32(bytes, static_cast<std::uint32_t>(stats.names.size()));
    put_u32(bytes, static_cast<std::uint32_t>(stats.cells.size()));
    put_u32(bytes, crc32(body));
    put_u32(bytes, stats.today);
    put_u64(bytes, 0);
    return bytes + body;
}

std::optional<Statistics> parse_statistics(std::string_view bytes) {
    // The header and both last runs (80 bytes) must be present and the magic must match before any
    // count is read.
    if (bytes.size() < header_size + 2 * last_run_size || bytes.substr(0, magic.size()) != magic) return std::nullopt;
    const std::uint64_t name_count = get_u32(bytes, 8);
    const std::uint64_t cell_count = get_u32(bytes, 12);
    // Counts are bounded before they are multiplied, so the expected size cannot overflow: at most
    // 2000 names and 2000 × 421 = 842000 cells.
    if (name_count > stats_names_kept || cell_count > largest_cell_count) return std::nullopt;
    const std::uint64_t size = header_size + 2 * last_run_size + name_count * name_size + cell_count * cell_size;
    // The size must match exactly, so trailing or missing bytes reject the file; the CRC covers
    // everything after the header but not the header itself.
    if (bytes.size() != size || crc32(bytes.substr(header_size)) != get_u32(bytes, 16)) return std::nullopt;
    Statistics stats;
    stats.today = get_u32(bytes, 20);
    std::size_t at = header_size;
    stats.toss = get_last_run(bytes, at);
    stats.scan = get_last_run(bytes, at + last_run_size);
    at += 2 * last_run_size;
    for (std::uint64_t i = 0; i < name_count; ++i, at += name_size) {
        StatsName name;
        const auto kind = static_cast<std::uint8_t>(bytes[at]);
        const auto length = static_cast<std::uint8_t>(bytes[at + 1]);
        // A name needs a known kind and 1 to 38 bytes of text; the zero fill after the text is not
        // checked.
        if ((kind != 1 && kind != 2) || length == 0 || length > stats_name_width) return std::nullopt;
        name.kind = static_cast<StatsKind>(kind);
        name.name = std::string(bytes.substr(at + 2, length));
        name.last_message = static_cast<std::int64_t>(get_u64(bytes, at + 40));
        stats.names.push_back(std::move(name));
    }
    for (std::uint64_t i = 0; i < cell_count; ++i, at += cell_size) {
        StatsCell cell;
        cell.day = get_u32(bytes, at);
        cell.name = get_u16(bytes, at + 4);
        // A cell may only point at a name already read, so indexes into stats.names stay in range.
        if (cell.name >= name_count) return std::nullopt;
        for (std::size_t k = 0; k < cell.counts.size(); ++k) cell.counts[k] = get_u32(bytes, at + 8 + 4 * k);
        if (!stats.cells.empty() && !cell_before(stats.cells.back(), cell)) return std::nullopt;
        stats.cells.push_back(cell);
    }
    return stats;
}

// Matches on kind and the name cut to 38 bytes, so a longer name finds the form statistics_bytes
// stored. An empty name or a full table gives nothing, and merge_counts then drops that name's
// counts.
std::optional<std::size_t> name_index(Statistics& stats, StatsKind kind, const std::string& name) {
    const std::string text = name.substr(0, stats_name_width);
    for (std::size_t i = 0; i < stats.names.size(); ++i)
        if (stats.names[i].kind == kind && stats.names[i].name == text) return i;
    if (text.empty() || stats.names.size() >= stats_names_kept) return std::nullopt;
    stats.names.push_back(StatsName{kind, text, 0});
    return stats.names.size() - 1;
}

void merge_counts(Statistics& stats, const RunCounters& counters, std::uint32_t day, std::int64_t now) {
    // The run's counts by (day, name), added to the day's cell and the all-time one.
    std::map<std::pair<std::uint32_t, std::uint16_t>, std::array<std::uint32_t, 6>> added;
    // Each name's counts go twice into added, under the run's day and under day 0, the all-time
    // cell; last_message moves to now only when the name carried traffic.
    const auto add = [&](StatsKind kind, const std::string& name, const std::array<std::uint32_t, 6>& counts,
                         bool traffic) {
        const std::optional<std::size_t> index = name_index(stats, kind, name);
        if (!index) return;
        if (traffic) stats.names[*index].last_message = now;
        for (const std::uint32_t cell_day : {day, 0u}) {
            // The map's keys sort like cell_before (day, then index), so added can be merged with
            // the sorted cells in one pass; a new key starts at zero counts.
            auto& sum = added[{cell_day, static_cast<std::uint16_t>(*index)}];
            for (std::size_t k = 0; k < sum.size(); ++k) sum[k] += counts[k];
        }
    };
    // An area has traffic when it filed or exported something, a link when it moved messages
    // either way; link cells leave the last two counts at zero.
    for (const auto& [tag, c] : counters.areas)
        add(StatsKind::area, tag, {c.received, c.filed, c.duplicates, c.refused, c.exported, c.copies},
            c.filed + c.exported > 0);
    for (const auto& [link, c] : counters.links)
        add(StatsKind::link, link, {c.packets_in, c.messages_in, c.packets_out, c.messages_out, 0, 0},
            c.messages_in + c.messages_out > 0);
    // Before each existing cell, added keys that sort earlier are inserted; a key equal to the
    // cell is summed into it. Cells (0,1) (5,1) with added (0,1) (0,2) (5,1) give (0,1) summed,
    // (0,2) new, (5,1) summed.
    std::vector<StatsCell> merged;
    merged.reserve(stats.cells.size() + added.size());
    auto next = added.begin();
    for (const StatsCell& cell : stats.cells) {
        for (; next != added.end() && (next->first.first < cell.day ||
                                       (next->first.first == cell.day && next->first.second < cell.name));
             ++next)
            merged.push_back(StatsCell{next->first.first, next->first.second, next->second});
        StatsCell kept = cell;
        if (next != added.end() && next->first.first == cell.day && next->first.second == cell.name) {
            for (std::size_t k = 0; k < kept.counts.size(); ++k) kept.counts[k] += next->second[k];
            ++next;
        }
        merged.push_back(kept);
    }
    for (; next != added.end(); ++next) merged.push_back(StatsCell{next->first.first, next->first.second, next->second});
    stats.cells = std::move(merged);
    // today never moves back, so a clock set earlier does not shift the kept window.
    stats.today = std::max(stats.today, day);
    drop_old_days(stats, stats.today);
}

void drop_old_days(Statistics& stats, std::uint32_t today) {
    // Keeps stats_days_kept days ending at today: today 1000 keeps days 581 to 1000; up to day 420
    // every day from 1 is kept.
    const std::uint32_t oldest = today > stats_days_kept ? today - stats_days_kept + 1 : 1;
    // Day-0 cells hold the all-time totals and always stay, so dropped days still count there.
    std::erase_if(stats.cells, [&](const StatsCell& cell) { return cell.day != 0 && cell.day < oldest; });
}

// A linear scan over all cells. A range from 0 up to a later day adds the all-time cells on top of
// the day cells, so a range of days starts at 1.
std::array<std::uint32_t, 6> sum_counts(const Statistics& stats, std::size_t name, std::uint32_t first_day,
                                        std::uint32_t last_day) {
    std::array<std::uint32_t, 6> sum{};
    for (const StatsCell& cell : stats.cells) {
        if (cell.name != name || cell.day < first_day || cell.day > last_day) continue;
        for (std::size_t k = 0; k < sum.size(); ++k) sum[k] += cell.counts[k];
    }
    return sum;
}

}  // namespace fp

namespace fp {

namespace {

const char* const statistics_temporary_name = "FERNPOST.ST$";

}  // namespace

Statistics read_statistics_file(bool& damaged) {
    damaged = false;
    if (!platform::file_exists(statistics_file_name)) return Statistics{};
    platform::File file = platform::File::open_read(statistics_file_name);
    const std::uint64_t size = file.size();
    // The largest file parse_statistics can accept: header 32, last runs 48, 2000 names of 48
    // bytes and 842000 cells of 32; a bigger file counts as damaged before any memory is taken for
    // it.
    constexpr std::uint64_t largest = 32 + 48 + 48 * stats_names_kept + 32 * largest_cell_count;
    if (size > largest) {
        damaged = true;
        return Statistics{};
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    const std::size_t got = file.read_at(0, bytes.data(), bytes.size());
    file.close();
    // A short read leaves fewer bytes than the file's size, which the exact size check in
    // parse_statistics rejects as damaged.
    bytes.resize(got);
    std::optional<Statistics> stats = parse_statistics(bytes);
    if (!stats) {
        damaged = true;
        return Statistics{};
    }
    return std::move(*stats);
}

void write_statistics_file(const Statistics& stats) {
    // Data is synced before the rename and the directory after it, so the old file keeps its name
    // until the new bytes are on disk.
    const std::string bytes = statistics_bytes(stats);
    platform::File file = platform::File::create(statistics_temporary_name);
    file.write(bytes);
    file.sync();
    file.close();
    platform::rename_file(statistics_temporary_name, statistics_file_name);
    platform::sync_directory_of(statistics_file_name);
}

// The local date and time counted as if they were UTC: day_number of the local date times 86400
// plus the time of day, so dividing by 86400 gives the local day.
std::int64_t local_seconds_now() {
    const platform::LocalTime now = platform::local_time();
    return static_cast<std::int64_t>(day_number(now.year, now.month, now.day)) * 86400 + now.hour * 3600 +
           now.minute * 60 + now.second;
}

std::uint32_t local_day_today() {
    const platform::LocalTime now = platform::local_time();
    return day_number(now.year, now.month, now.day);
}

void save_run_statistics(Run& run, CountedCommand command, std::int64_t started, std::uint32_t milliseconds,
                         int exit_status) {
    try {
        bool damaged = false;
        // A damaged file is replaced by statistics holding only this run; its earlier counts are
        // not carried over.
        Statistics stats = read_statistics_file(damaged);
        if (damaged)
            report_line(run, std::string("Statistics file ") + statistics_file_name + " is damaged, started again.");
        const std::int64_t now = local_seconds_now();
        merge_counts(stats, run.counters, static_cast<std::uint32_t>(now / 86400), now);
        // Only this command's last run changes; runs counts up from 0, which the header reads as
        // never ran.
        LastRun& last = command == CountedCommand::toss ? stats.toss : stats.scan;
        last.started = started;
        last.milliseconds = milliseconds;
        last.exit_status = exit_status;
        ++last.runs;
        write_statistics_file(stats);
    } catch (...) {
        try {
            report_line(run, std::string("Cannot write ") + statistics_file_name + ", the counts of this run are lost.");
        } catch (...) {
        }
    }
}

}  // namespace fp

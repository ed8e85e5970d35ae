/*
 * Builds the statistics report for the STATS and STATUS commands: text lines for the screen, or an
 * HTML page of tables and SVG bar charts written to a file. report_command reads the configuration
 * and the area list, then passes STATUS on to status_command and STATS on to stats_command, which
 * reads the statistics file. totals_of walks the file's cells once, and names_by_traffic orders
 * the names from those sums. stats_lines and report_page both render from the same Totals, so
 * their figures agree. The page is written whole under a temporary name and only then renamed over
 * the target.
 */
#include "stats/stats.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>

#include "base/failure.h"
#include "base/text.h"
#include "node/areas.h"
#include "node/config.h"
#include "node/error_trap.h"
#include "node/options.h"
#include "node/output.h"
#include "node/run.h"
#include "node/settings.h"
#include "platform/files.h"

namespace fp {

namespace {

// Labels for the six slots of a cell's counts, by index: received is 0 and exported is 4, which
// the ranking and the chart use. Links fill only the first four slots.
constexpr std::array<const char*, 6> area_columns = {"received", "filed", "duplicates", "refused", "exported", "copies"};
// Link slots 0 to 3 of the same counts array: packets in, messages in, packets out and messages
// out.
constexpr std::array<const char*, 4> link_columns = {"packets in", "messages in", "packets out", "messages out"};
// An area is dead when its last message day plus this many days is at or before today (see dead).
constexpr std::uint32_t dead_after_days = 30;

// Skips leading spaces and returns the next word in upper case, or an empty string when the tail
// is blank. It decides between STATS and STATUS.
std::string first_word(std::string_view tail) {
    const auto start = tail.find_first_not_of(' ');
    if (start == std::string_view::npos) return {};
    const auto end = tail.find(' ', start);
    std::string word(tail.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    upper_case(word);
    return word;
}

// The value of -HTML: as typed (a file name keeps its case).
std::string html_option(std::string_view tail) {
    // Words are split on single spaces, so a file name with a space in it cannot be given. A bare
    // "-HTML:" returns an empty name, and stats_command then prints text lines instead of writing
    // a page.
    std::size_t at = 0;
    while (at < tail.size()) {
        const auto start = tail.find_first_not_of(' ', at);
        if (start == std::string_view::npos) break;
        auto end = tail.find(' ', start);
        if (end == std::string_view::npos) end = tail.size();
        std::string word(tail.substr(start, end - start));
        at = end;
        // Only the first six characters are upper-cased for the match; substr copes with shorter
        // words.
        std::string key = word.substr(0, 6);
        upper_case(key);
        if (key == "-HTML:" || key == "/HTML:") return word.substr(6);
    }
    return {};
}

// Both ends are padded with a space so that the wanted word matches whole even at the first or
// last position, and "-JSONX" does not match "-JSON".
bool has_word(std::string_view tail, std::string_view wanted) {
    std::string line(tail);
    upper_case(line);
    line = " " + line + " ";
    return line.find(" " + std::string(wanted) + " ") != std::string::npos;
}

// Right-aligns text in a field of the given width; text that is already as wide or wider comes
// back unchanged and is not cut.
std::string right(const std::string& text, std::size_t width) {
    return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}
// The left-aligned counterpart of right, again never cutting longer text.
std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

// The first day of a window of `days` days that ends today, both ends included. For example, today
// 100 and 7 days give 94, so days 94 to 100 count. The result is clamped to 1, so the day-0
// all-time cells never fall inside a window.
std::uint32_t first_of(std::uint32_t today, std::uint32_t days) { return today >= days ? today - days + 1 : 1; }

// Each name's sums for today, 7 days, 30 days and all time, and its cells of
// the last 90 days: one walk over the cells, whatever the file holds.
using Counts = std::array<std::uint32_t, 6>;
// Each vector is indexed by the name's position in stats.names. recent points into stats.cells, so
// a Totals must not outlive the Statistics it was built from.
struct Totals {
    std::vector<Counts> day, week, month, all;
    std::vector<std::vector<const StatsCell*>> recent;
};

Totals totals_of(const Statistics& stats, std::uint32_t today) {
    Totals totals;
    const std::size_t names = stats.names.size();
    // All vectors are sized before the walk, so a name without cells still gets zero sums and an
    // empty recent list.
    totals.day.resize(names), totals.week.resize(names), totals.month.resize(names), totals.all.resize(names);
    totals.recent.resize(names);
    const auto add = [](Counts& sum, const StatsCell& cell) {
        for (std::size_t k = 0; k < sum.size(); ++k) sum[k] += cell.counts[k];
    };
    for (const StatsCell& cell : stats.cells) {
        // A cell whose name index lies outside the name list is ignored rather than indexed out of
        // range.
        if (cell.name >= names) continue;
        // Day 0 marks an all-time cell. The all-time sums come only from these cells, never from
        // the dated ones.
        if (cell.day == 0) {
            add(totals.all[cell.name], cell);
            continue;
        }
        // Cells dated after today are left out of every window. This also keeps area_chart's index
        // day minus first below its day count.
        if (cell.day > today) continue;
        if (cell.day == today) add(totals.day[cell.name], cell);
        if (cell.day >= first_of(today, 7)) add(totals.week[cell.name], cell);
        if (cell.day >= first_of(today, 30)) add(totals.month[cell.name], cell);
        if (cell.day >= first_of(today, 90)) totals.recent[cell.name].push_back(&cell);
    }
    return totals;
}

// Names of one kind, busiest (over the last 30 days, then all time) first.
std::vector<std::size_t> names_by_traffic(const Statistics& stats, const Totals& totals, StatsKind kind) {
    // The sums are held in 64 bits because adding two 32-bit counts could overflow.
    struct Ranked {
        std::uint64_t month = 0, ever = 0;
        std::size_t index = 0;
    };
    std::vector<Ranked> order;
    for (std::size_t i = 0; i < stats.names.size(); ++i) {
        if (stats.names[i].kind != kind) continue;
        const Counts& month = totals.month[i];
        const Counts& all = totals.all[i];
        // Areas by messages received and exported, links by messages in and out.
        const std::size_t a = kind == StatsKind::area ? 0 : 1, b = kind == StatsKind::area ? 4 : 3;
        order.push_back({std::uint64_t(month[a]) + month[b], std::uint64_t(all[a]) + all[b], i});
    }
    // Ranks by the 30-day sum, then by the all-time sum. Being stable, the sort keeps names that
    // tie in file order.
    std::stable_sort(order.begin(), order.end(), [](const Ranked& x, const Ranked& y) {
        return x.month != y.month ? x.month > y.month : x.ever > y.ever;
    });
    std::vector<std::size_t> names;
    for (const Ranked& ranked : order) names.push_back(ranked.index);
    return names;
}

// A zero time means no message was ever recorded.
std::string last_text(std::int64_t last) { return last == 0 ? std::string("never") : local_time_text(last); }

// last_message is in seconds, and dividing by 86400 turns it into a day number. For example, a
// last message on day 70 with today 100 gives 70 + 30 = 100, which is at or before today, so the
// area is dead; day 71 would not be. A name with no message at all counts as dead.
bool dead(const StatsName& name, std::uint32_t today) {
    return name.last_message == 0 || static_cast<std::uint32_t>(name.last_message / 86400) + dead_after_days <= today;
}

// Escapes the four characters that matter in HTML text and attributes. Bytes of 0x80 and above
// become '?', so the page declared utf-8 only ever holds ASCII from names.
std::string html_escape(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default:
                out += static_cast<unsigned char>(c) >= 0x80 ? '?' : c;
        }
    }
    return out;
}

// Turns a day number back into seconds and keeps the first ten characters of local_time_text's
// result.
std::string date_text(std::uint32_t day) { return local_time_text(static_cast<std::int64_t>(day) * 86400).substr(0, 10); }

// Received and exported per day over the last `days` days, as bars.
std::string area_chart(const Statistics& stats, const Totals& totals, std::size_t name, std::uint32_t today,
                       std::uint32_t days) {
    // Slot i holds day first + i, so the vectors cover exactly the chart's window.
    std::vector<std::uint32_t> received(days, 0), exported(days, 0);
    const std::uint32_t first = first_of(today, days);
    for (const StatsCell* cell : totals.recent[name]) {
        // recent reaches back 90 days, so the 30-day chart skips the older cells here.
        if (cell->day < first) continue;
        received[cell->day - first] += cell->counts[0];
        exported[cell->day - first] += cell->counts[4];
    }
    // top starts at 1, so an area with no traffic divides by 1 and draws zero-height bars instead
    // of dividing by zero.
    std::uint32_t top = 1;
    for (std::uint32_t i = 0; i < days; ++i) top = std::max({top, received[i], exported[i]});
    // Both charts are as wide; a day's slot holds its two bars side by side.
    constexpr double width = 360, height = 70;
    // For 30 days each slot is 12 units wide and each bar 5.04. The received bar starts at 0.72
    // within the slot and the exported bar at 6.24, leaving gaps on both sides.
    const double slot = width / days, bar_width = slot * 0.42;
    const auto number = [](double value) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", value);
        return std::string(text);
    };
    // The view box is 14 units taller than the bars, which leaves room for the date labels drawn
    // at height + 11.
    std::string svg = "<svg class=\"chart\" viewBox=\"0 0 " + number(width) + " " + number(height + 14) +
                      "\" role=\"img\" data-days=\"" + std::to_string(days) + "\" aria-label=\"" +
                      html_escape(stats.names[name].name) + ": messages per day over " + std::to_string(days) +
                      " days, received and exported\">\n";
    svg += "<line class=\"axis\" x1=\"0\" y1=\"" + number(height) + "\" x2=\"" + number(width) + "\" y2=\"" +
           number(height) + "\"/>\n";
    for (std::uint32_t i = 0; i < days; ++i) {
        const std::string day = date_text(first + i);
        const auto bar = [&](const char* kind, std::uint32_t count, double x) {
            // Bars scale to the highest count, which reaches the full height of 70. They are drawn
            // from height minus h down to the axis line.
            const double h = static_cast<double>(count) * height / top;
            svg += "<rect class=\"" + std::string(kind) + "\" x=\"" + number(x) + "\" y=\"" + number(height - h) +
                   "\" width=\"" + number(bar_width) + "\" height=\"" + number(h) + "\" data-day=\"" + day +
                   "\" data-count=\"" + std::to_string(count) + "\"><title>" + day + ": " + std::to_string(count) + " " +
                   kind + "</title></rect>\n";
        };
        bar("received", received[i], i * slot + slot * 0.06);
        bar("exported", exported[i], i * slot + slot * 0.52);
    }
    svg += "<text x=\"0\" y=\"" + number(height + 11) + "\">" + date_text(first) + "</text>";
    svg += "<text x=\"" + number(width) + "\" y=\"" + number(height + 11) + "\" text-anchor=\"end\">" +
           date_text(today) + ", highest bar " + std::to_string(top) + "</text>\n</svg>\n";
    return svg;
}

// In a head row every cell is a th. In a body row the first cell is a row header (scope="row"),
// which the style aligns left and marks "(dead)" after.
std::string table_row(const std::vector<std::string>& cells, bool head = false) {
    std::string row = "<tr>";
    for (std::size_t i = 0; i < cells.size(); ++i)
        row += (head ? "<th>" : i == 0 ? "<th scope=\"row\">" : "<td>") + cells[i] + (head || i == 0 ? "</th>" : "</td>");
    return row + "</tr>\n";
}

// The colours are CSS variables, with a second set for dark mode. The .dead rule adds the "(dead)"
// mark to a table row through ::after.
constexpr std::string_view page_style = R"css(
:root { color-scheme: light dark; --bg: #fbfaf7; --fg: #1d2326; --muted: #5d686e; --line: #d4d8da;
  --received: #2f6f9f; --exported: #c4691b; --card: #ffffff; --dead: #9b2d30; }
@media (prefers-color-scheme: dark) {
  :root { --bg: #14181b; --fg: #e6e9eb; --muted: #9aa5ab; --line: #333d43;
    --received: #6cb2e6; --exported: #f0a35e; --card: #1c2226; --dead: #ef8a8d; } }
* { box-sizing: border-box; }
body { margin: 0 auto; max-width: 1400px; padding: 1rem; background: var(--bg); color: var(--fg);
  font: 15px/1.45 system-ui, sans-serif; }
h1 { font-size: 1.4rem; margin: 0 0 .2rem; } h2 { font-size: 1.1rem; margin: 1.6rem 0 .5rem; }
h3 { font-size: 1rem; margin: 0 0 .3rem; }
.made, .legend, .note { color: var(--muted); }
.wrap { overflow-x: auto; }
table { border-collapse: collapse; width: 100%; font-variant-numeric: tabular-nums; }
th, td { padding: .25rem .5rem; border-bottom: 1px solid var(--line); text-align: right; white-space: nowrap; }
th[scope=row], thead th:first-child { text-align: left; }
thead th { white-space: normal; vertical-align: bottom; }
.dead th[scope=row]::after { content: " (dead)"; color: var(--dead); font-weight: normal; }
.areas { display: grid; gap: 1rem; grid-template-columns: repeat(auto-fill, minmax(min(100%, 420px), 1fr)); }
.area { background: var(--card); border: 1px solid var(--line); border-radius: 8px; padding: .7rem; }
.area.dead { border-color: var(--dead); }
.chart { width: 100%; height: auto; display: block; margin: .2rem 0 .6rem; }
.chart text { font-size: 9px; fill: var(--muted); }
.axis { stroke: var(--line); stroke-width: .5; }
rect.received { fill: var(--received); } rect.exported { fill: var(--exported); }
.key { display: inline-block; width: .8em; height: .8em; margin-right: .25em; vertical-align: -.05em; }
.key.received { background: var(--received); } .key.exported { background: var(--exported); }
)css";

}  // namespace

bool is_report_command(std::string_view command_tail) {
    const std::string word = first_word(command_tail);
    return word == "STATS" || word == "STATUS";
}

std::vector<std::string> stats_lines(const Statistics& stats, std::uint32_t today) {
    std::vector<std::string> lines;
    const Totals totals = totals_of(stats, today);
    // Writes a title and a heading line, then for each name a line with its name and last message
    // time, followed by one line per column with the four sums. The widths 24, 8, 8, 9 and 10
    // match the heading line.
    const auto block = [&](StatsKind kind, const char* title, std::size_t columns, std::span<const char* const> names) {
        lines.push_back(title);
        lines.push_back(padded("", 24) + right("today", 8) + right("7 days", 8) + right("30 days", 9) +
                        right("all time", 10));
        for (const std::size_t index : names_by_traffic(stats, totals, kind)) {
            const StatsName& name = stats.names[index];
            // Only areas are marked dead; links never are.
            lines.push_back(" " + name.name + (kind == StatsKind::area && dead(name, today) ? "  (dead)" : "") +
                            "  last " + last_text(name.last_message));
            const Counts& day = totals.day[index];
            const Counts& week = totals.week[index];
            const Counts& month = totals.month[index];
            const Counts& all = totals.all[index];
            for (std::size_t k = 0; k < columns; ++k)
                lines.push_back(padded("   " + std::string(names[k]), 24) + right(std::to_string(day[k]), 8) +
                                right(std::to_string(week[k]), 8) + right(std::to_string(month[k]), 9) +
                                right(std::to_string(all[k]), 10));
        }
    };
    block(StatsKind::area, " Areas:", area_columns.size(), area_columns);
    block(StatsKind::link, " Links:", link_columns.size(), link_columns);
    return lines;
}

std::string report_page(const Statistics& stats, std::uint32_t today, const PageFacts& facts) {
    // The board name and addresses are escaped once here, and the title is used both in the head
    // and as the h1.
    const std::string title = "FERNPOST report: " + html_escape(facts.board) + " (" + html_escape(facts.addresses) + ")";
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
                       title + "</title>\n<style>" + std::string(page_style) + "</style>\n</head>\n<body>\n";
    page += "<header><h1>" + title + "</h1>\n<p class=\"made\">Made " + local_time_text(facts.made) +
            " (board's local time). Days counted up to " + date_text(today) + ".</p></header>\n";

    const Totals totals = totals_of(stats, today);
    const std::vector<std::size_t> areas = names_by_traffic(stats, totals, StatsKind::area);
    page += "<h2>Areas by traffic</h2>\n<div class=\"wrap\"><table>\n<thead>" +
            table_row({"Area", "Received 30 d", "Exported 30 d", "Filed 30 d", "Duplicates 30 d", "Received all",
                       "Exported all", "Last message"},
                      true) +
            "</thead>\n<tbody>\n";
    for (const std::size_t index : areas) {
        const StatsName& name = stats.names[index];
        const Counts& month = totals.month[index];
        const Counts& all = totals.all[index];
        std::string row = table_row({html_escape(name.name), std::to_string(month[0]), std::to_string(month[4]),
                                     std::to_string(month[1]), std::to_string(month[2]), std::to_string(all[0]),
                                     std::to_string(all[4]), last_text(name.last_message)});
        // table_row always starts with "<tr>", so its first four characters are swapped for a row
        // that carries the dead class.
        if (dead(name, today)) row.replace(0, 4, "<tr class=\"dead\">");
        page += row;
    }
    page += "</tbody></table></div>\n";
    page += "<p class=\"legend\"><span class=\"key received\"></span>received <span class=\"key exported\"></span>"
            "exported, messages per day. An area marked dead had no message for " +
            std::to_string(dead_after_days) + " days.</p>\n<div class=\"areas\">\n";
    // Each area gets a card with a 30-day and a 90-day chart, in the same traffic order as the
    // table above.
    for (const std::size_t index : areas) {
        const StatsName& name = stats.names[index];
        page += std::string("<section class=\"area") + (dead(name, today) ? " dead" : "") + "\" data-area=\"" +
                html_escape(name.name) + "\">\n<h3>" + html_escape(name.name) + (dead(name, today) ? " (dead)" : "") +
                "</h3>\n<p class=\"note\">Last 30 days</p>\n" + area_chart(stats, totals, index, today, 30) +
                "<p class=\"note\">Last 90 days</p>\n" + area_chart(stats, totals, index, today, 90) + "</section>\n";
    }
    page += "</div>\n<h2>Links</h2>\n<div class=\"wrap\"><table>\n<thead>" +
            table_row({"Link", "Packets in 30 d", "Messages in 30 d", "Packets out 30 d", "Messages out 30 d",
                       "Messages in all", "Messages out all", "Last message"},
                      true) +
            "</thead>\n<tbody>\n";
    // The link columns come from slots 0 to 3 of the 30-day sums, but only messages in (1) and out
    // (3) from the all-time sums.
    for (const std::size_t index : names_by_traffic(stats, totals, StatsKind::link)) {
        const Counts& month = totals.month[index];
        const Counts& all = totals.all[index];
        page += table_row({html_escape(stats.names[index].name), std::to_string(month[0]), std::to_string(month[1]),
                           std::to_string(month[2]), std::to_string(month[3]), std::to_string(all[1]),
                           std::to_string(all[3]), last_text(stats.names[index].last_message)});
    }
    page += "</tbody></table></div>\n<h2>Waiting in the outbound</h2>\n";
    // With no waiting nodes the page says so instead of showing an empty table.
    if (facts.outbound.empty()) {
        page += "<p>Nothing waits.</p>\n";
    } else {
        page += "<div class=\"wrap\"><table>\n<thead>" +
                table_row({"Node", "Flavour", "Packets", "Messages", "Bytes", "Oldest", "Kept", "Busy"}, true) +
                "</thead>\n<tbody>\n";
        for (const WaitingNode& node : facts.outbound)
            page += table_row({html_escape(node.node), node.flavour, std::to_string(node.packets),
                               std::to_string(node.messages), std::to_string(node.bytes), age_text(node.oldest_seconds),
                               std::to_string(node.kept), node.busy ? "busy" : ""});
        page += "</tbody></table></div>\n";
    }
    page += "</body>\n</html>\n";
    return page;
}

void stats_command(Run& run, const std::string& html_path) {
    bool damaged = false;
    const Statistics stats = read_statistics_file(damaged);
    // A damaged file is reported, but the report is still made from what could be read.
    if (damaged) show_line(run, std::string(" Statistics file ") + statistics_file_name + " is damaged.");
    const std::uint32_t today = local_day_today();
    if (html_path.empty()) {
        for (const std::string& line : stats_lines(stats, today)) show_line(run, line);
        return;
    }
    const Config& config = run.settings.config;
    PageFacts facts;
    // Without an origin line, for instance when no area file was found, a fixed board name is
    // used.
    facts.board = run.areas.origin_text.empty() ? std::string("FidoNet node") : trim_both(run.areas.origin_text);
    // Looks at entries 0 up to min(aka_count, 10), both included, so at most eleven addresses are
    // listed. Entries with net 0 and node 0 are skipped.
    const int last = std::min(config.aka_count, 10);
    for (int i = 0; i <= last; ++i) {
        const Address& a = config.addresses[static_cast<std::size_t>(i)];
        if (a.net == 0 && a.node == 0) continue;
        facts.addresses += (facts.addresses.empty() ? "" : ", ") + std::to_string(a.zone) + ":" + std::to_string(a.net) +
                           "/" + std::to_string(a.node);
    }
    facts.made = local_seconds_now();
    facts.outbound = gather_status(run).outbound;
    const std::string page = report_page(stats, today, facts);
    // Written whole under a new name beside it, then renamed over it: never
    // through a link, never half there.
    const std::string temporary = html_path + ".new";
    try {
        // Any step that fails, from create to the directory sync, ends in the catch. The old page
        // stays in place until the rename succeeds.
        platform::File file = platform::File::create(temporary);
        file.write(page);
        file.sync();
        file.close();
        platform::rename_file(temporary, html_path);
        platform::sync_directory_of(html_path);
    } catch (const Failure&) {
        // The temporary file may not exist if create failed, so a failure to delete it is ignored.
        try {
            platform::delete_file(temporary);
        } catch (const Failure&) {
        }
        show_line(run, "Cannot write " + html_path + ", no report page written.");
        return;
    }
    show_line(run, "Report page written to " + html_path);
}

void report_command(Run& run, Settings& settings, std::string_view command_tail) {
    Options& options = settings.options;
    normalise_command_line(options, command_tail);
    // -C: and -F: take effect before anything is read, so they choose which configuration and area
    // file are used.
    if (has_option(options, "-C:")) options.config_file_name = option_value(options, "-C:");
    if (has_option(options, "-F:")) options.areas_file_name = option_value(options, "-F:");
    read_configuration(run, settings.config, options.config_file_name);
    // The area file is optional for reports; without it, run.areas stays unread.
    if (platform::find_file(options.areas_file_name)) {
        open_areas_file(run.areas, options.areas_file_name);
        read_area_list(run.areas);
    }
    // STATUS asks for JSON when the word -JSON or /JSON appears anywhere in the tail. Every other
    // command, that is STATS, gets the page when -HTML: names a file and the text lines otherwise.
    if (first_word(command_tail) == "STATUS")
        status_command(run, has_word(command_tail, "-JSON") || has_word(command_tail, "/JSON"));
    else
        stats_command(run, html_option(command_tail));
}

}  // namespace fp

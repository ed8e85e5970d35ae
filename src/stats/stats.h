// The STATS command: what the statistics file holds, per area and per link,
// for today, the last 7 and 30 days, all time and the last message; with
// -HTML:<file> the same as one page with a chart of each area's traffic.
// STATS and STATUS only read the board: they take no lock and show no banner.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "node/statistics_file.h"
#include "status/status.h"

namespace fp {

struct Run;
struct Settings;

// Whether the command line (as typed) asks for STATS or STATUS: its first word.
bool is_report_command(std::string_view command_tail);
// Reads the configuration and the areas file and runs STATS or STATUS.
void report_command(Run& run, Settings& settings, std::string_view command_tail);

std::vector<std::string> stats_lines(const Statistics& stats, std::uint32_t today);

// The report page: board name and addresses for its title, the time it was
// made (seconds of local time), what waits in the outbound.
struct PageFacts {
    std::string board;
    std::string addresses;
    std::int64_t made = 0;
    std::vector<WaitingNode> outbound;
};
std::string report_page(const Statistics& stats, std::uint32_t today, const PageFacts& facts);

void stats_command(Run& run, const std::string& html_path);

}  // namespace fp

// Fixture boards for the fault and crash loops: each one exercises the main
// paths of one command and carries the expectations the checker needs.
#pragma once

#include <string>
#include <vector>

#include "reliability/invariants.h"

namespace fprel {

enum class ScenarioKind {
    toss_move_dups,     // TOSS -MD -TU -L
    toss_kill_unknown,  // TOSS -KU
    toss_inbound,       // TOSS -MD with INBOUND: stored messages, a packet and a bundle
    toss_net_area,      // TOSS with INBOUND and NETAREA: netmail for us, our point, elsewhere
    scan_stored,        // SCAN (stored messages in the mail directory)
    scan_packets,       // SCAN -O -M:0 -L (packets and the packer)
    mark,               // MARK:4 AREA:FIDO
};

struct Scenario {
    ScenarioKind kind;
    std::string name;               // command line as shown in figures
    std::vector<std::string> args;  // arguments of the run
    Board board;                    // expectations, with the start snapshot
};

std::vector<ScenarioKind> all_scenarios();
std::string scenario_id(ScenarioKind kind);  // for test names and figure files

// Writes the board into dir (an empty directory) and returns what to expect.
Scenario build_scenario(ScenarioKind kind, const std::string& dir);

// Helpers shared with the checker's own tests.
std::string users_record(const std::string& name, unsigned char flags);
int users_home(const std::string& name, int records);  // 1-based home record
// The board text TOSS files for a stored text after its AREA: line.
std::string filed_board_text(const std::string& text_after_area);
// A valid type-2 packet holding the given bodies (each ending with CR).
std::string packet(const std::vector<std::string>& bodies);

}  // namespace fprel

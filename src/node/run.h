// What one command's run writes to, holds open and collects, made by the program entry
// and handed by reference to whatever needs it.  It holds the settings
// (configuration and options) read-only: start-up fills them before any
// command runs.  Command-specific state (the TOSS run, SCAN's outbound, the
// open message file) is made by the command itself.
#pragma once

#include "node/areas.h"
#include "node/error_trap.h"
#include "node/output.h"
#include "node/run_counters.h"
#include "node/run_outcome.h"
#include "node/settings.h"
#include "platform/run_lock.h"

#include <optional>

namespace fp {

struct Run {
    explicit Run(const Settings& run_settings) : settings(run_settings) {}

    const Settings& settings;  // complete before any command runs
    Output output;     // the console and the log
    AreasFile areas;   // the open areas file, its origin text and area list
    TrapContext trap;  // the names the error trap's messages show
    bool trap_reporting = false;  // a failure while the trap reports ends the run
    const void* stack_base = nullptr;  // the start of the run's stack, for the debug lines
    std::optional<platform::RunLock> lock;  // the node's run lock, held to the end of the run
    RunCounters counters;  // what TOSS and SCAN moved, for the statistics file
    RunOutcome outcome;  // the exit status so far (node/run_outcome.h)
};

// Something was left for the sysop: a message skipped or left in place, a
// copy not written, a packet or bundle refused (exit status 1).  Call it
// beside the console line that says what was left.
inline void note_left_for_sysop(Run& run) { run.outcome.raise(ExitStatus::left_for_sysop); }
// The run refuses to work at all: usage, configuration, areas file, a
// directory it needs (exit status 2).
inline void note_nothing_done(Run& run) { run.outcome.raise(ExitStatus::nothing_done); }
// Another run holds the board (exit status 3).
inline void note_board_busy(Run& run) { run.outcome.raise(ExitStatus::board_busy); }
// The command starts its work: from here a run the trap ends has left
// something rather than done nothing.
inline void note_command_begun(Run& run) { run.outcome.command_begun = true; }

}  // namespace fp

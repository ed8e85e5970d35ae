// The STATUS command: what waits on the node, read without the board lock
// and without changing anything (a run at work goes on undisturbed): the
// outbound per node and flavour, kept mail, the stored messages of the
// mail directory, the inbound and what was refused there, the areas with
// messages not yet sent, journals a stopped run left, and the last TOSS and
// SCAN.  -JSON prints the same as one JSON document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "node/statistics_file.h"

namespace fp {

struct WaitingNode {
    std::string node;     // "zone:net/node"
    std::string flavour;  // normal, crash, hold, direct, immediate, files
    long packets = 0;     // packets (or file lists) waiting
    long messages = 0;
    std::uint64_t bytes = 0;
    std::int64_t oldest_seconds = 0;  // age of the oldest
    bool busy = false;
    long busy_pid = 0;    // who holds the busy flag (0: not a process id)
    long kept = 0;        // messages kept for it while it was busy
};

struct InboundFile {
    std::string name;
    std::string state;   // waiting, refused
    std::string reason;  // for a refused file
    std::uint64_t bytes = 0;
    std::int64_t age_seconds = 0;
};

struct AreaWaiting {
    std::string tag;
    long messages = 0;  // active, not yet echoed
};

struct LeftFile {
    std::string name;
    std::string what;
    std::int64_t age_seconds = 0;
};

struct NodeStatus {
    std::vector<WaitingNode> outbound;
    long netmail_for_us = 0, netmail_to_send = 0, netmail_stuck = 0;
    std::vector<InboundFile> inbound;
    std::vector<AreaWaiting> areas;
    std::vector<LeftFile> journals;
    LastRun last_toss, last_scan;
    bool statistics_damaged = false;
};

struct Run;
NodeStatus gather_status(Run& run);
std::vector<std::string> status_lines(const NodeStatus& status);
std::string status_json(const NodeStatus& status);
// "1d 02:03:04", "02:03:04" for an age in seconds.
std::string age_text(std::int64_t seconds);
// "2026-12-13 21:12:56" for seconds of local time since 1970.
std::string local_time_text(std::int64_t seconds);

void status_command(Run& run, bool json);

}  // namespace fp

// Busy flags of a BinkleyTerm-style outbound: while a process works on a
// node's packets it holds the node's flag, the file named like the packet
// with extension ".bsy" in the same directory.  The mailer takes the same
// flag for the length of a call and leaves a node alone whose flag someone
// else holds; so do we.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace fp {

struct BusySettings {
    long wait_seconds = 60;            // how long to wait for someone else's flag; 0: not at all
    long stale_seconds = 12 * 60 * 60; // a flag older than this is left over, whoever wrote it
    int poll_milliseconds = 200;       // between looks while waiting
};

// A node's flag, as taken (or not) by this process.
struct BusyFlag {
    std::string directory;  // DOS path ending in "\" (or empty: the working directory)
    std::string name;       // "0064000a.bsy"
    bool held = false;
};

// Log lines about flags (a stale flag removed, a node busy).
using BusyNote = std::function<void(const std::string&)>;

// The flag's name for a packet or flow file name: the base name in lower
// case (the mailer's own spelling; any case is honoured when looking) and
// the extension ".bsy".  "0064000A.OUT" gives "0064000a.bsy".
std::string busy_flag_name(const std::string& packet_name);

// Where a packet's flag lives: the packet's directory and the flag's name.
BusyFlag busy_flag_for(const std::string& packet_dos_path);

// Removes the node's flags (any case) that nobody holds any more: one left
// by a process that no longer runs on this host, by this very process id
// (a run of ours that was killed, its id now ours), or older than
// stale_seconds.  Each removal is noted.  True when a flag held by someone
// else is still there.
bool clear_stale_busy_flags(const BusyFlag& flag, const BusySettings& settings, const BusyNote& note);

// Takes the node's flag, waiting up to wait_seconds (polling) while someone
// else holds it.  True when held; false when still busy after the wait (the
// node's packets must not be touched then).
bool acquire_busy_flag(BusyFlag& flag, const BusySettings& settings, const BusyNote& note);

// Gives the flag back (only when held).
void release_busy_flag(BusyFlag& flag);

}  // namespace fp

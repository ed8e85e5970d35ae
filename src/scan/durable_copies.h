// Bringing outbound copies to the disk: every file written since the last
// sync, and the directory entries naming them, reach the disk before
// whatever marks their messages as sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

namespace fp {

// Outbound files (DOS paths) written since make_copies_durable last ran.
struct UnsyncedFiles {
    std::set<std::string> paths;
    // Counts the syncs: a file noted in this generation is in paths still
    // (a packet written copy after copy is noted once a generation).
    std::uint64_t generation = 1;
};

// Brings every file noted unsynced, and the directory entries naming them,
// to the disk.  A file someone took meanwhile is passed over.
void make_copies_durable(UnsyncedFiles& unsynced);

}  // namespace fp

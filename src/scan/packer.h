// The packer (-M:): run after more copies than its number were written,
// on published copies only.
#pragma once

#include "scan/durable_copies.h"
#include "scan/held_packets.h"

namespace fp {

struct Run;
struct Options;

// Copies written since the packer last ran.
struct PackerCount {
    long copies = 0;
};

// Makes the copies durable and runs the packer when -M: was given and more copies than its number were
// written since it last ran.
void packer_check(Run& run, HeldPackets& packets, UnsyncedFiles& unsynced, PackerCount& count);
// More copies than the packer's number were written since it last ran.
bool packer_due(const Options& options, const PackerCount& count);

}  // namespace fp

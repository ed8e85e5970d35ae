// Kept mail: copies for a node that was busy are kept in a packet of our
// own under the hold directory, where no mailer looks, and moved into place
// under the node's flag later in the run or by a later run.  Every SCAN -O
// tries this first.  Its directory and the kept packet's name for a node's
// packet ("OUT\0064000A.OUT" gives "OUT\KEPT\0064000A.000"; zone 2's packet
// "OUT.002\0064000A.OUT" gives "OUT\KEPT\0064000A.002").
#pragma once

#include <string>
#include <vector>

#include "scan/held_packets.h"

namespace fp {

// Kept packets whose messages wait, unpublished, in their node's held
// packet: removed when those are published, left kept when they are dropped.
struct KeptMail {
    std::vector<std::string> moved;
};

std::string kept_directory(const Config& config);
std::string kept_packet_name(const Config& config, const std::string& packet_name);
std::string packet_name_of_kept(const Config& config, const std::string& kept_name);
// Holds every node's packet that has kept mail, moving the mail in (it is
// published by publish_kept_moves).
void deliver_kept_packets(Run& run, const OwnIdentity& own, HeldPackets& packets, KeptMail& kept,
                          UnsyncedFiles& unsynced);
// Holds the kept packet for a busy node: ours alone, so no flag is taken.
HeldPacket& hold_kept_packet(Run& run, HeldPackets& packets, const std::string& kept);
// Holds the node's packet and, when held just now, moves the node's kept
// mail in behind its hidden end marker.  Null when the node is busy.
HeldPacket* hold_node_packet(Run& run, const OwnIdentity& own, HeldPackets& packets, KeptMail& kept,
                             UnsyncedFiles& unsynced, const std::string& name, bool wait);

}  // namespace fp

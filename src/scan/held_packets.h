// Held packets: a node's packet is held under the node's busy flag, open
// across the copies of all areas, its new copies kept behind the end marker
// readers see until their area is published.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fido/address.h"
#include "node/settings.h"
#include "fido/busy_flag.h"
#include "platform/files.h"
#include "scan/area_journal.h"
#include "scan/copy_bytes.h"
#include "scan/durable_copies.h"

namespace fp {

struct Run;

// A node's packet while this run holds the node's busy flag: kept open
// across copies, and read to its end marker after every copy, so that it
// can be let go at any moment.
struct HeldPacket {
    BusyFlag flag;
    platform::File file;          // closed while the packet does not exist yet
    std::uint64_t end_marker = 0; // offset of the end marker, when the file is open
    // The end marker readers still see while the copies behind it wait for
    // the disk: it is overwritten only once they are synced.
    std::optional<std::uint64_t> unpublished_at;
    bool unpublished_synced = false;  // those copies are on the disk already
    // Copies behind the marker readers see, gathered into large writes: they
    // belong at pending_at and end with the end marker at end_marker.
    std::string pending;
    std::uint64_t pending_at = 0;
    platform::FileState state;    // the open file's identity
    std::uint64_t last_use = 0;   // for letting go of the least recently used
    // The area journal lists the copies behind unpublished_at: they are the
    // next run's to publish should this one not get to it, never dropped.
    bool journaled = false;
    // A kept packet (ours alone, under the hold directory): no flag held.
    bool kept = false;
    // Held just now: what was kept for its node is still to be moved in.
    bool fresh = false;
    // The UnsyncedFiles generation it was last noted unsynced in.
    std::uint64_t noted_unsynced = 0;
};

// What one SCAN run keeps of the packets it writes to.
struct HeldPackets {
    std::map<std::string, HeldPacket> held;  // by packet name
    std::uint64_t uses = 0;                  // the clock of HeldPacket::last_use
    // Each packet as this run left it: the same file still of that size
    // ends with the end marker this run wrote, and needs no second look.
    std::map<std::string, platform::FileState> left_states;
    // Packets whose node was found busy in this run: not waited for again.
    std::set<std::string> busy;
    // Copies of the area being exported were dropped with a packet that
    // failed: the area cannot be published.
    bool copies_dropped = false;
};

// Packets held open at once, at most: each costs a descriptor and blocks
// the mailer from calling the node.
constexpr std::size_t held_packet_limit = 64;

// How busy flags are waited for and judged stale, as configured.
BusySettings outbound_busy_settings(const Config& config);

// The directory a packet name lies in, without its "\".
std::string directory_of_packet(const std::string& name);
// Runs a step that needs the packet's directory; a missing directory (a
// zone directory, the hold directory, the kept packets') is made, and the
// step tried once more.
// Each directory made is told to `made` (may be empty).
bool with_directory(const Config& config, const std::string& name, const std::function<bool()>& step,
                    const std::function<void(const std::string&)>& made = {});
// Creates the packet whole from its first bytes; false when a packet of
// that name is there (made by someone else since we looked).
bool create_packet(const std::string& name, const std::string& bytes);
// The end marker of a packet on the disk, read as the inbound reads one;
// -1 when it does not read whole to one.
std::int64_t scan_packet_file(platform::File& file);
// Addresses for the console: a node's, and the one its packet name says.
std::string node_address_text(const OwnIdentity& own, const Address& node);
std::string node_of_packet_text(const Config& config, const OwnIdentity& own, const std::string& name);

// Opens the packet of a held entry (an empty file when there is none) and
// finds its end marker.
void open_held_packet(HeldPackets& packets, const std::string& name, HeldPacket& held);
// Writes the copies gathered for a held packet behind its hidden marker.
void write_pending_copies(HeldPacket& held);
// Holds the node's packet: its flag taken (waited for when asked), the
// packet opened.  Null when someone else still holds the flag.  A packet
// held just now is marked fresh.
HeldPacket* hold_packet(Run& run, HeldPackets& packets, const std::string& name, bool wait);
// Lets the least recently used packet without copies of the current area go.
void let_go_of_least_used(Run& run, HeldPackets& packets);
// Appends one copy behind the held packet's hidden end marker.  A failure
// gives the packet back (its copies of the area dropped, the area to be
// given up) and is thrown.
void append_guarded(const Config& config, const OwnIdentity& own, HeldPackets& packets, UnsyncedFiles& unsynced,
                    const std::string& name, HeldPacket& held, const OutgoingMessage& message,
                    const Address& destination);
// Closes the packet (it reads to its end marker) and removes the flag; a
// failure of either is thrown after both were tried.
void give_back(HeldPackets& packets, const std::string& name, HeldPacket& held);
// The same under the trap, naming the packet.
void give_back_reporting(Run& run, HeldPackets& packets, const std::string& name, HeldPacket& held);

// The copies of the area being exported, still unseen: the held packets'
// gathered copies written and brought to the disk with everything written
// since the last sync (make_copies_durable).  Throws on failure.
void sync_unpublished_copies(HeldPackets& packets, UnsyncedFiles& unsynced);
// The held packets with copies behind the end marker readers see.
std::vector<JournalPacket> unpublished_packets(const HeldPackets& packets);
// From now on those copies belong to the area journal.
void mark_copies_journaled(HeldPackets& packets);
// Publishes the held packets' journaled copies (each visible end marker
// overwritten, the packets synced after).  Throws on failure; what is left
// is published from the journal by the next run.
void publish_journaled_copies(HeldPackets& packets);
// Forgets the held packets' copies of an area given up: each ends again
// where its readers saw it end.  Never fails.
void drop_unpublished_packet_copies(HeldPackets& packets);

// Gives every held packet back: each is closed (it reads to its end marker)
// and its node's busy flag removed.  Called before the packer runs and at
// the end of the run; nothing here fails.
void finish_held_packets(Run& run, HeldPackets& packets);
// The same without a run to report to, for the ways out of a failed run.
void let_go_of_held_packets(HeldPackets& packets);

// Removes the stale busy flags of the hold directory and its zone
// directories, with a line for each: a flag of a killed run of ours would
// otherwise keep the mailer from the node until we write to it again.
void clear_stale_outbound_flags(Run& run);

}  // namespace fp

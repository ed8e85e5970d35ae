// Outbound copies: one FidoNet message per destination node, written as a
// stored message in the mail directory or appended to a type-2 packet in
// the hold directory, and the packer run after a number of copies.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "fido/msgid.h"
#include "fido/net_address.h"
#include "node/run_counters.h"
#include "node/settings.h"

#include "scan/copy_bytes.h"
#include "scan/durable_copies.h"
#include "scan/held_packets.h"
#include "scan/kept_mail.h"
#include "scan/packer.h"
#include "scan/seen_by.h"
#include "scan/stored_output.h"

namespace fp {

struct Run;

// The board message whose copies are being written: its record as the walk
// read it, its record in the work file, and copy_header_hash of its header.
struct CopyOrigin {
    std::int16_t record = 0;
    std::int16_t work_record = 0;
    std::uint32_t header_hash = 0;
};
// A copy behind a packet's hidden end marker, and the message it came from.
// The packet's name is the run's own (DestinationNames::packet or one of
// Outbound::kept_names), which outlives every copy: one is noted for every
// copy written, so it is not copied each time.
struct PacketCopy {
    const std::string* packet = nullptr;
    Address destination;
    CopyOrigin origin;
};

// What every copy to one node needs by name, worked out once per run: its
// packet, its name in the run's counts, its address for the log, and the
// two joined as the counts note a packet written to; and what the run
// counts for it as it goes.
struct DestinationNames {
    std::string packet;
    std::string link;
    std::string address_text;
    std::string link_and_packet;
    std::uint64_t noted_generation = 0;  // of the run's pending counts
    PendingSlot<LinkCounts> pending_link;
    long copies_written = 0;  // for the log's "Mail to" lines
};

// What one SCAN run keeps across its areas for the outbound: each concern's
// own state, and the facts of the run they share.
struct Outbound {
    OwnIdentity own;
    HeldPackets packets;
    KeptMail kept;
    StoredOutput stored;
    UnsyncedFiles unsynced;
    PackerCount packer;
    MsgidSerials msgid_serials;
    long copies_failed = 0;  // copies reported and skipped so far
    // Set while an area's message is sent; the copies not yet published,
    // for the area journal.
    std::optional<CopyOrigin> current_message;
    std::vector<PacketCopy> packet_copies;
    // An area journal is on the disk that this run could not finish: nothing
    // more is exported (its copies are the next run's to publish).
    bool journal_open = false;
    // For the run's totals: the export of an earlier run this one finished
    // (its messages marked) and the netmail packed.
    bool finished_earlier = false;
    long finished_marked = 0;
    long netmail_packed = 0;
    // By zone, net and node as the copy names them (see names_of).
    std::unordered_map<std::uint64_t, DestinationNames> destination_names;
    // The names of the kept packets copies went into (see PacketCopy).
    std::set<std::string> kept_names;
};

// The names of a destination, from the run's cache.
DestinationNames& names_of(const Run& run, Outbound& outbound, const Address& destination);

// The copies written to each node, by its address text as the log names it.
std::map<std::string, long> copies_by_address(const Outbound& outbound);

Outbound start_outbound(const Options& options, std::int32_t highest_stored_number, const OwnIdentity& own);

// Forgets the copies of an area given up: each held packet ends again where
// its readers saw it end, the unseen stored copies go, moved kept mail stays
// kept.  Never fails (a copy that cannot be removed stays unseen; the next
// run clears it).
void drop_unpublished_copies(Outbound& outbound);

// Writes one copy for the destination (names: names_of it) and counts it
// for the packer.  A copy that cannot be written is reported and skipped:
// false then.
bool write_outbound(Run& run, Outbound& outbound, const OutgoingMessage& message, const Address& destination,
                    DestinationNames& names);

// The same for a point of ours linked to the area (SCAN -O only): the copy
// goes into the point's packet in its boss's point directory, under the
// point's busy flag.  While another program holds that flag the copy is not
// written (false), and the message waits for the next run.
bool write_point_copy(Run& run, Outbound& outbound, const OutgoingMessage& message, const NetAddress& point);

}  // namespace fp

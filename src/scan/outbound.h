// Outbound copies: one FidoNet message per destination node, written as a
// stored message in the mail directory or appended to a type-2 packet in
// the hold directory, and the packer run after a number of copies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fido/msgid.h"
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
struct PacketCopy {
    std::string packet;
    Address destination;
    CopyOrigin origin;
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
};

Outbound start_outbound(const Options& options, std::int32_t highest_stored_number, const OwnIdentity& own);

// Forgets the copies of an area given up: each held packet ends again where
// its readers saw it end, the unseen stored copies go, moved kept mail stays
// kept.  Never fails (a copy that cannot be removed stays unseen; the next
// run clears it).
void drop_unpublished_copies(Outbound& outbound);

// Writes one copy for the destination and counts it for the packer.  A copy
// that cannot be written is reported and skipped: false then.
bool write_outbound(Run& run, Outbound& outbound, const OutgoingMessage& message, const Address& destination);

}  // namespace fp

// Outbound copies: one FidoNet message per destination node, written as a
// stored message in the mail directory or appended to a type-2 packet in
// the hold directory, and the packer run after a number of copies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "fido/busy_flag.h"
#include "fido/msgid.h"
#include "fido/packet.h"
#include "platform/files.h"

#include "scan/area_journal.h"
#include "scan/seen_by.h"

namespace fp {

// An exported message as every copy of it carries it.
struct OutgoingMessage {
    std::string to;
    std::string from;
    std::string subject;
    std::string date_time;     // 19 characters
    std::uint16_t attribute = 0;
    std::string body;          // "AREA:" + tag + CR + text, CR line ends
    std::string seen_by;       // CR line ends (point net already removed)
    std::string path;          // CR line ends
};

constexpr std::uint8_t product_code = 0xFE;
constexpr std::size_t packet_header_size = type2_header_size;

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
};

// Packets held open at once, at most: each costs a descriptor and blocks
// the mailer from calling the node.
constexpr std::size_t held_packet_limit = 64;

// What one SCAN run keeps across its areas for the outbound.
struct Outbound {
    std::int32_t highest_stored = 0;  // the last stored message number used
    long packer_counter = 0;          // copies since the packer last ran
    OwnIdentity own;
    // Each packet as this run left it: the same file still of that size
    // ends with the end marker this run wrote, and needs no second look.
    std::map<std::string, platform::FileState> packet_states;
    std::map<std::string, HeldPacket> held;  // by packet name
    std::uint64_t uses = 0;
    // Packets whose node was found busy in this run: not waited for again.
    std::set<std::string> busy_packets;
    MsgidSerials msgid_serials;
    // Outbound files (DOS paths) written since make_copies_durable last ran.
    std::set<std::string> unsynced_files;
    long copies_failed = 0;  // copies reported and skipped so far
    // Stored copies of the area being exported, written whole under names no
    // mailer looks for (DOS paths); they get their numbers when the area is
    // published.
    std::vector<std::string> unpublished_stored;
    std::uint32_t stored_sequence = 0;
    // An area journal is on the disk that this run could not finish: nothing
    // more is exported (its copies are the next run's to publish).
    bool journal_open = false;
    // Copies of the area being exported were dropped with a packet that
    // failed: the area cannot be published.
    bool copies_dropped = false;
    // Kept packets whose messages wait, unpublished, in their node's held
    // packet: removed when those are published.
    std::vector<std::string> kept_moved;
};

Outbound start_outbound(std::int32_t highest_stored_number, const OwnIdentity& own);

// The copies of the area being exported, still unseen: the held packets'
// gathered copies written and brought to the disk with everything written
// since the last sync (make_copies_durable).  Throws on failure.
struct Run;
void sync_unpublished_copies(Run& run, Outbound& outbound);
// The held packets with copies behind the end marker readers see.
std::vector<JournalPacket> unpublished_packets(const Outbound& outbound);
// From now on those copies belong to the area journal.
void mark_copies_journaled(Outbound& outbound);
// Publishes the held packets' journaled copies (each visible end marker
// overwritten, the packets synced after).  Throws on failure; what is left
// is published from the journal by the next run.
void publish_journaled_copies(Outbound& outbound);
// Gives a stored copy written under its unseen name its number: the next
// one above highest that nobody has taken.
void publish_stored_copy(const std::string& unseen_path, const std::string& mail_directory, std::int32_t& highest);
// Forgets the copies of an area given up: each held packet ends again where
// its readers saw it end, the unseen stored copies go.  Never fails (a
// copy that cannot be removed stays unseen; the next run clears it).
void drop_unpublished_copies(Outbound& outbound);
// Removes the unseen stored copies a crashed run left in the mail directory
// (those an area journal names were given their numbers before).
void clear_unseen_stored_copies(const std::string& mail_directory);
// How busy flags are waited for and judged stale, as configured.
BusySettings outbound_busy_settings();

// Gives every held packet back: each is closed (it reads to its end marker)
// and its node's busy flag removed.  Called before the packer runs and at
// the end of the run; nothing here fails.
void finish_held_packets(Run& run, Outbound& outbound);
// The same without a run to report to, for the ways out of a failed run.
void let_go_of_held_packets(Outbound& outbound);

// Copies for a node that was busy are kept in a packet of our own under the
// hold directory, where no mailer looks, and moved into place under the
// node's flag later in the run or by a later run.  Every SCAN -O tries this
// first.  Its directory and the kept packet's name for a node's packet
// ("OUT\0064000A.OUT" gives "OUT\KEPT\0064000A.000"; zone 2's packet
// "OUT.002\0064000A.OUT" gives "OUT\KEPT\0064000A.002").
std::string kept_directory();
std::string kept_packet_name(const std::string& packet_name);
std::string packet_name_of_kept(const std::string& kept_name);
void deliver_kept_packets(Run& run, Outbound& outbound);

// Removes the stale busy flags of the hold directory and its zone
// directories, with a line for each: a flag of a killed run of ours would
// otherwise keep the mailer from the node until we write to it again.
void clear_stale_outbound_flags(Run& run);

// Writes one copy for the destination and counts it in the packer counter.
// A copy that cannot be written is reported and skipped: false then.
bool write_outbound(Run& run, Outbound& outbound, const OutgoingMessage& message, const Address& destination);

// Brings every outbound file written since the last call, and the directory
// entries naming them, to the disk.  Whatever marks a message as sent may only
// reach the disk after this.  A file someone took meanwhile is passed over.
void make_copies_durable(Run& run, Outbound& outbound);

// Makes the copies durable and runs the packer when -M: was given and more copies than its number were
// written since it last ran.
void packer_check(Run& run, Outbound& outbound);
// More copies than the packer's number were written since it last ran.
bool packer_due(const Outbound& outbound);

// The bytes of one copy (exposed for tests and the benchmark floor).
std::string packet_file_name(const Outbound& outbound, const Address& destination);
std::string packet_header(const Outbound& outbound, const Address& destination);
std::string packed_message(const Outbound& outbound, const OutgoingMessage& message, const Address& destination);
// The same appended to bytes (type word first, end marker last).
void append_packed_message(std::string& bytes, const Outbound& outbound, const OutgoingMessage& message,
                           const Address& destination);
std::string stored_message_bytes(const Outbound& outbound, const OutgoingMessage& message, const Address& destination);

}  // namespace fp

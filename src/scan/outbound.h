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

#include "fido/busy_flag.h"
#include "fido/msgid.h"
#include "platform/files.h"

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
constexpr std::size_t packet_header_size = 58;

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
    // A held packet's copies could not be published: messages of the area
    // being exported must not count as sent.
    bool publish_failed = false;
};

Outbound start_outbound(std::int32_t highest_stored_number, const OwnIdentity& own);

// Makes the copies written into the held packets part of them: on the disk
// first, then each packet's visible end marker overwritten.  The packets
// stay open and their nodes' flags held.  Called at the end of each area,
// before the file that marks its messages sent takes the message file's
// place.  A packet whose copies cannot be published is given back with the
// end its readers saw, and publish_failed set; nothing here fails.
struct Run;
void publish_held_packets(Run& run, Outbound& outbound);
// Publishes and gives every held packet back: each is closed (it reads to
// its end marker) and its node's busy flag removed.  Called before the
// packer runs and at the end of the run; nothing here fails.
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

// Writes one copy for the destination and counts it in sent_count and the
// packer counter.  A copy that cannot be written is reported and skipped.
void write_outbound(Run& run, Outbound& outbound, const OutgoingMessage& message, const Address& destination,
                    long& sent_count);

// Brings every outbound file written since the last call, and the directory
// entries naming them, to the disk.  Whatever marks a message as sent may only
// reach the disk after this.  A file someone took meanwhile is passed over.
void make_copies_durable(Run& run, Outbound& outbound);

// Makes the copies durable and runs the packer when -M: was given and more copies than its number were
// written since it last ran.
void packer_check(Run& run, Outbound& outbound);

// The bytes of one copy (exposed for tests and the benchmark floor).
std::string packet_file_name(const Outbound& outbound, const Address& destination);
std::string packet_header(const Outbound& outbound, const Address& destination);
std::string packed_message(const Outbound& outbound, const OutgoingMessage& message, const Address& destination);
// The same appended to bytes (type word first, end marker last).
void append_packed_message(std::string& bytes, const Outbound& outbound, const OutgoingMessage& message,
                           const Address& destination);
std::string stored_message_bytes(const Outbound& outbound, const OutgoingMessage& message, const Address& destination);

// Follows a packet's structure to its end marker (message type 0 where a
// packed message would start), fed in pieces.
class PacketScanner {
public:
    // Takes the next bytes; false once the end is known or the bytes cannot
    // belong to a packet (no more input is needed then).
    bool feed(std::string_view bytes);
    // Offset of the end marker, or -1 while none was found.
    std::int64_t end_marker() const { return end_marker_; }

private:
    enum class State { header, type, fixed, strings, done };
    State state_ = State::header;
    std::uint64_t offset_ = 0;
    std::size_t remaining_ = packet_header_size;
    int type_bytes_ = 0;
    unsigned type_ = 0;
    int strings_left_ = 0;
    std::int64_t end_marker_ = -1;
};

// The end marker's offset in a whole packet, or -1.
std::int64_t find_packet_end(std::string_view packet_bytes);

}  // namespace fp

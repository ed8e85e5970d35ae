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
#include "scan/held_packets.h"
#include "scan/kept_mail.h"
#include "scan/packer.h"
#include "scan/stored_output.h"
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
    // A netmail: body is its whole text; its packed header names its own
    // ends (not the node whose packet it goes into), and no gate line is added.
    bool netmail = false;
    Address packed_orig;
    Address packed_dest;
    std::int16_t packet_point = 0;  // the point a packet of one of our points is for
};

constexpr std::uint8_t product_code = 0xFE;
constexpr std::size_t packet_header_size = type2_header_size;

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

Outbound start_outbound(const Options& options, std::int32_t highest_stored_number, const OwnIdentity& own);

struct Run;

// Forgets the copies of an area given up: each held packet ends again where
// its readers saw it end, the unseen stored copies go, moved kept mail stays
// kept.  Never fails (a copy that cannot be removed stays unseen; the next
// run clears it).
void drop_unpublished_copies(Outbound& outbound);

// Outbound files appear in their directory complete, so a mailer never sees
// one half written.  Where the host cannot make a file without a name they
// are written under this name first and renamed into place; a name without
// letters costs the least to look up on a case-blind host.
extern const char* const temporary_name;

// Writes one copy for the destination and counts it in the packer counter.
// A copy that cannot be written is reported and skipped: false then.
bool write_outbound(Run& run, Outbound& outbound, const OutgoingMessage& message, const Address& destination);

// Brings every outbound file written since the last call, and the directory
// entries naming them, to the disk.  Whatever marks a message as sent may only
// reach the disk after this.  A file someone took meanwhile is passed over.
void make_copies_durable(Run& run, Outbound& outbound);

// The bytes of one copy (exposed for tests and the benchmark floor).
std::string packet_file_name(const Config& config, const Options& options, const Outbound& outbound, const Address& destination);
// With PACKET 2+ a type 2+ header (dest_point: the point a packet for one of
// our points goes to); else type 2, which has no zones nor points.
std::string packet_header(const Config& config, const Outbound& outbound, const Address& destination,
                          std::int16_t dest_point = 0);
std::string packed_message(const Config& config, const Outbound& outbound, const OutgoingMessage& message, const Address& destination);
// The same appended to bytes (type word first, end marker last).
void append_packed_message(const Config& config, std::string& bytes, const Outbound& outbound, const OutgoingMessage& message,
                           const Address& destination);
std::string stored_message_bytes(const Config& config, const Outbound& outbound, const OutgoingMessage& message, const Address& destination);

}  // namespace fp

// Outbound copies: one FidoNet message per destination node, written as a
// stored message in the mail directory or appended to a type-2 packet in
// the hold directory, and the packer run after a number of copies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <map>
#include <set>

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

// What one SCAN run keeps across its areas for the outbound.
struct Outbound {
    std::int32_t highest_stored = 0;  // the last stored message number used
    long packer_counter = 0;          // copies since the packer last ran
    OwnIdentity own;
    // Each packet as this run left it: the same file still of that size
    // ends with the end marker this run wrote, and needs no second look.
    std::map<std::string, platform::FileState> packet_states;
    // Outbound files (DOS paths) written since make_copies_durable last ran.
    std::set<std::string> unsynced_files;
    long copies_failed = 0;  // copies reported and skipped so far
};

Outbound start_outbound(std::int32_t highest_stored_number, const OwnIdentity& own);

// Writes one copy for the destination and counts it in sent_count and the
// packer counter.  A copy that cannot be written is reported and skipped.
struct Run;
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

// The bytes of one outbound copy: a FidoNet message for one destination
// node, as a packed message in a type-2 packet or as a stored message, and
// the names its files go under.
#pragma once

#include <cstdint>
#include <string>

#include "fido/address.h"
#include "fido/packet.h"
#include "node/settings.h"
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

// Outbound files appear in their directory complete, so a mailer never sees
// one half written.  Where the host cannot make a file without a name they
// are written under this name first and renamed into place; a name without
// letters costs the least to look up on a case-blind host.
extern const char* const temporary_name;

// The node's packet in the hold directory (a zone directory beside it for
// another zone with -Z).
std::string packet_file_name(const Config& config, const Options& options, const OwnIdentity& own, const Address& destination);
// With PACKET 2+ a type 2+ header (dest_point: the point a packet for one of
// our points goes to); else type 2, which has no zones nor points.
std::string packet_header(const Config& config, const OwnIdentity& own, const Address& destination,
                          std::int16_t dest_point = 0);
std::string packed_message(const Config& config, const OwnIdentity& own, const OutgoingMessage& message,
                           const Address& destination);
// The same appended to bytes (type word first, end marker last).
void append_packed_message(const Config& config, std::string& bytes, const OwnIdentity& own,
                           const OutgoingMessage& message, const Address& destination);
std::string stored_message_bytes(const Config& config, const OwnIdentity& own, const OutgoingMessage& message,
                                 const Address& destination);

}  // namespace fp

/*
 * Builds the bytes of one outbound copy of a message for one destination node: a type 2 or type 2+
 * packet header, a packed message that follows such a header, or a stored message with its own
 * header. Packed and stored copies share append_copy_text, which appends the body, then the
 * SEEN-BY lines, then the PATH lines and a closing CR. For echomail sent to a gate, the gate's
 * fixed SEEN-BY line replaces the message's own. packet_file_name gives the path of the
 * destination's packet in the hold directory, and each packet_header call reads the local clock
 * for its timestamp.
 */
#include "scan/copy_bytes.h"

#include <algorithm>

#include "base/text.h"
#include "fido/packet_header_2plus.h"
#include "fido/stored_message.h"
#include "node/config.h"
#include "node/options.h"
#include "platform/system.h"

namespace fp {

const char* const temporary_name = "$$$$$$$$.$$$";

namespace {

// The SEEN-BY lines this destination gets: a gate gets its fixed line.
const std::string* gate_text_for(const Config& config, const Address& destination) {
    // The first gate entry whose net and node match wins; zones are not compared, so an entry
    // matches that net/node in any zone.
    for (const GateEntry& gate : config.gates)
        if (gate.net == destination.net && gate.node == destination.node) return &gate.text;
    return nullptr;
}

// Items 2 to 4 of a copy and its final CR, appended to bytes.
void append_copy_text(const Config& config, std::string& bytes, const OutgoingMessage& message, const Address& destination) {
    bytes += message.body;
    // A netmail returns here, so it gets no SEEN-BY, PATH or final CR: its body is its whole text.
    if (message.netmail) return;
    if (const std::string* gate = gate_text_for(config, destination)) {
        std::string line = gate_seen_by_line(*gate);
        std::replace(line.begin(), line.end(), '\xE3', '\r');
        // NULs are dropped because a FidoNet text ends at its first NUL.
        line.erase(std::remove(line.begin(), line.end(), '\0'), line.end());
        bytes += line;
    } else {
        bytes += message.seen_by;
    }
    bytes += message.path;
    bytes += '\r';
}

}  // namespace

std::string packet_file_name(const Config& config, const Options& options, const OwnIdentity& own, const Address& destination) {
    std::string name = config.hold_dir;
    // A zone directory is added only with zone awareness, a destination zone that is given, and
    // one that differs from our main zone; zone 2 gives hold_dir + ".002".
    if (options.zone_aware && destination.zone != 0 && destination.zone != own.main.zone) {
        name += '.';
        name += hex_text(static_cast<std::uint16_t>(destination.zone), 3, true);
    }
    name += '\\';
    // Net and node are written as four hex digits each: net 260, node 1 gives "01040001.OUT".
    name += hex_text(static_cast<std::uint16_t>(destination.net), 4, true);
    name += hex_text(static_cast<std::uint16_t>(destination.node), 4, true);
    name += ".OUT";
    return name;
}

namespace {

// PACKET 2+: the same header with the capability word, both zones and points.
// The address a type 2+ packet names as its origin: ours in the zone the
// packet goes to (NODE first, then the AKAs in their order), else NODE.  A
// hub of another zone knows us, and checks our packet password, under the
// address we have in its zone.
Address packet_origin(const Config& config, const OwnIdentity& own, std::int16_t zone) {
    // Index 0 stands for own.main, not addresses[0]. The loop stops at aka_count or the end of
    // addresses, whichever comes first: with aka_count 2 it checks main, then addresses[1] and
    // addresses[2].
    for (int i = 0; i <= config.aka_count && i < static_cast<int>(config.addresses.size()); ++i) {
        const Address& address = i == 0 ? own.main : config.addresses[static_cast<std::size_t>(i)];
        if (address.zone == zone) return address;
    }
    return own.main;
}

std::string packet_header_2plus_for(const Address& origin, const Address& destination, std::int16_t zone,
                                    std::int16_t dest_point, const platform::LocalTime& now,
                                    const std::string* password) {
    PacketHeader2Plus header;
    // An origin address without a zone takes the zone the packet goes to.
    header.orig.zone = static_cast<std::uint16_t>(origin.zone != 0 ? origin.zone : zone);
    header.orig.net = static_cast<std::uint16_t>(origin.net);
    header.orig.node = static_cast<std::uint16_t>(origin.node);
    header.dest.zone = static_cast<std::uint16_t>(zone);
    header.dest.net = static_cast<std::uint16_t>(destination.net);
    header.dest.node = static_cast<std::uint16_t>(destination.node);
    header.dest.point = static_cast<std::uint16_t>(dest_point);
    header.year = now.year;
    // The header's month counts from 0, so local months 1 to 12 become 0 to 11.
    header.month = now.month - 1;
    header.day = now.day;
    header.hour = now.hour;
    header.minute = now.minute;
    header.second = now.second;
    // With no password for the destination, the header keeps its default password field.
    if (password) header.password = *password;
    header.product = product_code;
    return packet_header_2plus(header);
}

}  // namespace

std::string packet_header(const Config& config, const OwnIdentity& own, const Address& destination, std::int16_t dest_point) {
    const platform::LocalTime now = platform::local_time();
    PacketHeaderFields fields;
    fields.orig_node = static_cast<std::uint16_t>(own.main.node);
    fields.dest_node = static_cast<std::uint16_t>(destination.node);
    fields.orig_net = static_cast<std::uint16_t>(own.main.net);
    fields.dest_net = static_cast<std::uint16_t>(destination.net);
    fields.year = static_cast<std::uint16_t>(now.year);
    fields.month = static_cast<std::uint16_t>(now.month - 1);
    fields.day = static_cast<std::uint16_t>(now.day);
    fields.hour = static_cast<std::uint16_t>(now.hour);
    fields.minute = static_cast<std::uint16_t>(now.minute);
    fields.second = static_cast<std::uint16_t>(now.second);
    fields.product = product_code;
    // A destination written without a zone is in our own zone.
    const std::int16_t zone = destination.zone != 0 ? destination.zone : own.main.zone;
    // The password is looked up under the full address, so a destination written without a zone
    // still matches an entry for our own zone.
    fields.password = password_for(config.passwords, Address{zone, destination.net, destination.node});
    // For type 2+, only the password is taken from the type 2 fields built above; the origin comes
    // from packet_origin, and zones and the point go into the header.
    if (config.packet_2plus) {
        return packet_header_2plus_for(packet_origin(config, own, zone), destination, zone, dest_point, now,
                                       fields.password);
    }
    // A type 2 header always names own.main as its origin, whatever the destination's zone.
    return packet_header_bytes(fields);
}

std::string packed_message(const Config& config, const OwnIdentity& own, const OutgoingMessage& message, const Address& destination) {
    std::string bytes;
    // The buffer is sized from the message's parts so that appending seldom reallocates; a gate
    // line can differ in length from seen_by.
    bytes.reserve(34 + message.to.size() + message.from.size() + message.subject.size() + message.body.size() +
                  message.seen_by.size() + message.path.size() + 80);
    append_packed_message(config, bytes, own, message, destination);
    return bytes;
}

void append_packed_message(const Config& config, std::string& bytes, const OwnIdentity& own, const OutgoingMessage& message,
                           const Address& destination) {
    PackedFields fields;
    fields.orig_node = static_cast<std::uint16_t>(own.main.node);
    fields.dest_node = static_cast<std::uint16_t>(destination.node);
    fields.orig_net = static_cast<std::uint16_t>(own.main.net);
    fields.dest_net = static_cast<std::uint16_t>(destination.net);
    fields.attribute = message.attribute;
    // A netmail's packed header names its own ends; echomail names us and the destination node.
    if (message.netmail) {
        fields.orig_node = static_cast<std::uint16_t>(message.packed_orig.node);
        fields.orig_net = static_cast<std::uint16_t>(message.packed_orig.net);
        fields.dest_node = static_cast<std::uint16_t>(message.packed_dest.node);
        fields.dest_net = static_cast<std::uint16_t>(message.packed_dest.net);
    }
    fields.date_time = message.date_time;
    fields.to = message.to;
    fields.from = message.from;
    fields.subject = message.subject;
    append_packed_fields(bytes, fields);
    append_copy_text(config, bytes, message, destination);
    bytes += packed_message_end;
}

std::string stored_message_bytes(const Config& config, const OwnIdentity& own, const OutgoingMessage& message, const Address& destination) {
    StoredHeader header;
    header.from = message.from;
    header.to = message.to;
    header.subject = message.subject;
    header.date_time = message.date_time;
    header.dest_node = static_cast<std::uint16_t>(destination.node);
    header.orig_node = static_cast<std::uint16_t>(own.main.node);
    header.orig_net = static_cast<std::uint16_t>(own.main.net);
    header.dest_net = static_cast<std::uint16_t>(destination.net);
    header.attribute = message.attribute;
    std::string bytes = stored_header_bytes(header);
    bytes.reserve(stored_header_size + message.body.size() + message.seen_by.size() + message.path.size() + 80);
    append_copy_text(config, bytes, message, destination);
    // After the final CR of the text, a stored copy ends with three NULs and then CR LF.
    bytes.append(3, '\0');
    bytes += "\r\n";
    return bytes;
}

}  // namespace fp

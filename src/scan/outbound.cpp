#include "scan/outbound.h"

#include <algorithm>
#include <vector>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>

#include "node/config.h"
#include "node/run.h"
#include "node/error_trap.h"
#include "base/failure.h"
#include "base/text.h"
#include "node/options.h"
#include "node/output.h"
#include "platform/file_helpers.h"
#include "platform/files.h"
#include "platform/system.h"
#include "base/bytes.h"
#include "fido/packet_header_2plus.h"
#include "fido/stored_message.h"
#include "scan/held_packets.h"
#include "scan/kept_mail.h"
#include "scan/stored_output.h"

namespace fp {

namespace {

// The SEEN-BY lines this destination gets: a gate gets its fixed line.
const std::string* gate_text_for(const Config& config, const Address& destination) {
    for (const GateEntry& gate : config.gates)
        if (gate.net == destination.net && gate.node == destination.node) return &gate.text;
    return nullptr;
}

// Items 2 to 4 of a copy and its final CR, appended to bytes.
void append_copy_text(const Config& config, std::string& bytes, const OutgoingMessage& message, const Address& destination) {
    bytes += message.body;
    if (message.netmail) return;
    if (const std::string* gate = gate_text_for(config, destination)) {
        std::string line = gate_seen_by_line(*gate);
        std::replace(line.begin(), line.end(), '\xE3', '\r');
        line.erase(std::remove(line.begin(), line.end(), '\0'), line.end());
        bytes += line;
    } else {
        bytes += message.seen_by;
    }
    bytes += message.path;
    bytes += '\r';
}
























// The copy goes into the node's packet under the node's busy flag; while
// another program holds that flag, into the node's kept packet.
void append_to_packet(Run& run, Outbound& outbound, const OutgoingMessage& message, const Address& destination) {
    at_site(Site::packet_write, [&] {
        const std::string name = packet_file_name(run.settings.config, run.settings.options, outbound, destination);
        run.trap.packet_name = name;

        // A node found busy once in this run is not waited for again.
        const bool known_busy = outbound.busy_packets.count(name) != 0;
        HeldPacket* held = hold_node_packet(run, outbound, name, !known_busy);
        if (!held) {
            if (!known_busy) {
                outbound.busy_packets.insert(name);
                report_line(run, "Node " + node_address_text(outbound, destination) +
                                     " is busy, its mail is kept for the next run");
            }
            const std::string kept = kept_packet_name(run.settings.config, name);
            append_guarded(run.settings.config, outbound, kept, hold_kept_packet(run, outbound, kept), message, destination);
            return;
        }
        append_guarded(run.settings.config, outbound, name, *held, message, destination);
    });
}


}  // namespace

Outbound start_outbound(const Options& options, std::int32_t highest_stored_number, const OwnIdentity& own) {
    Outbound outbound;
    outbound.highest_stored = highest_stored_number;
    outbound.own = own;
    outbound.msgid_serials.counter_path = msgid_counter_path(options.config_file_name);
    return outbound;
}
















std::string packet_file_name(const Config& config, const Options& options, const Outbound& outbound, const Address& destination) {
    std::string name = config.hold_dir;
    if (options.zone_aware && destination.zone != 0 && destination.zone != outbound.own.main.zone) {
        name += '.';
        name += hex_text(static_cast<std::uint16_t>(destination.zone), 3, true);
    }
    name += '\\';
    name += hex_text(static_cast<std::uint16_t>(destination.net), 4, true);
    name += hex_text(static_cast<std::uint16_t>(destination.node), 4, true);
    name += ".OUT";
    return name;
}

namespace {

// PACKET 2+: the same header with the capability word, both zones and points.
std::string packet_header_2plus_for(const Outbound& outbound, const Address& destination, std::int16_t zone,
                                    std::int16_t dest_point, const platform::LocalTime& now,
                                    const std::string* password) {
    PacketHeader2Plus header;
    header.orig.zone = static_cast<std::uint16_t>(outbound.own.main.zone != 0 ? outbound.own.main.zone : zone);
    header.orig.net = static_cast<std::uint16_t>(outbound.own.main.net);
    header.orig.node = static_cast<std::uint16_t>(outbound.own.main.node);
    header.dest.zone = static_cast<std::uint16_t>(zone);
    header.dest.net = static_cast<std::uint16_t>(destination.net);
    header.dest.node = static_cast<std::uint16_t>(destination.node);
    header.dest.point = static_cast<std::uint16_t>(dest_point);
    header.year = now.year;
    header.month = now.month - 1;
    header.day = now.day;
    header.hour = now.hour;
    header.minute = now.minute;
    header.second = now.second;
    if (password) header.password = *password;
    header.product = product_code;
    return packet_header_2plus(header);
}

}  // namespace

std::string packet_header(const Config& config, const Outbound& outbound, const Address& destination, std::int16_t dest_point) {
    const platform::LocalTime now = platform::local_time();
    PacketHeaderFields fields;
    fields.orig_node = static_cast<std::uint16_t>(outbound.own.main.node);
    fields.dest_node = static_cast<std::uint16_t>(destination.node);
    fields.orig_net = static_cast<std::uint16_t>(outbound.own.main.net);
    fields.dest_net = static_cast<std::uint16_t>(destination.net);
    fields.year = static_cast<std::uint16_t>(now.year);
    fields.month = static_cast<std::uint16_t>(now.month - 1);
    fields.day = static_cast<std::uint16_t>(now.day);
    fields.hour = static_cast<std::uint16_t>(now.hour);
    fields.minute = static_cast<std::uint16_t>(now.minute);
    fields.second = static_cast<std::uint16_t>(now.second);
    fields.product = product_code;
    // A destination written without a zone is in our own zone.
    const std::int16_t zone = destination.zone != 0 ? destination.zone : outbound.own.main.zone;
    fields.password = password_for(config.passwords, Address{zone, destination.net, destination.node});
    if (config.packet_2plus) return packet_header_2plus_for(outbound, destination, zone, dest_point, now, fields.password);
    return packet_header_bytes(fields);
}

std::string packed_message(const Config& config, const Outbound& outbound, const OutgoingMessage& message, const Address& destination) {
    std::string bytes;
    bytes.reserve(34 + message.to.size() + message.from.size() + message.subject.size() + message.body.size() +
                  message.seen_by.size() + message.path.size() + 80);
    append_packed_message(config, bytes, outbound, message, destination);
    return bytes;
}

void append_packed_message(const Config& config, std::string& bytes, const Outbound& outbound, const OutgoingMessage& message,
                           const Address& destination) {
    PackedFields fields;
    fields.orig_node = static_cast<std::uint16_t>(outbound.own.main.node);
    fields.dest_node = static_cast<std::uint16_t>(destination.node);
    fields.orig_net = static_cast<std::uint16_t>(outbound.own.main.net);
    fields.dest_net = static_cast<std::uint16_t>(destination.net);
    fields.attribute = message.attribute;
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

std::string stored_message_bytes(const Config& config, const Outbound& outbound, const OutgoingMessage& message, const Address& destination) {
    StoredHeader header;
    header.from = message.from;
    header.to = message.to;
    header.subject = message.subject;
    header.date_time = message.date_time;
    header.dest_node = static_cast<std::uint16_t>(destination.node);
    header.orig_node = static_cast<std::uint16_t>(outbound.own.main.node);
    header.orig_net = static_cast<std::uint16_t>(outbound.own.main.net);
    header.dest_net = static_cast<std::uint16_t>(destination.net);
    header.attribute = message.attribute;
    std::string bytes = stored_header_bytes(header);
    bytes.reserve(stored_header_size + message.body.size() + message.seen_by.size() + message.path.size() + 80);
    append_copy_text(config, bytes, message, destination);
    bytes.append(3, '\0');
    bytes += "\r\n";
    return bytes;
}

bool write_outbound(Run& run, Outbound& outbound, const OutgoingMessage& message, const Address& destination) {
    const Options& options = run.settings.options;
    ++outbound.packer_counter;
    // Counted as failed until it is written: a failure that ends the run
    // leaves it counted too.
    ++outbound.copies_failed;
    if (guarded_step(run, Continuation::next_destination, [&] {
            if (options.out_packets)
                append_to_packet(run, outbound, message, destination);
            else
                write_stored_message(run, outbound, message, destination);
        }))
        return false;
    --outbound.copies_failed;
    return true;
}

const char* const temporary_name = "$$$$$$$$.$$$";

void drop_unpublished_copies(Outbound& outbound) {
    drop_unpublished_packet_copies(outbound);
    drop_unseen_stored_copies(outbound);
    // Their messages stay in the kept packets for a later run.
    outbound.kept_moved.clear();
}

void make_copies_durable(Run&, Outbound& outbound) {
    std::set<std::string> directories;
    if (outbound.unsynced_files.size() > files_synced_one_by_one) {
        for (const std::string& path : outbound.unsynced_files) directories.insert(dos_directory(path));
        for (const std::string& directory : directories) platform::sync_file_system_of(directory);
        outbound.unsynced_files.clear();
        return;
    }
    for (const std::string& path : outbound.unsynced_files) {
        platform::File file;
        try {
            file = platform::File::open_read(path);
        } catch (const Failure& failure) {
            if (failure.kind == FailureKind::not_found) continue;
            throw;
        }
        file.sync();
        file.close();
        directories.insert(dos_directory(path));
    }
    for (const std::string& directory : directories) platform::sync_directory_of(directory);
    outbound.unsynced_files.clear();
}



}  // namespace fp

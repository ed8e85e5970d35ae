/*
 * Writes each outbound copy, either as a stored message in the mail directory or appended to a
 * node's held packet, and keeps the run's bookkeeping for the later publish step. write_outbound
 * and write_point_copy count a copy as failed before trying it, and take that back only once it is
 * written. Copies that append_to_packet writes while outbound.current_message is set are noted in
 * packet_copies for the area journal. Each note points at a packet name the run itself keeps.
 * names_of works out, once per zone, net and node, the names every copy to that node needs.
 * drop_unpublished_copies forgets what an area given up had not yet published.
 */
#include "scan/outbound.h"

#include "base/failure.h"
#include "fido/netmail_route.h"
#include "node/error_trap.h"
#include "node/options.h"
#include "node/output.h"
#include "node/run.h"

namespace fp {

namespace {

// The copy goes into the node's packet under the node's busy flag; while
// another program holds that flag, into the node's kept packet.
void append_to_packet(Run& run, Outbound& outbound, const OutgoingMessage& message, const Address& destination,
                      DestinationNames& names) {
    const Config& config = run.settings.config;
    HeldPackets& packets = outbound.packets;
    at_site(Site::packet_write, [&] {
        const std::string& name = names.packet;
        run.trap.packet_name = name;

        // A node found busy once in this run is not waited for again.
        const bool known_busy = packets.busy.count(name) != 0;
        // The last argument says whether to wait for the node's busy flag, so a node already found
        // busy costs no second wait; a null result means another program holds the flag.
        HeldPacket* held =
            hold_node_packet(run, outbound.own, packets, outbound.kept, outbound.unsynced, name, !known_busy);
        if (!held) {
            if (!known_busy) {
                packets.busy.insert(name);
                report_notice(run, "Node " + node_address_text(outbound.own, destination) +
                                     " is busy, its mail is kept for the next run");
            }
            // The kept name goes into the run's std::set so that the pointer stored in PacketCopy
            // stays valid, because inserting into a set never moves its existing elements.
            const std::string& kept = *outbound.kept_names.insert(kept_packet_name(config, name)).first;
            append_guarded(config, outbound.own, packets, outbound.unsynced, kept, hold_kept_packet(run, packets, kept),
                           message, destination);
            if (outbound.current_message)
                outbound.packet_copies.push_back(PacketCopy{&kept, destination, *outbound.current_message});
            return;
        }
        append_guarded(config, outbound.own, packets, outbound.unsynced, name, *held, message, destination);
        // The pending packet is noted once per generation of the run's pending counts: later
        // copies in the same generation skip this, and the first copy after the generation changes
        // notes it again.
        if (names.noted_generation != run.counters.pending_generation) {
            note_pending_packet(run.counters, names.link_and_packet);
            names.noted_generation = run.counters.pending_generation;
        }
        if (outbound.current_message)
            outbound.packet_copies.push_back(PacketCopy{&name, destination, *outbound.current_message});
    });
}

}  // namespace

DestinationNames& names_of(const Run& run, Outbound& outbound, const Address& destination) {
    // Zone, net and node take 16 bits each. For example, 2:5020/1 gives (2<<32)|(5020<<16)|1. The
    // uint16 casts keep a negative int16 from sign-extending into the higher fields.
    const std::uint64_t key = static_cast<std::uint64_t>(static_cast<std::uint16_t>(destination.zone)) << 32 |
                              static_cast<std::uint64_t>(static_cast<std::uint16_t>(destination.net)) << 16 |
                              static_cast<std::uint64_t>(static_cast<std::uint16_t>(destination.node));
    auto [at, added] = outbound.destination_names.try_emplace(key);
    if (added) {
        DestinationNames& names = at->second;
        names.packet = packet_file_name(run.settings.config, run.settings.options, outbound.own, destination);
        // A zone of 0 falls back to our main zone for the link name only. The key keeps the 0, so
        // both spellings get their own entry, and copies_by_address later joins them by
        // address_text.
        const std::int16_t zone = destination.zone ? destination.zone : outbound.own.main.zone;
        names.link = link_name(zone, destination.net, destination.node);
        names.address_text = node_address_text(outbound.own, destination);
        names.link_and_packet = pending_packet_key(names.link, names.packet);
    }
    return at->second;
}

Outbound start_outbound(const Options& options, std::int32_t highest_stored_number, const OwnIdentity& own) {
    Outbound outbound;
    outbound.stored.highest = highest_stored_number;
    outbound.own = own;
    outbound.msgid_serials.counter_path = msgid_counter_path(options.config_file_name);
    return outbound;
}

std::map<std::string, long> copies_by_address(const Outbound& outbound) {
    // Two spellings of one address (its zone given or left out) are one node.
    std::map<std::string, long> copies;
    for (const auto& [key, names] : outbound.destination_names)
        if (names.copies_written != 0) copies[names.address_text] += names.copies_written;
    return copies;
}

bool write_outbound(Run& run, Outbound& outbound, const OutgoingMessage& message, const Address& destination,
                    DestinationNames& names) {
    const Options& options = run.settings.options;
    ++outbound.packer.copies;
    // Counted as failed until it is written: a failure that ends the run
    // leaves it counted too.
    ++outbound.copies_failed;
    // guarded_step returning true means the step failed and was reported, so the copy is skipped
    // and stays counted in copies_failed.
    if (guarded_step(run, Continuation::next_destination, [&] {
            if (options.out_packets)
                append_to_packet(run, outbound, message, destination, names);
            else
                write_stored_message(run, outbound.own, outbound.stored, outbound.unsynced, message, destination);
        }))
        return false;
    --outbound.copies_failed;
    ++names.copies_written;
    return true;
}

bool write_point_copy(Run& run, Outbound& outbound, const OutgoingMessage& message, const NetAddress& point) {
    const Config& config = run.settings.config;
    ++outbound.packer.copies;
    ++outbound.copies_failed;
    bool written = false;
    guarded_step(run, Continuation::next_destination, [&] {
        at_site(Site::packet_write, [&] {
            const OutboundName packet =
                netmail_packet_name(point, Flavour::normal, outbound.own.main.zone, run.settings.options.zone_aware);
            // The point's packet path is the hold directory, then the zone suffix the packet name
            // supplies, then the file name.
            const std::string name = config.hold_dir + packet.zone_suffix + "\\" + packet.file;
            run.trap.packet_name = name;
            const bool known_busy = outbound.packets.busy.count(name) != 0;
            HeldPacket* held = hold_node_packet(run, outbound.own, outbound.packets, outbound.kept, outbound.unsynced,
                                                name, !known_busy);
            if (!held) {
                if (!known_busy) {
                    outbound.packets.busy.insert(name);
                    report_line(run, "Point " + net_address_text(point) + " is busy, its mail waits for the next run");
                }
                return;
            }
            // The copy carries the point number in packet_point, which leaves the caller's message
            // unchanged for its other destinations; it is addressed to the point's node.
            OutgoingMessage copy = message;
            copy.packet_point = point.point;
            append_guarded(config, outbound.own, outbound.packets, outbound.unsynced, name, *held, copy, node_of(point));
            written = true;
        });
    });
    // A busy point leaves written false just as a failed write does, so in both cases the copy
    // stays in copies_failed.
    if (!written) return false;
    --outbound.copies_failed;
    return true;
}

void drop_unpublished_copies(Outbound& outbound) {
    drop_unpublished_packet_copies(outbound.packets);
    drop_unseen_stored_copies(outbound.stored, outbound.unsynced);
    // Their messages stay in the kept packets for a later run.
    outbound.kept.moved.clear();
    outbound.packet_copies.clear();
}

}  // namespace fp

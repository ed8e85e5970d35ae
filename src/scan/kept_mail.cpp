#include "scan/kept_mail.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/failure.h"
#include "fido/packet.h"
#include "node/config.h"
#include "node/error_trap.h"
#include "node/output.h"
#include "node/run.h"
#include "platform/files.h"
#include "scan/held_packets.h"

namespace fp {

namespace {

// Moves the node's kept packet into place under its flag: behind the end
// marker of the node's packet, published with the kept packet's removal
// through the area journal.  A node without a packet first gets an empty
// one with the kept packet's header.  (A rename of the kept packet would
// change two directories, and a power cut could keep the new name and
// bring the old one back: the messages would go twice.)
void move_kept_into_place(Run& run, const OwnIdentity& own, HeldPackets& packets, KeptMail& kept_mail,
                          UnsyncedFiles& unsynced, const std::string& name, HeldPacket& held) {
    const Config& config = run.settings.config;
    const std::string kept = kept_packet_name(config, name);
    // Held by this run for copies of its own: they wait for the next run.
    if (packets.held.count(kept) != 0) return;
    if (!platform::file_exists(kept)) return;
    // Only a kept packet of our making is read and removed.
    platform::refuse_symbolic_link(kept);
    platform::File from = platform::File::open_read(kept);
    const std::int64_t found = scan_packet_file(from);
    if (found < 0) raise_failure(FailureKind::bad_value);
    const auto from_marker = static_cast<std::uint64_t>(found);
    if (from_marker > packet_header_size && !held.file.is_open()) {
        std::string header(packet_header_size, '\0');
        if (from.read_at(0, header.data(), header.size()) != header.size()) raise_failure(FailureKind::bad_value);
        unsynced.paths.insert(name);
        create_packet(name, header + std::string(2, '\0'));
        open_held_packet(packets, name, held);
        if (!held.file.is_open()) raise_failure(FailureKind::access_denied, EEXIST);
    }
    if (from_marker > packet_header_size) {
        // The kept messages go behind the end marker readers see, like the
        // copies of an area, and are published with the kept packet's
        // removal through a journal (publish_kept_moves, publish_area):
        // a crash never leaves them in both places.
        write_pending_copies(held);
        const bool first_of_hold = !held.unpublished_at;
        // Behind the visible marker their first type word waits for the
        // publishing; behind copies not yet published it goes over the
        // marker those end with.
        const std::uint64_t rest_from = first_of_hold ? packet_header_size + 2 : packet_header_size;
        const std::uint64_t at = first_of_hold ? held.end_marker + 2 : held.end_marker;
        const std::uint64_t rest_size = from_marker + 2 - rest_from;
        unsynced.paths.insert(name);
        std::string buffer(64 * 1024, '\0');
        for (std::uint64_t done = 0; done < rest_size;) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), rest_size - done));
            const std::size_t got = from.read_at(rest_from + done, buffer.data(), want);
            if (got == 0) raise_failure(FailureKind::read_past_end);
            held.file.write_at(at + done, buffer.data(), got);
            done += got;
        }
        if (first_of_hold) held.unpublished_at = held.end_marker;
        held.end_marker += from_marker - packet_header_size;
        from.close();
        kept_mail.moved.push_back(kept);
        log_line(run, "Kept mail for node " + node_of_packet_text(config, own, name) + " moved to " + name);
        return;
    }
    from.close();
    platform::delete_file(kept);
    packets.left_states.erase(kept);
    log_line(run, "Kept mail for node " + node_of_packet_text(config, own, name) + " moved to " + name);
}

}  // namespace

// Holds the kept packet for a busy node: ours alone, so no flag is taken.
HeldPacket& hold_kept_packet(Run& run, HeldPackets& packets, const std::string& kept) {
    if (auto found = packets.held.find(kept); found != packets.held.end()) {
        found->second.last_use = ++packets.uses;
        return found->second;
    }
    if (packets.held.size() >= held_packet_limit) let_go_of_least_used(run, packets);
    HeldPacket& held = packets.held[kept];
    held.kept = true;
    held.last_use = ++packets.uses;
    try {
        open_held_packet(packets, kept, held);
    } catch (...) {
        packets.held.erase(kept);
        throw;
    }
    return held;
}

std::string kept_directory(const Config& config) { return config.hold_dir + "\\KEPT"; }

std::string kept_packet_name(const Config& config, const std::string& packet_name) {
    const std::string directory = directory_of_packet(packet_name);
    const std::string base = packet_name.substr(directory.size() + 1, 8);
    const std::string zone = directory.size() > config.hold_dir.size() ? directory.substr(config.hold_dir.size() + 1)
                                                                         : std::string("000");
    platform::refuse_symbolic_link(kept_directory(config));  // the node's own directory
    return kept_directory(config) + "\\" + base + "." + zone;
}

std::string packet_name_of_kept(const Config& config, const std::string& kept_name) {
    const std::size_t dot = kept_name.rfind('.');
    const std::string zone = kept_name.substr(dot + 1);
    const std::string base = kept_name.substr(dot - 8, 8);
    std::string name = config.hold_dir;
    if (zone != "000") name += "." + zone;
    return name + "\\" + base + ".OUT";
}

void deliver_kept_packets(Run& run, const OwnIdentity& own, HeldPackets& packets, KeptMail& kept_mail,
                          UnsyncedFiles& unsynced) {
    const Config& config = run.settings.config;
    std::vector<std::string> kept;
    platform::list_files(kept_directory(config) + "\\*.*", [&](const platform::FoundFile& found) {
        // Only names of our own making: eight hex digits and a zone.
        const std::string& n = found.name;
        if (n.size() == 12 && n[8] == '.' &&
            std::all_of(n.begin(), n.end(), [](char c) {
                return c == '.' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
            }))
            kept.push_back(kept_directory(config) + "\\" + n);
    });
    for (const std::string& name : kept) {
        const std::string packet = packet_name_of_kept(config, name);
        guarded_step(run, Continuation::next_destination, [&] {
            at_site(Site::packet_write, [&] {
                run.trap.packet_name = packet;
                if (!hold_node_packet(run, own, packets, kept_mail, unsynced, packet, false)) {
                    packets.busy.insert(packet);
                    report_notice(run, "Node " + node_of_packet_text(config, own, packet) +
                                         " is busy, its mail is kept for the next run");
                }
            });
        });
    }
}

HeldPacket* hold_node_packet(Run& run, const OwnIdentity& own, HeldPackets& packets, KeptMail& kept,
                             UnsyncedFiles& unsynced, const std::string& name, bool wait) {
    HeldPacket* held = hold_packet(run, packets, name, wait);
    if (!held || !held->fresh) return held;
    held->fresh = false;
    try {
        move_kept_into_place(run, own, packets, kept, unsynced, name, *held);
    } catch (...) {
        HeldPacket failed = std::move(*held);
        packets.held.erase(name);
        try {
            give_back(packets, name, failed);
        } catch (const Failure&) {
            // The failure of the move is the one reported; a flag left here
            // is ours and stale, and the next run removes it.
        }
        throw;
    }
    return held;
}

}  // namespace fp

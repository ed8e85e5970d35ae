#include "scan/held_packets.h"

#include <cerrno>
#include <optional>
#include <set>
#include <vector>

#include "base/failure.h"
#include "base/text.h"
#include "fido/packet.h"
#include "node/config.h"
#include "node/error_trap.h"
#include "node/output.h"
#include "node/run.h"
#include "platform/files.h"

namespace fp {

// The end marker of a packet on the disk, read as the inbound reads one.
std::int64_t scan_packet_file(platform::File& file) {
    PacketReader reader([&](std::uint64_t offset, char* buffer, std::size_t n) { return file.read_at(offset, buffer, n); });
    return find_packet_end(reader);
}

// The end marker of a packet open for writing: known when this run left the
// same file at that size, else found by reading it.  Bytes behind the
// marker are what an interrupted append left, and go.
std::uint64_t end_marker_of(HeldPackets& packets, const std::string& name, platform::File& file,
                            platform::FileState& state) {
    state = file.state();
    const std::uint64_t size = state.size;
    auto known = packets.left_states.find(name);
    if (known != packets.left_states.end() && known->second.same_file_as(state) && known->second.size == size &&
        size >= packet_header_size + 2)
        return size - 2;
    const std::int64_t found = scan_packet_file(file);
    // Not a packet that can be extended: left as it is, copy skipped.
    if (found < 0) raise_failure(FailureKind::bad_value);
    const auto marker = static_cast<std::uint64_t>(found);
    if (marker + 2 < size) file.truncate(marker + 2);
    return marker;
}

// Creates the packet whole from its first bytes; false when a packet of
// that name is there (made by someone else since we looked).
bool create_packet(const std::string& name, const std::string& bytes) {
    const std::string directory = dos_directory(name);
    const std::string base = name.substr(directory.size());
    bool offered = false;
    try {
        platform::create_file_whole(directory, temporary_name, bytes, [&]() -> std::optional<std::string> {
            if (offered) return std::nullopt;
            offered = true;
            return base;
        });
    } catch (const Failure& taken) {
        if (taken.kind != FailureKind::access_denied || taken.host_error != EEXIST) throw;
        return false;
    }
    return true;
}

// Opens a packet for writing; an empty file when there is none.
platform::File open_packet(const std::string& name) {
    try {
        return platform::File::open_read_write(name);
    } catch (const Failure& failure) {
        if (failure.kind != FailureKind::not_found) throw;
    }
    return {};
}

// The directory a packet name lies in, without its "\".
std::string directory_of_packet(const std::string& name) {
    std::string directory = dos_directory(name);
    if (!directory.empty()) directory.pop_back();
    return directory;
}

// Runs a step that needs the packet's directory; a missing zone directory
// (or the kept packets' directory) is made, and the step tried once more.
bool with_directory(const Config& config, const std::string& name, const std::function<bool()>& step,
                    const std::function<void(const std::string&)>& made) {
    try {
        return step();
    } catch (const Failure& failure) {
        if (failure.kind != FailureKind::path_not_found && failure.kind != FailureKind::not_found) throw;
        const std::string directory = directory_of_packet(name);
        if (directory.empty()) throw;
        // A directory inside the hold directory (the kept packets') needs
        // the hold directory first.
        if (directory.starts_with(config.hold_dir + "\\") && platform::make_directory(config.hold_dir) && made)
            made("Made the directory " + config.hold_dir + " (HOLD)");
        if (platform::make_directory(directory) && made) made("Made the directory " + directory);
    }
    return step();
}

std::string node_address_text(const OwnIdentity& own, const Address& node) {
    const std::int16_t zone = node.zone != 0 ? node.zone : own.main.zone;
    return std::to_string(zone) + ":" + std::to_string(node.net) + "/" + std::to_string(node.node);
}

// The node's address as its packet name says it, for the console.
std::string node_of_packet_text(const Config& config, const OwnIdentity& own, const std::string& name) {
    const std::string directory = directory_of_packet(name);
    const std::string base = name.substr(directory.size() + 1, 8);
    Address node;
    node.zone = own.main.zone;
    if (directory.size() > config.hold_dir.size())
        node.zone = static_cast<std::int16_t>(std::stoul(directory.substr(config.hold_dir.size() + 1), nullptr, 16));
    node.net = static_cast<std::int16_t>(std::stoul(base.substr(0, 4), nullptr, 16));
    node.node = static_cast<std::int16_t>(std::stoul(base.substr(4, 4), nullptr, 16));
    return node_address_text(own, node);
}


// Gathered copies go out in writes of about this size.
constexpr std::size_t pending_write_size = 64 * 1024;

// Writes the gathered copies.  They lie behind the marker readers see, so
// no order of writes matters there; a failure leaves them to be dropped
// when the packet is given back.
void write_pending_copies(HeldPacket& held) {
    if (held.pending.empty()) return;
    held.unpublished_synced = false;
    held.file.write_at(held.pending_at, held.pending.data(), held.pending.size());
    held.file.start_writeback(held.pending_at, held.pending.size());
    held.pending.clear();
}

// How busy flags are waited for and judged stale, as configured.
BusySettings outbound_busy_settings(const Config& config) {
    BusySettings settings;
    settings.wait_seconds = config.busy_wait_seconds;
    settings.stale_seconds = config.busy_stale_seconds;
    return settings;
}

void open_held_packet(HeldPackets& packets, const std::string& name, HeldPacket& held) {
    held.file = open_packet(name);
    // An empty file is a packet whose first bytes a power cut took before
    // they reached the disk: it never held a message, and is made anew
    // (under the node's flag, which we hold).
    if (held.file.is_open() && held.file.size() == 0) {
        held.file.close();
        platform::delete_file(name);
        packets.left_states.erase(name);
        return;
    }
    if (held.file.is_open()) held.end_marker = end_marker_of(packets, name, held.file, held.state);
    packets.left_states.erase(name);  // known from the held packet while it is held
}

// Forgets the copies behind the end marker readers see: the packet ends
// there again.  Should the truncation fail, the copies stay behind that
// marker, unseen, and the next writer cuts them off.
void drop_unpublished(HeldPacket& held) {
    if (!held.unpublished_at || held.journaled) return;
    held.end_marker = *held.unpublished_at;
    held.unpublished_at.reset();
    held.pending.clear();
    held.unpublished_synced = false;
    held.file.truncate(held.end_marker + 2);
}

// Closes the packet (it reads to its end marker) and removes the flag; a
// failure of either is thrown after both were tried.  Copies not yet
// published belong to an area given up and are dropped, unless the area
// journal names them.
void give_back(HeldPackets& packets, const std::string& name, HeldPacket& held) {
    std::optional<Failure> failed;
    if (held.file.is_open()) {
        const bool whole = !held.unpublished_at;
        try {
            drop_unpublished(held);
            held.file.close();
            platform::FileState state = held.state;
            state.size = held.end_marker + 2;
            if (whole) packets.left_states[name] = state;
        } catch (const Failure& failure) {
            failed = failure;
            held.file = platform::File{};
        }
        // Copies of the area being exported went with it: the area is given up.
        if (!whole && !held.journaled) packets.copies_dropped = true;
        // Looked at afresh by the next writer unless it is as this run left
        // it: what readers see ends at the marker, what stands behind goes.
        if (!whole || failed) packets.left_states.erase(name);
    }
    try {
        release_busy_flag(held.flag);
    } catch (const Failure& failure) {
        if (!failed) failed = failure;
    }
    if (failed) throw *failed;
}

// Gives one held packet back under the trap, naming it.
void give_back_reporting(Run& run, HeldPackets& packets, const std::string& name, HeldPacket& held) {
    const std::string copy_packet = run.trap.packet_name;
    guarded_step(run, Continuation::next_destination, [&] {
        at_site(Site::packet_write, [&] {
            run.trap.packet_name = name;
            give_back(packets, name, held);
        });
    });
    run.trap.packet_name = copy_packet;
}

// Only a packet without copies of the area being exported can go: those
// copies are published with their area, never before.
void let_go_of_least_used(Run& run, HeldPackets& packets) {
    auto oldest = packets.held.end();
    for (auto it = packets.held.begin(); it != packets.held.end(); ++it)
        if (!it->second.unpublished_at && (oldest == packets.held.end() || it->second.last_use < oldest->second.last_use))
            oldest = it;
    if (oldest == packets.held.end()) return;
    const std::string name = oldest->first;
    HeldPacket held = std::move(oldest->second);
    packets.held.erase(oldest);
    give_back_reporting(run, packets, name, held);
}

// Holds the packet: takes the node's flag (waiting for it when asked) and
// opens the packet when there is one.  Null when someone else still holds
// the node's flag.
HeldPacket* hold_packet(Run& run, HeldPackets& packets, const std::string& name, bool wait) {
    const Config& config = run.settings.config;
    if (auto found = packets.held.find(name); found != packets.held.end()) {
        found->second.last_use = ++packets.uses;
        return &found->second;
    }
    if (packets.held.size() >= held_packet_limit) let_go_of_least_used(run, packets);
    BusySettings settings = outbound_busy_settings(config);
    settings.wait_seconds = wait ? config.busy_wait_seconds : 0;
    BusyFlag flag = busy_flag_for(name);
    const BusyNote note = [&](const std::string& line) { report_notice(run, line); };
    if (!with_directory(config, name, [&] { return acquire_busy_flag(flag, settings, note); }, note)) return nullptr;
    HeldPacket& held = packets.held[name];
    held.flag = flag;
    held.last_use = ++packets.uses;
    held.fresh = true;
    try {
        open_held_packet(packets, name, held);
    } catch (...) {
        HeldPacket failed = std::move(held);
        packets.held.erase(name);
        try {
            give_back(packets, name, failed);
        } catch (const Failure&) {
            // The failure that made us give it back is the one reported; a
            // flag left here is ours and stale, and the next run removes it.
        }
        throw;
    }
    return &held;
}

void append_to_held_packet(const Config& config, const OwnIdentity& own, HeldPackets& packets, UnsyncedFiles& unsynced,
                           const std::string& name, HeldPacket& held, const OutgoingMessage& message,
                           const Address& destination) {
    if (held.noted_unsynced != unsynced.generation) {
        unsynced.paths.insert(name);
        held.noted_unsynced = unsynced.generation;
    }
    if (!held.file.is_open()) {
        // A new packet is made with its header and end marker alone: its
        // copies wait behind that marker until their area is done, as in a
        // packet that is extended.  One made by someone else between our
        // look and our create is appended to, not replaced.
        with_directory(config, name, [&] { return create_packet(name, packet_header(config, own, destination, message.packet_point) + std::string(2, '\0')); });
        open_held_packet(packets, name, held);
        if (!held.file.is_open()) raise_failure(FailureKind::access_denied, EEXIST);
    }
    if (held.pending.size() >= pending_write_size) write_pending_copies(held);
    // The copy is made where it goes: behind what is gathered, over the end
    // marker gathered last.
    const bool first_of_hold = !held.unpublished_at;
    const bool over_gathered_marker = !first_of_hold && !held.pending.empty();
    const std::size_t copy_at = over_gathered_marker ? held.pending.size() - 2 : held.pending.size();
    held.pending.resize(copy_at);
    try {
        append_packed_message(config, held.pending, own, message, destination);
    } catch (...) {
        held.pending.resize(copy_at);
        if (over_gathered_marker) held.pending.append(2, '\0');
        throw;
    }
    const std::uint64_t copy_offset = held.end_marker;
    held.end_marker += held.pending.size() - copy_at - 2;
    if (first_of_hold) {
        // The first copy of this hold goes behind the marker readers see,
        // which stays until the area is published (publish_journaled_copies):
        // its type word is not written here.
        held.unpublished_at = copy_offset;
        held.pending.erase(0, 2);
        held.pending_at = copy_offset + 2;
    } else if (!over_gathered_marker) {
        // Over the end marker of the copies written so far, which no
        // reader sees yet.
        held.pending_at = copy_offset;
    }
}

// A copy that fails leaves the packet as its readers see it: it is given
// back and looked at afresh by the next copy.  Its copies of the area go
// with it, and the area is given up (see the copies_failed count).
void append_guarded(const Config& config, const OwnIdentity& own, HeldPackets& packets, UnsyncedFiles& unsynced,
                    const std::string& name, HeldPacket& held, const OutgoingMessage& message,
                    const Address& destination) {
    try {
        append_to_held_packet(config, own, packets, unsynced, name, held, message, destination);
    } catch (const Failure&) {
        HeldPacket failed = std::move(held);
        packets.held.erase(name);
        try {
            give_back(packets, name, failed);
        } catch (const Failure&) {
            // The failure of the copy is the one reported; a flag left here
            // is ours and stale, and the next run removes it.
        }
        packets.left_states.erase(name);
        throw;
    }
}

void sync_unpublished_copies(HeldPackets& packets, UnsyncedFiles& unsynced) {
    if (packets.copies_dropped) raise_failure(FailureKind::io_error);
    for (auto& [name, held] : packets.held) {
        if (!held.unpublished_at) continue;
        write_pending_copies(held);
        unsynced.paths.insert(name);
    }
    make_copies_durable(unsynced);
    for (auto& entry : packets.held) entry.second.unpublished_synced = entry.second.unpublished_at.has_value();
}

std::vector<JournalPacket> unpublished_packets(const HeldPackets& packets) {
    std::vector<JournalPacket> unpublished;
    for (const auto& [name, held] : packets.held)
        if (held.unpublished_at) unpublished.push_back(JournalPacket{name, *held.unpublished_at, held.end_marker + 2});
    return unpublished;
}

void mark_copies_journaled(HeldPackets& packets) {
    for (auto& entry : packets.held) entry.second.journaled = entry.second.unpublished_at.has_value();
}

void publish_journaled_copies(HeldPackets& packets) {
    const char type_word[2] = {2, 0};
    std::set<std::string> published;
    for (auto& [name, held] : packets.held) {
        if (!held.unpublished_at) continue;
        held.file.write_at(*held.unpublished_at, type_word, 2);
        published.insert(name);
    }
    // On the disk before the journal that would publish them again goes.
    if (!platform::sync_one_by_one(published.size())) {
        platform::sync_file_systems_of(std::vector<std::string_view>(published.begin(), published.end()));
    } else {
        for (const std::string& name : published) packets.held[name].file.sync();
    }
    for (auto& entry : packets.held) {
        entry.second.unpublished_at.reset();
        entry.second.unpublished_synced = false;
        entry.second.journaled = false;
    }
}

void drop_unpublished_packet_copies(HeldPackets& packets) {
    for (auto it = packets.held.begin(); it != packets.held.end();) {
        HeldPacket& held = it->second;
        if (!held.unpublished_at || held.journaled) {
            ++it;
            continue;
        }
        try {
            drop_unpublished(held);
            ++it;
            continue;
        } catch (const Failure&) {
            // Let go below: the next writer finds the marker readers see and
            // cuts off what stands behind it.
        }
        const std::string name = it->first;
        HeldPacket failed = std::move(held);
        it = packets.held.erase(it);
        try {
            give_back(packets, name, failed);
        } catch (const Failure&) {
            // A flag left here is ours and stale: the next run removes it.
        }
        packets.left_states.erase(name);
    }
    packets.copies_dropped = false;
}


void finish_held_packets(Run& run, HeldPackets& packets) {
    while (!packets.held.empty()) {
        auto first = packets.held.begin();
        const std::string name = first->first;
        HeldPacket held = std::move(first->second);
        packets.held.erase(first);
        give_back_reporting(run, packets, name, held);
    }
}

void let_go_of_held_packets(HeldPackets& packets) {
    for (auto& [name, held] : packets.held) {
        try {
            give_back(packets, name, held);
        } catch (...) {
            // On the way out of a failed run (from a destructor too), where
            // nothing more can be reported: a flag left here is ours and
            // stale, and the next run removes it; copies not published were
            // never seen by a reader.
        }
    }
    packets.held.clear();
}

void clear_stale_outbound_flags(Run& run) {
    const Config& config = run.settings.config;
    // The hold directory and its zone directories beside it.
    std::vector<std::string> directories{config.hold_dir};
    const std::string parent = dos_directory(config.hold_dir);
    const std::string base = config.hold_dir.substr(parent.size());
    for (const std::string& zone : platform::list_directories(config.hold_dir + ".*"))
        if (zone.size() == base.size() + 4) directories.push_back(parent + zone);
    // Netmail for our points goes into point directories inside them.
    if (config.netmail) {
        const std::size_t node_directories = directories.size();
        for (std::size_t i = 0; i < node_directories; ++i)
            for (const std::string& points : platform::list_directories(directories[i] + "\\*.PNT"))
                directories.push_back(directories[i] + "\\" + points);
    }
    const BusyNote note = [&](const std::string& line) { report_notice(run, line); };
    for (const std::string& directory : directories) {
        std::vector<std::string> flags;
        platform::list_files(directory + "\\*.bsy", [&](const platform::FoundFile& found) {
            flags.push_back(found.name);
        });
        for (const std::string& flag : flags) {
            guarded_step(run, Continuation::next_destination, [&] {
                at_site(Site::packet_write, [&] {
                    run.trap.packet_name = directory + "\\" + flag;
                    clear_stale_busy_flags(busy_flag_for(directory + "\\" + flag), outbound_busy_settings(config), note);
                });
            });
        }
    }
}

}  // namespace fp

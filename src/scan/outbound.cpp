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
#include "fido/stored_message.h"

namespace fp {

namespace {

// The SEEN-BY lines this destination gets: a gate gets its fixed line.
const std::string* gate_text_for(const Address& destination) {
    for (const GateEntry& gate : config.gates)
        if (gate.net == destination.net && gate.node == destination.node) return &gate.text;
    return nullptr;
}

// Items 2 to 4 of a copy and its final CR, appended to bytes.
void append_copy_text(std::string& bytes, const OutgoingMessage& message, const Address& destination) {
    bytes += message.body;
    if (const std::string* gate = gate_text_for(destination)) {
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

// Outbound files appear in their directory complete, so a mailer never sees
// one half written.  Where the host cannot make a file without a name they
// are written under this name first and renamed into place; a name without
// letters costs the least to look up on a case-blind host.
const char* const temporary_name = "$$$$$$$$.$$$";
const char* const unseen_stored_extension = ".$MS";

// The end marker of a packet on the disk, read as the inbound reads one.
std::int64_t scan_packet_file(platform::File& file) {
    PacketReader reader([&](std::uint64_t offset, char* buffer, std::size_t n) { return file.read_at(offset, buffer, n); });
    return find_packet_end(reader);
}

// The end marker of a packet open for writing: known when this run left the
// same file at that size, else found by reading it.  Bytes behind the
// marker are what an interrupted append left, and go.
std::uint64_t end_marker_of(Outbound& outbound, const std::string& name, platform::File& file,
                            platform::FileState& state) {
    state = file.state();
    const std::uint64_t size = state.size;
    auto known = outbound.packet_states.find(name);
    if (known != outbound.packet_states.end() && known->second.same_file_as(state) && known->second.size == size &&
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
template <typename Step>
auto with_directory(const std::string& name, Step&& step) {
    try {
        return step();
    } catch (const Failure& failure) {
        if (failure.kind != FailureKind::path_not_found && failure.kind != FailureKind::not_found) throw;
        const std::string directory = directory_of_packet(name);
        if (directory.empty()) throw;
        // The kept packets' directory lies in the hold directory: both made.
        if (directory == kept_directory()) platform::make_directory(config.hold_dir);
        platform::make_directory(directory);
    }
    return step();
}

std::string node_address_text(const Outbound& outbound, const Address& node) {
    const std::int16_t zone = node.zone != 0 ? node.zone : outbound.own.main.zone;
    return std::to_string(zone) + ":" + std::to_string(node.net) + "/" + std::to_string(node.node);
}

// The node's address as its packet name says it, for the console.
std::string node_of_packet_text(const Outbound& outbound, const std::string& name) {
    const std::string directory = directory_of_packet(name);
    const std::string base = name.substr(directory.size() + 1, 8);
    Address node;
    node.zone = outbound.own.main.zone;
    if (directory.size() > config.hold_dir.size())
        node.zone = static_cast<std::int16_t>(std::stoul(directory.substr(config.hold_dir.size() + 1), nullptr, 16));
    node.net = static_cast<std::int16_t>(std::stoul(base.substr(0, 4), nullptr, 16));
    node.node = static_cast<std::int16_t>(std::stoul(base.substr(4, 4), nullptr, 16));
    return node_address_text(outbound, node);
}

// Past this many files one flush of the whole file system costs less than
// a sync of each.
constexpr std::size_t files_synced_one_by_one = 4;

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
BusySettings busy_settings() {
    BusySettings settings;
    settings.wait_seconds = config.busy_wait_seconds;
    settings.stale_seconds = config.busy_stale_seconds;
    return settings;
}

void open_held_packet(Outbound& outbound, const std::string& name, HeldPacket& held) {
    held.file = open_packet(name);
    if (held.file.is_open()) held.end_marker = end_marker_of(outbound, name, held.file, held.state);
    outbound.packet_states.erase(name);  // known from the held packet while it is held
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
void give_back(Outbound& outbound, const std::string& name, HeldPacket& held) {
    std::optional<Failure> failed;
    if (held.file.is_open()) {
        const bool whole = !held.unpublished_at;
        try {
            drop_unpublished(held);
            held.file.close();
            platform::FileState state = held.state;
            state.size = held.end_marker + 2;
            if (whole) outbound.packet_states[name] = state;
        } catch (const Failure& failure) {
            failed = failure;
            held.file = platform::File{};
        }
        // Copies of the area being exported went with it: the area is given up.
        if (!whole && !held.journaled) outbound.copies_dropped = true;
        // Looked at afresh by the next writer unless it is as this run left
        // it: what readers see ends at the marker, what stands behind goes.
        if (!whole || failed) outbound.packet_states.erase(name);
    }
    try {
        release_busy_flag(held.flag);
    } catch (const Failure& failure) {
        if (!failed) failed = failure;
    }
    if (failed) throw *failed;
}

// Gives one held packet back under the trap, naming it.
void give_back_reporting(Run& run, Outbound& outbound, const std::string& name, HeldPacket& held) {
    const std::string copy_packet = run.trap.packet_name;
    guarded_step(run, Continuation::next_destination, [&] {
        SiteScope scope(Site::packet_write);
        run.trap.packet_name = name;
        give_back(outbound, name, held);
    });
    run.trap.packet_name = copy_packet;
}

// Only a packet without copies of the area being exported can go: those
// copies are published with their area, never before.
void let_go_of_least_used(Run& run, Outbound& outbound) {
    auto oldest = outbound.held.end();
    for (auto it = outbound.held.begin(); it != outbound.held.end(); ++it)
        if (!it->second.unpublished_at && (oldest == outbound.held.end() || it->second.last_use < oldest->second.last_use))
            oldest = it;
    if (oldest == outbound.held.end()) return;
    const std::string name = oldest->first;
    HeldPacket held = std::move(oldest->second);
    outbound.held.erase(oldest);
    give_back_reporting(run, outbound, name, held);
}

// Moves the node's kept packet into place under its flag: appended to the
// node's packet (synced before the kept one goes), or renamed to it when
// the node has none.
void move_kept_into_place(Run& run, Outbound& outbound, const std::string& name, HeldPacket& held) {
    const std::string kept = kept_packet_name(name);
    // Held by this run for copies of its own: they wait for the next run.
    if (outbound.held.count(kept) != 0) return;
    if (!platform::file_exists(kept)) return;
    if (!held.file.is_open()) {
        outbound.unsynced_files.insert(name);
        if (platform::rename_no_replace(kept, name)) {
            platform::sync_directory_of(name);
            outbound.packet_states.erase(kept);
            open_held_packet(outbound, name, held);
            log_line(run, "Kept mail for node " + node_of_packet_text(outbound, name) + " moved to " + name);
            return;
        }
        open_held_packet(outbound, name, held);
        if (!held.file.is_open()) raise_failure(FailureKind::access_denied, EEXIST);
    }
    platform::File from = platform::File::open_read(kept);
    const std::int64_t found = scan_packet_file(from);
    if (found < 0) raise_failure(FailureKind::bad_value);
    const auto from_marker = static_cast<std::uint64_t>(found);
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
        outbound.unsynced_files.insert(name);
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
        outbound.kept_moved.push_back(kept);
        log_line(run, "Kept mail for node " + node_of_packet_text(outbound, name) + " moved to " + name);
        return;
    }
    from.close();
    platform::delete_file(kept);
    outbound.packet_states.erase(kept);
    log_line(run, "Kept mail for node " + node_of_packet_text(outbound, name) + " moved to " + name);
}

// Holds the packet: takes the node's flag (waiting for it when asked),
// opens the packet when there is one and moves what was kept for the node
// into it.  Null when someone else still holds the node's flag.
HeldPacket* hold_packet(Run& run, Outbound& outbound, const std::string& name, bool wait) {
    if (auto found = outbound.held.find(name); found != outbound.held.end()) {
        found->second.last_use = ++outbound.uses;
        return &found->second;
    }
    if (outbound.held.size() >= held_packet_limit) let_go_of_least_used(run, outbound);
    BusySettings settings = busy_settings();
    settings.wait_seconds = wait ? config.busy_wait_seconds : 0;
    BusyFlag flag = busy_flag_for(name);
    const BusyNote note = [&](const std::string& line) { report_line(run, line); };
    if (!with_directory(name, [&] { return acquire_busy_flag(flag, settings, note); })) return nullptr;
    HeldPacket& held = outbound.held[name];
    held.flag = flag;
    held.last_use = ++outbound.uses;
    try {
        open_held_packet(outbound, name, held);
        move_kept_into_place(run, outbound, name, held);
    } catch (...) {
        HeldPacket failed = std::move(held);
        outbound.held.erase(name);
        try {
            give_back(outbound, name, failed);
        } catch (const Failure&) {
            // The failure that made us give it back is the one reported; a
            // flag left here is ours and stale, and the next run removes it.
        }
        throw;
    }
    return &held;
}

// Holds the kept packet for a busy node: ours alone, so no flag is taken.
HeldPacket& hold_kept_packet(Run& run, Outbound& outbound, const std::string& kept) {
    if (auto found = outbound.held.find(kept); found != outbound.held.end()) {
        found->second.last_use = ++outbound.uses;
        return found->second;
    }
    if (outbound.held.size() >= held_packet_limit) let_go_of_least_used(run, outbound);
    HeldPacket& held = outbound.held[kept];
    held.kept = true;
    held.last_use = ++outbound.uses;
    try {
        open_held_packet(outbound, kept, held);
    } catch (...) {
        outbound.held.erase(kept);
        throw;
    }
    return held;
}

void append_to_held_packet(Outbound& outbound, const std::string& name, HeldPacket& held,
                           const OutgoingMessage& message, const Address& destination) {
    if (!held.file.is_open()) {
        // A new packet is made with its header and end marker alone: its
        // copies wait behind that marker until their area is done, as in a
        // packet that is extended.  One made by someone else between our
        // look and our create is appended to, not replaced.
        outbound.unsynced_files.insert(name);
        with_directory(name, [&] { return create_packet(name, packet_header(outbound, destination) + std::string(2, '\0')); });
        open_held_packet(outbound, name, held);
        if (!held.file.is_open()) raise_failure(FailureKind::access_denied, EEXIST);
    }
    outbound.unsynced_files.insert(name);
    if (held.pending.size() >= pending_write_size) write_pending_copies(held);
    // The copy is made where it goes: behind what is gathered, over the end
    // marker gathered last.
    const bool first_of_hold = !held.unpublished_at;
    const bool over_gathered_marker = !first_of_hold && !held.pending.empty();
    const std::size_t copy_at = over_gathered_marker ? held.pending.size() - 2 : held.pending.size();
    held.pending.resize(copy_at);
    try {
        append_packed_message(held.pending, outbound, message, destination);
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
void append_guarded(Outbound& outbound, const std::string& name, HeldPacket& held, const OutgoingMessage& message,
                    const Address& destination) {
    try {
        append_to_held_packet(outbound, name, held, message, destination);
    } catch (const Failure&) {
        HeldPacket failed = std::move(held);
        outbound.held.erase(name);
        try {
            give_back(outbound, name, failed);
        } catch (const Failure&) {
            // The failure of the copy is the one reported; a flag left here
            // is ours and stale, and the next run removes it.
        }
        outbound.packet_states.erase(name);
        throw;
    }
}

// The copy goes into the node's packet under the node's busy flag; while
// another program holds that flag, into the node's kept packet.
void append_to_packet(Run& run, Outbound& outbound, const OutgoingMessage& message, const Address& destination) {
    SiteScope scope(Site::packet_write);
    const std::string name = packet_file_name(outbound, destination);
    run.trap.packet_name = name;

    // A node found busy once in this run is not waited for again.
    const bool known_busy = outbound.busy_packets.count(name) != 0;
    HeldPacket* held = hold_packet(run, outbound, name, !known_busy);
    if (!held) {
        if (!known_busy) {
            outbound.busy_packets.insert(name);
            report_line(run, "Node " + node_address_text(outbound, destination) +
                                 " is busy, its mail is kept for the next run");
        }
        const std::string kept = kept_packet_name(name);
        append_guarded(outbound, kept, hold_kept_packet(run, outbound, kept), message, destination);
        return;
    }
    append_guarded(outbound, name, *held, message, destination);
}

// A stored copy is written whole under a name no mailer looks for ("*.$MS")
// and gets its number when its area is published (publish_stored_copy):
// until then a crash leaves it unseen, and the next run removes it.
void write_stored_message(Run& run, Outbound& outbound, const OutgoingMessage& message, const Address& destination) {
    SiteScope scope(Site::outbound_msg_write);
    // Named by the number it is to get, as far as can be known now.
    run.trap.outbound_msg_name = stored_message_path(
        config.mail_dir, outbound.highest_stored + static_cast<std::int32_t>(outbound.unpublished_stored.size()) + 1);
    const std::string bytes = stored_message_bytes(outbound, message, destination);
    int tries = 0;
    const std::string taken = platform::create_file_whole(config.mail_dir, temporary_name, bytes, [&]() -> std::optional<std::string> {
        if (++tries > 16) return std::nullopt;
        return hex_text(++outbound.stored_sequence, 8, true) + unseen_stored_extension;
    });
    const std::string path = dos_directory(stored_message_path(config.mail_dir, 1)) + taken;
    outbound.unsynced_files.insert(path);
    outbound.unpublished_stored.push_back(path);
}

}  // namespace

Outbound start_outbound(std::int32_t highest_stored_number, const OwnIdentity& own) {
    Outbound outbound;
    outbound.highest_stored = highest_stored_number;
    outbound.own = own;
    outbound.msgid_serials.counter_path = msgid_counter_path(options.config_file_name);
    return outbound;
}

void sync_unpublished_copies(Run& run, Outbound& outbound) {
    if (outbound.copies_dropped) raise_failure(FailureKind::io_error);
    for (auto& [name, held] : outbound.held) {
        if (!held.unpublished_at) continue;
        write_pending_copies(held);
        outbound.unsynced_files.insert(name);
    }
    make_copies_durable(run, outbound);
    for (auto& entry : outbound.held) entry.second.unpublished_synced = entry.second.unpublished_at.has_value();
}

std::vector<JournalPacket> unpublished_packets(const Outbound& outbound) {
    std::vector<JournalPacket> packets;
    for (const auto& [name, held] : outbound.held)
        if (held.unpublished_at) packets.push_back(JournalPacket{name, *held.unpublished_at, held.end_marker + 2});
    return packets;
}

void mark_copies_journaled(Outbound& outbound) {
    for (auto& entry : outbound.held) entry.second.journaled = entry.second.unpublished_at.has_value();
}

void publish_journaled_copies(Outbound& outbound) {
    const char type_word[2] = {2, 0};
    std::set<std::string> published;
    for (auto& [name, held] : outbound.held) {
        if (!held.unpublished_at) continue;
        held.file.write_at(*held.unpublished_at, type_word, 2);
        published.insert(name);
    }
    // On the disk before the journal that would publish them again goes.
    if (published.size() > files_synced_one_by_one) {
        std::set<std::string> directories;
        for (const std::string& name : published) directories.insert(dos_directory(name));
        for (const std::string& directory : directories) platform::sync_file_system_of(directory);
    } else {
        for (const std::string& name : published) outbound.held[name].file.sync();
    }
    for (auto& entry : outbound.held) {
        entry.second.unpublished_at.reset();
        entry.second.unpublished_synced = false;
        entry.second.journaled = false;
    }
}

void publish_stored_copy(const std::string& unseen_path, const std::string& mail_directory, std::int32_t& highest) {
    // A number is passed over only when someone has taken it; a rename that
    // fails leaves it for the next try.
    while (highest < max_message_number) {
        const std::int32_t number = highest + 1;
        const bool renamed = platform::rename_no_replace(unseen_path, stored_message_path(mail_directory, number));
        highest = number;
        if (renamed) return;
    }
    raise_failure(FailureKind::access_denied, EEXIST);
}

void drop_unpublished_copies(Outbound& outbound) {
    for (auto it = outbound.held.begin(); it != outbound.held.end();) {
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
        it = outbound.held.erase(it);
        try {
            give_back(outbound, name, failed);
        } catch (const Failure&) {
            // A flag left here is ours and stale: the next run removes it.
        }
        outbound.packet_states.erase(name);
    }
    for (const std::string& path : outbound.unpublished_stored) {
        try {
            platform::delete_file(path);
        } catch (const Failure&) {
            // Unseen by any mailer; the next run removes it.
        }
        outbound.unsynced_files.erase(path);
    }
    outbound.unpublished_stored.clear();
    // Their messages stay in the kept packets for a later run.
    outbound.kept_moved.clear();
    outbound.copies_dropped = false;
}

void clear_unseen_stored_copies(const std::string& mail_directory) {
    std::vector<std::string> left;
    platform::list_files(mail_directory + "*" + unseen_stored_extension,
                         [&](const platform::FoundFile& found) { left.push_back(mail_directory + found.name); });
    for (const std::string& path : left) platform::delete_file(path);
}

BusySettings outbound_busy_settings() { return busy_settings(); }

void finish_held_packets(Run& run, Outbound& outbound) {
    while (!outbound.held.empty()) {
        auto first = outbound.held.begin();
        const std::string name = first->first;
        HeldPacket held = std::move(first->second);
        outbound.held.erase(first);
        give_back_reporting(run, outbound, name, held);
    }
}

void let_go_of_held_packets(Outbound& outbound) {
    for (auto& [name, held] : outbound.held) {
        try {
            give_back(outbound, name, held);
        } catch (...) {
            // A flag left here is ours and stale: the next run removes it.
        }
    }
    outbound.held.clear();
}

std::string kept_directory() { return config.hold_dir + "\\KEPT"; }

std::string kept_packet_name(const std::string& packet_name) {
    const std::string directory = directory_of_packet(packet_name);
    const std::string base = packet_name.substr(directory.size() + 1, 8);
    const std::string zone = directory.size() > config.hold_dir.size() ? directory.substr(config.hold_dir.size() + 1)
                                                                         : std::string("000");
    return kept_directory() + "\\" + base + "." + zone;
}

std::string packet_name_of_kept(const std::string& kept_name) {
    const std::size_t dot = kept_name.rfind('.');
    const std::string zone = kept_name.substr(dot + 1);
    const std::string base = kept_name.substr(dot - 8, 8);
    std::string name = config.hold_dir;
    if (zone != "000") name += "." + zone;
    return name + "\\" + base + ".OUT";
}

void clear_stale_outbound_flags(Run& run) {
    // The hold directory and its zone directories beside it.
    std::vector<std::string> directories{config.hold_dir};
    const std::string parent = dos_directory(config.hold_dir);
    const std::string base = config.hold_dir.substr(parent.size());
    for (const std::string& zone : platform::list_directories(config.hold_dir + ".*"))
        if (zone.size() == base.size() + 4) directories.push_back(parent + zone);
    const BusyNote note = [&](const std::string& line) { report_line(run, line); };
    for (const std::string& directory : directories) {
        std::vector<std::string> flags;
        platform::list_files(directory + "\\*.bsy", [&](const platform::FoundFile& found) {
            flags.push_back(found.name);
        });
        for (const std::string& flag : flags) {
            guarded_step(run, Continuation::next_destination, [&] {
                SiteScope scope(Site::packet_write);
                run.trap.packet_name = directory + "\\" + flag;
                clear_stale_busy_flags(busy_flag_for(directory + "\\" + flag), busy_settings(), note);
            });
        }
    }
}

void deliver_kept_packets(Run& run, Outbound& outbound) {
    std::vector<std::string> kept;
    platform::list_files(kept_directory() + "\\*.*", [&](const platform::FoundFile& found) {
        // Only names of our own making: eight hex digits and a zone.
        const std::string& n = found.name;
        if (n.size() == 12 && n[8] == '.' &&
            std::all_of(n.begin(), n.end(), [](char c) {
                return c == '.' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
            }))
            kept.push_back(kept_directory() + "\\" + n);
    });
    for (const std::string& name : kept) {
        const std::string packet = packet_name_of_kept(name);
        guarded_step(run, Continuation::next_destination, [&] {
            SiteScope scope(Site::packet_write);
            run.trap.packet_name = packet;
            if (!hold_packet(run, outbound, packet, false)) {
                outbound.busy_packets.insert(packet);
                report_line(run, "Node " + node_of_packet_text(outbound, packet) +
                                     " is busy, its mail is kept for the next run");
            }
        });
    }
}

std::string packet_file_name(const Outbound& outbound, const Address& destination) {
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

std::string packet_header(const Outbound& outbound, const Address& destination) {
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
    return packet_header_bytes(fields);
}

std::string packed_message(const Outbound& outbound, const OutgoingMessage& message, const Address& destination) {
    std::string bytes;
    bytes.reserve(34 + message.to.size() + message.from.size() + message.subject.size() + message.body.size() +
                  message.seen_by.size() + message.path.size() + 80);
    append_packed_message(bytes, outbound, message, destination);
    return bytes;
}

void append_packed_message(std::string& bytes, const Outbound& outbound, const OutgoingMessage& message,
                           const Address& destination) {
    PackedFields fields;
    fields.orig_node = static_cast<std::uint16_t>(outbound.own.main.node);
    fields.dest_node = static_cast<std::uint16_t>(destination.node);
    fields.orig_net = static_cast<std::uint16_t>(outbound.own.main.net);
    fields.dest_net = static_cast<std::uint16_t>(destination.net);
    fields.attribute = message.attribute;
    fields.date_time = message.date_time;
    fields.to = message.to;
    fields.from = message.from;
    fields.subject = message.subject;
    append_packed_fields(bytes, fields);
    append_copy_text(bytes, message, destination);
    bytes += packed_message_end;
}

std::string stored_message_bytes(const Outbound& outbound, const OutgoingMessage& message, const Address& destination) {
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
    append_copy_text(bytes, message, destination);
    bytes.append(3, '\0');
    bytes += "\r\n";
    return bytes;
}

bool write_outbound(Run& run, Outbound& outbound, const OutgoingMessage& message, const Address& destination) {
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

bool packer_due(const Outbound& outbound) {
    return options.pack_after && outbound.packer_counter > options.pack_count;
}

void packer_check(Run& run, Outbound& outbound) {
    if (!packer_due(outbound)) return;
    // The packer takes whole packets that are on the disk: every one is
    // given back and made durable first.
    finish_held_packets(run, outbound);
    {
        SiteScope scope(Site::export_area);
        make_copies_durable(run, outbound);
    }
    show_line(run, "");
    platform::place_cursor_line25();
    {
        SiteScope scope(Site::packer_run);
        platform::run_command(config.pack_command);
    }
    outbound.packer_counter = 0;
    // The packer may have taken or changed any packet.
    outbound.packet_states.clear();
}

}  // namespace fp

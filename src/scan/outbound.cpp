#include "scan/outbound.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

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
#include "fido/stored_message.h"

namespace fp {

namespace {

void append_word(std::string& bytes, std::int16_t value) {
    const auto bits = static_cast<std::uint16_t>(value);
    bytes += static_cast<char>(bits & 0xFF);
    bytes += static_cast<char>(bits >> 8);
}

void put_word(std::string& bytes, std::size_t offset, std::int16_t value) {
    const auto bits = static_cast<std::uint16_t>(value);
    bytes[offset] = static_cast<char>(bits & 0xFF);
    bytes[offset + 1] = static_cast<char>(bits >> 8);
}

void put_text(std::string& bytes, std::size_t offset, std::size_t width, const std::string& text) {
    bytes.replace(offset, std::min(text.size(), width - 1), text, 0, std::min(text.size(), width - 1));
}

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

std::int64_t scan_packet_file(platform::File& file, std::uint64_t size) {
    PacketScanner scanner;
    std::string buffer(64 * 1024, '\0');
    std::uint64_t offset = 0;
    while (offset < size) {
        const std::size_t got = file.read_at(offset, buffer.data(), buffer.size());
        if (got == 0) break;
        offset += got;
        if (!scanner.feed(std::string_view(buffer.data(), got))) break;
    }
    return scanner.end_marker();
}

// The new packed message goes in where the old end marker stands.  Its
// bytes behind the message type are written first, behind the old marker,
// and the message type last, over the marker: until that two-byte write the
// packet ends where it ended before, so a failure or a crash at any point
// leaves a packet that reads to a proper end.
void append_to_packet(Run& run, Outbound& outbound, const OutgoingMessage& message, const Address& destination) {
    SiteScope scope(Site::packet_write);
    const std::string name = packet_file_name(outbound, destination);
    run.trap.packet_name = name;
    const std::string packed = packed_message(outbound, message, destination);

    platform::File file;
    // A packet made by someone else between our look and our rename is
    // appended to, not replaced.
    for (int attempt = 1; !file.is_open(); ++attempt) {
        try {
            file = platform::File::open_read_write(name);
        } catch (const Failure& failure) {
            if (failure.kind != FailureKind::not_found) throw;
            // Still not to be opened, yet there: not a packet we can write.
            if (attempt > 2) raise_failure(FailureKind::access_denied, EEXIST);
            const std::string bytes = packet_header(outbound, destination) + packed;
            const std::string directory = dos_directory(name);
            bool offered = false;
            const std::string base = name.substr(directory.size());
            try {
                outbound.unsynced_files.insert(name);
                platform::create_file_whole(directory, temporary_name, bytes, [&]() -> std::optional<std::string> {
                    if (offered) return std::nullopt;
                    offered = true;
                    return base;
                });
            } catch (const Failure& taken) {
                if (taken.kind != FailureKind::access_denied || taken.host_error != EEXIST) throw;
                continue;  // made meanwhile: appended to
            }
            return;
        }
    }
    const platform::FileState state = file.state();
    const std::uint64_t size = state.size;
    std::uint64_t marker = 0;
    auto known = outbound.packet_states.find(name);
    if (known != outbound.packet_states.end() && known->second.same_file_as(state) && known->second.size == size &&
        size >= packet_header_size + 2) {
        marker = size - 2;
    } else {
        const std::int64_t found = scan_packet_file(file, size);
        // Not a packet that can be extended: left as it is, copy skipped.
        if (found < 0) raise_failure(FailureKind::bad_value);
        marker = static_cast<std::uint64_t>(found);
        // Bytes behind the end marker are what an interrupted append left.
        if (marker + 2 < size) file.truncate(marker + 2);
    }
    outbound.unsynced_files.insert(name);
    // Forgotten until the append is whole.
    if (known == outbound.packet_states.end()) known = outbound.packet_states.emplace(name, state).first;
    known->second.size = 0;

    try {
        file.write_at(marker + 2, packed.data() + 2, packed.size() - 2);
    } catch (const Failure&) {
        try {
            file.truncate(marker + 2);
        } catch (const Failure&) {
        }
        throw;
    }
    try {
        file.write_at(marker, packed.data(), 2);
    } catch (const Failure&) {
        try {
            file.write_at(marker, "\0\0", 2);
            file.truncate(marker + 2);
        } catch (const Failure&) {
        }
        throw;
    }
    file.close();
    known->second = state;
    known->second.size = marker + packed.size();
}

// Numbers go on from the highest found at the start of the run; a number
// taken in the meantime by someone else is passed over, never overwritten.
// The copy is written whole before it is given its number, so a stored
// message is never seen empty or half written; a crash or a full disk leaves
// nothing behind.
void write_stored_message(Run& run, Outbound& outbound, const OutgoingMessage& message, const Address& destination) {
    SiteScope scope(Site::outbound_msg_write);
    std::int32_t number = ++outbound.highest_stored;
    run.trap.outbound_msg_name = stored_message_path(config.mail_dir, number);
    const std::string bytes = stored_message_bytes(outbound, message, destination);
    bool first = true;
    const std::string taken = platform::create_file_whole(config.mail_dir, temporary_name, bytes, [&]() -> std::optional<std::string> {
        if (!first) {
            if (number >= max_message_number) return std::nullopt;
            number = ++outbound.highest_stored;
            run.trap.outbound_msg_name = stored_message_path(config.mail_dir, number);
        }
        first = false;
        return std::to_string(number) + ".MSG";
    });
    outbound.unsynced_files.insert(dos_directory(stored_message_path(config.mail_dir, number)) + taken);
}

}  // namespace

bool PacketScanner::feed(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        switch (state_) {
            case State::header:
            case State::fixed: {
                const std::size_t take = std::min(remaining_, bytes.size() - i);
                i += take;
                offset_ += take;
                remaining_ -= take;
                if (remaining_ == 0) {
                    state_ = state_ == State::header ? State::type : State::strings;
                    type_bytes_ = 0;
                    type_ = 0;
                    strings_left_ = 4;
                }
                break;
            }
            case State::type: {
                type_ |= static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << (8 * type_bytes_);
                ++type_bytes_;
                ++i;
                ++offset_;
                if (type_bytes_ == 2) {
                    if (type_ == 0) {
                        end_marker_ = static_cast<std::int64_t>(offset_ - 2);
                        state_ = State::done;
                        return false;
                    }
                    if (type_ != 2) {
                        state_ = State::done;
                        return false;
                    }
                    state_ = State::fixed;
                    remaining_ = 32;
                }
                break;
            }
            case State::strings: {
                const char* from = bytes.data() + i;
                const void* nul = std::memchr(from, 0, bytes.size() - i);
                const std::size_t take =
                    nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - from) + 1 : bytes.size() - i;
                i += take;
                offset_ += take;
                if (nul && --strings_left_ == 0) {
                    state_ = State::type;
                    type_bytes_ = 0;
                    type_ = 0;
                }
                break;
            }
            case State::done:
                return false;
        }
    }
    return true;
}

std::int64_t find_packet_end(std::string_view packet_bytes) {
    PacketScanner scanner;
    scanner.feed(packet_bytes);
    return scanner.end_marker();
}

Outbound start_outbound(std::int32_t highest_stored_number, const OwnIdentity& own) {
    Outbound outbound;
    outbound.highest_stored = highest_stored_number;
    outbound.own = own;
    return outbound;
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
    std::string bytes;
    bytes.reserve(packet_header_size);
    append_word(bytes, outbound.own.main.node);
    append_word(bytes, destination.node);
    append_word(bytes, static_cast<std::int16_t>(now.year));
    append_word(bytes, static_cast<std::int16_t>(now.month - 1));
    append_word(bytes, static_cast<std::int16_t>(now.day));
    append_word(bytes, static_cast<std::int16_t>(now.hour));
    append_word(bytes, static_cast<std::int16_t>(now.minute));
    append_word(bytes, static_cast<std::int16_t>(now.second));
    append_word(bytes, 0);  // baud
    append_word(bytes, 2);  // packet type
    append_word(bytes, outbound.own.main.net);
    append_word(bytes, destination.net);
    bytes += static_cast<char>(product_code);
    bytes += '\0';  // serial number
    bytes.append(packet_header_size - bytes.size(), '\0');
    // A destination written without a zone is in our own zone.
    const std::int16_t zone = destination.zone != 0 ? destination.zone : outbound.own.main.zone;
    if (const std::string* password = password_for(config.passwords, Address{zone, destination.net, destination.node}))
        put_packet_password(bytes, *password);
    return bytes;
}

std::string packed_message(const Outbound& outbound, const OutgoingMessage& message, const Address& destination) {
    std::string bytes;
    bytes.reserve(34 + message.to.size() + message.from.size() + message.subject.size() + message.body.size() +
                  message.seen_by.size() + message.path.size() + 80);
    append_word(bytes, 2);
    append_word(bytes, outbound.own.main.node);
    append_word(bytes, destination.node);
    append_word(bytes, outbound.own.main.net);
    append_word(bytes, destination.net);
    append_word(bytes, static_cast<std::int16_t>(message.attribute));
    append_word(bytes, 0);  // cost
    std::string date_time(20, '\0');
    put_text(date_time, 0, 20, message.date_time);
    bytes += date_time;
    bytes += message.to;
    bytes += '\0';
    bytes += message.from;
    bytes += '\0';
    bytes += message.subject;
    bytes += '\0';
    append_copy_text(bytes, message, destination);
    bytes.append(3, '\0');  // the text's end, then the packet's end marker
    return bytes;
}

std::string stored_message_bytes(const Outbound& outbound, const OutgoingMessage& message, const Address& destination) {
    std::string bytes(stored_header_size, '\0');
    put_text(bytes, sm_from_offset, sm_from_width, message.from);
    put_text(bytes, sm_to_offset, sm_to_width, message.to);
    put_text(bytes, sm_subject_offset, sm_subject_width, message.subject);
    put_text(bytes, sm_date_offset, sm_date_width, message.date_time);
    put_word(bytes, sm_dest_node_offset, destination.node);
    put_word(bytes, sm_orig_node_offset, outbound.own.main.node);
    put_word(bytes, sm_orig_net_offset, outbound.own.main.net);
    put_word(bytes, sm_dest_net_offset, destination.net);
    put_word(bytes, sm_attribute_offset, static_cast<std::int16_t>(message.attribute));
    bytes.reserve(stored_header_size + message.body.size() + message.seen_by.size() + message.path.size() + 80);
    append_copy_text(bytes, message, destination);
    bytes.append(3, '\0');
    bytes += "\r\n";
    return bytes;
}

void write_outbound(Run& run, Outbound& outbound, const OutgoingMessage& message, const Address& destination,
                    long& sent_count) {
    ++sent_count;
    ++outbound.packer_counter;
    if (guarded_step(run, Continuation::next_destination, [&] {
            if (options.out_packets)
                append_to_packet(run, outbound, message, destination);
            else
                write_stored_message(run, outbound, message, destination);
        }))
        ++outbound.copies_failed;
}

// Past this many files one flush of the whole file system costs less than
// a sync of each.
constexpr std::size_t files_synced_one_by_one = 32;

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

void packer_check(Run& run, Outbound& outbound) {
    if (!options.pack_after || outbound.packer_counter <= options.pack_count) return;
    {
        // The packer may move the copies on: they are on the disk first.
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

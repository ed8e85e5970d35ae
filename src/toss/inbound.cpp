#include "toss/inbound.h"

#include <algorithm>
#include <optional>
#include <tuple>

#include "base/failure.h"
#include "base/text.h"
#include "fido/bundle.h"
#include "fido/netmail.h"
#include "fido/netmail_route.h"
#include "fido/packet_password.h"
#include "fido/stored_message.h"
#include "msgbase/message_file.h"
#include "node/config.h"
#include "node/error_trap.h"
#include "node/output.h"
#include "node/unsent_mail.h"
#include "platform/files.h"
#include "toss/import.h"
#include "toss/net_area.h"
#include "toss/settle.h"

namespace fp {

// The packet being tossed and the progress file that follows it.  The
// progress is made durable only at a settle, after the files the messages
// before it were filed into: a rerun may go over messages again (the filing
// journal keeps it from filing them twice), never skip one.
struct InboundPacket {
    std::string name;
    std::uint64_t size = 0;
    std::int64_t time = 0;
    std::uint64_t next = 0;  // offset of the next message not yet handled
    std::size_t filed_since_settle = 0;
    bool file_new = false;  // the progress file's directory entry not yet synced
    platform::File file;
};

namespace {

constexpr std::size_t progress_record_size = 512;

std::string progress_path() { return std::string(progress_file_name); }

// Lines 4-6 once held a filing under way; they stay, empty, so that
// either run reads the other's file.
std::string record_of(const InboundPacket& p) {
    std::string record = "FERNPOST progress\r\n" + p.name + "\r\n" + std::to_string(p.size) + " " +
                         std::to_string(p.time) + " " + std::to_string(p.next) + "\r\n0 0 0 0 0 0\r\n\r\n\r\n";
    if (record.size() > progress_record_size) raise_failure(FailureKind::bad_value);
    record.resize(progress_record_size, ' ');
    return record;
}

void write_progress(InboundPacket& p) {
    const std::string record = record_of(p);
    p.file.write_at(0, record.data(), record.size());
}

std::vector<std::string> lines_of(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto end = bytes.find("\r\n", at);
        if (end == std::string::npos) break;
        lines.push_back(bytes.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

std::vector<long long> numbers_of(const std::string& line) {
    std::vector<long long> numbers;
    std::size_t at = 0;
    while (at < line.size()) {
        const auto end = std::min(line.find(' ', at), line.size());
        if (end > at) numbers.push_back(std::stoll(line.substr(at, end - at)));
        at = end + 1;
    }
    return numbers;
}

// The progress the last run left; problem says why a progress file that is
// there cannot be read for it.
struct LeftProgress {
    std::optional<InboundPacket> packet;
    std::string problem;
};

LeftProgress read_progress() {
    const auto kind = platform::entry_kind(progress_path());
    if (!kind) return {};
    if (*kind == platform::EntryKind::directory) return {std::nullopt, "is a directory"};
    if (*kind == platform::EntryKind::symbolic_link) return {std::nullopt, "is a symbolic link the node did not make"};
    if (*kind == platform::EntryKind::other) return {std::nullopt, "is not a regular file"};
    std::string bytes(progress_record_size, '\0');
    try {
        platform::File file = platform::File::open_read(progress_path());
        bytes.resize(file.read_at(0, bytes.data(), bytes.size()));
        file.close();
    } catch (const Failure&) {
        return {std::nullopt, "cannot be read"};
    }
    // An empty file, or zeros, is one a run made and was stopped before its
    // first progress reached the disk: the packet goes on from its start.
    if (bytes.find_first_not_of('\0') == std::string::npos) return {};
    const std::vector<std::string> lines = lines_of(bytes);
    if (lines.size() < 3 || lines[0] != "FERNPOST progress") return {std::nullopt, "is not a progress file"};
    try {
        const auto first = numbers_of(lines[2]);
        if (first.size() != 3 || first[0] < 0 || first[2] < 0) return {std::nullopt, "is not a progress file"};
        InboundPacket p;
        p.name = lines[1];
        p.size = static_cast<std::uint64_t>(first[0]);
        p.time = first[1];
        p.next = static_cast<std::uint64_t>(first[2]);
        return {std::move(p), {}};
    } catch (const std::exception&) {
        return {std::nullopt, "is not a progress file"};
    }
}

bool same_text_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

bool is_one_of_ours(const Config& config, const PacketAddress& dest) {
    if (dest.point != 0) return false;
    const int last = std::min(config.aka_count, 10);
    for (int i = 0; i <= last; ++i) {
        const Address& own = config.addresses[static_cast<std::size_t>(i)];
        const bool zone_fits = dest.zone == 0 || own.zone == 0 || static_cast<std::int16_t>(dest.zone) == own.zone;
        if (zone_fits && static_cast<std::int16_t>(dest.net) == own.net &&
            static_cast<std::int16_t>(dest.node) == own.node)
            return true;
    }
    return false;
}

// Whether the system is among the targets of any area ("1:100/20 21"
// names 1:100/20 and 1:100/21; a zone or net carries on to the next word).
bool is_area_target(const Config& config, const PacketAddress& system, const std::vector<Area>& areas) {
    std::int16_t zone = config.addresses[0].zone;
    std::int16_t net = 0;
    for (const Area& area : areas) {
        std::size_t at = 0;
        const std::string& targets = area.targets;
        while (at < targets.size()) {
            const auto end = std::min(targets.find(' ', at), targets.size());
            std::string word = targets.substr(at, end - at);
            at = end + 1;
            if (word.empty() || word.find_first_of("0123456789") == std::string::npos) continue;
            if (const auto dot = word.find('.'); dot != std::string::npos) word.erase(dot);
            try {
                std::int16_t node = 0;
                if (word.find('/') != std::string::npos) {
                    std::string zone_text, net_text, node_text;
                    parse_address(word, zone_text, net_text, node_text);
                    if (!zone_text.empty() && zone_text != "0") zone = read_int16(zone_text);
                    net = read_int16(net_text);
                    node = read_int16(node_text);
                } else {
                    node = read_int16(word);
                }
                const bool zone_fits = system.zone == 0 || static_cast<std::int16_t>(system.zone) == zone;
                if (zone_fits && static_cast<std::int16_t>(system.net) == net &&
                    static_cast<std::int16_t>(system.node) == node)
                    return true;
            } catch (const Failure&) {
                // A word that is no address names no system.
            }
        }
    }
    return false;
}

std::string stem_of(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// Renames the refused file (never over another one) and says so.
void refuse(TossRun& toss, const std::string& name, PacketRefusal refusal, const std::string& why) {
    const Config& config = toss.run.settings.config;
    const std::string path = config.inbound_dir + name;
    std::string line = " " + name + ": " + why;
    std::optional<std::string> taken_name;
    const auto taken = [&](const std::string& candidate) {
        if (platform::rename_no_replace(path, config.inbound_dir + candidate)) {
            taken_name = candidate;
            return false;
        }
        return true;
    };
    refused_name(name, refusal_extension(refusal), taken);
    if (taken_name) {
        platform::sync_directory_of(path);
        line += ", renamed to " + *taken_name;
    } else {
        line += ", left as it is (no free name to rename it to)";
    }
    note_left_for_sysop(toss.run);
    report_line(toss.run, line + ".");
}

struct InboundFile {
    std::string name;
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    std::uint32_t size = 0;
};

// The inbound's files that pass the test, oldest first.
std::vector<InboundFile> inbound_files(const Config& config, bool (*wanted)(std::string_view)) {
    std::vector<InboundFile> files;
    platform::list_files(config.inbound_dir + "*", [&](const platform::FoundFile& found) {
        if (wanted(found.name)) files.push_back(InboundFile{found.name, 0, 0, found.size});
    });
    for (InboundFile& file : files) {
        const platform::FileTime time = platform::get_file_time(config.inbound_dir + file.name);
        file.seconds = time.seconds;
        file.nanoseconds = time.nanoseconds;
    }
    std::sort(files.begin(), files.end(), [](const InboundFile& a, const InboundFile& b) {
        return std::tie(a.seconds, a.nanoseconds, a.name) < std::tie(b.seconds, b.nanoseconds, b.name);
    });
    return files;
}

void unpack_one_bundle(TossRun& toss, const InboundFile& bundle) {
    const Config& config = toss.run.settings.config;
    at_site(Site::inbound_bundle, [&] {
        const std::string path = config.inbound_dir + bundle.name;
        toss.run.trap.stored_message_path = path;
        const BundleResult result = unpack_bundle(path, config.inbound_dir);
        switch (result.outcome) {
            case BundleOutcome::taken:
                // Its packets are synced in the inbound: only now may it go.
                platform::delete_file(path);
                platform::sync_directory_of(path);
                show_line(toss.run, "Unpacked bundle " + bundle.name + ":" + blank_number(static_cast<long>(result.packets.size())) +
                                        " packet(s)");
                log_line(toss.run, time_stamp() + "Unpacked bundle " + bundle.name + ":" +
                                       blank_number(static_cast<long>(result.packets.size())) + " packet(s)");
                return;
            case BundleOutcome::unreadable:
                refuse(toss, bundle.name, PacketRefusal::unreadable, "bundle cannot be read");
                return;
            case BundleOutcome::too_large:
                refuse(toss, bundle.name, PacketRefusal::unreadable, "bundle past its limit: " + result.limit_passed);
                return;
            case BundleOutcome::unsafe_member:
                refuse(toss, bundle.name, PacketRefusal::unreadable, "bundle holds an unfit member " + result.problem_member);
                return;
        }
    });
}

std::string address_text(const PacketAddress& a) {
    std::string text = std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node);
    if (a.point != 0) text += "." + std::to_string(a.point);
    return text;
}

// A message of the packet being tossed: it has no file of its own, so what
// the rules decide is only noted (its outcome) for the packet loop to act on;
// a duplicate kept with -MD is written into the duplicates directory.
class PackedSource final : public IncomingSource {
public:
    explicit PackedSource(const PackedMessage& message) : message_(message) {}

private:
    void on_dispose(TossRun&) override {}
    bool on_keep_duplicate(TossRun& toss, std::int32_t number) override {
        std::int32_t highest = number - 1;
        try {
            write_packed_as_stored(toss.run.settings.config.dups_dir, message_, highest, true);
            return true;
        } catch (const Failure&) {
            return false;
        }
    }
    void on_filed(TossRun&) override {}

    const PackedMessage& message_;
};

// Whether the last stored message of the mail directory is this message
// already: written by a run stopped before its progress reached the disk.
bool written_before(const std::string& mail_dir, std::int32_t highest, const PackedMessage& message) {
    if (highest <= 0) return false;
    const std::string path = stored_message_path(mail_dir, highest);
    if (!platform::file_exists(path)) return false;
    const std::string bytes = stored_bytes_of(message);
    platform::File file = platform::File::open_read(path);
    if (file.size() != bytes.size()) return false;
    std::string found(bytes.size(), '\0');
    const std::size_t got = file.read_at(0, found.data(), found.size());
    file.close();
    return got == found.size() && found == bytes;
}

// Netmail from a packet that becomes a stored message must not pass for
// mail written here, nor for mail sent from here: the Local and Sent bits
// go (a Sent bit another system left on it would keep SCAN from passing it
// on).  Only with the netmail keywords, where SCAN reads those bits;
// without them the copy stays byte for byte.
void drop_bits_of_here(const Config& config, PackedMessage& message) {
    if (!config.netmail && !net_area_configured(config)) return;
    if (has_area_line(message.text)) return;
    message.attribute = static_cast<std::uint16_t>(message.attribute & ~(attribute_local | attribute_sent));
}

// Netmail SCAN would pass on (NETMAIL YES) but could never send, its text
// beyond the one limit of both commands: it is not left in the mail
// directory, where every SCAN would refuse it, but written to the UNSENT
// directory, said once.  The header of the line it gets.
std::optional<std::string> too_large_to_pass_on(const Config& config, const PackedMessage& message) {
    if (!config.netmail || has_area_line(message.text) || !netmail_too_large(message.text)) return std::nullopt;
    NetmailHeader header;
    header.orig_node = static_cast<std::int16_t>(message.orig_node);
    header.orig_net = static_cast<std::int16_t>(message.orig_net);
    header.dest_node = static_cast<std::int16_t>(message.dest_node);
    header.dest_net = static_cast<std::int16_t>(message.dest_net);
    header.attribute = message.attribute;
    const NetmailPlan plan = plan_netmail(header, message.text, own_node_addresses(config));
    if (plan.verdict == NetmailVerdict::for_us || plan.verdict == NetmailVerdict::not_netmail) return std::nullopt;
    return " Netmail to " + message.to + " at " + net_address_text(plan.ends.dest) + " holds" +
           blank_number(static_cast<long>(message.text.size())) + " bytes of text, more than the" +
           blank_number(static_cast<long>(netmail_text_limit)) + " a netmail can carry";
}

// Writes such a netmail into the UNSENT directory, once: a run stopped
// before the packet's progress moved past it finds it there.
std::string write_unsent(const Config& config, const PackedMessage& message) {
    make_unsent_directory(config);
    const std::string directory = unsent_directory(config);
    std::int32_t count = 0, lowest = 0, highest = 0;
    scan_msg_dir(directory, count, lowest, highest);
    if (written_before(directory, highest, message)) return stored_message_path(directory, highest);
    write_packed_as_stored(directory, message, highest, true);
    return stored_message_path(directory, highest);
}

void import_packed(TossRun& toss, PackedSource& source, const PackedMessage& message, long ordinal) {
    at_site(Site::toss_decide, [&] {
        std::optional<StoredMessage> checked;
        at_site(Site::stored_read, [&] {
            const std::string as_stored = stored_bytes_of(message);
            checked = check_before_routing(toss, source, as_stored.size(), ordinal,
                                           [&] { return parse_stored_message(as_stored); });
        });
        if (checked) import_incoming(toss, source, std::move(*checked));
    });
}

void sync_progress(InboundPacket& p) {
    write_progress(p);
    p.file.sync();
    if (p.file_new) {
        platform::sync_directory_of(progress_path());
        p.file_new = false;
    }
}

// Called once every message of the packet is handled, before the packet is
// deleted or renamed.
void packet_handled(TossRun& toss, InboundPacket& p) {
    // Everything filed from this packet (message files, histories, users
    // files) reaches the disk before the packet goes.
    settle_filed_messages(toss.run, toss);
    toss.settlement.progress_sync = nullptr;
    p.file.close();
}

void finish_packet(TossRun& toss, InboundPacket& p, const std::string& path) {
    packet_handled(toss, p);
    platform::delete_file(path);
    platform::sync_directory_of(path);
    platform::delete_file(progress_path());
}

void toss_packet(TossRun& toss, const InboundFile& found, std::int32_t& mail_highest,
                 std::optional<InboundPacket>& left_progress) {
    const Config& config = toss.run.settings.config;
    at_site(Site::inbound_packet, [&] {
        const std::string path = config.inbound_dir + found.name;
        toss.run.trap.stored_message_path = path;
        PacketReader reader(platform::File::open_read(path));
        const HeaderCheck check = reader.read_header();
        if (check.problem != HeaderProblem::none) {
            reader.close();
            refuse(toss, found.name, PacketRefusal::unreadable,
                   check.problem == HeaderProblem::too_short ? "too short for a packet" : "not a type 2 packet");
            return;
        }
        const PacketHeader& header = check.header;
        const PacketRefusal refusal = check_packet_sender(config, header, toss.run.areas.list);
        if (refusal != PacketRefusal::none) {
            reader.close();
            const std::string why = refusal == PacketRefusal::not_ours
                                        ? "addressed to " + address_text(header.dest) + ", not to us"
                                    : refusal == PacketRefusal::wrong_password
                                        ? "wrong password from " + address_text(header.orig)
                                        : "from unknown system " + address_text(header.orig);
            refuse(toss, found.name, refusal, why);
            return;
        }

        InboundPacket packet;
        packet.name = found.name;
        packet.size = found.size;
        packet.time = found.seconds;
        if (left_progress && left_progress->name == found.name && left_progress->size == found.size &&
            left_progress->time == found.seconds) {
            packet.next = left_progress->next;
            left_progress.reset();
            if (platform::file_exists(progress_path())) {
                packet.file = platform::File::open_read_write(progress_path());
            } else {
                packet.file = platform::File::create(progress_path());
                packet.file_new = true;
                write_progress(packet);
            }
            show_line(toss.run, "Tossing packet " + found.name + " from " + address_text(header.orig) +
                                    ", going on at offset" + blank_number(static_cast<long>(packet.next)));
            log_line(toss.run, time_stamp() + "Tossing packet " + found.name + " from " + address_text(header.orig) +
                                   ", going on");
            reader.resume_at(packet.next);
        } else {
            packet.file = platform::File::create(progress_path());
            packet.file_new = true;
            packet.next = reader.next_offset();
            write_progress(packet);
            show_line(toss.run, "Tossing packet " + found.name + " from " + address_text(header.orig));
            log_line(toss.run, time_stamp() + "Tossing packet " + found.name + " from " + address_text(header.orig));
        }

        toss.settlement.progress_sync = [&packet] { sync_progress(packet); };
        toss.packet_sender = header.orig;
        struct Clear {
            TossRun& toss;
            ~Clear() {
                toss.settlement.progress_sync = nullptr;
                toss.packet_sender.reset();
            }
        } clear{toss};
        long ordinal = 0;
        long to_mail = 0;
        PackedMessage message;
        const std::string link = address_text(header.orig);
        count_link(toss.run.counters, link, &LinkCounts::packets_in);
        for (;;) {
            const PacketStep step = reader.next(message);
            if (step == PacketStep::end) break;
            if (step == PacketStep::damaged) {
                reader.close();
                packet_handled(toss, packet);
                refuse(toss, found.name, PacketRefusal::damaged,
                       "damaged at offset" + blank_number(static_cast<long>(reader.damage().found_at)) + "; the" +
                           blank_number(ordinal) + " message(s) before it were tossed");
                platform::delete_file(progress_path());
                return;
            }
            ++ordinal;
            count_link(toss.run.counters, link, &LinkCounts::messages_in);
            const std::uint64_t after = reader.next_offset();
            PackedSource source(message);
            guarded_step(toss.run, Continuation::next_stored_message, [&] { import_packed(toss, source, message, ordinal); });
            packet.next = after;
            if (source.outcome() == Outcome::left) {
                // Where a stored message would stay in the mail directory, the
                // packet's message becomes one, and the progress moves past it
                // at once (with everything filed before it) so that a rerun does
                // not write it again.
                drop_bits_of_here(config, message);
                if (const auto too_large = too_large_to_pass_on(config, message)) {
                    report_line(toss.run, *too_large + ": written to " + write_unsent(config, message) + ", not sent");
                } else {
                    if (!written_before(config.mail_dir, mail_highest, message))
                        write_packed_as_stored(config.mail_dir, message, mail_highest, true);
                    ++to_mail;
                }
                settle_filed_messages(toss.run, toss);
                packet.filed_since_settle = 0;
            } else if (source.outcome() == Outcome::filed && ++packet.filed_since_settle >= settle_batch_of(toss)) {
                settle_filed_messages(toss.run, toss);
                packet.filed_since_settle = 0;
            }
        }
        reader.close();
        if (to_mail > 0)
            show_line(toss.run, " " + found.name + ":" + blank_number(to_mail) + " message(s) written to " + config.mail_dir);
        finish_packet(toss, packet, path);
    });
}

}  // namespace

std::string_view refusal_extension(PacketRefusal refusal) {
    switch (refusal) {
        case PacketRefusal::not_ours: return "dst";
        case PacketRefusal::wrong_password:
        case PacketRefusal::unknown_system: return "sec";
        default: return "bad";
    }
}

PacketRefusal check_packet_sender(const Config& config, const PacketHeader& header, const std::vector<Area>& areas) {
    if (!is_one_of_ours(config, header.dest)) return PacketRefusal::not_ours;
    Address sender{static_cast<std::int16_t>(header.orig.zone), static_cast<std::int16_t>(header.orig.net),
                   static_cast<std::int16_t>(header.orig.node)};
    // A header without a zone is taken to come from our own zone.
    if (sender.zone == 0) sender.zone = config.addresses[0].zone;
    if (const std::string* password = password_for(config.passwords, sender))
        return same_text_ignoring_case(*password, header.password) ? PacketRefusal::none
                                                                    : PacketRefusal::wrong_password;
    PacketAddress system = header.orig;
    system.point = 0;
    if (!is_area_target(config, system, areas)) return PacketRefusal::unknown_system;
    return PacketRefusal::none;
}

std::optional<std::string> refused_name(const std::string& packet_name, std::string_view extension,
                                        const std::function<bool(const std::string&)>& taken) {
    const std::string stem = stem_of(packet_name);
    const std::string first = stem + "." + std::string(extension);
    if (!taken(first)) return first;
    for (char digit = '0'; digit <= '9'; ++digit) {
        const std::string candidate = stem + "." + std::string(extension.substr(0, 2)) + digit;
        if (!taken(candidate)) return candidate;
    }
    return std::nullopt;
}

// Entries of the inbound that are no files to take (a directory, a pipe, a
// device, a link) or carry a name no packet or bundle has (".pkt",
// "X.PKT.") are named and left alone; other files are the mailer's.
void name_entries_left_alone(TossRun& toss) {
    const Config& config = toss.run.settings.config;
    for (const platform::DirectoryEntry& entry : platform::list_entries(config.inbound_dir)) {
        const std::size_t first = entry.name.find_first_not_of('.');
        const std::size_t last = entry.name.find_last_not_of('.');
        const std::string core = first == std::string::npos ? "" : entry.name.substr(first, last - first + 1);
        const bool mail_like = !core.empty() && (is_packet_name(core) || is_bundle_name(core) ||
                                                 is_packet_name("x." + core));
        const bool odd_name = mail_like && core != entry.name;
        std::string why;
        if (entry.kind == platform::EntryKind::directory) why = "a directory";
        else if (entry.kind == platform::EntryKind::symbolic_link) why = "a symbolic link";
        else if (entry.kind == platform::EntryKind::other) why = "not a regular file";
        else if (odd_name) why = "not a packet or bundle name";
        else continue;
        if (!mail_like) continue;  // not taken for mail in any case
        note_left_for_sysop(toss.run);
        report_line(toss.run, " " + config.inbound_dir + entry.name + ": " + why + ", left alone.");
    }
}

bool toss_inbound(TossRun& toss) {
    const Config& config = toss.run.settings.config;
    if (config.inbound_dir.empty()) return false;
    name_entries_left_alone(toss);
    bool found_any = false;
    for (const InboundFile& bundle : inbound_files(config, is_bundle_name)) {
        found_any = true;
        guarded_step(toss.run, Continuation::next_stored_message, [&] { unpack_one_bundle(toss, bundle); });
    }
    std::vector<InboundFile> packets = inbound_files(config, is_packet_name);
    std::optional<InboundPacket> left_progress;
    std::string progress_problem;
    guarded_step(toss.run, Continuation::next_step, [&] {
        at_site(Site::inbound_packet, [&] {
            LeftProgress left = read_progress();
            left_progress = std::move(left.packet);
            progress_problem = std::move(left.problem);
            // Left by a run that stopped after its packet was gone.
            if (left_progress && !platform::file_exists(config.inbound_dir + left_progress->name)) {
                platform::delete_file(progress_path());
                left_progress.reset();
            }
        });
    });
    if (packets.empty()) return found_any;
    if (!progress_problem.empty()) {
        // Where a stopped run was in its packet is not known: tossed from
        // its start, its messages without a key would be filed again.
        // Exit status 1: the packets wait for the sysop.
        report_line(toss.run, " " + progress_path() + " " + progress_problem +
                                  ": the packets of the inbound wait.  It tells where a stopped TOSS was in its packet;"
                                  " remove it to toss the packets from their start (messages with a key filed before"
                                  " are then caught as duplicates), then run TOSS again.");
        return true;
    }
    // The packet the progress file follows goes on first: any other would
    // start a progress file of its own over it.
    if (left_progress)
        std::stable_partition(packets.begin(), packets.end(),
                              [&](const InboundFile& f) { return f.name == left_progress->name; });
    std::int32_t count = 0;
    std::int32_t lowest = 0;
    std::int32_t mail_highest = 0;
    scan_msg_dir(config.mail_dir, count, lowest, mail_highest);
    try {
        for (const InboundFile& packet : packets)
            guarded_step(toss.run, Continuation::next_stored_message,
                         [&] { toss_packet(toss, packet, mail_highest, left_progress); });
    } catch (const EndOfRun&) {
        settle_quietly(toss.run, toss);
        throw;
    }
    return true;
}

}  // namespace fp

/*
 * Takes a read-only snapshot of what waits on the node and renders it either as aligned text lines
 * or as one JSON document. gather_status runs the surveys in a fixed order: outbound, mail
 * directory, inbound, area message files, journals and then the statistics file. Each survey fills
 * only its own part of one NodeStatus. Most per-file reads catch Failure and count zero, or count
 * a message as stuck, so one unreadable file does not stop the report. status_lines and
 * status_json read only the gathered NodeStatus, and status_command chooses between them.
 */
#include "status/status.h"

#include <algorithm>
#include <map>

#include "base/failure.h"
#include "base/text.h"
#include "fido/bundle.h"
#include "fido/busy_flag.h"
#include "fido/netmail_route.h"
#include "fido/packet.h"
#include "fido/stored_message.h"
#include "msgbase/record.h"
#include "node/areas.h"
#include "node/config.h"
#include "node/output.h"
#include "node/run.h"
#include "platform/files.h"
#include "platform/flag_file.h"

namespace fp {

namespace {

// Returns the age in seconds, clamped to zero when the file time is later than now. Any Failure
// from get_file_time also yields 0 instead of ending the report.
std::int64_t age_of(const std::string& path, std::int64_t now) {
    try {
        return std::max<std::int64_t>(now - platform::get_file_time(path).seconds, 0);
    } catch (const Failure&) {
        return 0;
    }
}

std::string lower(std::string text) {
    lower_case(text);
    return text;
}

// Returns the lowercased text after the last dot, or an empty string when there is no dot;
// "0001000A.CUT" gives "cut".
std::string extension_of(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : lower(name.substr(dot + 1));
}

std::string with_separator(const std::string& directory) {
    // An empty directory stays empty so that prefix + name names a file in the current directory;
    // a trailing backslash or drive colon needs no separator.
    if (directory.empty() || directory.back() == '\\' || directory.back() == ':') return directory;
    return directory + "\\";
}

// Mail packets map to a flavour and the ?LO file lists map to "files". Any other extension gives
// nullopt, so the outbound survey skips that file.
std::optional<std::string> flavour_of(const std::string& extension) {
    static const std::map<std::string, std::string> flavours = {
        {"out", "normal"}, {"cut", "crash"}, {"hut", "hold"}, {"dut", "direct"}, {"iut", "immediate"},
        {"flo", "files"},  {"clo", "files"}, {"hlo", "files"}, {"dlo", "files"}, {"ilo", "files"}};
    const auto found = flavours.find(extension);
    if (found == flavours.end()) return std::nullopt;
    return found->second;
}

// "NNNNnnnn" in hexadecimal: net and node.
bool node_of_name(const std::string& name, int zone, std::string& node) {
    // Needs eight hex digits followed by a dot at index 8. The high 16 bits give the net and the
    // low 16 bits the node, so "0001000A.OUT" in zone 2 becomes "2:1/10".
    if (name.size() < 9 || name[8] != '.') return false;
    unsigned value = 0;
    for (int i = 0; i < 8; ++i) {
        const char c = ascii_lower(name[static_cast<std::size_t>(i)]);
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return false;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    node = std::to_string(zone) + ":" + std::to_string(value >> 16) + "/" + std::to_string(value & 0xFFFF);
    return true;
}

// Counts the messages in a packet. A header problem gives 0, and a Failure part way through keeps
// the count of messages read before it.
long packet_messages(const std::string& path) {
    long count = 0;
    try {
        PacketReader reader(platform::File::open_read(path));
        if (reader.read_header().problem != HeaderProblem::none) return 0;
        PackedMessage message;
        while (reader.next(message) == PacketStep::message) ++count;
        reader.close();
    } catch (const Failure&) {
    }
    return count;
}

void survey_outbound(const Config& config, std::int64_t now, NodeStatus& status) {
    // With no hold directory configured, the outbound table stays empty.
    if (config.hold_dir.empty()) return;
    // Keyed by node text and flavour, so each pair gets one row, and rows come out sorted by node
    // text and then flavour.
    std::map<std::pair<std::string, std::string>, WaitingNode> nodes;
    // The hold directory itself belongs to the first address's zone, so addresses must hold at
    // least one entry.
    std::vector<std::pair<std::string, int>> directories = {{config.hold_dir, config.addresses[0].zone}};
    for (const std::string& zone_dir : platform::list_directories(config.hold_dir + ".*")) {
        const std::string extension = extension_of(zone_dir);
        if (extension.size() != 3) continue;
        // A sibling directory with a three-character extension gives its zone in hex, so
        // "OUTBOUND.002" is zone 2.
        const int zone = static_cast<int>(std::strtol(extension.c_str(), nullptr, 16));
        const std::string parent = dos_directory(config.hold_dir);
        directories.push_back({parent + zone_dir, zone});
    }
    for (const auto& entry : directories) {
        const std::string prefix = with_separator(entry.first);
        const int zone = entry.second;
        platform::list_files(prefix + "*", [&](const platform::FoundFile& found) {
            std::string node;
            const std::optional<std::string> flavour = flavour_of(extension_of(found.name));
            // Files with an unknown extension or a name that is not eight hex digits and a dot are
            // ignored.
            if (!flavour || !node_of_name(found.name, zone, node)) return;
            WaitingNode& waiting = nodes[{node, *flavour}];
            waiting.node = node;
            waiting.flavour = *flavour;
            // Each file adds one packet and its size, and the row keeps the age of its oldest
            // file.
            ++waiting.packets;
            waiting.bytes += found.size;
            waiting.oldest_seconds = std::max(waiting.oldest_seconds, age_of(prefix + found.name, now));
            // File lists are not packets, so only mail flavours add to the message count.
            if (*flavour != "files") waiting.messages += packet_messages(prefix + found.name);
            // Any busy flag found for the file marks the row busy; if there are several, the last
            // flag's owner pid is shown.
            for (const platform::FlagFileState& flag : platform::find_flag_files(prefix, busy_flag_name(found.name))) {
                waiting.busy = true;
                waiting.busy_pid = flag.owner_pid;
            }
        });
    }
    // Kept mail: KEPT\NNNNnnnn.ZZZ beside the packets.
    const std::string kept = with_separator(config.hold_dir + "\\KEPT");
    platform::list_files(kept + "*", [&](const platform::FoundFile& found) {
        std::string node;
        // The extension is read as a hex zone; when it parses to 0, the first address's zone is
        // used instead.
        const int zone = static_cast<int>(std::strtol(extension_of(found.name).c_str(), nullptr, 16));
        if (!node_of_name(found.name, zone == 0 ? config.addresses[0].zone : zone, node)) return;
        // Kept mail always lands in the "normal" row and adds to kept and oldest, never to packets
        // or bytes.
        WaitingNode& waiting = nodes[{node, "normal"}];
        waiting.node = node;
        waiting.flavour = "normal";
        waiting.kept += packet_messages(kept + found.name);
        waiting.oldest_seconds = std::max(waiting.oldest_seconds, age_of(kept + found.name, now));
    });
    for (auto& [key, node] : nodes) status.outbound.push_back(node);
}

bool for_us(const Config& config, const StoredMessage& message) {
    // Checks addresses 0 through min(aka_count, 10) inclusive, which is at most eleven entries.
    // Only net and node are compared; zone and point are not.
    const int last = std::min(config.aka_count, 10);
    for (int i = 0; i <= last; ++i) {
        const Address& own = config.addresses[static_cast<std::size_t>(i)];
        if (own.net == message.dest_net && own.node == message.dest_node) return true;
    }
    return false;
}

void survey_mail_directory(const Config& config, NodeStatus& status) {
    // Only *.MSG files with a positive message number are classified.
    platform::list_files(config.mail_dir + "*.MSG", [&](const platform::FoundFile& found) {
        if (message_number_of(found.name) <= 0) return;
        try {
            const StoredMessage message = read_stored_message(config.mail_dir + found.name, found.size);
            const auto attribute = static_cast<std::uint16_t>(message.attribute);
            // A local message not yet sent counts as to send, and one addressed to us and not yet
            // received counts as for us. Everything else, including one for us that was already
            // received and any file that fails to read, counts as stuck.
            if ((attribute & attribute_local) && !(attribute & attribute_sent))
                ++status.netmail_to_send;
            else if (for_us(config, message) && !(attribute & attribute_received))
                ++status.netmail_for_us;
            else
                ++status.netmail_stuck;
        } catch (const Failure&) {
            ++status.netmail_stuck;
        }
    });
}

std::optional<std::string> refusal_of(const std::string& extension) {
    // Matches the exact extension or the same two letters followed by a digit, so "ba1" means
    // damaged and "se7" means a password refusal.
    if (extension.size() != 3) return std::nullopt;
    const std::string start = extension.substr(0, 2);
    const bool numbered = extension[2] >= '0' && extension[2] <= '9';
    if (extension == "sec" || (start == "se" && numbered)) return "wrong password or unknown system";
    if (extension == "bad" || (start == "ba" && numbered)) return "unreadable or damaged";
    if (extension == "dst" || (start == "ds" && numbered)) return "not addressed to this system";
    return std::nullopt;
}

void survey_inbound(const Config& config, std::int64_t now, NodeStatus& status) {
    if (config.inbound_dir.empty()) return;
    // Refusal is checked first, so a refused file is listed with its reason even if its name looks
    // like a packet. Other files that are neither packets nor bundles are left out.
    platform::list_files(config.inbound_dir + "*", [&](const platform::FoundFile& found) {
        InboundFile file;
        file.name = found.name;
        file.bytes = found.size;
        file.age_seconds = age_of(config.inbound_dir + found.name, now);
        if (const std::optional<std::string> reason = refusal_of(extension_of(found.name))) {
            file.state = "refused";
            file.reason = *reason;
        } else if (is_packet_name(found.name) || is_bundle_name(found.name)) {
            file.state = "waiting";
        } else {
            return;
        }
        status.inbound.push_back(std::move(file));
    });
}

// Active messages not yet echoed, read from the headers alone (read only).
long unechoed_messages(const std::string& path) {
    // The first record is the control record: it holds the first header and the next free record
    // number. Records are numbered from 1, so record n sits at offset (n - 1) * record_size.
    try {
        platform::File file = platform::File::open_read(path);
        Record record(record_size, ' ');
        if (file.read_at(0, record.data(), record_size) != record_size) return 0;
        const long first = read_decimal_field(record, cp_first_pos, cp_first_width);
        const long next_free = read_decimal_field(record, cp_next_free_pos, cp_next_free_width);
        long count = 0;
        // Starting at no less than 2 keeps the walk off the control record.
        for (long cursor = std::max(first, 2L); cursor < next_free;) {
            if (file.read_at(static_cast<std::uint64_t>(cursor - 1) * record_size, record.data(), record_size) !=
                record_size)
                break;
            const long records = read_decimal_field(record, hd_count_pos, hd_count_width);
            // A count below 1 would never advance the cursor, so the walk stops there, and it also
            // stops on a short read.
            if (records < 1) break;
            // Counts headers that are active, not marked echoed, and whose subject does not
            // contain "COMMENT".
            if (at(record, hd_active_pos) == active_flag && at(record, hd_echoed_pos) != echoed_mark &&
                field(record, hd_subject_pos, hd_subject_width).find("COMMENT") == std::string::npos)
                ++count;
            // Each header gives the number of records its message spans, which moves the cursor to
            // the next header.
            cursor += records;
        }
        return count;
    } catch (const Failure&) {
        return 0;
    }
}

void survey_areas(Run& run, NodeStatus& status) {
    // Only areas with at least one waiting message are listed, in the order of the areas list.
    for (const Area& area : run.areas.list) {
        const long waiting = unechoed_messages(area.area_path);
        if (waiting > 0) status.areas.push_back(AreaWaiting{area.area_tag, waiting});
    }
}

void survey_journals(std::int64_t now, NodeStatus& status) {
    const std::pair<const char*, const char*> journals[] = {
        {"FERNPOST.TOJ", "TOSS filing journal: the next TOSS finishes the filing"},
        {"FERNPOST.TOS", "TOSS progress through an inbound packet"},
        {"FERNPOST.EXJ", "SCAN export journal: the next SCAN publishes its copies"},
        {"FERNPOST.$$$", "SCAN work file of a message file rewrite"},
        {"FERNPOST.ST$", "statistics file being written"},
    };
    // The names are relative, so they are looked up in the current directory, and they are listed
    // in table order.
    for (const auto& [name, what] : journals)
        if (platform::file_exists(name)) status.journals.push_back(LeftFile{name, what, age_of(name, now)});
}

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            // Bytes of the board's code page are shown as their code.
            static const char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[byte >> 4];
            out += hex[byte & 15];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string json_last_run(const LastRun& run) {
    // A run count of zero means the run never happened, and it is written as JSON null.
    if (run.runs == 0) return "null";
    return "{\"started\": " + json_string(local_time_text(run.started)) +
           ", \"milliseconds\": " + std::to_string(run.milliseconds) +
           ", \"exit_status\": " + std::to_string(run.exit_status) + ", \"runs\": " + std::to_string(run.runs) + "}";
}

std::string last_run_line(const char* name, const LastRun& run) {
    if (run.runs == 0) return std::string(" Last ") + name + ": never";
    // Milliseconds become seconds with one truncated decimal: 12345 gives "12.3".
    return std::string(" Last ") + name + ": " + local_time_text(run.started) + ", took " +
           std::to_string(run.milliseconds / 1000) + "." + std::to_string(run.milliseconds % 1000 / 100) +
           " s, exit status " + std::to_string(run.exit_status);
}

// Pads the text on the right to width. Longer text is not cut, so a long value pushes the later
// columns along.
std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

// Right-aligns the text in width with leading spaces, and longer text is left whole.
std::string right(const std::string& text, std::size_t width) {
    return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

}  // namespace

std::string age_text(std::int64_t seconds) {
    // two() keeps only the last two decimal digits of v.
    const auto two = [](std::int64_t v) { return std::string(1, char('0' + v / 10 % 10)) + char('0' + v % 10); };
    std::string text = two(seconds / 3600 % 24) + ":" + two(seconds / 60 % 60) + ":" + two(seconds % 60);
    // Hours wrap at 24 and whole days become a prefix, so 93784 seconds gives "1d 02:03:04".
    if (seconds >= 86400) text = std::to_string(seconds / 86400) + "d " + text;
    return text;
}

std::string local_time_text(std::int64_t seconds) {
    int year = 0, month = 0, day = 0;
    // The day number since 1970 goes to civil_date, and the remainder gives the time of day.
    civil_date(static_cast<std::uint32_t>(seconds / 86400), year, month, day);
    const auto two = [](std::int64_t v) { return std::string(1, char('0' + v / 10 % 10)) + char('0' + v % 10); };
    const std::int64_t in_day = seconds % 86400;
    return std::to_string(year) + "-" + two(month) + "-" + two(day) + " " + two(in_day / 3600) + ":" +
           two(in_day / 60 % 60) + ":" + two(in_day % 60);
}

NodeStatus gather_status(Run& run) {
    const Config& config = run.settings.config;
    // now is read once, so every age in the report is measured against the same moment.
    const std::int64_t now = platform::clock_file_time().seconds;
    NodeStatus status;
    survey_outbound(config, now, status);
    survey_mail_directory(config, status);
    survey_inbound(config, now, status);
    survey_areas(run, status);
    survey_journals(now, status);
    try {
        // The reader can set statistics_damaged itself. A Failure marks it damaged and leaves both
        // last runs at their defaults, which print as "never" and null.
        const Statistics stats = read_statistics_file(status.statistics_damaged);
        status.last_toss = stats.toss;
        status.last_scan = stats.scan;
    } catch (const Failure&) {
        status.statistics_damaged = true;
    }
    return status;
}

std::vector<std::string> status_lines(const NodeStatus& status) {
    std::vector<std::string> lines;
    lines.push_back(" Outbound:");
    // The column heading appears only when at least one outbound row exists.
    if (status.outbound.empty()) lines.push_back("   nothing waits");
    else
        lines.push_back("   " + padded("Node", 18) + padded("Flavour", 10) + right("Packets", 8) + right("Msgs", 7) +
                        right("Bytes", 10) + right("Oldest", 14) + right("Kept", 6) + "  Busy");
    for (const WaitingNode& node : status.outbound)
        lines.push_back("   " + padded(node.node, 18) + padded(node.flavour, 10) + right(std::to_string(node.packets), 8) +
                        right(std::to_string(node.messages), 7) + right(std::to_string(node.bytes), 10) +
                        right(age_text(node.oldest_seconds), 14) + right(std::to_string(node.kept), 6) +
                        (node.busy ? "  busy, held by process " + std::to_string(node.busy_pid) : std::string()));
    lines.push_back(" Mail directory: " + std::to_string(status.netmail_for_us) + " netmail for us, " +
                    std::to_string(status.netmail_to_send) + " to send, " + std::to_string(status.netmail_stuck) +
                    " stuck");
    lines.push_back(" Inbound:");
    if (status.inbound.empty()) lines.push_back("   nothing waits");
    for (const InboundFile& file : status.inbound)
        lines.push_back("   " + padded(file.name, 16) + padded(file.state, 9) + right(std::to_string(file.bytes), 10) +
                        right(age_text(file.age_seconds), 14) + (file.reason.empty() ? "" : "  " + file.reason));
    lines.push_back(" Areas with messages not yet sent:");
    if (status.areas.empty()) lines.push_back("   none");
    for (const AreaWaiting& area : status.areas)
        lines.push_back("   " + padded(area.tag, 30) + right(std::to_string(area.messages), 7));
    lines.push_back(" Left by an interrupted run:");
    if (status.journals.empty()) lines.push_back("   nothing");
    for (const LeftFile& left : status.journals)
        lines.push_back("   " + padded(left.name, 14) + right(age_text(left.age_seconds), 14) + "  " + left.what);
    lines.push_back(last_run_line("TOSS", status.last_toss));
    lines.push_back(last_run_line("SCAN", status.last_scan));
    if (status.statistics_damaged) lines.push_back(std::string(" Statistics file ") + statistics_file_name + " is damaged.");
    return lines;
}

std::string status_json(const NodeStatus& status) {
    std::string out = "{\n  \"outbound\": [";
    // Each element after the first is preceded by a comma, so the arrays stay valid JSON.
    for (std::size_t i = 0; i < status.outbound.size(); ++i) {
        const WaitingNode& n = status.outbound[i];
        out += std::string(i ? "," : "") + "\n    {\"node\": " + json_string(n.node) +
               ", \"flavour\": " + json_string(n.flavour) + ", \"packets\": " + std::to_string(n.packets) +
               ", \"messages\": " + std::to_string(n.messages) + ", \"bytes\": " + std::to_string(n.bytes) +
               ", \"oldest_seconds\": " + std::to_string(n.oldest_seconds) + ", \"busy\": " +
               (n.busy ? "true" : "false") + ", \"busy_pid\": " + std::to_string(n.busy_pid) +
               ", \"kept\": " + std::to_string(n.kept) + "}";
    }
    out += "],\n  \"mail_directory\": {\"netmail_for_us\": " + std::to_string(status.netmail_for_us) +
           ", \"to_send\": " + std::to_string(status.netmail_to_send) +
           ", \"stuck\": " + std::to_string(status.netmail_stuck) + "},\n  \"inbound\": [";
    for (std::size_t i = 0; i < status.inbound.size(); ++i) {
        const InboundFile& f = status.inbound[i];
        out += std::string(i ? "," : "") + "\n    {\"name\": " + json_string(f.name) +
               ", \"state\": " + json_string(f.state) + ", \"reason\": " + json_string(f.reason) +
               ", \"bytes\": " + std::to_string(f.bytes) + ", \"age_seconds\": " + std::to_string(f.age_seconds) + "}";
    }
    out += "],\n  \"areas\": [";
    for (std::size_t i = 0; i < status.areas.size(); ++i)
        out += std::string(i ? "," : "") + "\n    {\"tag\": " + json_string(status.areas[i].tag) +
               ", \"messages\": " + std::to_string(status.areas[i].messages) + "}";
    out += "],\n  \"journals\": [";
    for (std::size_t i = 0; i < status.journals.size(); ++i)
        out += std::string(i ? "," : "") + "\n    {\"name\": " + json_string(status.journals[i].name) +
               ", \"what\": " + json_string(status.journals[i].what) +
               ", \"age_seconds\": " + std::to_string(status.journals[i].age_seconds) + "}";
    out += "],\n  \"last_toss\": " + json_last_run(status.last_toss) + ",\n  \"last_scan\": " +
           json_last_run(status.last_scan) + ",\n  \"statistics_damaged\": " +
           (status.statistics_damaged ? "true" : "false") + "\n}";
    return out;
}

void status_command(Run& run, bool json) {
    const NodeStatus status = gather_status(run);
    // -JSON writes the whole document through one show_line call; otherwise each text line is
    // shown separately.
    if (json) {
        show_line(run, status_json(status));
        return;
    }
    for (const std::string& line : status_lines(status)) show_line(run, line);
}

}  // namespace fp

/*
 * Builds, in memory, the kept packet that carries a link's old echomail. rescan_for_link starts
 * from the bytes of the kept packet already in the hold directory, or from a fresh packet header.
 * For each order it walks the area's message file, keeps only the last echoed active headers, and
 * appends each one as a packed message. echomail_text turns the board text into echomail. Nothing
 * is written to disk here: the caller gets the path and the new bytes and writes them itself.
 */
#include "areafix/rescan.h"

#include <algorithm>
#include <deque>

#include "base/failure.h"
#include "base/text.h"
#include "fido/packet.h"
#include "fido/packet_password.h"
#include "msgbase/message_file.h"
#include "msgbase/record.h"
#include "node/config.h"
#include "node/output.h"
#include "platform/files.h"
#include "platform/system.h"

namespace fp {

namespace {

// A kept packet larger than this (16 MiB) is not read; the rescan is refused with a reason
// instead.
constexpr std::size_t largest_kept_packet = 16 * 1024 * 1024;

// The position is 1-based, as the hd_*_pos constants are. Trailing bytes of 32 and below are cut.
std::string field_text(const Record& header, std::size_t position, std::size_t width) {
    return trim_right(std::string_view(header).substr(position - 1, width));
}

// "mm-dd-yy" and "hh:mm:ss" of the board header as "dd Mon yy  hh:mm:ss".
std::string fido_date(const std::string& date, const std::string& time) {
    // A date shorter than eight characters gives 1 Jan 00. Digits that atoi cannot read give 0,
    // which the clamps raise to 1 for month and day. Example: "03-15-94" with "20:05:33" gives "15
    // Mar 94  20:05:33".
    int month = 1, day = 1, year = 0;
    if (date.size() >= 8) {
        month = std::clamp(std::atoi(date.substr(0, 2).c_str()), 1, 12);
        day = std::clamp(std::atoi(date.substr(3, 2).c_str()), 1, 31);
        year = std::clamp(std::atoi(date.substr(6, 2).c_str()), 0, 99);
    }
    std::string clock = time.size() >= 8 ? time.substr(0, 8) : "00:00:00";
    clock[5] = ':';  // the echoed mark stands there in the board header
    return two_digits(day) + " " + month_name(month) + " " + two_digits(year) + "  " + clock;
}

// The board text as echomail: byte 227 line ends become CR, trailing blanks
// of the last record go, the SEEN-BY lines are replaced by ours and the
// link's, and our PATH entry is added.
std::string echomail_text(const std::string& tag, std::string board, const Address& own, const NetAddress& link) {
    while (!board.empty() && (board.back() == ' ' || board.back() == '\0')) board.pop_back();
    // Trailing blanks and NULs are stripped before the line ends are turned.
    std::replace(board.begin(), board.end(), static_cast<char>(board_line_end), '\r');
    // The text must end in CR: both line loops below take find('\r') as never failing, so a last
    // line without one would give npos and a huge length.
    if (!board.empty() && board.back() != '\r') board += '\r';
    // First pass: every SEEN-BY line is dropped; empty lines are kept.
    std::string kept;
    std::size_t at = 0;
    while (at < board.size()) {
        const std::size_t end = board.find('\r', at);
        const std::string_view line(board.data() + at, end - at);
        if (!line.starts_with("SEEN-BY:")) kept.append(line).append("\r");
        at = end + 1;
    }
    // Two entries, lower net first. On one net the net is written once, as in "SEEN-BY: 5020/50
    // 100" for nodes 100 and 50 of net 5020. Across nets both are full, as in "5020/100 5030/50".
    std::string seen_by = "SEEN-BY: ";
    if (own.net == link.net) {
        seen_by += std::to_string(own.net) + "/" + std::to_string(std::min(own.node, link.node)) + " " +
                   std::to_string(std::max(own.node, link.node));
    } else if (own.net < link.net) {
        seen_by += std::to_string(own.net) + "/" + std::to_string(own.node) + " " + std::to_string(link.net) + "/" +
                   std::to_string(link.node);
    } else {
        seen_by += std::to_string(link.net) + "/" + std::to_string(link.node) + " " + std::to_string(own.net) + "/" +
                   std::to_string(own.node);
    }
    // Kludges behind the origin line (PATH) stay where they were; ours goes last.
    std::string text = "AREA:" + tag + "\r\x01RESCANNED " + std::to_string(own.zone) + ":" + std::to_string(own.net) +
                       "/" + std::to_string(own.node) + "\r";
    // Second pass: PATH kludges are set aside so that they follow the new SEEN-BY line; all other
    // lines follow the AREA and RESCANNED lines in order.
    std::string path_lines;
    at = 0;
    while (at < kept.size()) {
        const std::size_t end = kept.find('\r', at);
        const std::string_view line(kept.data() + at, end - at);
        if (line.starts_with("\x01PATH:")) {
            path_lines.append(line).append("\r");
        } else {
            text.append(line).append("\r");
        }
        at = end + 1;
    }
    // Order of the result: AREA, RESCANNED, body, our SEEN-BY, the message's own PATH lines, then
    // our PATH entry last.
    return text + seen_by + "\r" + path_lines + "\x01PATH: " + std::to_string(own.net) + "/" +
           std::to_string(own.node) + "\r";
}

// One chosen message: the cursor where its header was visited, its record count, and a copy of the
// header for the packed fields.
struct Picked {
    long header_record = 0;
    int record_count = 0;
    Record header;
};

// Sets why and returns empty on failure. rescan_for_link takes an empty result as failure.
std::string read_kept(const std::string& path, std::string& why) {
    platform::File file = platform::File::open_read(path);
    const std::uint64_t size = file.size();
    if (size > largest_kept_packet) {
        why = "mail kept for your link waits to be sent first";
        return {};
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    bytes.resize(file.read_at(0, bytes.data(), bytes.size()));
    file.close();
    const std::int64_t end = find_packet_end(bytes);
    if (end < 0) {
        why = "mail kept for your link cannot be read";
        return {};
    }
    // Cut to the end find_packet_end reports. The messages are appended from there, and
    // rescan_for_link adds the two closing zero bytes again at the end.
    bytes.resize(static_cast<std::size_t>(end));
    return bytes;
}

// Four upper-case hex digits of the 16-bit pattern. Net 5020 gives "139C" and node 100 gives
// "0064", so that link's kept packet is 139C0064.000. Node -1 gives "FFFF".
std::string hex_word(std::int16_t value) { return hex_text(static_cast<std::uint16_t>(value), 4, true); }

}  // namespace

std::optional<RescanResult> rescan_for_link(Run& run, const AreafixLink& link, const std::vector<RescanOrder>& orders,
                                            std::string& why) {
    const Config& config = run.settings.config;
    // The first configured address is ours throughout: packet origin, RESCANNED, SEEN-BY and PATH.
    const Address own = config.addresses[0];
    if (config.hold_dir.empty()) {
        why = "this system packs no mail itself (no HOLD directory)";
        return std::nullopt;
    }
    if (link.address.point != 0 || link.address.zone != own.zone) {
        why = "old messages go to nodes of this system's zone only";
        return std::nullopt;
    }
    RescanResult result;
    const std::string kept_directory = config.hold_dir + "\\KEPT";
    result.kept_path = kept_directory + "\\" + hex_word(link.address.net) + hex_word(link.address.node) + ".000";
    // An existing kept packet keeps what it held, and the old messages go after it. Without one, a
    // new header is built with our node, the link's node, the local time and the link's packet
    // password.
    if (platform::file_exists(result.kept_path)) {
        result.packet = read_kept(result.kept_path, why);
        if (result.packet.empty()) return std::nullopt;
    } else {
        const platform::LocalTime now = platform::local_time();
        PacketHeaderFields fields;
        fields.orig_node = static_cast<std::uint16_t>(own.node);
        fields.orig_net = static_cast<std::uint16_t>(own.net);
        fields.dest_node = static_cast<std::uint16_t>(link.address.node);
        fields.dest_net = static_cast<std::uint16_t>(link.address.net);
        fields.year = static_cast<std::uint16_t>(now.year);
        // The header's month is stored one less than the local month.
        fields.month = static_cast<std::uint16_t>(now.month - 1);
        fields.day = static_cast<std::uint16_t>(now.day);
        fields.hour = static_cast<std::uint16_t>(now.hour);
        fields.minute = static_cast<std::uint16_t>(now.minute);
        fields.second = static_cast<std::uint16_t>(now.second);
        fields.password = password_for(config.passwords, node_of(link.address));
        result.packet = packet_header_bytes(fields);
    }
    MessageBase base(base_notes(run));
    for (const RescanOrder& order : orders) {
        // A missing message file only adds a line to the answer; the other orders still run.
        if (!platform::file_exists(order.path)) {
            result.lines.push_back(order.tag + ": its message file is missing, no old messages");
            continue;
        }
        run.trap.message_file_path = order.path;
        open_message_file(base, order.path);
        // The last count echoed, active messages: only those kept in memory.
        std::deque<Picked> picked;
        // The deque keeps a sliding window: past count entries, the oldest goes. With count 3 and
        // five matches the last three stay. Count 0 keeps none; -1 skips the check and keeps every
        // one.
        walk_headers(base, HeaderVisits{nullptr, [&](Record& header, int record_count) {
                                            if (header[hd_active_pos - 1] == active_flag &&
                                                header[hd_echoed_pos - 1] == echoed_mark) {
                                                // The cursor at visit time is the header's record,
                                                // from which read_message_text later reads the text.
                                                picked.push_back(Picked{base.message_file.cursor, record_count, header});
                                                if (order.count >= 0 && picked.size() > static_cast<std::size_t>(order.count))
                                                    picked.pop_front();
                                            }
                                            return WalkStep::go_on;
                                        }, false});
        for (const Picked& message : picked) {
            const std::string text = echomail_text(
                order.tag, read_message_text(base.message_file, message.header_record, message.record_count), own,
                link.address);
            const std::string from = field_text(message.header, hd_from_pos, hd_from_width);
            const std::string to = field_text(message.header, hd_to_pos, hd_to_width);
            const std::string subject = field_text(message.header, hd_subject_pos, hd_subject_width);
            // The time is passed untrimmed, so that position 5, which fido_date overwrites with
            // ':', is still there.
            const std::string date = fido_date(field_text(message.header, hd_date_pos, hd_date_width),
                                               std::string(message.header.substr(hd_time_pos - 1, hd_time_width)));
            PackedFields fields;
            fields.orig_node = static_cast<std::uint16_t>(own.node);
            fields.orig_net = static_cast<std::uint16_t>(own.net);
            fields.dest_node = static_cast<std::uint16_t>(link.address.node);
            fields.dest_net = static_cast<std::uint16_t>(link.address.net);
            fields.date_time = date;
            // An empty To field is sent as "All".
            fields.to = to.empty() ? std::string_view("All") : std::string_view(to);
            fields.from = from;
            fields.subject = subject;
            append_packed_fields(result.packet, fields);
            result.packet += text;
            // Each packed message ends with its own NUL after the text.
            result.packet += '\0';
        }
        // Each order's file is closed before the next one opens in the same base.
        close_message_file(base);
        result.lines.push_back(order.tag + ": " + std::to_string(picked.size()) + " old message" +
                               (picked.size() == 1 ? "" : "s") + " sent");
    }
    // Two zero bytes close the packet after the last message.
    result.packet.append(2, '\0');
    return result;
}

}  // namespace fp

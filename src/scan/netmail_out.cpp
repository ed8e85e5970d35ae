#include "scan/netmail_out.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <deque>
#include <functional>
#include <set>

#include "base/bytes.h"
#include "base/failure.h"
#include "base/text.h"
#include "fido/msgid.h"
#include "fido/net_address.h"
#include "fido/netmail.h"
#include "fido/netmail_route.h"
#include "fido/stored_message.h"
#include "node/config.h"
#include "node/error_trap.h"
#include "node/options.h"
#include "node/output.h"
#include "node/run.h"
#include "node/unsent_mail.h"
#include "platform/file_helpers.h"
#include "platform/files.h"
#include "platform/system.h"
#include "scan/held_packets.h"
#include "scan/kept_mail.h"
#include "scan/outbound.h"
#include "scan/export.h"
#include "scan/publish.h"
#include "msgbase/record.h"

namespace fp {

namespace {

// A netmail sent direct to a node that no PASSWORD line names and no ROUTE
// reaches waits in the outbound until a mailer calls that node: the sysop
// is told with each such netmail.
void name_unroutable(Run& run, const NetmailRoute& route, const std::string& label) {
    if (route.kind != RouteKind::direct) return;
    const Config& config = run.settings.config;
    for (const NodePassword& link : config.passwords)
        if (link.node.zone == route.target.zone && link.node.net == route.target.net && link.node.node == route.target.node)
            return;
    report_notice(run, " " + label + ": no ROUTE and no PASSWORD line names " + net_address_text(route.target) +
                         ", its packet waits in the outbound until a mailer calls that node");
}

// A stored message larger than this cannot be a netmail SCAN sends (its
// text would be beyond netmail_text_limit): it is not read whole.
constexpr std::uint64_t stored_netmail_limit = stored_header_size + packed_text_limit + 1;
// From, to, subject and date: what a journal's hash covers.
constexpr std::size_t hashed_header_size = 164;
constexpr std::size_t attribute_offset = 186;
// The temporary a stored netmail is rewritten through (with its new MSGID).
constexpr const char* rewrite_name = "NETMSGID.$$$";


// The stored message gets the MSGID line its copies carry, on the disk
// before any copy is written: a copy sent again after a crash carries the
// same one.
void write_msgid_into(const Config& config, const std::string& path, std::string& bytes, const std::string& msgid) {
    bytes.insert(stored_header_size, msgid + "\r");
    const std::string temporary = config.mail_dir + rewrite_name;
    if (platform::file_exists(temporary)) platform::delete_file(temporary);  // left by a killed run
    platform::File file = platform::File::create_new(temporary);
    file.write(bytes);
    file.sync();
    file.close();
    platform::rename_file(temporary, path);
    platform::sync_directory_of(path);
}

std::string flavour_text(Flavour flavour) { return std::string(packet_extension(flavour)); }

// The copy into the packet of the node the route names, under the node's
// busy flag; false when that node is busy (reported once) or its packet
// failed earlier in this run.  A copy that fails is thrown.
// One busy flag covers all of a node's packets (.OUT, .CUT, .HUT): another
// packet of the node held by this run is let go first, its copies published
// before (publish_batch; without one the message waits for the next run).
bool free_node_flag(Run& run, Outbound& outbound, const std::string& name,
                    const std::function<void()>& publish_batch) {
    const BusyFlag flag = busy_flag_for(name);
    for (auto it = outbound.packets.held.begin(); it != outbound.packets.held.end(); ++it) {
        if (it->first == name || it->second.kept || it->second.flag.directory != flag.directory ||
            it->second.flag.name != flag.name)
            continue;
        if (it->second.unpublished_at) {
            if (!publish_batch) return false;
            publish_batch();
            if (outbound.journal_open) return false;
        }
        const std::string other = it->first;
        HeldPacket held = std::move(it->second);
        outbound.packets.held.erase(other);
        give_back_reporting(run, outbound.packets, other, held);
        return true;
    }
    return true;
}

bool append_netmail(Run& run, Outbound& outbound, const NetmailRoute& route, OutgoingMessage& message,
                    const std::string& label, const std::set<std::string>& failed_packets,
                    const std::function<void()>& publish_batch) {
    const Config& config = run.settings.config;
    const Options& options = run.settings.options;
    const Address target = node_of(route.target);
    message.packet_point = route.target.point;
    const OutboundName packet = netmail_packet_name(route.target, route.flavour, outbound.own.main.zone,
                                                    options.zone_aware);
    const std::string name = config.hold_dir + packet.zone_suffix + "\\" + packet.file;
    run.trap.packet_name = name;
    if (failed_packets.count(name)) return false;
    const bool known_busy = outbound.packets.busy.count(name) != 0;
    if (!outbound.packets.held.count(name)) {
        if (!free_node_flag(run, outbound, name, publish_batch)) {
            report_notice(run, " " + label + " waits for the next run: another packet of " +
                                 net_address_text(route.target) + " is open");
            return false;
        }
        if (outbound.packets.held.size() + 1 >= held_packet_limit) let_go_of_least_used(run, outbound.packets);
    }
    HeldPacket* held = hold_node_packet(run, outbound.own, outbound.packets, outbound.kept, outbound.unsynced, name, !known_busy);
    if (!held) {
        if (!known_busy) {
            outbound.packets.busy.insert(name);
            report_notice(run, " Node " + net_address_text(route.target) + " is busy, " + label +
                                 " waits for the next run");
        }
        return false;
    }
    ++outbound.copies_failed;
    append_guarded(config, outbound.own, outbound.packets, outbound.unsynced, name, *held, message, target);
    --outbound.copies_failed;
    return true;
}

struct NetmailTotals {
    long sent = 0;
    long left = 0;
    long set_aside = 0;  // moved to the UNSENT directory
};

// A stored netmail SCAN will not send, said once (what: the line, without
// its end) and moved out of the mail directory, so that no run reads it
// again.  When it cannot be moved that is said, and it stays.
void set_aside(Run& run, NetmailTotals& totals, const std::string& path, std::int32_t number, const std::string& what) {
    const Config& config = run.settings.config;
    note_left_for_sysop(run);
    try {
        const std::string moved = move_to_unsent(config, path, number);
        report_line(run, what + ": moved to " + moved);
        ++totals.set_aside;
    } catch (const Failure& failure) {
        report_line(run, what + ": could not be moved to " + unsent_directory(config) + " (error " +
                             std::to_string(static_cast<int>(failure.kind)) + "), left in the mail directory");
        ++totals.left;
    }
}

// One stored netmail: false when nothing was written for it.
// failed_packets: packets a copy failed for in this run, not tried again.
bool pack_one(Run& run, Outbound& outbound, const RoutingSetup& setup, std::int32_t number,
              const std::set<std::string>& failed_packets, const std::function<void()>& publish_batch,
              std::vector<SentNetmail>& sent, NetmailTotals& totals) {
    const Config& config = run.settings.config;
    const std::string path = config.mail_dir + std::to_string(number) + ".MSG";
    const std::string label = "Netmail #" + std::to_string(number);
    std::uint64_t size = 0;
    std::optional<std::string> read = read_file_within(path, stored_netmail_limit, &size);
    if (!read) {
        set_aside(run, totals, path, number,
                  " " + label + " (" + path + ") is" + blank_number(static_cast<long>(std::min<std::uint64_t>(size, LONG_MAX))) +
                      " bytes, more than a netmail can carry");
        return false;
    }
    std::string& bytes = *read;
    if (bytes.size() < stored_header_size) return false;
    const NetmailHeader header = read_netmail_header(bytes);
    NetmailPlan plan = plan_netmail(header, netmail_text(bytes), setup.own);
    const std::string to = " " + label + " to " + header.to + " at " + net_address_text(plan.ends.dest);
    switch (plan.verdict) {
        case NetmailVerdict::ours_to_send:
        case NetmailVerdict::transit: break;
        case NetmailVerdict::looped:
            set_aside(run, totals, path, number, to + " has been here before (a Via line names us)");
            return false;
        case NetmailVerdict::already_sent:
            // Our own mail kept after sending stays where the sysop keeps it;
            // a Sent bit on mail from elsewhere says nothing sure of whether
            // it went (another system set it, or an earlier version of this
            // one kept mail in transit after sending it): the sysop decides.
            if (plan.from_outside)
                set_aside(run, totals, path, number, to + " from elsewhere is marked Sent, not sent by this run");
            return false;
        default: return false;
    }
    // Crash and Hold are for the sysop to ask: on mail from elsewhere they
    // choose our flavour only under TRANSITFLAVOUR YES.
    std::uint16_t asked = header.attribute;
    if (plan.from_outside && !config.transit_flavour)
        asked = static_cast<std::uint16_t>(asked & ~(attribute_crash | attribute_hold));
    const NetmailRoute route = route_netmail(plan.ends.dest, asked, setup);
    name_unroutable(run, route, label);
    if (route.kind == RouteKind::for_us) return false;
    if (netmail_too_large(netmail_text(bytes))) {
        set_aside(run, totals, path, number,
                  " " + label + " (" + path + ") holds" + blank_number(static_cast<long>(netmail_text(bytes).size())) +
                      " bytes of text, more than the" + blank_number(static_cast<long>(netmail_text_limit)) +
                      " a netmail can carry");
        return false;
    }

    const bool needs_msgid = plan.verdict == NetmailVerdict::ours_to_send &&
                             !read_netmail_kludges(netmail_text(bytes)).has_msgid;
    if (needs_msgid) {
        const std::string msgid =
            msgid_line(node_of(plan.ends.orig), take_msgid_serial(outbound.msgid_serials));
        write_msgid_into(config, path, bytes, msgid);
    }
    std::string via;
    if (plan.verdict == NetmailVerdict::transit) {
        const platform::LocalTime now = platform::utc_time();
        const ViaTime utc{now.year, now.month, now.day, now.hour, now.minute, now.second};
        via = via_line(net_address_of(own_address_for(plan.ends.dest, setup.own)), utc,
                       std::string_view(program_name).substr(1));
    }
    const PackedNetmail packed = packed_netmail(
        header, netmail_text(bytes), plan, [] { return std::string(); }, via);
    if (plan.attach == AttachHandling::send_file)
        report_line(run, " " + label + " is a file attach: SCAN sends the message, the file named in its subject is for the mailer to send");
    if (plan.attach == AttachHandling::not_followed)
        report_line(run, " " + label + " from outside asks for a file attach: the file is not looked for, its copy goes without the attach bit");

    OutgoingMessage message;
    message.netmail = true;
    message.to = header.to;
    message.from = header.from;
    message.subject = header.subject;
    message.date_time = header.date_time;
    message.attribute = packed.attribute;
    message.body = packed.text;
    message.packed_orig = node_of(plan.ends.orig);
    message.packed_dest = node_of(plan.ends.dest);

    if (!append_netmail(run, outbound, route, message, label, failed_packets, publish_batch)) {
        ++totals.left;
        return false;
    }
    sent.push_back(SentNetmail{path, plan.after == AfterSending::delete_message, stored_netmail_hash(bytes)});
    report_line(run, " " + label + " to " + header.to + " at " + net_address_text(plan.ends.dest) +
                         (plan.verdict == NetmailVerdict::transit ? " (in transit)" : "") + " --> " +
                         net_address_text(route.target) + " " + flavour_text(route.flavour) +
                         (plan.after == AfterSending::delete_message ? ", deleted once sent" : ", marked Sent"));
    ++totals.sent;
    return true;
}

}  // namespace

std::uint32_t stored_netmail_hash(const std::string& stored_bytes) {
    return bytes_hash(std::string_view(stored_bytes).substr(0, hashed_header_size));
}

void settle_sent_netmail(const std::vector<SentNetmail>& sent) {
    bool deleted = false;
    for (const SentNetmail& one : sent) {
        if (!platform::file_exists(one.path)) continue;  // deleted before the crash
        platform::File file = platform::File::open_read_write(one.path);
        char header[stored_header_size];
        const std::size_t got = file.read_at(0, header, sizeof header);
        // Another message under the number since (or damage): not ours to touch.
        if (got < sizeof header || stored_netmail_hash(std::string(header, got)) != one.header_hash) {
            file.close();
            continue;
        }
        if (one.delete_message) {
            file.close();
            platform::delete_file(one.path);
            deleted = true;
            continue;
        }
        const std::uint16_t attribute = attribute_after_sending(
            static_cast<std::uint16_t>(static_cast<unsigned char>(header[attribute_offset]) |
                                       static_cast<unsigned char>(header[attribute_offset + 1]) << 8));
        const char word[2] = {static_cast<char>(attribute & 0xFF), static_cast<char>(attribute >> 8)};
        file.write_at(attribute_offset, word, 2);
        file.sync();
        file.close();
    }
    if (deleted) platform::sync_directory_of(sent.front().path);
}

bool export_board_netmail(Run& run, MessageBase& base, ExportArea& area, const Record& header, char mark_before,
                          std::string text, Outbound& outbound) {
    const Config& config = run.settings.config;
    const std::vector<Address> own = own_node_addresses(config);
    const std::string to_field = field(header, hd_to_pos, hd_to_width);
    const auto addressee = read_board_addressee(to_field, own.front().zone);
    const std::string label = "Msg #" + run.trap.header_label;
    // One that can never go is said once and marked as handled: left
    // unmarked it would be read, said and its file rewritten by every run.
    const auto mark_unsent = [&] {
        copy_message_to_work_file(base, header, std::move(text));
        return true;
    };
    // Left unmarked: the next run tries again.
    const auto leave = [&] {
        Record kept = header;
        set_at(kept, hd_echoed_pos, mark_before);
        copy_message_to_work_file(base, kept, std::move(text));
        return false;
    };
    show_partial(run, "\r");
    if (!addressee) {
        note_left_for_sysop(run);
        report_line(run, " " + label + " in " + area.tag + " to \"" + trim_right(to_field) +
                             "\" has no valid address (Name @ zone:net/node), left unsent");
        return mark_unsent();
    }
    RoutingSetup setup;
    setup.own = own;
    setup.point_net = config.point_net;
    setup.rules = config.routes;
    NetmailEnds ends;
    ends.dest = addressee->address;
    ends.orig = net_address_of(own_address_for(ends.dest, own));
    if (ends.orig.zone == 0) ends.orig.zone = ends.dest.zone;
    const NetmailRoute route = route_netmail(ends.dest, attribute_private, setup);
    if (route.kind != RouteKind::for_us) name_unroutable(run, route, label);
    if (route.kind == RouteKind::for_us) {
        note_left_for_sysop(run);
        report_line(run, " " + label + " in " + area.tag + " is for " + net_address_text(ends.dest) +
                             ", one of our own addresses: left unsent");
        return mark_unsent();
    }
    // Our MSGID goes into the board's copy too: should the message go again
    // (its area given up after a crash), it goes with the same one.
    // Without one it waits, unmarked, with the rest of the conference.
    if (!std::string_view(text).starts_with("\x01MSGID:")) {
        const std::string line = at_site(Site::msgid_serial_wait, [&] {
            const std::uint32_t serial = take_msgid_serial(outbound.msgid_serials);
            report_rebuilt_counter(run, outbound.msgid_serials);
            return msgid_line(node_of(ends.orig), serial);
        });
        text = line + '\xE3' + text;
    }
    SeenByResult lines;
    // The blanks that fill the message's last record are no text.
    lines.text = trim_right(text);
    OutgoingMessage message = build_outgoing(config, area, header, lines, std::string());
    message.body = netmail_address_lines(ends) + message.body.substr(area.tag.size() + 6);
    if (!message.body.empty() && message.body.back() != '\r') message.body += '\r';
    message.netmail = true;
    // Board names are kept in capitals; they go out as the echomail's do.
    message.to = addressee->name.substr(0, 35);
    name_case(message.to);
    message.attribute = attribute_private;
    message.packed_orig = node_of(ends.orig);
    message.packed_dest = node_of(ends.dest);
    bool written = false;
    const std::set<std::string> none;
    // Part of the area's export: what the packet writing does not claim is the area's.
    if (guarded_step(run, Continuation::next_destination,
                     [&] {
                         at_site(Site::export_area,
                                 [&] { written = append_netmail(run, outbound, route, message, label, none, {}); });
                     }) ||
        !written)
        return leave();
    ++area.sent_count;
    report_line(run, " " + label + " in " + area.tag + " to " + message.to + " at " +
                         net_address_text(ends.dest) + " --> " + net_address_text(route.target) + " " +
                         flavour_text(route.flavour));
    copy_message_to_work_file(base, header, std::move(text));
    return true;
}

void export_netmail(Run& run, Outbound& outbound) {
    const Config& config = run.settings.config;
    const Options& options = run.settings.options;
    if (!config.netmail || outbound.journal_open) return;
    if (!options.out_packets) {
        report_line(run, "NETMAIL YES: netmail is packed by SCAN -O, the mail directory's netmail stays for the mailer");
        return;
    }
    RoutingSetup setup;
    setup.own = own_node_addresses(config);
    setup.point_net = config.point_net;
    setup.rules = config.routes;
    show_line(run, "\r\nPacking netmail (" + config.mail_dir + ")");
    {
        // A rewrite a killed run left half done: the stored message it was
        // for is still whole under its own name.
        at_site(Site::scan_between_areas, [&] {
            const std::string temporary = config.mail_dir + rewrite_name;
            if (platform::file_exists(temporary)) platform::delete_file(temporary);
        });
    }
    std::vector<std::int32_t> numbers;
    at_site(Site::scan_between_areas, [&] {
        std::int32_t count = 0, lowest = 0, highest = 0;
        scan_msg_dir(config.mail_dir, count, lowest, highest, &numbers);
    });
    std::sort(numbers.begin(), numbers.end());
    std::vector<SentNetmail> sent;
    std::vector<std::int32_t> batch;  // the numbers whose copies sent names
    NetmailTotals totals;
    const auto publish = [&] {
        run.trap.message_file_path = area_journal_name;
        const bool failed = static_cast<bool>(guarded_step(run, Continuation::next_area, [&] {
            at_site(Site::export_area, [&] {
                publish_netmail(run, outbound, sent);
            });
        }));
        if (failed) {
            totals.sent -= static_cast<long>(sent.size());
            totals.left += static_cast<long>(sent.size());
        }
        sent.clear();
        batch.clear();
    };
    std::deque<std::int32_t> queue(numbers.begin(), numbers.end());
    std::set<std::string> failed_packets;
    while (!queue.empty() && !outbound.journal_open) {
        const std::int32_t number = queue.front();
        queue.pop_front();
        run.trap.outbound_msg_name = config.mail_dir + std::to_string(number) + ".MSG";
        run.trap.packet_name.clear();
        bool packed = false;
        const bool failed = static_cast<bool>(guarded_step(run, Continuation::next_destination, [&] {
            at_site(Site::packet_write, [&] {
                packed = pack_one(run, outbound, setup, number, failed_packets, publish, sent, totals);
            });
        }));
        if (failed) {
            ++totals.left;
            // A packet that failed took the batch's copies in it along: none of
            // the batch can be published.  Its messages are packed again,
            // without that packet.
            if (outbound.packets.copies_dropped) {
                drop_unpublished_copies(outbound);
                if (!run.trap.packet_name.empty()) failed_packets.insert(run.trap.packet_name);
                totals.sent -= static_cast<long>(sent.size());
                sent.clear();
                queue.insert(queue.begin(), batch.begin(), batch.end());
                batch.clear();
            }
            continue;
        }
        if (packed) batch.push_back(number);
        if (sent.size() >= 500) publish();
    }
    if (!sent.empty()) publish();
    outbound.netmail_packed += totals.sent;
    report_line(run, " NETMAIL, packed" + std::string(" ") + std::to_string(totals.sent) +
                         (totals.left ? ", left " + std::to_string(totals.left) : std::string()) +
                         (totals.set_aside ? ", " + std::to_string(totals.set_aside) + " moved to " +
                                                 unsent_directory(config)
                                           : std::string()));
}

}  // namespace fp

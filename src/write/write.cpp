/*
 * Turns a WRITE command line and standard input into one netmail stored in the mail directory.
 * write_command splits the tail into TO: and SUBJ: values and refuses when either is empty.
 * write_netmail then checks the addressee, the subject length and the own NODE, reads and checks
 * the text, and builds the bytes through written_netmail_bytes, with netmail_body converting the
 * line ends. The file takes the first free number above the highest one found in the directory and
 * is written synced. A failure inside the guarded step goes to the run's trap under the outbound
 * message site, with the mail directory set beforehand as the name to report.
 */
#include "write/write.h"

#include <algorithm>
#include <vector>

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
#include "platform/files.h"
#include "platform/standard_input.h"
#include "platform/system.h"

namespace fp {

namespace {

// Falls back to SYSOP when no SYSOP line names anyone; the name is recased first and then cut to
// netmail_name_limit.
std::string sender_name(const Config& config) {
    std::string name = config.sysop_name.empty() ? std::string("SYSOP") : config.sysop_name;
    name_case(name);
    return name.substr(0, netmail_name_limit);
}

// Private, Local and Kill/Sent: the flags write.h promises for every written netmail.
constexpr std::uint16_t written_attribute = attribute_private | attribute_local | attribute_kill_sent;

// Header, kludge lines, text, NUL.
std::string written_netmail_bytes(const Config& config, const BoardAddressee& addressee, const std::string& subject,
                                  const NetmailEnds& ends, const std::string& msgid, const std::string& body) {
    // The header holds only the net and node of each end, narrowed to 16 bits; zones and points go
    // in the kludge lines from netmail_address_lines. The MSGID line follows them, ended by a CR.
    // The body already ends with a CR from netmail_body, and the closing NUL ends the text.
    StoredHeader header;
    const std::string from = sender_name(config);
    const std::string date = fido_date_now();
    header.from = from;
    header.to = addressee.name;
    header.subject = subject;
    header.date_time = date;
    header.orig_net = static_cast<std::uint16_t>(ends.orig.net);
    header.orig_node = static_cast<std::uint16_t>(ends.orig.node);
    header.dest_net = static_cast<std::uint16_t>(ends.dest.net);
    header.dest_node = static_cast<std::uint16_t>(ends.dest.node);
    header.attribute = written_attribute;
    std::string bytes = stored_header_bytes(header);
    bytes += netmail_address_lines(ends);
    bytes += msgid + "\r";
    bytes += body;
    bytes += '\0';
    return bytes;
}

// Each refusal before the guarded step (unreadable addressee, subject over write_subject_limit, no
// NODE) notes that nothing was done and writes no file.
void write_netmail(Run& run, const WriteRequest& request) {
    const Config& config = run.settings.config;
    const Options& options = run.settings.options;
    const std::vector<Address> own = own_node_addresses(config);
    const auto addressee = read_board_addressee(request.to, own.front().zone);
    if (!addressee) {
        note_nothing_done(run);
        show_line(run, "Cannot send netmail to " + request.to + ", write TO:name@zone:net/node[.point]");
        return;
    }
    if (request.subject.size() > write_subject_limit) {
        note_nothing_done(run);
        show_line(run, "Subject longer than " + std::to_string(write_subject_limit) + " characters, nothing written.");
        return;
    }
    // Net 0 and node 0 in the first own address are taken to mean that no NODE line was read.
    if (own.front().net == 0 && own.front().node == 0) {
        note_nothing_done(run);
        show_line(run, "No NODE address in " + options.config_file_name + ", nothing written.");
        return;
    }
    const std::string directory = config.mail_dir;
    // Set before the step, so a failure report inside it names the mail directory.
    run.trap.outbound_msg_name = directory;
    guarded_step(run, Continuation::next_destination, [&] {
        at_site(Site::outbound_msg_write, [&] {
            // Checked before any read, so a closed input ends the command without reading.
            if (platform::standard_input_was_closed()) {
                show_line(run, "Standard input is closed: no text for the netmail, nothing written.");
                return;
            }
            // No value means the input went past write_text_limit; none of it is kept.
            const std::optional<std::string> input = platform::read_standard_input(write_text_limit);
            if (!input) {
                note_nothing_done(run);
                show_line(run, "Text longer than " + std::to_string(write_text_limit) + " bytes, nothing written.");
                return;
            }
            if (!has_visible_text(*input)) {
                show_line(run, "No text on standard input (empty, or only blanks, line ends or NULs), nothing written.");
                return;
            }
            NetmailEnds ends;
            ends.dest = addressee->address;
            // The origin is the own address that own_address_for picks for this destination.
            ends.orig = net_address_of(own_address_for(ends.dest, own));
            // A NODE written without a zone is in the zone we write to.
            if (ends.orig.zone == 0) ends.orig.zone = ends.dest.zone;
            // A block of one takes a single serial from the counter file, whose path comes from
            // the configuration file's name.
            MsgidSerials serials;
            serials.counter_path = msgid_counter_path(options.config_file_name);
            serials.block_size = 1;
            const std::string msgid = msgid_line(node_of(ends.orig), take_msgid_serial(serials));
            const std::string bytes = written_netmail_bytes(config, *addressee, request.subject, ends, msgid, netmail_body(*input));

            // The name source starts at the highest number found. With 7 the highest, it offers
            // 8.MSG, then 9.MSG and so on, and gives up with nullopt once number reaches
            // max_message_number. The bytes are handed over with the name WRITEMSG.$$$ and synced
            // durability, and the name that was used comes back for the report.
            std::int32_t count = 0, lowest = 0, highest = 0;
            scan_msg_dir(directory, count, lowest, highest);
            std::int32_t number = highest;
            const std::string name = platform::create_file_whole(
                directory, "WRITEMSG.$$$", bytes,
                [&]() -> std::optional<std::string> {
                    if (number >= max_message_number) return std::nullopt;
                    ++number;
                    return std::to_string(number) + ".MSG";
                },
                platform::Durability::synced);
            report_line(run, "Netmail to " + addressee->name + " at " + net_address_text(ends.dest) + " written as " +
                                 directory + name);
            // The message stays written either way; without NETMAIL YES the run notes something
            // left for the sysop, which the exit status tests expect as 1.
            if (!config.netmail) {
                note_left_for_sysop(run);
                report_line(run, "NETMAIL YES is not set: SCAN will not send it.");
            }
        });
    });
}

}  // namespace

// The blank is part of the match, so a longer first word such as WRITER does not count as WRITE.
bool is_write_command(std::string_view normalised_line) {
    return normalised_line.starts_with("WRITE ");
}

// value points at the field the next plain word joins. It stays null until a TO: or SUBJ: word
// comes, and words read while it is null are dropped, options or not. A prefix word may be empty
// after its prefix: with "TO: Hub@1:100/20", TO: leaves to empty and the next word is taken
// without a leading blank.
WriteRequest read_write_request(std::string_view command_tail) {
    WriteRequest request;
    std::string* value = nullptr;
    std::size_t at = 0;
    while (at < command_tail.size()) {
        const auto start = command_tail.find_first_not_of(' ', at);
        if (start == std::string_view::npos) break;
        auto end = command_tail.find(' ', start);
        if (end == std::string_view::npos) end = command_tail.size();
        std::string_view word = command_tail.substr(start, end - start);
        at = end;
        // The subject is taken as written: once it began, only a TO: not
        // yet given ends it.
        const bool in_subject = value == &request.subject;
        // A TO: word inside a subject whose addressee is already set joins the subject as text;
        // before the addressee is set, it ends the subject and starts the addressee.
        if (starts_with_word(word, "TO:") && !(in_subject && !request.to.empty())) {
            value = &request.to;
            word.remove_prefix(3);
        } else if (starts_with_word(word, "SUBJ:") && !in_subject) {
            value = &request.subject;
            word.remove_prefix(5);
        } else if (!value && is_option_word(word)) {
            value = nullptr;
            continue;
        } else if (!value) {
            continue;
        } else if (!value->empty()) {
            *value += ' ';
        }
        *value += word;
    }
    return request;
}

// The explicit length 6 keeps the NUL in the set; a view built from the literal alone would stop
// at the NUL and hold nothing.
bool has_visible_text(std::string_view input) {
    return input.find_first_not_of(std::string_view("\0 \t\r\n\x1a", 6)) != std::string_view::npos;
}

// In a CR LF pair the CR is kept and the LF dropped, a lone LF becomes a CR, and a lone CR passes
// through. So "a\r\nb\nc" becomes "a\rb\rc\r". Input of NULs only gives an empty body, with no CR
// added.
std::string netmail_body(std::string_view input) {
    std::string body;
    body.reserve(input.size() + 1);
    for (std::size_t i = 0; i < input.size(); ++i) {
        const char c = input[i];
        if (c == '\0') continue;
        if (c == '\n') {
            if (i == 0 || input[i - 1] != '\r') body += '\r';
            continue;
        }
        body += c;
    }
    if (!body.empty() && body.back() != '\r') body += '\r';
    return body;
}

// Either value empty refuses the command before any configuration check, and the message names
// both keywords.
void write_command(Run& run, std::string_view command_tail) {
    const WriteRequest request = read_write_request(command_tail);
    if (request.to.empty() || request.subject.empty()) {
        note_nothing_done(run);
        show_line(run, "WRITE needs TO:name@zone:net/node and SUBJ:subject");
        return;
    }
    write_netmail(run, request);
}

}  // namespace fp

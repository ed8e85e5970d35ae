#include "scan/export.h"
#include "scan/netmail_out.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include "node/config.h"
#include "node/run.h"
#include "node/error_trap.h"
#include "base/failure.h"
#include "node/options.h"
#include "node/output.h"
#include "base/text.h"
#include "msgbase/message_file.h"
#include "fido/history.h"
#include "fido/message_key.h"
#include "fido/msgid.h"
#include "fido/stored_message.h"
#include "scan/publish.h"

namespace fp {

namespace {

const std::string line_end(1, board_line_end);
constexpr std::size_t name_limit = 35;     // a name field holds 35 bytes and its NUL
constexpr std::size_t subject_limit = 71;

// FidoNet texts end at their first NUL, so none may stand inside them.
std::string without_nul(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
    return text;
}

std::string fido_field(std::string text, std::size_t limit) {
    text = without_nul(std::move(text));
    if (text.size() > limit) text.resize(limit);
    return text;
}

// Appends the board text with CR line ends and without NULs: copied whole,
// then each line end (found with memchr: a text is mostly long runs
// without one) turned into a CR in place.
void append_fido_lines(std::string& out, std::string_view text) {
    const std::size_t start = out.size();
    out.append(text);
    char* at = out.data() + start;
    char* const end = out.data() + out.size();
    while ((at = static_cast<char*>(std::memchr(at, board_line_end, static_cast<std::size_t>(end - at)))) != nullptr)
        *at++ = '\r';
    if (std::memchr(out.data() + start, '\0', out.size() - start) != nullptr)
        out.erase(std::remove(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(), '\0'), out.end());
}

std::string fido_lines(std::string_view text) {
    std::string lines;
    lines.reserve(text.size());
    append_fido_lines(lines, text);
    return lines;
}

std::string fido_name(const Config& config, std::string_view field_text, const char* when_empty, std::size_t shortest) {
    std::string name = trim_right(field_text);
    if (name.size() < shortest) return when_empty;
    if (name == "SYSOP") name = config.sysop_name;
    name_case(name);
    return name;
}

// "DD Mon YY  hh:mm:ss" from the header's "MM-DD-YY" and "hh:mm?ss".
std::string date_time_text(const Record& header) {
    const std::string_view date = field_view(header, hd_date_pos, hd_date_width);
    const std::string_view time = field_view(header, hd_time_pos, hd_time_width);
    const int month = read_int16(date.substr(0, 2));
    if (month < 1 || month > 12) raise_failure(FailureKind::bad_value);
    std::string text;
    text.reserve(20);
    text += date.substr(3, 2);
    text += ' ';
    text += month_name(month);
    text += ' ';
    text += date.substr(6, 2);
    text += "  ";
    text += time.substr(0, 5);
    text += ':';
    text += time.substr(6);
    return text;
}

// The board's copy of a message: its text with the SEEN-BY and PATH lines
// as they go out.
std::string board_copy_text(const SeenByResult& lines) {
    std::string text;
    text.reserve(lines.text.size() + lines.seen_by.size() + lines.path.size());
    text += lines.text;
    text += lines.seen_by;
    text += lines.path;
    return text;
}

// The copies of one message; counted in the area's "send out" only when
// every one of them was written.
// Sends a copy to each destination; written_to collects those whose copy
// was written.
void send_copies(Run& run, ExportArea& area, const NetTable& destinations, const OutgoingMessage& message,
                 Outbound& outbound, NetTable& written_to) {
    const Options& options = run.settings.options;
    show_partial(run, " --> ");
    bool written = false;
    long copies = 0;
    bool all_written = true;
    PendingSlot<AreaCounts> area_counts;
    // The console names each node as its copy is written: "net/" before a
    // net's first node, "node " for each.
    std::string shown;
    for (const NetGroup& group : destinations) {
        shown.clear();
        if (options.zone_aware) {
            append_decimal(shown, group.zone);
            shown += ':';
        }
        append_decimal(shown, group.net);
        shown += '/';
        show_partial(run, shown);
        for (std::int16_t node : group.nodes) {
            if (outbound.own.is_own(group.net, node)) {
                show_partial(run, "\a*SELF* \a");
                continue;
            }
            shown.clear();
            append_decimal(shown, node);
            shown += ' ';
            show_partial(run, shown);
            written = true;
            ++copies;
            const Address destination{group.zone, group.net, node};
            DestinationNames& names = names_of(run, outbound, destination);
            if (!write_outbound(run, outbound, message, destination, names)) {
                all_written = false;
                continue;
            }
            if (written_to.empty() || written_to.back().zone != group.zone || written_to.back().net != group.net) {
                written_to.push_back(NetGroup{group.zone, group.net, {}});
                written_to.back().nodes.reserve(group.nodes.size());
            }
            written_to.back().nodes.push_back(node);
            count_pending_copy(run.counters, area.tag, area_counts, names.link, names.pending_link);
        }
    }
    // Points are not recorded in SEEN-BY: a copy left out here is sent
    // again with the message by the next run.
    for (const NetAddress& point : area.points) {
        show_partial(run, net_address_text(point) + " ");
        written = true;
        ++copies;
        if (!write_point_copy(run, outbound, message, point)) all_written = false;
    }
    if (!written_to.empty()) count_pending_export(run.counters, area.tag);
    if (all_written) area.sent_count += copies;
    show_line(run, written ? "" : " none");
}

MarkedRecord marked_record(long record, const Record& header) {
    return MarkedRecord{static_cast<std::int16_t>(record), bytes_hash(header, hd_echoed_pos - 1)};
}

void handle_message(Run& run, MessageBase& base, ExportArea& area, Record& header, int record_count,
                    Outbound& outbound) {
    const Options& options = run.settings.options;
    OpenMessageFile& message_file = base.message_file;
    const long record = message_file.cursor;
    const char mark_before = at(header, hd_echoed_pos);
    const bool echoed = mark_before == echoed_mark;
    const bool exportable = (!echoed || options.rescan) &&
                            field(header, hd_subject_pos, hd_subject_width).find("COMMENT") == std::string::npos;
    // The mark goes into the work file only: the message file keeps the old
    // one until the copies are on the disk (see export_area).
    if (exportable) set_at(header, hd_echoed_pos, echoed_mark);

    Record copy = header;
    if (options.force_public || area.area_public) {
        set_at(copy, hd_privacy_pos, ' ');
        put_text_at(copy, hd_password_pos, "^LOMO^");
    }
    run.trap.header_label = field(copy, hd_label_pos, hd_label_width);
    run.trap.header_label6 = field(copy, hd_label_pos, hd_label_width + 1);
    show_partial(run, "Msg # " + run.trap.header_label);

    std::string text = read_message_text(message_file, record, record_count);
    const bool sent = exportable && !std::string_view(text).starts_with("NOECHO") &&
                      !(at(copy, hd_privacy_pos) == '*' && area.kill_private);
    if (!sent) {
        copy_message_to_work_file(base, copy, std::move(text));
        if (exportable) area.marked_records.push_back(marked_record(record, header));
        show_partial(run, "\r");
        return;
    }
    // A message whose destinations cannot be worked out ends the run: what
    // was sent before it keeps its marks, it stays unmarked.
    if (export_message(run, base, area, copy, mark_before, std::move(text), outbound,
                       [&] { abandon_area_export(run, base, area, outbound); }))
        area.marked_records.push_back(marked_record(record, header));
    // The packer takes whole packets: the copies and marks so far are
    // published first, as at the end of an area.
    if (packer_due(options, outbound.packer)) {
        publish_area(run, base, area, outbound, AreaEnd::so_far);
        packer_check(run, outbound.packets, outbound.unsynced, outbound.packer);
    }
}

}  // namespace

std::size_t wrapped_origin_line_end(const std::string& text) {
    // Only the last origin line can have been wrapped, and only when what
    // follows its line end is the last line of the text: an origin line
    // quoted in the body, or one followed by a control line, stays as it is.
    // Looked for from the end a line end at a time: the origin line is near it.
    static constexpr std::string_view origin_start = " * Origin: ";
    std::size_t origin = std::string::npos;
    for (std::size_t end = text.size(); end > 0;) {
        const void* found = memrchr(text.data(), board_line_end, end);
        if (!found) break;
        const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
        if (std::string_view(text).substr(at + 1, origin_start.size()) == origin_start) {
            origin = at;
            break;
        }
        end = at;
    }
    if (origin == std::string::npos) return std::string::npos;
    const std::size_t wrap = text.find(board_line_end, origin + 1);
    if (wrap == std::string::npos || wrap + 1 >= text.size()) return std::string::npos;
    const std::size_t rest = wrap + 1;
    if (text[rest] == board_line_end || text[rest] == '\x01') return std::string::npos;
    const std::size_t rest_end = text.find(board_line_end, rest);
    if (rest_end != std::string::npos && rest_end + 1 != text.size()) return std::string::npos;
    return wrap;
}

std::string origin_line_for(const std::string& origin, const std::string& node_text) {
    return " * Origin: " + origin + " (RBBS-PC " + node_text + ")";
}

void set_origin_texts(ExportArea& area, const std::string& origin_line) {
    const std::uint16_t crc = crc16_and_sum(origin_line).crc;
    area.origin_hash = hex_text(crc, 4, false);
    area.origin_hash_value = static_cast<std::int16_t>(crc);
    std::string wrapped = origin_line;
    const std::size_t removed = reflow_text(wrapped, 76);
    wrapped.resize(wrapped.size() - removed);
    area.trailer = line_end + "---" + std::string(program_name) + line_end + wrapped + line_end;
}

namespace {

// Where the lines complete_text looks for begin: the first line end before
// "SEEN-BY: " and before "\x01SEEN-BY: ", and the start of the first
// "\x01MSGID:" line; npos for each not there.  One walk over the line ends.
struct KnownLines {
    std::size_t seen_by = std::string::npos;
    std::size_t control_seen_by = std::string::npos;
    std::size_t msgid = std::string::npos;
};

KnownLines find_known_lines(std::string_view text) {
    static constexpr std::string_view seen_by = "SEEN-BY: ";
    static constexpr std::string_view control_seen_by = "\x01" "SEEN-BY: ";
    static constexpr std::string_view msgid = "\x01" "MSGID:";
    KnownLines found;
    if (text.starts_with(msgid)) found.msgid = 0;
    for (std::size_t at = 0; at < text.size();) {
        const void* end = std::memchr(text.data() + at, board_line_end, text.size() - at);
        if (!end) break;
        const auto line_end_at = static_cast<std::size_t>(static_cast<const char*>(end) - text.data());
        const std::string_view next = text.substr(line_end_at + 1);
        if (next.starts_with(seen_by)) {
            // The first plain SEEN-BY line is all a forwarded message needs.
            found.seen_by = line_end_at;
            return found;
        }
        if (found.control_seen_by == std::string::npos && next.starts_with(control_seen_by))
            found.control_seen_by = line_end_at;
        if (found.msgid == std::string::npos && next.starts_with(msgid)) found.msgid = line_end_at + 1;
        at = line_end_at + 1;
    }
    return found;
}

}  // namespace

CompletedText complete_text(ExportArea& area, const Record& header, std::string text, const OwnIdentity& own,
                            const std::function<std::string()>& new_msgid_line) {
    trim_right_in_place(text);
    const KnownLines known = find_known_lines(text);
    if (known.seen_by != std::string::npos) return CompletedText{std::move(text), known.seen_by};
    if (known.control_seen_by != std::string::npos) return CompletedText{std::move(text), known.control_seen_by};

    // Entered on this board: echo identifier, tear and origin line, and
    // this system as the first to have seen it.
    // The serial first: a message that cannot have one leaves nothing
    // behind in the history.
    std::string new_msgid;
    if (new_msgid_line && known.msgid == std::string::npos) new_msgid = new_msgid_line();
    const DateTimeWords words =
        make_date_time_words(field(header, hd_date_pos, hd_date_width), field(header, hd_time_pos, hd_time_width));
    const DuplicateKey stamped{area.origin_hash_value, words.date_word, words.time_word};
    const DuplicateKey key = first_free_key(area.history, stamped);
    add_history(area.history, key);
    const std::string serial = key == stamped ? words.serial
                                              : hex_text(static_cast<std::uint16_t>(key.date), 4, false) +
                                                    hex_text(static_cast<std::uint16_t>(key.time), 4, false);
    const std::size_t before = std::max<std::size_t>(text.size(), 1);
    static constexpr std::string_view eid = "\x01" "EID:";
    static constexpr std::string_view seen_by = "SEEN-BY: ";
    std::string completed;
    completed.reserve(eid.size() + area.origin_hash.size() + 1 + serial.size() + 1 + new_msgid.size() + 1 +
                      text.size() + area.trailer.size() + seen_by.size() + own.net_node_text.size() + 1);
    completed += eid;
    completed += area.origin_hash;
    completed += ' ';
    completed += serial;
    completed += board_line_end;
    // A message that names itself already keeps its identifier.
    if (!new_msgid.empty()) {
        completed += new_msgid;
        completed += board_line_end;
    }
    completed += text;
    completed += area.trailer;
    completed += seen_by;
    completed += own.net_node_text;
    completed += board_line_end;
    // Known again by its MSGID should it come back without its EID line.
    // Its first MSGID line, taken from the parts in their order: the EID
    // line is none, and the text's first one was found above.
    std::optional<std::string_view> msgid;
    if (!new_msgid.empty()) msgid = msgid_value(new_msgid, board_line_end);
    if (!msgid && known.msgid != std::string::npos)
        msgid = msgid_value(std::string_view(text).substr(known.msgid), board_line_end);
    if (!msgid) msgid = msgid_value(area.trailer, board_line_end);
    if (msgid && !msgid->empty()) add_history(area.history, msgid_key(*msgid));
    return CompletedText{std::move(completed), before - 1};
}

OutgoingMessage build_outgoing(const Config& config, const ExportArea& area, const Record& header, const SeenByResult& lines,
                               std::string seen_by) {
    return at_site(Site::export_convert, [&] {
        OutgoingMessage message;
        message.seen_by = fido_lines(seen_by);
        message.path = fido_lines(lines.path);

        // An origin line wrapped for the board goes out as one line again.
        const std::string_view text = lines.text;
        const std::size_t wrap = wrapped_origin_line_end(lines.text);
        message.body.reserve(area.tag.size() + 6 + text.size());
        message.body = "AREA:";
        message.body += area.tag;
        message.body += '\r';
        if (wrap == std::string::npos) {
            append_fido_lines(message.body, text);
        } else {
            append_fido_lines(message.body, text.substr(0, wrap));
            message.body += ' ';
            append_fido_lines(message.body, text.substr(wrap + 1));
        }

        message.date_time = date_time_text(header);
        message.to = fido_field(fido_name(config, field_view(header, hd_to_pos, hd_to_width), "All", 2), name_limit);
        message.from =
            fido_field(fido_name(config, field_view(header, hd_from_pos, hd_from_width), "*Unknown*", 1), name_limit);

        std::string subject = trim_right(field_view(header, hd_subject_pos, hd_subject_width));
        if (subject.empty()) {
            subject = "No Subject";
        } else {
            name_case(subject);
            if (subject.starts_with("(r)")) subject.replace(0, 3, "Re:");
        }
        message.subject = fido_field(std::move(subject), subject_limit);
        message.attribute = at(header, hd_privacy_pos) == '*' ? (attribute_kill_sent | attribute_private)
                                                              : attribute_kill_sent;
        return message;
    });
}

bool export_message(Run& run, MessageBase& base, ExportArea& area, const Record& header, char mark_before,
                    std::string text, Outbound& outbound, const std::function<void()>& undo_export) {
    const Config& config = run.settings.config;
    const OwnIdentity& own = outbound.own;
    ++area.new_count;
    if (area.net_area) return export_board_netmail(run, base, area, header, mark_before, std::move(text), outbound);
    // A serial that cannot be reserved (its counter file not written) gives
    // the area up from this message on: it and the rest wait, unmarked, for
    // a run that can give them a MSGID.
    std::function<std::string()> new_msgid_line;
    if (config.write_msgid) {
        new_msgid_line = [&]() {
            return at_site(Site::msgid_serial_wait, [&] {
                const std::uint32_t serial = take_msgid_serial(outbound.msgid_serials);
                report_rebuilt_counter(run, outbound.msgid_serials);
                return msgid_line(own.main, serial);
            });
        };
    }
    CompletedText completed = complete_text(area, header, std::move(text), own, new_msgid_line);

    SeenByResult lines;
    bool unusable = false;
    // A message whose SEEN-BY lines cannot be read is kept as it is and
    // sent nowhere.
    // The steps here are part of their area's export: a failure no narrower
    // step claims is the area's.
    if (guarded_step(run, Continuation::next_message, [&] {
            at_site(Site::export_area, [&] {
                try {
                    lines = update_seen_by(completed.text, completed.seen_by_start, area.targets, own);
                } catch (const Failure& failure) {
                    // "Cannot figure out were to send msg ...", which ends the run:
                    // the work file must not stay behind.
                    if (failure.site == Site::seen_by_destinations) undo_export();
                    throw;
                }
                if (lines.invalid_format) {
                    note_left_for_sysop(run);
                    report_line(run, " - Invalid SEEN-BY: format in " + area.path);
                    unusable = true;
                }
            });
        }))
        unusable = true;

    if (unusable || (lines.destinations.empty() && area.points.empty())) {
        copy_message_to_work_file(base, header, unusable ? completed.text : board_copy_text(lines));
        show_line(run, " --> none");
        return true;
    }

    std::string seen_by = lines.seen_by;
    if (!config.point_net_text.empty()) {
        at_site(Site::seen_by_point_removal, [&] {
            seen_by = remove_point_net(std::move(seen_by), config.point_net_text);
        });
    }

    OutgoingMessage message;
    if (guarded_step(run, Continuation::next_message,
                     [&] { message = build_outgoing(config, area, header, lines, std::move(seen_by)); })) {
        copy_message_to_work_file(base, header, board_copy_text(lines));
        show_line(run, " none");
        return true;
    }
    const long failed_before = outbound.copies_failed;
    NetTable written_to;
    // The area journal names the message each copy came from.
    outbound.current_message = CopyOrigin{base.message_file.cursor, base.work_file.write_position, copy_header_hash(header)};
    struct Forget {
        std::optional<CopyOrigin>& origin;
        ~Forget() { origin.reset(); }
    } forget{outbound.current_message};
    send_copies(run, area, lines.destinations, message, outbound, written_to);
    if (outbound.copies_failed == failed_before) {
        copy_message_to_work_file(base, header, board_copy_text(lines));
        return true;
    }
    // A copy was left out: the message stays unmarked, its SEEN-BY lines
    // naming only the destinations whose copies were written (they are
    // published with this work file), so the next run sends it to the
    // others alone and no destination gets it twice.
    Record kept = header;
    set_at(kept, hd_echoed_pos, mark_before);
    std::string kept_text = completed.text;
    if (!written_to.empty()) {
        guarded_step(run, Continuation::next_message, [&] {
            at_site(Site::export_area, [&] {
                const SeenByResult partial = update_seen_by(completed.text, completed.seen_by_start, written_to, own);
                if (!partial.invalid_format) kept_text = board_copy_text(partial);
            });
        });
    }
    copy_message_to_work_file(base, kept, kept_text);
    return false;
}

void report_rebuilt_counter(Run& run, MsgidSerials& serials) {
    if (serials.rebuilt_note.empty()) return;
    report_stamped(run, serials.rebuilt_note);
    serials.rebuilt_note.clear();
}

bool export_area(Run& run, MessageBase& base, ExportArea& area, Outbound& outbound) {
    return at_site(Site::export_area, [&] {
        // Our serials in this area go on past the last one its messages
        // carry, whatever the counter file says.
        if (run.settings.config.write_msgid && !area.net_area)
            raise_serial_floor(outbound.msgid_serials,
                               last_msgid_serial_in_file(area.path, outbound.own.main, serial_search_limit));
        area.marked_records.clear();
        area.copies_failed_before = outbound.copies_failed;
        try {
            open_work_file(base);
            copy_reserved_records(base);
            const bool whole = rewrite_walk(base, [&](Record& header, int record_count) {
                handle_message(run, base, area, header, record_count, outbound);
            });
            if (!whole) {
                abandon_area_export(run, base, area, outbound);
                return false;
            }
            // The copies are on the disk, and the journal that they and the
            // marks are complete, before either becomes visible.
            publish_area(run, base, area, outbound, AreaEnd::walk_done);
        } catch (const EndOfRun&) {
            // The trap ends the run: what was sent keeps its marks, best effort.
            try {
                abandon_area_export(run, base, area, outbound);
            } catch (...) {
                // The run ends on the failure the trap reported; one more on
                // the way out is not reported over it.  Nothing is lost: an
                // area not published is exported again by the next run, one
                // whose journal was written is finished by it.
            }
            throw;
        }
        return true;
    });
}

void abandon_area_export(Run& run, MessageBase& base, ExportArea& area, Outbound& outbound) {
    // A journal this run could not finish is the next run's; the rewrite
    // was given up with it.
    if (outbound.journal_open || base.work_file.replaced || area.marked_records.empty()) {
        if (!outbound.journal_open) drop_unpublished_copies(outbound);
        abandon_rewrite(base);
        return;
    }
    publish_area(run, base, area, outbound, AreaEnd::given_up);
}

}  // namespace fp

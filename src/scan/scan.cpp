// The SCAN command: exports unechoed board messages to FidoNet.
#include "scan/scan.h"

#include <algorithm>
#include <optional>

#include "areafix/state_files.h"
#include "node/areas.h"
#include "node/run.h"
#include "node/config.h"
#include "node/filing_journal.h"
#include "node/error_trap.h"
#include "base/failure.h"
#include "base/text.h"
#include "platform/file_helpers.h"
#include "node/options.h"
#include "node/output.h"
#include "msgbase/message_file.h"
#include "platform/files.h"
#include "scan/area_line.h"
#include "scan/area_note.h"
#include "scan/export.h"
#include "scan/netmail_out.h"
#include "scan/outbound.h"
#include "scan/publish.h"
#include "scan/seen_by.h"
#include "fido/history.h"
#include "fido/stored_message.h"

namespace fp {

namespace {

struct RunTotals {
    long new_messages = 0;
    long sent = 0;
};

// text + dots + number, so that the number ends at column; a text already
// past the column gets no dots and simply runs on.
void add_column(std::string& line, const std::string& text, long number, std::size_t column) {
    const std::string digits = blank_number(number);
    line += text;
    if (line.size() + digits.size() < column) line.append(column - line.size() - digits.size(), '.');
    line += digits;
}

std::string dotted_total(const std::string& text, long number) {
    std::string line;
    add_column(line, text, number, 33);
    return line;
}

std::string two_columns(const std::string& first, long first_number, const std::string& second, long second_number) {
    std::string line;
    add_column(line, first, first_number, 33);
    add_column(line, second, second_number, 60);
    return line;
}

std::string origin_for(const Run& run, const std::string& message_file_path) {
    const std::string override_path = file_stem(message_file_path) + ".ORG";
    if (!platform::file_exists(override_path)) return run.areas.origin_text;
    platform::LineReader reader(override_path);
    std::string line;
    if (!reader.next_line(line)) raise_failure(FailureKind::read_past_end);
    return line;
}

// Area tags are compared ASCII case-blind, as the areas file writes them.
bool same_tag(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
        if (upper(a[i]) != upper(b[i])) return false;
    }
    return true;
}

// The notes the last run left, and those this run leaves: the message
// files it found nothing new in, by a search or by a note that held.
struct IdleNotes {
    std::optional<AreaNotes> read;
    AreaNotes noted;
};

enum class Search { unechoed_found, nothing_new, corrupt };

// Headers only, from F while they carry the echoed mark.  The last header
// read goes into searched.
Search search_unechoed(MessageBase& base, SearchedFile& searched) {
    Record last_header;
    HeaderVisits visits;
    visits.on_header = [&](Record& header) {
        searched.last_header = base.message_file.cursor;
        last_header = header;
        return at(header, hd_echoed_pos) != echoed_mark ? WalkStep::stop : WalkStep::go_on;
    };
    const WalkEnd end = walk_headers(base, visits);
    searched.last_header_hash = fnv1a_64(last_header);
    switch (end) {
        case WalkEnd::stopped: return Search::unechoed_found;
        case WalkEnd::corrupt: return Search::corrupt;
        case WalkEnd::reached_next_free: break;
    }
    return Search::nothing_new;
}

// Whether the note of the last run says the open file holds nothing new;
// searched.state is taken here for the note this run may leave (known
// says whether it could be).
bool noted_nothing_new(const IdleNotes& notes, OpenMessageFile& message_file, SearchedFile& searched,
                       bool& known) {
    try {
        searched.state = message_file.file.state();
        known = true;
    } catch (const Failure&) {
        return false;  // no note without the state: the file is read whole
    }
    if (!notes.read) return false;
    const auto note = notes.read->find(message_file.path);
    return note != notes.read->end() && note_holds(note->second, message_file, searched.state);
}

// The checks and the export of one area whose message file exists.
void scan_area(Run& run, MessageBase& base, ExportArea& area, Outbound& outbound, RunTotals& totals,
               IdleNotes& notes) {
    const Options& options = run.settings.options;
    run.trap.message_file_path = area.path;
    SearchedFile searched;
    searched.clock = platform::clock_file_time();
    open_message_file(base, area.path);
    OpenMessageFile& message_file = base.message_file;

    const bool room = at_site(Site::scan_between_areas, [&] {
        if (static_cast<float>(message_file.next_free) >= 0.9f * static_cast<float>(message_file.last)) {
            note_left_for_sysop(run);
            report_stamped(run, "Not enough workspace left in " + area.path + "!");
            return false;
        }
        const platform::DiskSpace space = platform::free_disk_space();
        const double free_bytes = static_cast<double>(space.bytes_per_sector) * space.sectors_per_cluster *
                                  static_cast<double>(space.free_clusters);
        if (!(free_bytes > 1.5 * static_cast<double>(message_file.file.size()))) {
            note_left_for_sysop(run);
            report_stamped(run, "Not enough diskspace to process " + area.path + "!");
            return false;
        }
        return true;
    });
    if (!room) return;

    Search search = Search::corrupt;
    bool state_known = false;
    bool noted = false;
    if (guarded_step(run, Continuation::next_area, [&] {
            at_site(Site::export_area, [&] {
                show_line(run, "Scanning message base...");
                // -R sends everything again, whatever a note says.
                noted = !options.rescan && noted_nothing_new(notes, message_file, searched, state_known);
                search = noted ? Search::nothing_new : search_unechoed(base, searched);
            });
        }))
        return;  // the file cannot be read: on to the next area
    if (search == Search::corrupt) {
        note_left_for_sysop(run);
        report_line(run, " File " + area.path + " may be corrupted!");
        return;
    }
    if (search == Search::nothing_new && !options.rescan) {
        if (noted) {
            notes.noted[area.path] = notes.read->at(area.path);
        } else if (state_known) {
            if (const std::optional<AreaNote> note = note_for(message_file, searched)) notes.noted[area.path] = *note;
        }
        report_line(run, "Nothing new in " + area.tag);
        return;
    }

    load_history(area.history, area.path);
    index_history(area.history);  // asked twice for every message sent
    drop_pending_counts(run.counters);  // what a given-up area counted
    if (guarded_step(run, Continuation::next_area, [&] { export_area(run, base, area, outbound); })) {
        guarded_step(run, Continuation::next_area, [&] {
            at_site(Site::export_area, [&] {
                abandon_area_export(run, base, area, outbound);
            });
        });
    }
    // Copies already written carry the keys added: keep them even when the
    // rest of the area was given up.
    save_history(area.history, area.path);

    report_line(run, two_columns(" AREA:" + area.tag + ", New msgs", area.new_count, ", send out", area.sent_count));
    totals.new_messages += area.new_count;
    totals.sent += area.sent_count;
}

// Whether the message file is one a stopped TOSS named in its filing
// journal: its rerun finds what it filed by record, which a rewrite moves.
bool left_by_stopped_toss(const std::vector<std::string>& files, std::string path) {
    upper_case(path);
    for (std::string file : files) {
        upper_case(file);
        if (file == path) return true;
    }
    return false;
}

// Links paused with AreaFix's %PAUSE stay on their lines and get nothing.
void drop_paused_links(NetTable& targets, const std::vector<NetAddress>& paused) {
    if (paused.empty()) return;
    for (NetGroup& group : targets)
        std::erase_if(group.nodes, [&](std::int16_t node) {
            return std::find(paused.begin(), paused.end(), NetAddress{group.zone, group.net, node, 0}) != paused.end();
        });
    std::erase_if(targets, [](const NetGroup& group) { return group.nodes.empty(); });
}

void scan_area_line(Run& run, MessageBase& base, const std::string& line, std::string& zone_text,
                    Outbound& outbound, RunTotals& totals, const std::vector<std::string>& toss_files,
                    IdleNotes& notes, const std::vector<NetAddress>& paused, const PointLinks& points) {
    const Config& config = run.settings.config;
    // An area this run could not finish publishing is the next run's to
    // finish; until then no copy may go behind its packets' end markers.
    if (outbound.journal_open) return;
    ExportArea area;
    const bool to_scan = at_site(Site::scan_between_areas, [&] {
        // The netmail conference is read without targets; any other area
        // line without them names nothing to export.
        std::optional<AreaLine> parts = split_area_line_without_targets(line);
        if (!parts) return false;
        const bool net_area = !config.net_area.empty() && same_tag(parts->tag, config.net_area);
        if (!net_area && parts->targets.size() <= 1) return false;
        area.path = parts->path;
        area.tag = parts->tag;
        area.kill_private = parts->kill_private;
        area.area_public = parts->area_public;
        if (left_by_stopped_toss(toss_files, area.path)) {
            note_left_for_sysop(run);
            report_line(run, "AREA:" + area.tag + " waits: a stopped TOSS filed into " + area.path +
                                 " (" + std::string(filing_journal_name) + "), run TOSS first");
            return false;
        }
        area.net_area = net_area;
        // The netmail conference is never echomail: without netmail packing
        // its messages wait, unmarked.
        if (area.net_area && !(config.netmail && run.settings.options.out_packets)) {
            report_line(run, "AREA:" + area.tag + " is the netmail conference: its mail is sent by SCAN -O with NETMAIL YES");
            return false;
        }

        const std::string origin_line = origin_line_for(origin_for(run, area.path), config.node_text);
        if (origin_line.size() > 79) {
            show_partial(run, "\a");
            report_line(run, "Total length of '* Origin' line should be 79 characters or less!!");
            show_partial(run, "\a");
        }
        set_origin_texts(area, origin_line);
        // A target that is not exactly an address stops the area: read as
        // some other node it would send the mail astray and mark it sent.
        if (const std::string word = first_malformed_target(parts->targets); !word.empty()) {
            note_left_for_sysop(run);
            report_line(run, run.areas.file_name + " line " + std::to_string(run.areas.line_number) + ": target " +
                                 word + " of AREA:" + area.tag +
                                 " is not a FidoNet address (zone:net/node), the area waits unexported until it is mended");
            return false;
        }
        at_site(Site::scan_targets, [&] {
            area.targets = parse_targets(parts->targets, zone_text, config.node_zone_text);
            drop_paused_links(area.targets, paused);
        });
        if (run.settings.options.out_packets && !area.net_area) {
            std::string upper_tag = area.tag;
            upper_case(upper_tag);
            for (const auto& [point, tag] : points) {
                std::string linked_tag = tag;
                upper_case(linked_tag);
                if (linked_tag == upper_tag && std::find(paused.begin(), paused.end(), point) == paused.end() &&
                    std::find(area.points.begin(), area.points.end(), point) == area.points.end())
                    area.points.push_back(point);
            }
        }
        delete_stale_work_file(base);
        show_line(run, "\r\nExporting AREA:" + area.tag + " (" + area.path + ")");
        if (const std::string word = first_non_address_word(parts->targets); !word.empty())
            report_line(run, " - Target " + word + " of AREA:" + area.tag + " is not an address, skipped");
        if (area.targets.empty() && !area.net_area) return false;
        if (!platform::file_exists(area.path)) {
            note_left_for_sysop(run);
            report_line(run, " " + area.path + " not found!");
            return false;
        }
        return true;
    });
    if (!to_scan) return;
    scan_area(run, base, area, outbound, totals, notes);
    close_message_file(base);
}

// Leaves the notes for the next run when they say anything new.  A note
// that cannot be written costs the next run one full read of each file, so
// only a link planted at its name is said.
void leave_notes(Run& run, const IdleNotes& notes) {
    if (!notes.read && notes.noted.empty()) return;
    if (notes.read && notes.read->size() == notes.noted.size() &&
        std::equal(notes.read->begin(), notes.read->end(), notes.noted.begin(),
                   [](const auto& a, const auto& b) { return a.first == b.first && same_note(a.second, b.second); }))
        return;
    try {
        write_area_notes(notes.noted);
    } catch (const Failure& failure) {
        if (failure.kind == FailureKind::symbolic_link)
            report_stamped(run, (failure.path.empty() ? std::string(area_notes_name) : failure.path) +
                                    " is a symbolic link the node did not make; nothing was written through it");
    }
}

}  // namespace

void scan_command(Run& run) {
    const Config& config = run.settings.config;
    const Options& options = run.settings.options;
    const OwnIdentity own = own_identity_from_config(config, options);
    Outbound outbound = start_outbound(options, 0, own);
    // On a way out of the run the packets are closed and the flags removed.
    struct HeldPacketsGuard {
        Outbound& outbound;
        ~HeldPacketsGuard() { let_go_of_held_packets(outbound.packets); }
    } guard{outbound};
    if (options.out_packets) clear_stale_outbound_flags(run);
    // What an earlier run left half published is finished first.
    run.trap.message_file_path = area_journal_name;
    if (guarded_step(run, Continuation::next_area, [&] {
            at_site(Site::export_area, [&] {
                roll_forward_export(run, outbound);
            });
        })) {
        note_left_for_sysop(run);
        report_line(run, "The export left by an earlier run could not be finished, nothing is exported");
    }
    if (!options.out_packets && !outbound.journal_open) {
        // Copies of an area a crash interrupted before it was published.
        guarded_step(run, Continuation::next_area, [&] {
            at_site(Site::export_area, [&] {
                clear_unseen_stored_copies(config.mail_dir);
            });
        });
    }
    std::int32_t highest = 0;
    if (!options.out_packets) {
        at_site(Site::scan_between_areas, [&] {
            std::int32_t count = 0;
            std::int32_t lowest = 0;
            scan_msg_dir(config.mail_dir, count, lowest, highest);
            show_line(run, "# of FIDONET msgs:" + blank_number(count) + ", first msg:" + blank_number(lowest) +
                      ", highest msg:" + blank_number(highest));
        });
    }
    outbound.stored.highest = highest;
    if (options.out_packets && !outbound.journal_open) {
        deliver_kept_packets(run, outbound.own, outbound.packets, outbound.kept, outbound.unsynced);
        run.trap.message_file_path = area_journal_name;
        guarded_step(run, Continuation::next_area, [&] {
            at_site(Site::export_area, [&] {
                publish_kept_moves(run, outbound);
            });
        });
        if (!outbound.journal_open) finish_held_packets(run, outbound.packets);
    }
    MessageBase base(base_notes(run));

    RunTotals totals;
    IdleNotes notes;
    notes.read = read_area_notes();
    const std::vector<std::string> toss_files =
        at_site(Site::scan_between_areas, [] { return message_files_of_stopped_toss(); });
    std::string zone_text = config.aka_zone_text;
    const std::vector<NetAddress> paused = paused_links_now(run);
    const PointLinks points = at_site(Site::scan_between_areas, [&] { return point_links(run); });
    std::string line;
    for (;;) {
        if (!at_site(Site::scan_between_areas, [&] { return read_areas_line(run.areas, line); })) break;
        scan_area_line(run, base, line, zone_text, outbound, totals, toss_files, notes, paused, points);
    }
    leave_notes(run, notes);
    export_netmail(run, outbound);

    finish_held_packets(run, outbound.packets);
    if (!release_msgid_serials(outbound.msgid_serials))
        report_line(run, "Cannot set " + outbound.msgid_serials.counter_path +
                             " back to the first MSGID serial not given: those reserved past it are skipped, none is given twice.");
    at_site(Site::scan_between_areas, [&] {
        log_line(run, "                            ----- +                    ----- +\r\n");
        show_line(run, "");
        // Said only when true: netmail packed or an earlier run's export
        // finished is mail sent out by this run.
        const bool other_mail = outbound.netmail_packed > 0 || outbound.finished_earlier;
        if (totals.new_messages == 0 && !other_mail)
            report_line(run, "No new messages, nothing send out.");
        else if (totals.new_messages == 0)
            report_line(run, "No new echomail messages.");
        else
            report_line(run, two_columns(" Total # new msgs", totals.new_messages, ", Total # send out", totals.sent));
        if (outbound.netmail_packed > 0)
            report_line(run, dotted_total(" Total # netmail packed", outbound.netmail_packed));
        if (outbound.finished_earlier)
            report_line(run, dotted_total(" Total # msgs of an earlier run marked", outbound.finished_marked));
        for (const auto& [node, copies] : copies_by_address(outbound))
            log_line(run, time_stamp() + "Mail to " + node + ":" + blank_number(copies) + " copies");
        close_areas_file(run.areas);
        close_message_file(base);
        show_line(run, "\r\n*** SCAN done ***");
    });
}

}  // namespace fp

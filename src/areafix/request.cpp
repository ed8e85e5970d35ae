/*
 * Takes an AreaFix request from a stored netmail, checks the sender and its password, runs the
 * commands on the areas file in memory, and commits every resulting file change so that a stopped
 * run can finish it. take_areafix_request reads the raw message and finds the requester by the
 * netmail routing rules. It builds the answer and gathers optional new contents for the areas,
 * paused, password, point, forward and kept-packet files, then hands them all to commit. commit
 * writes each to a synced temporary, records the renames in a journal, and carry_out performs them
 * and deletes the journal. finish_areafix_commit replays a journal left behind, and
 * take_areafix_request calls it before touching any request.
 */
#include "areafix/request.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "areafix/areas_text.h"
#include "areafix/commands.h"
#include "areafix/rescan.h"
#include "areafix/state_files.h"
#include "base/failure.h"
#include "base/text.h"
#include "fido/msgid.h"
#include "fido/net_address.h"
#include "fido/netmail.h"
#include "fido/netmail_route.h"
#include "node/config.h"
#include "node/options.h"
#include "node/output.h"
#include "platform/file_helpers.h"
#include "platform/files.h"
#include "platform/system.h"

namespace fp {

namespace {

constexpr std::string_view journal_name = "AREAFIX.JNL";
// The journal is written under this name and renamed to journal_name, so a journal under its real
// name is always complete.
constexpr std::string_view journal_temporary = "AREAFIX.JN$";
// read_journal accepts a journal only if its first line is exactly this head.
constexpr std::string_view journal_head = "FERNPOST AREAFIX JOURNAL";
// Used for both the answer and the request sent to the FORWARD uplink.
constexpr std::uint16_t answer_attribute = attribute_private | attribute_local | attribute_kill_sent;

// Compares against upper-case spellings only, so the caller's name must already be upper case.
bool is_robot_name(const std::string& upper_name) { return upper_name == "AREAFIX" || upper_name == "AREAMGR"; }

// One change of the commit: a synced temporary renamed over its target,
// given the next free message number of a directory, or a file deleted.
struct CommitStep {
    enum Kind { replace, place, remove } kind = replace;
    std::string temporary;
    std::string target;  // the file (replace, remove) or the directory (place)
};

// Lines end in CR LF and fields are separated by tabs. The closing "end" line lets read_journal
// tell a whole journal from a cut one. For example, one replace of A over B gives the head,
// "replace\tA\tB", then "end".
std::string journal_text(const std::vector<CommitStep>& steps) {
    std::string text = std::string(journal_head) + "\r\n";
    for (const CommitStep& step : steps) {
        if (step.kind == CommitStep::replace) text += "replace\t" + step.temporary + "\t" + step.target + "\r\n";
        if (step.kind == CommitStep::place) text += "place\t" + step.temporary + "\t" + step.target + "\r\n";
        if (step.kind == CommitStep::remove) text += "delete\t" + step.target + "\r\n";
    }
    return text + "end\r\n";
}

// Returns nothing on any bytes that do not end in CR LF, lack the head or the end line, or hold an
// unknown step. An empty file gives no lines and fails the size check.
std::optional<std::vector<CommitStep>> read_journal(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t end = bytes.find("\r\n", i);
        if (end == std::string::npos) return std::nullopt;
        lines.push_back(bytes.substr(i, end - i));
        i = end + 2;
    }
    if (lines.size() < 2 || lines.front() != journal_head || lines.back() != "end") return std::nullopt;
    std::vector<CommitStep> steps;
    // Only the lines between the head and the end line are steps.
    for (std::size_t n = 1; n + 1 < lines.size(); ++n) {
        std::vector<std::string> fields;
        std::size_t at = 0;
        for (;;) {
            const std::size_t tab = lines[n].find('\t', at);
            // With no further tab, npos as the length takes the rest of the line.
            fields.push_back(lines[n].substr(at, tab == std::string::npos ? std::string::npos : tab - at));
            if (tab == std::string::npos) break;
            at = tab + 1;
        }
        // fields always holds at least one entry, because the split loop pushes before it can
        // break.
        if (fields[0] == "replace" && fields.size() == 3) {
            steps.push_back(CommitStep{CommitStep::replace, fields[1], fields[2]});
        } else if (fields[0] == "place" && fields.size() == 3) {
            steps.push_back(CommitStep{CommitStep::place, fields[1], fields[2]});
        } else if (fields[0] == "delete" && fields.size() == 2) {
            steps.push_back(CommitStep{CommitStep::remove, "", fields[1]});
        } else {
            return std::nullopt;
        }
    }
    return steps;
}

// The temporary's bytes on the disk under its name: made afresh (one a
// stopped run left is removed first), never through a link.
void write_temporary(const std::string& path, std::string_view bytes) {
    platform::File file;
    try {
        // create_new fails if the name exists. Only an access-denied failure on an existing file
        // leads to deleting it and trying once more. Every other failure, and a second failure,
        // reaches the caller.
        file = platform::File::create_new(path);
    } catch (const Failure& failure) {
        if (failure.kind != FailureKind::access_denied || !platform::file_exists(path)) throw;
        platform::delete_file(path);
        file = platform::File::create_new(path);
    }
    file.write(bytes);
    // Synced before the journal can name it, so a replayed rename never moves a half-written file.
    file.sync();
    file.close();
}

// Syncs each distinct directory once, however many paths lie in it.
void sync_directories(const std::vector<std::string>& paths) {
    std::vector<std::string> done;
    for (const std::string& path : paths) {
        const std::string directory = directory_of(path);
        if (std::find(done.begin(), done.end(), directory) != done.end()) continue;
        platform::sync_directory_of(path);
        done.push_back(directory);
    }
}

// The steps, each done at most once: a temporary no longer there was
// renamed already, a file no longer there deleted already.
void carry_out(const std::vector<CommitStep>& steps, const std::string& journal) {
    std::vector<std::string> touched;
    for (const CommitStep& step : steps) {
        if (step.kind == CommitStep::replace) {
            // A missing temporary means an earlier run already renamed it. The target is still
            // synced.
            if (platform::file_exists(step.temporary)) platform::rename_file(step.temporary, step.target);
            touched.push_back(step.target);
        } else if (step.kind == CommitStep::place) {
            if (platform::file_exists(step.temporary)) {
                std::int32_t count = 0, lowest = 0, highest = 0;
                // The next free number is tried from the directory's highest number upward.
                // rename_no_replace fails on a taken number, so the loop moves on. For example,
                // with highest 41, 42 is tried first, then 43 if 42 exists. Reaching
                // max_message_number raises table_full.
                scan_msg_dir(step.target, count, lowest, highest);
                for (std::int32_t number = highest + 1;; ++number) {
                    if (number >= max_message_number) raise_failure(FailureKind::table_full);
                    if (platform::rename_no_replace(step.temporary, stored_message_path(step.target, number))) break;
                }
            }
            touched.push_back(step.target);
        } else if (platform::file_exists(step.target)) {
            platform::delete_file(step.target);
            touched.push_back(step.target);
        }
    }
    // The journal goes only after every renamed or deleted entry is synced. A stop before then
    // replays all the steps, which the existence checks above make harmless.
    sync_directories(touched);
    platform::delete_file(journal);
    platform::sync_directory_of(journal);
}

// Refuses files above limit with table_full. The string is cut to the bytes actually read.
std::string read_whole(const std::string& path, std::size_t limit) {
    platform::File file = platform::File::open_read(path);
    const std::uint64_t size = file.size();
    if (size > limit) raise_failure(FailureKind::table_full);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    const std::size_t got = file.read_at(0, bytes.data(), bytes.size());
    bytes.resize(got);
    file.close();
    return bytes;
}

// Upper bounds for read_whole. largest_request also bounds the journal.
constexpr std::size_t largest_areas_file = 4 * 1024 * 1024;
constexpr std::size_t largest_request = 64 * 1024;

// The answer is addressed from the robot's end to the requester's end.
struct Answer {
    NetmailEnds ends;         // from the robot to the requester
    std::string to_name;
    std::vector<std::string> lines;
};

// Layout: stored header, address lines, MSGID, one CR-ended line per answer line, a tear line,
// then a closing NUL. Net and node numbers are cut to 16 bits for the header. The serial comes
// from the caller, and commit derives it from the request bytes.
std::string answer_bytes(const Answer& answer, std::uint32_t serial) {
    StoredHeader header;
    const std::string date = fido_date_now();
    header.from = "AreaFix";
    header.to = answer.to_name;
    header.subject = "AreaFix response";
    header.date_time = date;
    header.orig_net = static_cast<std::uint16_t>(answer.ends.orig.net);
    header.orig_node = static_cast<std::uint16_t>(answer.ends.orig.node);
    header.dest_net = static_cast<std::uint16_t>(answer.ends.dest.net);
    header.dest_node = static_cast<std::uint16_t>(answer.ends.dest.node);
    header.attribute = answer_attribute;
    std::string bytes = stored_header_bytes(header);
    bytes += netmail_address_lines(answer.ends);
    bytes += msgid_line(node_of(answer.ends.orig), serial) + "\r";
    for (const std::string& line : answer.lines) bytes += line + "\r";
    bytes += "\r--- FERNPOST AreaFix\r";
    bytes += '\0';
    return bytes;
}

// A request of ours to the FORWARD uplink's AreaFix, from the sysop.
std::string forward_request_bytes(const Config& config, const std::vector<std::string>& tags, std::uint64_t serial) {
    const ForwardUplink& uplink = *config.areafix.forward;
    NetmailEnds ends;
    ends.dest = uplink.address;
    ends.orig = net_address_of(own_address_for(uplink.address, own_node_addresses(config)));
    if (ends.orig.zone == 0) ends.orig.zone = ends.dest.zone;
    // An empty sysop name becomes "Sysop". The result is name-cased and cut to netmail_name_limit.
    std::string from = config.sysop_name.empty() ? std::string("Sysop") : config.sysop_name;
    name_case(from);
    from = from.substr(0, netmail_name_limit);
    StoredHeader header;
    const std::string date = fido_date_now();
    header.from = from;
    header.to = "AreaFix";
    header.subject = uplink.password;
    header.date_time = date;
    header.orig_net = static_cast<std::uint16_t>(ends.orig.net);
    header.orig_node = static_cast<std::uint16_t>(ends.orig.node);
    header.dest_net = static_cast<std::uint16_t>(ends.dest.net);
    header.dest_node = static_cast<std::uint16_t>(ends.dest.node);
    header.attribute = answer_attribute;
    std::string bytes = stored_header_bytes(header);
    bytes += netmail_address_lines(ends);
    bytes += msgid_line(node_of(ends.orig), static_cast<std::uint32_t>(serial)) + "\r";
    for (const std::string& tag : tags) bytes += "+" + tag + "\r";
    bytes += "---\r";
    bytes += '\0';
    return bytes;
}

// The header field is cut at its first NUL, then trimmed of blanks at both ends.
std::string subject_text(const std::string& field) {
    std::string subject = field.substr(0, field.find('\0'));
    return trim_both(subject);
}

// The commit of one request: temporaries first, the journal, the renames.
void commit(Run& run, const std::string& request_path, const std::string& request_bytes, const Answer& answer,
            const std::optional<std::string>& areas_bytes, const std::optional<std::string>& paused_bytes,
            const std::optional<std::string>& password_bytes, const std::optional<RescanResult>& rescan,
            const std::optional<std::string>& forward_message, const std::optional<std::string>& forwards_bytes,
            const std::optional<std::string>& points_bytes) {
    // Each staged temporary is synced and listed before the journal is written. The journal's own
    // directory is synced before any rename, so a stop at any point either loses everything or
    // leaves a journal to replay.
    const Config& config = run.settings.config;
    std::vector<CommitStep> steps;
    std::vector<std::string> temporaries;
    const auto stage = [&](const std::string& temporary, std::string_view bytes) {
        write_temporary(temporary, bytes);
        temporaries.push_back(temporary);
    };
    // The answer is placed at the mail directory's next free message number rather than replacing
    // a file.
    const std::string answer_temporary = config.mail_dir + "AREAFIX.$AN";
    stage(answer_temporary, answer_bytes(answer, static_cast<std::uint32_t>(fnv1a_64(request_bytes))));
    steps.push_back(CommitStep{CommitStep::place, answer_temporary, config.mail_dir});
    if (areas_bytes) {
        const std::string temporary = areafix_file_path(run, "AREAFIX.$AR");
        stage(temporary, *areas_bytes);
        steps.push_back(CommitStep{CommitStep::replace, temporary, run.settings.options.areas_file_name});
    }
    if (paused_bytes) {
        const std::string temporary = areafix_file_path(run, "AREAFIX.$PA");
        stage(temporary, *paused_bytes);
        steps.push_back(CommitStep{CommitStep::replace, temporary, areafix_file_path(run, std::string(paused_file_name))});
    }
    if (password_bytes) {
        const std::string temporary = areafix_file_path(run, "AREAFIX.$PW");
        stage(temporary, *password_bytes);
        steps.push_back(CommitStep{CommitStep::replace, temporary, areafix_file_path(run, std::string(password_file_name))});
    }
    if (points_bytes) {
        const std::string temporary = areafix_file_path(run, "AREAFIX.$PN");
        stage(temporary, *points_bytes);
        steps.push_back(CommitStep{CommitStep::replace, temporary, areafix_file_path(run, std::string(point_links_file_name))});
    }
    if (forward_message) {
        const std::string temporary = config.mail_dir + "AREAFIX.$FW";
        stage(temporary, *forward_message);
        steps.push_back(CommitStep{CommitStep::place, temporary, config.mail_dir});
    }
    if (forwards_bytes) {
        const std::string temporary = areafix_file_path(run, "AREAFIX.$FD");
        stage(temporary, *forwards_bytes);
        steps.push_back(CommitStep{CommitStep::replace, temporary, areafix_file_path(run, std::string(forward_file_name))});
    }
    if (rescan) {
        // The old messages wait in the link's kept packet for SCAN -O.
        const std::string directory = directory_of(rescan->kept_path);
        // directory_of keeps the trailing separator, so the last character is dropped to name the
        // directory itself.
        const std::string directory_name = directory.substr(0, directory.size() - 1);
        platform::refuse_symbolic_link(directory_name);
        platform::make_directory(directory_name);
        const std::string temporary = directory + "AREAFIX.$KP";
        stage(temporary, rescan->packet);
        steps.push_back(CommitStep{CommitStep::replace, temporary, rescan->kept_path});
    }
    // Either the request is deleted, or it is rewritten with answered_mark at the start of its
    // text. That mark is what take_areafix_request checks to skip a request already carried out.
    if (config.areafix.delete_requests) {
        steps.push_back(CommitStep{CommitStep::remove, "", request_path});
    } else {
        const std::string temporary = config.mail_dir + "AREAFIX.$RQ";
        std::string marked = request_bytes.substr(0, stored_header_size);
        marked += answered_mark;
        marked += request_bytes.substr(stored_header_size);
        stage(temporary, marked);
        steps.push_back(CommitStep{CommitStep::replace, temporary, request_path});
    }
    // Every temporary's directory entry is on disk before the journal that names it exists.
    sync_directories(temporaries);
    const std::string journal = areafix_file_path(run, std::string(journal_name));
    const std::string journal_temp = areafix_file_path(run, std::string(journal_temporary));
    // Written under the temporary name, then renamed, so the journal appears whole or not at all.
    write_temporary(journal_temp, journal_text(steps));
    platform::rename_file(journal_temp, journal);
    platform::sync_directory_of(journal);
    carry_out(steps, journal);
}

std::optional<NetAddress> requester_of(const Config& config, const StoredMessage& message, std::string_view raw,
                                       NetmailEnds& ends) {
    // The sent bit is cleared before planning, so a message already marked sent is still judged as
    // unsent mail.
    const NetmailHeader header = read_netmail_header(raw);
    NetmailHeader unsent = header;
    unsent.attribute = static_cast<std::uint16_t>(header.attribute & ~attribute_sent);
    const std::string_view text = netmail_text(raw);
    std::vector<Address> own = own_node_addresses(config);
    // Our address whose net and node match the message's destination is moved to the front, with
    // the others kept in order. If none matches, the list stays as it is.
    const auto named = std::find_if(own.begin(), own.end(), [&](const Address& address) {
        return address.net == message.dest_net && address.node == message.dest_node;
    });
    if (named != own.end()) std::rotate(own.begin(), named, named + 1);
    const NetmailPlan plan = plan_netmail(unsent, text, own);
    // Only mail the routing plan finds addressed to us has a requester. The plan's ends are handed
    // back through ends.
    if (plan.verdict != NetmailVerdict::for_us) return std::nullopt;
    ends = plan.ends;
    return ends.orig;
}

}  // namespace

// AreaFix's own files lie in the directory of the areas file. directory_of ends with a separator,
// so name is simply appended.
std::string areafix_file_path(const Run& run, const std::string& name) {
    return directory_of(run.settings.options.areas_file_name) + name;
}

// Returns true when there is no journal or its steps were carried out. Returns false on an
// unreadable journal, which stops every request until the sysop removes the file.
bool finish_areafix_commit(Run& run) {
    const std::string journal = areafix_file_path(run, std::string(journal_name));
    if (!platform::file_exists(journal)) return true;
    const std::optional<std::vector<CommitStep>> steps = read_journal(read_whole(journal, largest_request));
    if (!steps) {
        report_line(run, journal + " cannot be read: AreaFix answers no request until the sysop removes it "
                                   "(check " + run.settings.options.areas_file_name + " first)");
        return false;
    }
    carry_out(*steps, journal);
    log_line(run, "AreaFix finished the request a stopped run had committed");
    return true;
}

bool is_areafix_request(const Run& run, const StoredMessage& message) {
    // A message holding an AREA line counts as echomail, never as a request.
    return areafix_on(run.settings.config.areafix) && is_robot_name(message.to) && !has_area_line(message.text);
}

RequestResult take_areafix_request(Run& run, const std::string& stored_path, StoredMessage& message) {
    const Config& config = run.settings.config;
    const AreafixSettings& settings = config.areafix;
    if (!is_areafix_request(run, message)) return {};
    // With no net area set, the message stays where it is. Otherwise it goes on as an answered
    // request.
    const auto carried_out = [&] {
        // Carried out already: a copy for the sysop, by the netmail rules.
        return RequestResult{config.net_area.empty() ? RequestTurn::stays : RequestTurn::answered, ""};
    };
    // The text in memory already carries the mark, so the request is not run again.
    if (message.text.starts_with(answered_mark)) return carried_out();
    if (stored_path.empty()) return {RequestTurn::stays, ""};  // taken from the mail directory, once written there

    // A commit a stopped run left may concern this very request.
    if (!finish_areafix_commit(run)) return {RequestTurn::stays, " AreaFix request left, see " + std::string(journal_name)};
    if (!platform::file_exists(stored_path)) return {RequestTurn::deleted, " AreaFix request answered before, deleted."};
    const std::string raw = read_whole(stored_path, largest_request);
    if (raw.size() < stored_header_size) return {};
    // The disk copy may have been marked by the replay above while the copy in memory was not, so
    // the memory copy is refreshed from disk.
    if (netmail_text(raw).starts_with(answered_mark)) {
        message.text = std::string(raw.substr(stored_header_size));
        return carried_out();
    }
    NetmailEnds ends;
    const std::optional<NetAddress> from = requester_of(config, message, raw, ends);
    if (!from) return {};

    const NetmailHeader header = read_netmail_header(raw);
    Answer answer;
    // The ends are swapped, and the point is dropped from our side. For example, a request from
    // 2:5020/100.5 to 2:5020/1 is answered from 2:5020/1 to 2:5020/100.5.
    answer.ends.orig = ends.dest;
    answer.ends.orig.point = 0;
    answer.ends.dest = ends.orig;
    answer.to_name = header.from.substr(0, netmail_name_limit);
    if (answer.to_name.empty()) answer.to_name = "Sysop";

    // The first word of the subject is the password, and the rest are the switches. For example,
    // "secret -l" gives password "secret" and switches "-l".
    const std::string subject = subject_text(header.subject);
    const std::size_t blank = subject.find_first_of(" \t");
    const std::string password = subject.substr(0, blank);
    const std::string switches = blank == std::string::npos ? "" : subject.substr(blank + 1);

    const AreafixLink* configured = find_link(settings, *from);
    AreafixLink link;
    if (configured) {
        link = *configured;
        // A password changed by an earlier %PWD overrides the configured one.
        if (const std::optional<std::string> changed = changed_password(run, link.address)) link.password = *changed;
    }
    std::string upper_given = password, upper_known = link.password;
    upper_case(upper_given);
    upper_case(upper_known);
    const std::string who = net_address_text(*from);
    std::optional<std::string> areas_bytes, paused_bytes, password_bytes;
    std::optional<RescanResult> rescan;
    std::optional<std::string> forward_message, forwards_bytes, points_bytes;
    std::string log;
    // Passwords are compared without regard to case. An empty given password is always refused. An
    // unknown sender leaves link default-built and is refused as not a link.
    if (!configured || password.empty() || upper_given != upper_known) {
        answer.lines.push_back(configured ? "Your request was refused: wrong AreaFix password. Nothing was changed."
                                          : "Your request was refused: " + who + " is not a link of this system. "
                                                                                 "Nothing was changed.");
        log = "AreaFix refused the request of " + who + (configured ? ": wrong password" : ": not a link");
    } else {
        AreasText areas = read_areas_text(read_whole(run.settings.options.areas_file_name, largest_areas_file),
                                          config.aka_zone_text, config.node_zone_text);
        RequestContext context;
        context.link = &link;
        context.settings = &settings;
        context.net_area_tag = config.net_area;
        upper_case(context.net_area_tag);
        // The point-links file is read only for a point requester. Its entries are attached to
        // areas the areas file still holds.
        const PointLinks points_before = link.address.point != 0 ? point_links(run) : PointLinks{};
        for (const auto& [point, tag] : points_before) {
            std::string upper_tag = tag;
            upper_case(upper_tag);
            if (const auto index = find_area_text(areas, upper_tag)) areas.areas[*index].points.push_back(point);
        }
        PausedLinks paused = read_paused_links(run);
        // A link configured as paused counts as paused unless it is listed as resumed. Any other
        // link counts as paused only if it is listed as paused.
        context.paused = link.paused ? !paused.resumed(link.address) : paused.paused(link.address);
        RequestOutcome outcome = run_request(areas, context, switches, netmail_text(raw));
        answer.lines = std::move(outcome.answer);
        if (!outcome.forwards.empty()) {
            PendingForwards pending = pending_forwards(run);
            std::vector<std::string> to_ask;
            // A tag is asked of the uplink only if no link is pending for it yet. The (link, tag)
            // pair is recorded once either way.
            for (const std::string& tag : outcome.forwards) {
                const auto asked = [&](const auto& entry) { return entry.second == tag; };
                if (std::none_of(pending.begin(), pending.end(), asked)) to_ask.push_back(tag);
                if (std::find(pending.begin(), pending.end(), std::make_pair(link.address, tag)) == pending.end())
                    pending.emplace_back(link.address, tag);
            }
            forwards_bytes = pending_forwards_bytes(pending);
            // The serial is one above the request's hash, so this MSGID differs from the answer's.
            if (!to_ask.empty()) forward_message = forward_request_bytes(config, to_ask, fnv1a_64(raw) + 1);
        }
        if (!outcome.rescans.empty()) {
            std::vector<RescanOrder> orders;
            // Rescan tags the areas file does not hold are dropped. The area's own spelling and
            // path go into each order.
            for (const auto& [tag, count] : outcome.rescans)
                if (const auto index = find_area_text(areas, tag))
                    orders.push_back(RescanOrder{areas.areas[*index].tag, areas.areas[*index].path, count});
            std::string why;
            rescan = rescan_for_link(run, link, orders, why);
            if (rescan) {
                answer.lines.insert(answer.lines.end(), rescan->lines.begin(), rescan->lines.end());
            } else {
                answer.lines.push_back("Old messages are not sent: " + why + ".");
            }
        }
        if (outcome.areas_changed) areas_bytes = areas.bytes;
        if (areas.points_changed) {
            // Lines for tags the areas file no longer has are kept as they stand.
            PointLinks points;
            for (const auto& [point, tag] : points_before) {
                std::string upper_tag = tag;
                upper_case(upper_tag);
                if (!find_area_text(areas, upper_tag)) points.emplace_back(point, tag);
            }
            for (const AreaText& area : areas.areas)
                for (const NetAddress& point : area.points) points.emplace_back(point, area.tag);
            points_bytes = point_links_bytes(points);
        }
        // The paused file is rewritten only when the requested state differs from the state before
        // the request.
        if (outcome.paused && *outcome.paused != context.paused)
            paused_bytes = paused_links_bytes(paused, link.address, *outcome.paused, link.paused);
        if (outcome.new_password) password_bytes = changed_passwords_bytes(run, link.address, *outcome.new_password);
        log = "AreaFix answered " + who + ":";
        for (const std::string& line : answer.lines) {
            // Indented list entries are left out of the log line.
            if (line.starts_with("  ") || line.starts_with("* ")) continue;  // list entries
            log += " " + line + ";";
        }
        for (const std::string& note : outcome.sysop_notes) report_line(run, note);
    }
    // Committed before logging, so the log never reports an answer that was not written.
    commit(run, stored_path, raw, answer, areas_bytes, paused_bytes, password_bytes, rescan, forward_message,
           forwards_bytes, points_bytes);
    log_line(run, log);
    if (config.areafix.delete_requests) return {RequestTurn::deleted, " AreaFix request of " + who + " answered, deleted."};
    // Mirrors the mark commit wrote into the stored copy, so a later pass over this message in
    // memory sees it as carried out.
    message.text.insert(0, answered_mark);
    if (config.net_area.empty()) return {RequestTurn::stays, " AreaFix request of " + who + " answered, left."};
    return {RequestTurn::answered, ""};
}

}  // namespace fp

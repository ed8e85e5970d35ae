/*
 * Carries out the commands of one AreaFix netmail for one link against the areas text. It collects
 * answer lines, sysop notes, uplink forwards, rescans and state changes in a RequestOutcome.
 * run_request feeds the subject switches and then each body line to a Session, whose command
 * parses the +, - or = prefix and any R= option. single or wildcard then edits the area lines
 * through add_area_target and remove_area_target, while % lines go to special. Session state lasts
 * for the whole request, so a %RESCAN line applies to every command after it.
 */
#include "areafix/commands.h"

#include <algorithm>

#include "areafix/area_add.h"
#include "base/text.h"

namespace fp {

namespace {

// Answer lines repeat at most this many bytes of a command.
constexpr std::size_t longest_command_line = 200;

// Splits the body on CR or LF; a CR LF pair just yields an empty line, which is skipped. Lines
// starting with byte 1 are dropped and a NUL cuts a line short. Reading stops at a line starting
// --- or at a SEEN-BY or Origin line, so nothing below them is taken as a command.
std::vector<std::string> request_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t end = text.find_first_of("\r\n", i);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(i, end - i);
        i = end + 1;
        if (!line.empty() && line[0] == '\x01') continue;
        if (line.find('\0') != std::string_view::npos) line = line.substr(0, line.find('\0'));
        std::string trimmed = trim_both(line);
        if (trimmed.starts_with("---")) break;  // the end, or a tear line
        if (trimmed.starts_with("SEEN-BY:") || trimmed.starts_with("* Origin:")) break;
        if (trimmed.empty()) continue;
        lines.push_back(std::move(trimmed));
    }
    return lines;
}

bool has_wildcard(std::string_view tag) { return tag.find_first_of("*?") != std::string_view::npos; }

// Allows 1 to 60 bytes, each printable ASCII other than blank and comma; * and ? pass and act as
// wildcards.
bool valid_tag(std::string_view tag) {
    if (tag.empty() || tag.size() > 60) return false;
    for (const char c : tag)
        if (static_cast<unsigned char>(c) <= 32 || c == ',' || static_cast<unsigned char>(c) >= 127) return false;
    return true;
}

// Control bytes become blanks so an echoed command cannot break the answer's lines.
std::string printable(std::string_view line) {
    std::string shown(line.substr(0, longest_command_line));
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 32) c = ' ';
    return shown;
}

// Holds one request's state: rescan_all_ lasts from a %RESCAN line to the end, rescan_refused_
// only through one command. Every edit goes straight into the shared AreasText, so later commands
// see earlier ones.
class Session {
public:
    Session(AreasText& areas, const RequestContext& context, RequestOutcome& outcome)
        : areas_(areas), context_(context), link_(*context.link), outcome_(outcome) {}

    // line must be non-empty, which request_lines ensures by dropping empty lines; no prefix means
    // +. Example: "+fido_net, r=50" becomes op +, tag FIDO_NET and rescan 50. The option must be
    // R= with 1 to 5 digits and is refused on -.
    void command(const std::string& line) {
        if (line[0] == '%') {
            special(line);
            return;
        }
        char op = '+';
        std::string rest = line;
        if (rest[0] == '+' || rest[0] == '-' || rest[0] == '=') {
            op = rest[0];
            rest = trim_left(std::string_view(rest).substr(1));
        }
        std::string tag = rest;
        std::optional<long> rescan;
        if (const auto comma = rest.find(','); comma != std::string::npos) {
            tag = trim_right(std::string_view(rest).substr(0, comma));
            std::string option = trim_both(std::string_view(rest).substr(comma + 1));
            upper_case(option);
            if (!option.starts_with("R=") || option.size() < 3 || option.size() > 7 ||
                option.find_first_not_of("0123456789", 2) != std::string::npos || op == '-') {
                say(line, "not understood");
                return;
            }
            // At most 5 digits, so stol cannot overflow a long.
            rescan = std::stol(option.substr(2));
        }
        upper_case(tag);
        if (!valid_tag(tag)) {
            say(line, "not understood");
            return;
        }
        // After %RESCAN, a command with no R= asks for every old message, written -1.
        if (!rescan && rescan_all_) rescan = -1;
        if (rescan && !link_.may_rescan) {
            // The subscription is carried out; only the old messages are refused.
            rescan_refused_ = true;
        }
        if (has_wildcard(tag)) {
            wildcard(line, op, tag, rescan);
        } else {
            single(line, op, tag, rescan);
        }
        // Reset so the refusal belongs to this command alone.
        rescan_refused_ = false;
    }

private:
    void say(std::string_view line, std::string_view what) {
        outcome_.answer.push_back(printable(line) + ": " + std::string(what));
    }

    std::string rescan_words(const std::optional<long>& rescan) const {
        if (!rescan) return "";
        if (rescan_refused_) return "; old messages are not sent to your link (no RESCAN)";
        return *rescan < 0 ? "; its old messages follow" : "; its last " + std::to_string(*rescan) + " messages follow";
    }

    // Merges with an earlier rescan of the same tag: -1 (all) wins, otherwise the larger count.
    // Example: R=20 then R=50 gives 50, and R=20 then an all gives -1. A count of 0 orders
    // nothing.
    void order_rescan(const std::string& tag, const std::optional<long>& rescan) {
        if (!rescan || rescan_refused_ || *rescan == 0) return;
        for (auto& [known, count] : outcome_.rescans) {
            if (known != tag) continue;
            count = (count < 0 || *rescan < 0) ? -1 : std::max(count, *rescan);
            return;
        }
        outcome_.rescans.emplace_back(tag, *rescan);
    }

    // The net area's tag is never open; every other tag goes by the group rules of area_open_to.
    bool open(const std::string& tag) const {
        if (!context_.net_area_tag.empty() && tag == context_.net_area_tag) return false;
        return area_open_to(*context_.settings, link_, tag);
    }

    void single(const std::string& line, char op, const std::string& tag, const std::optional<long>& rescan) {
        const std::optional<std::size_t> index = find_area_text(areas_, tag);
        // An unknown tag with + is forwarded only when forwarding is on, the link is not a point,
        // the tag may name a new area and its groups let the link in; each tag is asked for once
        // per request.
        if (!index && op == '+' && context_.settings->forward && link_.address.point == 0 &&
            acceptable_new_tag(tag) && open(tag)) {
            // Asked of the uplink; linked for this link once the echo arrives.
            if (std::find(outcome_.forwards.begin(), outcome_.forwards.end(), tag) == outcome_.forwards.end())
                outcome_.forwards.push_back(tag);
            say(line, "not carried here; asked of our uplink, you are linked once it arrives");
            return;
        }
        // Either the area is known but closed to the link, or it is unknown and was not forwarded.
        if (!index || !open(tag)) {
            say(line, index ? "not open to your link" : "no such area here");
            return;
        }
        // The link's own address, point included, so area_has_target looks a point up in the
        // area's points.
        const bool linked = area_has_target(areas_.areas[*index], node_of_link());
        if (op == '-') {
            if (!linked) return say(line, "was not linked");
            if (!remove_area_target(areas_, *index, node_of_link())) return cannot_edit(line, tag);
            outcome_.areas_changed = true;
            return say(line, "unlinked");
        }
        if (op == '=') {
            if (!linked) return say(line, "not linked, nothing to update");
            order_rescan(tag, rescan);
            return say(line, "linked" + rescan_words(rescan));
        }
        // + on a linked area changes nothing but may still order a rescan.
        if (linked) {
            order_rescan(tag, rescan);
            return say(line, "already linked" + rescan_words(rescan));
        }
        if (!add_area_target(areas_, *index, node_of_link())) return cannot_edit(line, tag);
        outcome_.areas_changed = true;
        order_rescan(tag, rescan);
        say(line, "linked" + rescan_words(rescan));
    }

    // Matches are collected first, by tag, because every edit re-reads the areas and replaces
    // areas_.areas; each tag is then looked up again before its edit. + skips linked areas, and -
    // and = skip unlinked ones. Failed edits are gathered into one sysop note and named in the
    // answer.
    void wildcard(const std::string& line, char op, const std::string& pattern, const std::optional<long>& rescan) {
        std::vector<std::string> tags;
        for (const AreaText& area : areas_.areas)
            if (tag_matches(pattern, area.upper_tag) && open(area.upper_tag)) tags.push_back(area.upper_tag);
        std::string done;
        std::string failed;
        for (const std::string& tag : tags) {
            const std::optional<std::size_t> index = find_area_text(areas_, tag);
            if (!index) continue;
            const bool linked = area_has_target(areas_.areas[*index], node_of_link());
            bool changed = false;
            if (op == '-' && linked) {
                if (!remove_area_target(areas_, *index, node_of_link())) {
                    failed += " " + tag;
                    continue;
                }
                changed = true;
            } else if (op == '+' && !linked) {
                if (!add_area_target(areas_, *index, node_of_link())) {
                    failed += " " + tag;
                    continue;
                }
                changed = true;
            } else if (!(op == '=' && linked)) {
                continue;
            }
            if (changed) outcome_.areas_changed = true;
            // Unlinking orders no rescan.
            if (op != '-') order_rescan(tag, rescan);
            done += (done.empty() ? "" : ", ") + tag;
        }
        if (!failed.empty())
            outcome_.sysop_notes.push_back("AreaFix could not edit the areas file for" + failed +
                                           " (" + net_address_text(link_.address) + "); edit the lines by hand");
        const char* verb = op == '-' ? "unlinked " : op == '=' ? "updated " : "linked ";
        if (done.empty() && failed.empty()) return say(line, "no area to change matches");
        std::string what = done.empty() ? std::string() : verb + done;
        if (!failed.empty()) what += std::string(what.empty() ? "" : "; ") + "left to the sysop:" + failed;
        say(line, what + (op == '-' ? "" : rescan_words(rescan)));
    }

    // Nothing in the areas changed; the sysop note names the tag and the link for a hand edit.
    void cannot_edit(const std::string& line, const std::string& tag) {
        outcome_.sysop_notes.push_back("AreaFix could not edit the line of " + tag + " for " +
                                       net_address_text(link_.address) + "; edit it by hand");
        say(line, "left to the sysop, nothing changed");
    }

    NetAddress node_of_link() const { return link_.address; }

    // which is 0 to list every open area with linked ones marked *, 1 for linked areas only and 2
    // for unlinked areas only.
    void list(std::string_view heading, int which) {
        outcome_.answer.push_back(std::string(heading));
        for (const AreaText& area : areas_.areas) {
            if (!open(area.upper_tag)) continue;
            const bool linked = area_has_target(area, node_of_link());
            if ((which == 1 && !linked) || (which == 2 && linked)) continue;
            outcome_.answer.push_back(std::string(linked && which == 0 ? "* " : "  ") + area.tag);
        }
    }

    void special(const std::string& line) {
        std::string word = line.substr(1);
        std::string argument;
        // The word ends at a blank or tab; the rest, trimmed, is the argument.
        if (const auto blank = word.find_first_of(" \t"); blank != std::string::npos) {
            argument = trim_both(std::string_view(word).substr(blank));
            word.erase(blank);
        }
        upper_case(word);
        if (word == "LIST") {
            list(printable(line) + ": areas of this system (* linked):", 0);
        } else if (word == "QUERY") {
            list(printable(line) + ": areas you are linked to:", 1);
        } else if (word == "UNLINKED") {
            list(printable(line) + ": areas you are not linked to:", 2);
        } else if (word == "HELP") {
            say(line, "how to talk to this AreaFix:");
            for (const std::string& help : areafix_help_lines()) outcome_.answer.push_back("  " + help);
        } else if (word == "PAUSE") {
            outcome_.paused = true;
            say(line, "paused, no echomail is sent to you until %RESUME");
        } else if (word == "RESUME") {
            outcome_.paused = false;
            say(line, "resumed, echomail is sent to you again");
        } else if (word == "RESCAN") {
            // Takes effect only for the commands after this line.
            rescan_all_ = true;
            say(line, link_.may_rescan ? "the areas linked or updated below get their old messages"
                                       : "old messages are not sent to your link (no RESCAN)");
        } else if (word == "PWD") {
            const bool printable_word = std::all_of(argument.begin(), argument.end(), [](char c) {
                return static_cast<unsigned char>(c) > 32 && static_cast<unsigned char>(c) < 127;
            });
            // A new password is 1 to 20 bytes, all printable and none blank.
            if (argument.empty() || argument.size() > 20 || !printable_word) {
                // The answer names only %PWD, not the line, so the new password is not repeated in
                // it.
                say("%PWD", "a new password is one word of 1 to 20 characters; nothing changed");
            } else {
                outcome_.new_password = argument;
                say("%PWD", "your AreaFix password is changed; the sysop's copy is AREAFIX.PWD beside the areas file");
            }
        } else {
            say(line, "not understood");
        }
    }

    AreasText& areas_;
    const RequestContext& context_;
    const AreafixLink& link_;
    RequestOutcome& outcome_;
    bool rescan_all_ = false;
    bool rescan_refused_ = false;
};

}  // namespace

// A tag in no group is open to every link. Otherwise the link needs the letter of one matching
// group, or a groups string of "*". Example: with group F for FIDO_* and link groups "AB",
// FIDO_NET is closed to that link.
bool area_open_to(const AreafixSettings& settings, const AreafixLink& link, const std::string& upper_tag) {
    bool grouped = false;
    for (const AreaGroup& group : settings.groups) {
        if (!tag_matches(group.pattern, upper_tag)) continue;
        grouped = true;
        if (link.groups == "*" || link.groups.find(group.letter) != std::string::npos) return true;
    }
    return !grouped;
}

std::vector<std::string> areafix_help_lines() {
    return {
        "Send netmail to AreaFix, your AreaFix password first in the subject,",
        "one command a line, \"---\" at the end.  -l or -q in the subject lists the areas.",
        "[+]TAG        link to an echo (wildcards * and ?: +FIDO_*)",
        "-TAG          unlink",
        "=TAG          update an echo you are linked to",
        "TAG,R=<n>     link and ask for the last n messages",
        "%LIST         every area you may join (* linked)",
        "%QUERY        the areas you are linked to",
        "%UNLINKED     the areas you are not linked to",
        "%PAUSE        no echomail until %RESUME",
        "%RESUME       echomail again",
        "%RESCAN       old messages for the areas linked after this line",
        "%PWD <new>    a new AreaFix password",
        "%HELP         this text",
    };
}

RequestOutcome run_request(AreasText& areas, const RequestContext& context, std::string_view subject_rest,
                           std::string_view text) {
    RequestOutcome outcome;
    Session session(areas, context, outcome);
    std::string switches(subject_rest);
    lower_case(switches);
    // Subject words are lower-cased and split on blanks; each -l or -q runs %LIST before the
    // body's commands, so giving both yields two lists.
    for (std::size_t i = 0; i < switches.size();) {
        const std::size_t end = std::min(switches.find(' ', i), switches.size());
        const std::string word = switches.substr(i, end - i);
        if (word == "-l" || word == "-q") session.command("%LIST");
        i = end + 1;
    }
    for (const std::string& line : request_lines(text)) session.command(line);
    // Every command answers at least one line, so an empty answer means no command was read.
    if (outcome.answer.empty()) outcome.answer.push_back("No commands found; send %HELP for help.");
    return outcome;
}

}  // namespace fp

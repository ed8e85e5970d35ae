/*
 * Checks the configuration file and the areas file without touching mail, reporting what each
 * keyword and area line resolves to and collecting problems as warnings or errors. check_command
 * reads the configuration first into a fresh Config, because the areas pass relies on its NETAREA,
 * zone text, own addresses, PASSWORD lines and ROUTE rules. Report lines are written as each part
 * is read, while findings pile up in a Check and are listed only at the end, followed by a count.
 * Errors and warnings each lead to a different closing note on the run.
 */
#include "check/check.h"

#include <string>
#include <vector>

#include "base/failure.h"
#include "base/text.h"
#include "fido/address.h"
#include "fido/netmail_route.h"
#include "node/areas.h"
#include "node/config.h"
#include "node/output.h"
#include "node/run.h"
#include "platform/files.h"

namespace fp {

namespace {

enum class Severity { warning, error };

struct Finding {
    Severity severity;
    std::string text;
};

// Holds findings in the order they are raised; the Run reference is used only to write report
// lines as the checks go.
struct Check {
    Run& run;
    std::vector<Finding> findings;

    void warn(std::string text) { findings.push_back({Severity::warning, std::move(text)}); }
    void error(std::string text) { findings.push_back({Severity::error, std::move(text)}); }
};

std::string address_text(const Address& address) {
    return std::to_string(address.zone) + ":" + std::to_string(address.net) + "/" + std::to_string(address.node);
}

// Both tags are taken by value, so upper-casing changes only the copies; "echo" and "ECHO" compare
// equal.
bool same_tag(std::string a, std::string b) {
    upper_case(a);
    upper_case(b);
    return a == b;
}

bool same_node(const Address& a, const Address& b) { return a.zone == b.zone && a.net == b.net && a.node == b.node; }

// Names where a keyword stands as "file line N" from keyword_lines, or just the file when the
// keyword was never read there.
std::string where(const Config& config, const std::string& file, const std::string& keyword) {
    const auto line = config.keyword_lines.find(keyword);
    if (line == config.keyword_lines.end()) return file;
    return file + " line " + std::to_string(line->second);
}

// One directory keyword: what stands there, and what a run would make of it.
// `needed` names the command that cannot work without it (an error);
// otherwise a missing keyword only limits what the node can do (a warning).
void check_directory(Check& check, const Config& config, const std::string& file, const std::string& keyword,
                     const std::string& directory, bool needed, bool made_when_missing, const std::string& use) {
    // An absent keyword and a keyword with an empty value are treated alike, and neither gets a
    // state line in the report.
    if (!config.has_keyword(keyword) || directory.empty()) {
        const std::string text = keyword + " is not set in " + file + ": " + use;
        if (needed) check.error(text);
        else check.warn(text);
        return;
    }
    const std::string named = keyword + " " + directory + " (" + where(config, file, keyword) + ")";
    std::string state;
    // Only a writable directory raises no finding; a missing one is an error unless
    // made_when_missing says a command creates it, as for HOLD.
    switch (platform::directory_state(directory)) {
        case platform::DirectoryState::writable: state = "a directory FERNPOST may write in"; break;
        case platform::DirectoryState::read_only:
            state = "a directory FERNPOST may not write in";
            check.error(named + " may not be written: " + use);
            break;
        case platform::DirectoryState::missing:
            if (made_when_missing) {
                state = "not there yet, SCAN -O makes it";
            } else {
                state = "missing";
                check.error(named + " does not exist: " + use);
            }
            break;
        case platform::DirectoryState::not_a_directory:
            state = "not a directory";
            check.error(named + " is not a directory: " + use);
            break;
        case platform::DirectoryState::unmapped_drive:
            state = "on a drive no FERNPOST_DRIVE_ variable maps";
            check.error(named + " is on a drive that no FERNPOST_DRIVE_ variable maps: " + use);
            break;
    }
    report_line(check.run, " " + named + ": " + state);
}

// Whether a node's mail leaves the outbound: a PASSWORD line is the link
// FERNPOST knows the mailer has for it.
bool has_link(const Config& config, const Address& node) {
    for (const NodePassword& link : config.passwords)
        if (same_node(link.node, node)) return true;
    return false;
}

// Compares the three fields one by one rather than handing rule.via to same_node.
bool is_route_via(const Config& config, const Address& node) {
    for (const RouteRule& rule : config.routes)
        if (rule.via.zone == node.zone && rule.via.net == node.net && rule.via.node == node.node) return true;
    return false;
}

bool is_own(const Config& config, const Address& node) {
    // Index 0 holds the NODE address and 1..aka_count the AKAs, so the bound is inclusive;
    // addresses must have aka_count + 1 entries.
    for (int i = 0; i <= config.aka_count; ++i)
        if (same_node(config.addresses[static_cast<std::size_t>(i)], node)) return true;
    return false;
}

// The targets of an area line as SCAN reads them (zone carried over from
// the address before, across lines too; zone 0 is the node's own).
std::vector<Address> target_nodes(const std::string& targets, std::string& zone_text, const Config& config) {
    std::vector<Address> nodes;
    Address last;
    bool net_given = false;
    // Example: "1:2/3 4 5" gives 1:2/3, 1:2/4 and 1:2/5; a word without digits, or a bare number
    // before any net/node word, adds nothing.
    for_each_word(targets, [&](std::string_view word_view) {
        std::string word(word_view);
        if (word.find_first_of("0123456789") == std::string::npos) return true;
        const std::size_t slash = word.find('/');
        if (slash != std::string::npos) {
            std::string net_text, node_text;
            // zone_text belongs to the caller, so whatever zone stands in it after this word is
            // read stays for the next word and the next area line.
            parse_address(word, zone_text, net_text, node_text);
            if (zone_text == "0") zone_text = config.node_zone_text;
            // read_int16 fails with overflow beyond 16 bits, for example node 70000; the Failure
            // leaves this function and check_areas turns it into a warning.
            last = Address{read_int16(zone_text), read_int16(net_text), read_int16(node_text)};
            net_given = true;
        } else if (net_given) {
            // Keeps the zone and net of the previous address and replaces only the node.
            last.node = read_int16(word);
        } else {
            return true;
        }
        nodes.push_back(last);
        return true;
    });
    return nodes;
}

void check_targets(Check& check, const Config& config, const std::string& where_line, const std::string& tag,
                   const std::vector<Address>& nodes) {
    for (const Address& node : nodes) {
        // Own addresses, linked nodes and ROUTE vias are skipped, so only targets for which none
        // of these holds get a warning, once per area line.
        if (is_own(config, node)) continue;
        // A ROUTE via is warned about on its own line when it has no link.
        if (has_link(config, node) || is_route_via(config, node)) continue;
        check.warn(where_line + ": target " + address_text(node) + " of AREA:" + tag +
                   " has no PASSWORD line: FERNPOST knows no mailer link to it, its packets wait in the outbound "
                   "until a mailer calls it");
    }
}

void check_areas(Check& check, const Config& config, const std::string& file) {
    if (!platform::find_file(file)) {
        check.error("Cannot find " + file + ": no command but WRITE runs without it");
        return;
    }
    report_line(check.run, "Areas of " + file + ":");
    platform::LineReader reader(file);
    std::string line;
    int number = 0;
    bool origin_seen = false;
    int areas = 0;
    // Set once before the loop so that a zone given on one area line carries into the next, as
    // SCAN reads them.
    std::string zone_text = config.aka_zone_text;
    // With no NETAREA configured there is nothing to find, so the flag starts true.
    bool net_area_found = config.net_area.empty();
    while (reader.next_line(line)) {
        ++number;
        const std::string where_line = file + " line " + std::to_string(number);
        // Blank lines and lines starting with ';' or '-' are skipped before the origin too, so the
        // origin is the first other line, whatever it holds.
        if (line.empty() || line[0] == ';' || line[0] == '-') continue;
        if (!origin_seen) {
            origin_seen = true;
            report_line(check.run, " Origin (" + where_line + "): " + trim_right(line));
            continue;
        }
        if (line.size() < 2) continue;
        std::string text = trim_right(line);
        while (!text.empty() && (text.back() == '*' || text.back() == '!')) text = trim_right(text.substr(0, text.size() - 1));
        const std::size_t path_end = text.find(' ');
        // Only a blank separates the path from the tag; a line holding the path alone, or using a
        // tab, is an error and is not counted as an area.
        if (path_end == std::string::npos) {
            check.error(where_line + ": \"" + trim_both(line) +
                        "\" cannot be read, expected a message file, an area tag and the systems it goes to");
            continue;
        }
        ++areas;
        const std::string path = text.substr(0, path_end);
        std::string rest = trim_left(std::string_view(text).substr(path_end));
        const std::size_t tag_end = rest.find(' ');
        const std::string tag = rest.substr(0, tag_end);
        const std::string targets = tag_end == std::string::npos ? std::string() : trim_left(std::string_view(rest).substr(tag_end));
        report_line(check.run, " AREA:" + tag + " " + path + " (" + where_line + ")" +
                                   (targets.empty() ? std::string(", no targets: TOSS alone") : " --> " + targets));
        // areas counts only well-formed lines, so the 501st and each later one get this error.
        if (areas > 500) check.error(where_line + ": one area more than the 500 FERNPOST takes");
        if (!config.net_area.empty() && same_tag(tag, config.net_area)) net_area_found = true;
        if (!platform::file_exists(path)) check.warn(where_line + ": message file " + path + " of AREA:" + tag + " is missing");
        // A malformed target keeps the whole line out of the PASSWORD check, and that line does
        // not move the carried zone.
        if (const std::string word = first_malformed_target(targets); !word.empty()) {
            check.warn(where_line + ": target " + word + " of AREA:" + tag +
                       " is not a FidoNet address (zone:net/node): SCAN leaves the area unexported until it is mended");
            continue;
        }
        try {
            check_targets(check, config, where_line, tag, target_nodes(targets, zone_text, config));
        } catch (const Failure&) {
            check.warn(where_line + ": the targets of AREA:" + tag + " cannot be read");
        }
    }
    // Both closing checks run after the whole file has been read; an empty NETAREA never warns.
    if (!origin_seen) check.error(file + " holds no origin line: no command but WRITE runs with it");
    if (!net_area_found)
        check.warn("NETAREA " + config.net_area + " (" + where(config, check.run.settings.options.config_file_name, "NETAREA") +
                   ") is no area of " + file + ": netmail for this system stays in the mail directory");
}

void check_configuration(Check& check, Config& config, const std::string& file) {
    if (!platform::find_file(file)) {
        check.error("Configuration file " + file + " not found!");
        return;
    }
    report_line(check.run, "Configuration " + file + ":");
    // The callback sorts each problem by ignored(); returning true lets reading go on past it.
    try {
        read_configuration_lines(
            config, file,
            [&](const ConfigProblem& problem) {
                if (problem.ignored()) check.warn(problem.what());
                else check.error(problem.what());
                return true;
            },
            {});
    } catch (const Failure&) {
        // A read failure ends the configuration check here, so no directory, SIZE or NETMAIL
        // finding follows; the areas pass still runs with whatever config holds.
        check.error(file + " cannot be read");
        return;
    }
    if (!config.has_keyword("NODE")) {
        check.error("NODE is not set in " + file + ": the node has no address");
    } else {
        report_line(check.run, " NODE " + address_text(config.addresses[0]) + " (" + where(config, file, "NODE") + ")");
    }
    for (int i = 1; i <= config.aka_count; ++i)
        report_line(check.run, " AKA " + address_text(config.addresses[static_cast<std::size_t>(i)]));
    for (const NodePassword& link : config.passwords)
        report_line(check.run, " PASSWORD for " + address_text(link.node) + " (the password is not shown)");
    for (std::size_t i = 0; i < config.routes.size(); ++i) {
        const RouteRule& rule = config.routes[i];
        const Address via{rule.via.zone, rule.via.net, rule.via.node};
        // route_lines is used only where it has an entry for this rule; otherwise just the file is
        // named.
        const std::string line =
            i < config.route_lines.size() ? file + " line " + std::to_string(config.route_lines[i]) : file;
        report_line(check.run, " ROUTE via " + address_text(via) + " (" + line + ")");
        if (!has_link(config, via))
            check.warn(line + ": ROUTE via " + address_text(via) +
                       " has no PASSWORD line naming it: netmail routed there waits in the outbound until a mailer "
                       "calls it");
    }
    check_directory(check, config, file, "MAIL", config.mail_dir, true, false,
                    "TOSS, SCAN and WRITE need the mail directory");
    check_directory(check, config, file, "HOLD", config.hold_dir, false, true, "SCAN -O writes its packets there");
    // INBOUND is checked only when set or present as a keyword; a configuration without it raises
    // nothing here.
    if (!config.inbound_dir.empty() || config.has_keyword("INBOUND"))
        check_directory(check, config, file, "INBOUND", config.inbound_dir, true, false, "TOSS reads the mailer's packets there");
    check_directory(check, config, file, "DUPS", config.dups_dir, false, false, "TOSS -MD moves duplicates there");
    // Zero and negative sizes are both reported; the text tells whether SIZE was absent or given
    // as 0.
    if (config.size_limit <= 0)
        check.warn(std::string(config.has_keyword("SIZE") ? "SIZE is 0" : "SIZE is not set") + " in " + file +
                   ": TOSS takes every stored message for too large and leaves it in the mail directory");
    if (config.netmail) {
        bool everything_routed = false;
        // Only a pattern with Reach::everything counts; narrower patterns leave the warning in
        // place.
        for (const RouteRule& rule : config.routes)
            for (const RoutePattern& pattern : rule.patterns)
                if (pattern.reach == RoutePattern::Reach::everything) everything_routed = true;
        if (!everything_routed)
            check.warn("NETMAIL YES (" + where(config, file, "NETMAIL") +
                       ") and no ROUTE for *: netmail to a node that no ROUTE reaches and no PASSWORD line names "
                       "waits in the outbound until a mailer calls it");
    }
}

}  // namespace

void check_command(Run& run) {
    const Options& options = run.settings.options;
    Check check{run, {}};
    Config config;
    report_line(run, "Checking " + options.config_file_name + " and " + options.areas_file_name);
    check_configuration(check, config, options.config_file_name);
    check_areas(check, config, options.areas_file_name);
    long errors = 0, warnings = 0;
    // Findings come after every report line, in the order they were raised, with errors and
    // warnings mixed.
    for (const Finding& finding : check.findings) {
        if (finding.severity == Severity::error) ++errors;
        else ++warnings;
        report_line(run, std::string(finding.severity == Severity::error ? "Error: " : "Warning: ") + finding.text);
    }
    // Errors take precedence: a check with both calls only note_nothing_done.
    if (errors > 0) note_nothing_done(run);
    else if (warnings > 0) note_left_for_sysop(run);
    if (errors == 0 && warnings == 0) report_line(run, "CHECK found nothing to mend.");
    else
        report_line(run, "CHECK found " + std::to_string(errors) + " error(s) and " + std::to_string(warnings) +
                             " warning(s): errors stop a run, warnings leave mail for the sysop.");
}

}  // namespace fp

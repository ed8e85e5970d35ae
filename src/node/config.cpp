/*
 * Reads the configuration file into Config. read_configuration_lines resets Config to its
 * defaults, cuts each line at ";", trims it and splits it at its first blank into an upper-case
 * keyword and a value. interpret_line stores the value in its field or hands an unlisted keyword
 * to the AreaFix reader. Each failing or unknown line becomes a ConfigProblem passed to a callback
 * that decides whether reading goes on, and directories are given their trailing backslash after
 * the last line. read_configuration supplies that callback for a run: it stops on unreadable
 * values and reports ignored keywords.
 */
#include "node/config.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "node/error_trap.h"
#include "base/failure.h"
#include "node/output.h"
#include "node/run.h"
#include "base/text.h"
#include "platform/files.h"

namespace fp {

namespace {

constexpr std::size_t gate_capacity = 25;
constexpr int aka_capacity = 10;
constexpr std::int32_t largest_size_limit = 15000;
constexpr std::int32_t largest_duplicate_depth_days = 3660;

bool has_wildcard(const std::string& name) { return name.find_first_of("*?") != std::string::npos; }

Address address_from_texts(const std::string& zone, const std::string& net, const std::string& node) {
    return Address{read_int16(zone), read_int16(net), read_int16(node)};
}

void read_gate(Config& config, const std::string& value) {
    // The 26th GATE line raises table_full before anything on it is parsed.
    if (config.gates.size() >= gate_capacity) raise_failure(FailureKind::table_full);
    std::size_t blank = value.find(' ');
    if (blank == std::string::npos) raise_failure(FailureKind::bad_value);
    // Only the word up to the first blank is the address; a zone before ":" is not kept, and the
    // text after the blank is stored trimmed on the left.
    std::string address = value.substr(0, blank);
    std::size_t slash = address.find('/');
    if (slash == std::string::npos) raise_failure(FailureKind::bad_value);
    std::size_t colon = address.find(':');
    GateEntry gate;
    gate.net = read_int16(colon == std::string::npos ? std::string_view(address)
                                                     : std::string_view(address).substr(colon + 1));
    gate.node = read_int16(std::string_view(address).substr(slash + 1));
    gate.text = trim_left(std::string_view(value).substr(blank + 1));
    config.gates.push_back(std::move(gate));
}

constexpr std::size_t longest_password = 8;

std::int32_t read_seconds(const std::string& value) {
    const std::int32_t seconds = read_int32(value);
    if (seconds < 0) raise_failure(FailureKind::bad_value);
    return seconds;
}

// "<zone:net/node> <password>": the zone must be written, the password is
// one word of 1 to 8 characters.  A later line for the same node wins.
void read_password(Config& config, std::string value) {
    // Address and password may be parted by a blank or a tab, unlike keyword and value, which need
    // a blank.
    const std::size_t blank = value.find_first_of(" \t");
    if (blank == std::string::npos) raise_failure(FailureKind::bad_value);
    std::string address = value.substr(0, blank);
    const std::string password = trim_left(std::string_view(value).substr(blank + 1));
    if (password.empty() || password.size() > longest_password ||
        password.find_first_of(" \t") != std::string::npos)
        raise_failure(FailureKind::bad_value);
    const std::optional<WrittenAddress> written = read_written_address(address);
    // "2:250/1 abc" and "2:250/1.0 abc" pass. "250/1 abc", which has no zone, and "2:250/1.5 abc"
    // fail with bad_value.
    if (!written || !written->zone_written || (written->point_written && written->point != 0))
        raise_failure(FailureKind::bad_value);
    std::string zone, net, node;
    parse_address(address, zone, net, node);
    NodePassword entry{address_from_texts(zone, net, node), password};
    // Nodes are compared by zone, net and node, so a repeated node replaces the earlier password
    // in place and keeps its position in the list.
    for (NodePassword& known : config.passwords) {
        if (known.node.zone == entry.node.zone && known.node.net == entry.node.net && known.node.node == entry.node.node) {
            known.password = entry.password;
            return;
        }
    }
    config.passwords.push_back(std::move(entry));
}

bool read_yes_no(std::string value) {
    // Case does not matter: "yes", "Yes" and "YES" all read as true, and anything other than yes
    // or no is bad_value.
    upper_case(value);
    if (value == "YES") return true;
    if (value == "NO") return false;
    raise_failure(FailureKind::bad_value);
}

// "<via> <pattern> ...", see netmail_route.h.
void read_route(Config& config, const std::string& value) {
    std::optional<RouteRule> rule = read_route_rule(value);
    if (!rule) raise_failure(FailureKind::bad_value);
    config.routes.push_back(std::move(*rule));
}

// One tag, as the areas file writes it.
void read_net_area(Config& config, const std::string& value) {
    if (value.find_first_of(" \t") != std::string::npos) raise_failure(FailureKind::bad_value);
    config.net_area = value;
}

bool read_packet_type(const std::string& value) {
    // Exact text only, with no case folding as in YES/NO.
    if (value == "2+") return true;
    if (value == "2") return false;
    raise_failure(FailureKind::bad_value);
}

// What a line of each keyword holds, as a refusal says it.
std::string expected_for(const std::string& keyword) {
    // The text returned here follows "expected " in ConfigProblem::what. A keyword not listed
    // here, or an empty one, gets the general form at the end.
    if (keyword == "NODE") return "NODE zone:net/node, the zone written (a point is set with POINT)";
    if (keyword == "AKA") return "AKA zone:net/node (a zone left out is the one of the AKA before)";
    if (keyword == "PASSWORD") return "PASSWORD zone:net/node password, the password one word of 1 to 8 characters";
    if (keyword == "ROUTE") return "ROUTE zone:net/node pattern ..., patterns *, 2:*, 1:100/*, 1:100/20 or 1:100/20.5";
    if (keyword == "POINT" || keyword == "SIZE" || keyword == "SECURITY") return keyword + " and a number";
    if (keyword == "GATE") return "GATE net/node text (at most 25 GATE lines)";
    if (keyword == "BUSYWAIT" || keyword == "LOCKWAIT") return keyword + " seconds, 0 or more";
    if (keyword == "BUSYSTALE") return "BUSYSTALE seconds, 1 or more";
    if (keyword == "MSGID" || keyword == "NETMAIL") return keyword + " YES or NO";
    if (keyword == "NETAREA") return "NETAREA and one area tag";
    if (keyword == "PACKET") return "PACKET 2 or 2+";
    if (keyword == "TRANSITFLAVOUR" || keyword == "AREAFIXDELETE") return keyword + " YES or NO";
    if (keyword == "LINK") return "LINK zone:net/node[.point] password [groups] [PAUSED] [RESCAN] [CREATE]";
    if (keyword == "GROUP") return "GROUP letter tag-pattern";
    if (keyword == "FORWARD") return "FORWARD zone:net/node password";
    if (keyword == "AUTOCREATE") return "AUTOCREATE and one directory";
    return "a keyword, a blank and its value";
}

// A node address of ours or a peer's: exactly zone:net/node (or net/node
// where the zone may be carried over), a point only as ".0".
void require_node_address(const std::string& text, bool zone_required) {
    // zone_required is true only for NODE; AKA passes false so that a net/node address may take
    // its zone from the AKA before.
    const std::optional<WrittenAddress> written = read_written_address(text);
    if (!written || (zone_required && !written->zone_written) || (written->point_written && written->point != 0))
        raise_failure(FailureKind::bad_value);
}

// False for a keyword FERNPOST does not know: the line is read past.
bool interpret_line(Config& config, const std::string& keyword, std::string value) {
    if (keyword == "SYSALIAS") {
        upper_case(value);
        config.sys_alias = value;
    } else if (keyword == "SYSOP") {
        upper_case(value);
        config.sysop_name = value;
    } else if (keyword == "NODE") {
        // The address is checked before any field changes, so a bad NODE line leaves the earlier
        // NODE values in place.
        require_node_address(trim_both(value), true);
        config.node_text = value;
        parse_address(value, config.node_zone_text, config.node_net_text, config.node_node_text);
        config.node_net_node_text = config.node_net_text + "/" + config.node_node_text;
        config.addresses[0] = address_from_texts(config.node_zone_text, config.node_net_text, config.node_node_text);
    } else if (keyword == "AKA") {
        require_node_address(trim_both(value), false);
        // AKA lines after the tenth are still checked but otherwise ignored and count as read.
        // aka_count is raised first, so the first AKA lands in addresses[1] and the tenth in
        // addresses[10].
        if (config.aka_count >= aka_capacity) return true;
        ++config.aka_count;
        // The aka texts still hold the previous AKA's parts when parse_address gets them, which is
        // how a zone left out can be carried over.
        parse_address(value, config.aka_zone_text, config.aka_net_text, config.aka_node_text);
        config.addresses[static_cast<std::size_t>(config.aka_count)] =
            address_from_texts(config.aka_zone_text, config.aka_net_text, config.aka_node_text);
    } else if (keyword == "MAIL") {
        config.mail_dir = value;
    } else if (keyword == "FILE") {
        config.file_dir = value;
    } else if (keyword == "DUPS") {
        config.dups_dir = value;
    } else if (keyword == "HOLD") {
        config.hold_dir = value;
    } else if (keyword == "PACK") {
        config.pack_command = value;
    } else if (keyword == "POINT") {
        config.point_net = read_int16(value);
        config.point_net_text = value + "/";
    } else if (keyword == "SIZE") {
        std::int32_t size = read_int32(value);
        // Values above 15000 are stored as 15000; e.g. "SIZE 20000" gives 15000.
        config.size_limit = size > largest_size_limit ? largest_size_limit : size;
    } else if (keyword == "SECURITY") {
        config.security_level = read_int16(value);
    } else if (keyword == "GATE") {
        read_gate(config, value);
    } else if (keyword == "BUSYWAIT") {
        config.busy_wait_seconds = read_seconds(value);
    } else if (keyword == "BUSYSTALE") {
        // At least a second: at 0 every flag, the mailer's own included,
        // would count as left over.
        config.busy_stale_seconds = read_seconds(value);
        if (config.busy_stale_seconds < 1) raise_failure(FailureKind::bad_value);
    } else if (keyword == "LOCKWAIT") {
        config.lock_wait_seconds = read_seconds(value);
    } else if (keyword == "PASSWORD") {
        read_password(config, value);
    } else if (keyword == "INBOUND") {
        config.inbound_dir = value;
    } else if (keyword == "MSGID") {
        config.write_msgid = read_yes_no(value);
    } else if (keyword == "NETMAIL") {
        config.netmail = read_yes_no(value);
    } else if (keyword == "ROUTE") {
        read_route(config, value);
    } else if (keyword == "NETAREA") {
        read_net_area(config, value);
    } else if (keyword == "DUPEDEPTH") {
        // Days, 0 to ten years: 0 keeps no database.
        const std::int32_t days = read_int32(value);
        if (days < 0 || days > largest_duplicate_depth_days) raise_failure(FailureKind::bad_value);
        config.duplicate_depth_days = days;
    } else if (keyword == "PACKET") {
        config.packet_2plus = read_packet_type(value);
    } else if (keyword == "TRANSITFLAVOUR") {
        config.transit_flavour = read_yes_no(value);
    } else {
        // Every keyword not matched above reaches the AreaFix reader, whose result decides whether
        // the line counts as known.
        return read_areafix_keyword(config.areafix, keyword, value);
    }
    return true;
}

// The significant text of a line: its comment removed, trimmed; empty for
// a line of fewer than two characters.
std::string significant_text(std::string line) {
    // Everything from the first ";" on is a comment, so "MSGID YES ; on" reads as "MSGID YES". A
    // leftover of one character counts as empty.
    std::size_t comment = line.find(';');
    if (comment != std::string::npos) line.erase(comment);
    line = trim_both(line);
    if (line.size() < 2) return {};
    return line;
}

std::string keyword_of(const std::string& line) {
    // Without a blank, the whole line is the keyword.
    std::string keyword = line.substr(0, line.find(' '));
    upper_case(keyword);
    return keyword;
}

// The line as console and log may show it: a password never appears.
std::string shown_line(const std::string& line) {
    if (keyword_of(line) != "PASSWORD") return line;
    // The value starts at the first non-blank after the first blank. E.g. "PASSWORD 2:250/1 abc"
    // is shown as "PASSWORD 2:250/1 ********", while a line with no word after the address is
    // shown unchanged.
    const std::size_t value = line.find_first_not_of(' ', line.find(' ') == std::string::npos ? line.size() : line.find(' '));
    if (value == std::string::npos) return line;
    const std::size_t after_address = line.find_first_of(" \t", value);
    if (after_address == std::string::npos) return line;
    return line.substr(0, after_address) + " ********";
}

// Reads one significant line; false for an unknown keyword.
bool read_line(Config& config, const std::string& line) {
    std::size_t blank = line.find(' ');
    // Only a space parts keyword from value: "NODE" followed by a tab and an address has no blank
    // and fails with bad_value.
    if (blank == std::string::npos) raise_failure(FailureKind::bad_value);
    const std::string keyword = keyword_of(line);
    return interpret_line(config, keyword, trim_left(std::string_view(line).substr(blank + 1)));
}

void ensure_trailing_backslash(std::string& dir) {
    // An empty directory becomes "\", the root.
    if (dir.empty() || dir.back() != '\\') dir += '\\';
}

}  // namespace

// An ignored line names only its keyword; an unreadable one quotes the line, with any password
// masked, and says what was expected.
std::string ConfigProblem::what() const {
    std::string said = file + " line " + std::to_string(line) + ": ";
    if (ignored()) return said + keyword + " is not a keyword of FERNPOST, line ignored";
    return said + "\"" + text + "\" cannot be read, expected " + expected;
}

void read_configuration_lines(Config& config, const std::string& file_name,
                              const std::function<bool(const ConfigProblem&)>& problem,
                              const std::function<void(const std::string&)>& debug_line) {
    // Reset first, so values from an earlier reading do not survive.
    config = Config{};
    at_site(Site::config_read, [&] {
        // A pattern is not a file to read: it would name whichever match the
        // directory happens to list first.
        if (has_wildcard(file_name)) raise_failure(FailureKind::bad_file_name);
        platform::LineReader reader(file_name);
        std::string raw;
        int number = 0;
        while (reader.next_line(raw)) {
            ++number;
            const std::string line = significant_text(raw);
            if (line.empty()) continue;
            // Both debug_line and the problem get the line with any password masked.
            if (debug_line) debug_line(shown_line(line));
            ConfigProblem found{file_name, number, shown_line(line), keyword_of(line), {}};
            try {
                if (read_line(config, line)) {
                    // keyword_lines keeps the last line of each keyword, since a later one
                    // overwrites it, while route_lines keeps every ROUTE line in order.
                    config.keyword_lines[found.keyword] = number;
                    if (found.keyword == "ROUTE") config.route_lines.push_back(number);
                } else {
                    // For an unknown keyword the callback's answer is not used: reading always
                    // goes on.
                    problem(found);
                }
            } catch (const Failure&) {
                // A line with no blank gets the general expectation, since its whole text was
                // taken as the keyword. When the callback returns true, the line is skipped and
                // reading continues.
                found.expected = expected_for(line.find(' ') == std::string::npos ? std::string() : found.keyword);
                if (!problem(found)) throw;
            }
        }
        reader.close();
    });
    // This runs after the last line, so a directory given without a trailing backslash, or not
    // given at all, still ends in one. HOLD is kept without it, and an absent INBOUND stays empty.
    ensure_trailing_backslash(config.mail_dir);
    ensure_trailing_backslash(config.file_dir);
    ensure_trailing_backslash(config.dups_dir);
    if (!config.hold_dir.empty() && config.hold_dir.back() == '\\') config.hold_dir.pop_back();
    if (!config.inbound_dir.empty()) ensure_trailing_backslash(config.inbound_dir);
}

std::vector<Address> own_node_addresses(const Config& config) {
    std::vector<Address> own;
    // own gets aka_count + 1 entries; e.g. NODE and two AKA lines give three addresses.
    const int last = std::min(config.aka_count, 10);
    for (int i = 0; i <= last; ++i) own.push_back(config.addresses[static_cast<std::size_t>(i)]);
    return own;
}

void read_configuration(Run& run, Config& config, const std::string& file_name) {
    config = Config{};
    // A missing file is reported and noted as nothing done before end_run is called.
    if (!platform::find_file(file_name)) {
        report_line(run, "Configuration file " + file_name + " not found!");
        note_nothing_done(run);
        end_run(run);
    }
    read_configuration_lines(
        config, file_name,
        [&](const ConfigProblem& problem) {
            if (!problem.ignored()) {
                // Said by the trap after its "Error reading" line.
                run.trap.config_problem = problem.what();
                // Returning false makes read_configuration_lines rethrow the line's failure.
                return false;
            }
            // Read past as before, but the sysop has a line to mend.
            note_left_for_sysop(run);
            report_line(run, problem.what());
            return true;
        },
        [&](const std::string& line) {
            // Significant lines reach the console only in debug mode.
            if (run.settings.options.debug_mode) report_line(run, line);
        });
}

}  // namespace fp

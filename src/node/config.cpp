#include "node/config.h"

#include <optional>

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
    if (config.gates.size() >= gate_capacity) raise_failure(FailureKind::table_full);
    std::size_t blank = value.find(' ');
    if (blank == std::string::npos) raise_failure(FailureKind::bad_value);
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
    const std::size_t blank = value.find_first_of(" \t");
    if (blank == std::string::npos) raise_failure(FailureKind::bad_value);
    std::string address = value.substr(0, blank);
    const std::string password = trim_left(std::string_view(value).substr(blank + 1));
    if (password.empty() || password.size() > longest_password ||
        password.find_first_of(" \t") != std::string::npos)
        raise_failure(FailureKind::bad_value);
    if (address.find(':') == std::string::npos) raise_failure(FailureKind::bad_value);
    std::string zone, net, node;
    parse_address(address, zone, net, node);
    NodePassword entry{address_from_texts(zone, net, node), password};
    for (NodePassword& known : config.passwords) {
        if (known.node.zone == entry.node.zone && known.node.net == entry.node.net && known.node.node == entry.node.node) {
            known.password = entry.password;
            return;
        }
    }
    config.passwords.push_back(std::move(entry));
}

bool read_yes_no(std::string value) {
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
    if (value == "2+") return true;
    if (value == "2") return false;
    raise_failure(FailureKind::bad_value);
}

void interpret_line(Config& config, const std::string& keyword, std::string value) {
    if (keyword == "SYSALIAS") {
        upper_case(value);
        config.sys_alias = value;
    } else if (keyword == "SYSOP") {
        upper_case(value);
        config.sysop_name = value;
    } else if (keyword == "NODE") {
        config.node_text = value;
        parse_address(value, config.node_zone_text, config.node_net_text, config.node_node_text);
        config.node_net_node_text = config.node_net_text + "/" + config.node_node_text;
        config.addresses[0] = address_from_texts(config.node_zone_text, config.node_net_text, config.node_node_text);
    } else if (keyword == "AKA") {
        if (config.aka_count >= aka_capacity) return;
        ++config.aka_count;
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
    }
}

void read_line(Run& run, Config& config, std::string line) {
    std::size_t comment = line.find(';');
    if (comment != std::string::npos) line.erase(comment);
    line = trim_both(line);
    if (line.size() < 2) return;
    if (run.settings.options.debug_mode) report_line(run, line);
    std::size_t blank = line.find(' ');
    if (blank == std::string::npos) raise_failure(FailureKind::bad_value);
    std::string keyword = line.substr(0, blank);
    upper_case(keyword);
    interpret_line(config, keyword, trim_left(std::string_view(line).substr(blank + 1)));
}

void ensure_trailing_backslash(std::string& dir) {
    if (dir.empty() || dir.back() != '\\') dir += '\\';
}

}  // namespace

void read_configuration(Run& run, Config& config, const std::string& file_name) {
    config = Config{};
    if (!platform::find_file(file_name)) {
        report_line(run, "Configuration file " + file_name + " not found!");
        end_run(run);
    }
    at_site(Site::config_read, [&] {
        // A pattern is not a file to read: it would name whichever match the
        // directory happens to list first.
        if (has_wildcard(file_name)) raise_failure(FailureKind::bad_file_name);
        platform::LineReader reader(file_name);
        std::string line;
        while (reader.next_line(line)) read_line(run, config, line);
        reader.close();
    });
    ensure_trailing_backslash(config.mail_dir);
    ensure_trailing_backslash(config.file_dir);
    ensure_trailing_backslash(config.dups_dir);
    if (!config.hold_dir.empty() && config.hold_dir.back() == '\\') config.hold_dir.pop_back();
    if (!config.inbound_dir.empty()) ensure_trailing_backslash(config.inbound_dir);
}

}  // namespace fp

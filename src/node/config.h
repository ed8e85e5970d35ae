// The configuration file: addresses, directories, names, limits, gates and
// the packer command.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fido/address.h"
#include "fido/netmail_route.h"
#include "fido/packet_password.h"
#include "node/links.h"

namespace fp {

struct GateEntry {
    std::int16_t net = 0;
    std::int16_t node = 0;
    std::string text;
};

struct Config {
    std::string sysop_name;          // upper case
    std::string sys_alias;           // upper case
    std::string node_text;           // as written
    std::string node_net_node_text;  // net + "/" + node
    std::string mail_dir = "\\";
    std::string file_dir = "\\";
    std::string dups_dir = "\\";
    std::string hold_dir;
    std::string pack_command;
    std::int16_t point_net = 0;
    std::string point_net_text;      // value + "/", empty without POINT
    std::int32_t size_limit = 0;
    std::int16_t security_level = 0;
    std::array<Address, 11> addresses{};  // 0 = NODE, 1..10 = AKA
    int aka_count = 0;
    std::vector<GateEntry> gates;         // gate table entries 1..25 as 0..24

    // Running beside a mailer.
    std::int32_t busy_wait_seconds = 60;  // BUSYWAIT: for a node's busy flag; 0 = not at all
    // BUSYSTALE: a busy flag older than this is left over, whoever wrote it.
    std::int32_t busy_stale_seconds = 12 * 60 * 60;
    std::int32_t lock_wait_seconds = 60;  // LOCKWAIT: for another run's lock
    std::vector<NodePassword> passwords;  // PASSWORD lines, one per node
    bool write_msgid = false;             // MSGID YES
    std::string inbound_dir;              // INBOUND: the mailer's inbound; empty = none
    // DUPEDEPTH: days TOSS keeps the keys of filed echomail in its duplicate
    // database (FERNPOST.DUP); 0 = no database, the area histories alone.
    std::int32_t duplicate_depth_days = 60;

    // Netmail.
    bool netmail = false;                 // NETMAIL YES: SCAN packs stored netmail
    std::vector<RouteRule> routes;        // ROUTE lines, first match wins; none: direct
    std::string net_area;                 // NETAREA: the board's netmail conference; empty = none
    bool packet_2plus = false;            // PACKET 2+: type 2+ packet headers
    // TRANSITFLAVOUR YES: Crash and Hold on mail from elsewhere choose its
    // packet's flavour; without it such mail goes in the normal packet.
    bool transit_flavour = false;

    // The AreaFix robot and the links it serves (node/links.h).
    AreafixSettings areafix;

    // Address texts kept between readers: the NODE zone text, and the AKA
    // zone/net/node texts that the import and the export start from.
    std::string node_zone_text;
    std::string node_net_text;
    std::string node_node_text;
    std::string aka_zone_text;
    std::string aka_net_text;
    std::string aka_node_text;

    // Where each keyword was last given: its line in the file (for the
    // refusals that name a keyword, and for CHECK).
    std::map<std::string, int> keyword_lines;
    std::vector<int> route_lines;  // the line of each ROUTE rule, in order
    bool has_keyword(const std::string& keyword) const { return keyword_lines.count(keyword) != 0; }
};

// Our addresses: NODE first, then the AKAs in the order of their lines.
std::vector<Address> own_node_addresses(const Config& config);

// A line of the configuration file read past: an unknown keyword (ignored,
// the run goes on) or a value that cannot be read (the run stops).
struct ConfigProblem {
    std::string file;
    int line = 0;
    std::string text;      // the line as written, comment removed
    std::string keyword;   // upper case
    std::string expected;  // what the line should hold; empty for an unknown keyword
    bool ignored() const { return expected.empty(); }
    std::string what() const;  // "FERNPOST.CFG line 3: ..." as the console says it
};

// Reads the lines of a configuration file into `config`, from its defaults.
// Each problem goes to `problem`; where it returns false on a line that
// cannot be read, the reading stops with that line's failure.  `debug_line`
// gets each significant line (may be empty).  A file that cannot be read
// fails (site config_read).
void read_configuration_lines(Config& config, const std::string& file_name,
                              const std::function<bool(const ConfigProblem&)>& problem,
                              const std::function<void(const std::string&)>& debug_line);

// Reads the named configuration file into `config` (start-up, before the run's
// settings are complete); a missing file reports and ends the run.
struct Run;
void read_configuration(Run& run, Config& config, const std::string& file_name);

}  // namespace fp

// SEEN-BY and PATH lines of an echomail message: reading them, working out
// which export targets still need the message, and writing them again with
// this system added.  Line ends inside the texts are the board's byte 227.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fido/address.h"
#include "node/settings.h"
#include "scan/net_table.h"

namespace fp {

// This system as SCAN writes it.
struct OwnIdentity {
    Address main;                 // the NODE address
    std::vector<Address> in_use;  // NODE, then the AKAs chosen with -AKA:
    std::string net_node_text;        // "net/node" of the NODE address
    std::string node_text;            // its node alone
    bool is_own(std::int16_t net, std::int16_t node) const;
};

// From the configuration and -AKA:.  A point part written in the NODE
// address (".n" after the node) is left out: SEEN-BY and PATH name nodes.
OwnIdentity own_identity_from_config(const Config& config, const Options& options);

struct SeenByResult {
    std::string text;       // the text without its SEEN-BY and PATH lines
    std::string seen_by;    // the SEEN-BY lines, each ending with 227
    std::string path;       // the PATH lines, each ending with 227
    NetTable destinations;  // targets that have not seen the message
    bool invalid_format = false;  // no digit 1-9 after "SEEN-BY: "
};

// Looks for the SEEN-BY lines from index start on.  With an invalid format
// the whole text comes back in text.  A SEEN-BY part that cannot be read
// fails at Site::seen_by_read; a table overflow while the destinations are
// worked out or the lines rebuilt fails at Site::seen_by_destinations.
SeenByResult update_seen_by(const std::string& text, std::size_t start, const NetTable& targets,
                            const OwnIdentity& own);

// The board's copy of an exported message with nodes taken out of its
// SEEN-BY lines (its last run of them), written again in the same form;
// nullopt when it has none that can be read.  Never longer than the text.
std::optional<std::string> without_seen_by_nodes(const std::string& text, const std::vector<Address>& nodes);

// The outgoing copy leaves this system's points out of its SEEN-BY lines.
std::string remove_point_net(std::string seen_by, const std::string& point_net_text);

// The one SEEN-BY line a gate destination gets.
std::string gate_seen_by_line(const std::string& gate_text);

}  // namespace fp

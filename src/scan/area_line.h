// One line of the areas file as SCAN reads it: message file path, area tag,
// export targets and the "*" / "!" markers.
#pragma once

#include <optional>
#include <string>

#include "node/areas.h"  // first_malformed_target
#include "scan/net_table.h"

namespace fp {

struct AreaLine {
    std::string path;     // message file path, as written
    std::string tag;      // area tag, case kept
    std::string targets;  // the rest of the line (at least two characters but for the netmail conference)
    bool kill_private = false;
    bool area_public = false;
};

// Empty when the line is a comment, too short, or names no targets.
std::optional<AreaLine> split_area_line(std::string line);
// The same for a line that may name no targets (targets then shorter than
// two characters): the netmail conference needs none, it is never echomail.
std::optional<AreaLine> split_area_line_without_targets(std::string line);

// A target word holding no digit (a "*" left in front of a "!" marker, a
// stray word) names no system: it is skipped, never read as node 0.
bool is_address_word(const std::string& word);
// The first such word among the targets; empty when there is none.
std::string first_non_address_word(const std::string& targets);

// Reads the export targets into net groups.  zone_text is the zone carried
// over from the address word before (across lines too); a written zone "0"
// stands for node_zone_text.  Fails (table_full, bad_value, overflow) at the
// current site.
NetTable parse_targets(const std::string& targets, std::string& zone_text, const std::string& node_zone_text);

}  // namespace fp

/*
 * Splits one areas-file line into message path, area tag, target text and the trailing "*" and "!"
 * markers, and turns the target words into a table of net groups. Each "net/node" word opens a new
 * group when its zone or net differs from the last group's. Later bare numbers add nodes to the
 * last group. Growth past max_net_groups or max_target_nodes raises table_full.
 */
#include "scan/area_line.h"

#include "fido/address.h"
#include "base/failure.h"
#include "base/text.h"

namespace fp {

namespace {

// This removes the marker and the blanks before it, so a second marker can then be taken from the
// new end.
bool take_marker(std::string& line, char marker) {
    if (line.empty() || line.back() != marker) return false;
    line.pop_back();
    line = trim_right(line);
    return true;
}

void add_node(NetGroup& group, std::int16_t node) {
    if (group.nodes.size() >= max_target_nodes) raise_failure(FailureKind::table_full);
    group.nodes.push_back(node);
}

}  // namespace

std::optional<AreaLine> split_area_line(std::string line) {
    std::optional<AreaLine> area = split_area_line_without_targets(std::move(line));
    // An area whose targets are empty or one character long counts as naming no targets.
    if (area && area->targets.size() <= 1) return std::nullopt;
    return area;
}

std::optional<AreaLine> split_area_line_without_targets(std::string line) {
    // Lines of one character or fewer, or starting with ';' or '-', are comments or too short to
    // use.
    if (line.size() <= 1 || line[0] == ';' || line[0] == '-') return std::nullopt;
    AreaLine area;
    // "*" first: "... ! *" gives both, "... * !" leaves the "*" a target word.
    area.kill_private = take_marker(line, '*');
    area.area_public = take_marker(line, '!');

    // The appended blank makes find always succeed, so a line holding only a path gives an empty
    // tag. For example, "A.MSG TAG 1/2 3 !" gives a public area with path "A.MSG", tag "TAG" and
    // targets "1/2 3".
    line += ' ';
    std::size_t blank = line.find(' ');
    area.path = line.substr(0, blank);
    line = trim_left(std::string_view(line).substr(blank));
    blank = line.find(' ');
    if (blank == std::string::npos) blank = line.size();
    area.tag = line.substr(0, blank);
    area.targets = trim_left(std::string_view(line).substr(blank));
    return area;
}

// Any digit makes the word an address; "*" or "ALL" does not.
bool is_address_word(const std::string& word) {
    return word.find_first_of("0123456789") != std::string::npos;
}


std::string first_non_address_word(const std::string& targets) {
    std::string found;
    for_each_word(targets, [&](std::string_view word) {
        if (is_address_word(std::string(word))) return true;
        found = word;
        return false;
    });
    return found;
}

NetTable parse_targets(const std::string& targets, std::string& zone_text, const std::string& node_zone_text) {
    NetTable table;
    for_each_word(targets, [&](std::string_view word_view) {
        std::string word(word_view);
        if (!is_address_word(word)) return true;  // never read as node 0
        if (word.find('/') != std::string::npos) {
            std::string net_text, node_text;
            parse_address(word, zone_text, net_text, node_text);
            // A written zone of 0 takes the node's own zone.
            if (zone_text == "0") zone_text = node_zone_text;
            const std::int16_t zone = read_int16(zone_text);
            const std::int16_t net = read_int16(net_text);
            const std::int16_t node = read_int16(node_text);
            // For example, "250/12 14 251/1" gives the groups 250:[12,14] and 251:[1].
            if (table.empty() || table.back().zone != zone || table.back().net != net) {
                if (table.size() >= max_net_groups) raise_failure(FailureKind::table_full);
                table.push_back(NetGroup{zone, net, {}});
            }
            add_node(table.back(), node);
        } else if (!table.empty()) {
            add_node(table.back(), read_int16(word));
        }
        return true;
    });
    return table;
}

}  // namespace fp

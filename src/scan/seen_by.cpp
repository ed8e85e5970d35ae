/*
 * Reads the SEEN-BY lines of an echomail message into a fixed table of net rows, adds the target
 * nodes that have not yet seen the message plus the node's own addresses, and writes the lines
 * back sorted, free of some duplicates and wrapped at 72 columns. update_seen_by drives this: it
 * splits the text at the SEEN-BY part and the PATH kludge after it, works out the destinations,
 * then rewrites SEEN-BY and extends PATH through update_path. The same table reader and writer
 * also strip listed nodes from an existing message (without_seen_by_nodes); remove_point_net drops
 * a point net's entries line by line. own_identity_from_config supplies the addresses everyone
 * else compares against.
 */
#include "scan/seen_by.h"

#include <algorithm>
#include <string_view>

#include "node/config.h"
#include "base/failure.h"
#include "node/options.h"
#include "base/text.h"

namespace fp {

namespace {

const std::string line_end(1, board_line_end);
const std::string path_kludge = "\x01" "PATH: ";
// The largest int16, so a removed node sorts to the end of its row, and write_seen_by_lines skips
// it.
constexpr std::int16_t removed_node = 32767;  // a duplicate taken out while sorting
// Counted from the start of each SEEN-BY line, "SEEN-BY: " included, and also used as the PATH
// line limit.
constexpr std::size_t line_limit = 72;


// The SEEN-BY nodes of one message while they are read, added to and
// written again: fixed rows at their old capacities, so that a message
// costs no allocation for them.  Rows are filled in order; a row's nodes
// beyond its count are never read.
struct SeenByRow {
    // A net that comes back after another net starts a new row, so one net can own several rows.
    std::int16_t net;
    std::uint8_t count;
    std::int16_t nodes[max_seen_by_nodes];
};
struct SeenByTable {
    std::size_t rows = 0;
    SeenByRow row[max_net_groups];
};

void add_seen_by_node(SeenByRow& row, std::int16_t node) {
    // A full row or table raises table_full rather than dropping a node.
    if (row.count >= max_seen_by_nodes) raise_failure(FailureKind::table_full);
    row.nodes[row.count++] = node;
}

SeenByRow& add_seen_by_row(SeenByTable& table, std::int16_t net) {
    if (table.rows >= max_net_groups) raise_failure(FailureKind::table_full);
    SeenByRow& row = table.row[table.rows++];
    row.net = net;
    row.count = 0;
    return row;
}

// The words of the SEEN-BY part, line ends read as blanks.  Every word has
// to be closed by a blank: a part that does not end with its line end
// cannot be read.
void read_seen_by_table(std::string_view part, SeenByTable& table) {
    table.rows = 0;
    auto is_blank = [](char c) { return c == ' ' || c == board_line_end; };
    std::size_t position = 0;
    // The last character is the closing line end, so the loop stops before it; a word reaching the
    // end of the part without a blank raises bad_value.
    while (position + 1 < part.size()) {
        std::size_t blank = position;
        while (blank < part.size() && !is_blank(part[blank])) ++blank;
        if (blank == part.size()) raise_failure(FailureKind::bad_value);
        const std::string_view word = part.substr(position, blank - position);
        position = blank + 1;
        if (word.empty() || word.find("SEEN-BY:") != std::string_view::npos) continue;
        const std::size_t slash = word.find('/');
        if (slash != std::string_view::npos) {
            const std::int16_t net = read_int16(word.substr(0, slash));
            const std::int16_t node = read_int16(word.substr(slash + 1));
            // Example: "SEEN-BY: 100/1 2 200/5" gives rows {100: 1 2} and {200: 5}; a bare node
            // before any net/node has no row and is ignored.
            if (table.rows == 0 || table.row[table.rows - 1].net != net) add_seen_by_row(table, net);
            add_seen_by_node(table.row[table.rows - 1], node);
        } else if (table.rows != 0) {
            add_seen_by_node(table.row[table.rows - 1], read_int16(word));
        }
    }
}

// Targets whose net appears nowhere go out whole and get an empty row, so update_seen_by can add
// their nodes there. If the net is known, only its unlisted nodes are kept; a target that lists
// none of them adds nothing.
NetTable work_out_destinations(SeenByTable& seen_by, const NetTable& targets) {
    NetTable destinations;
    destinations.reserve(targets.size());
    for (const NetGroup& target : targets) {
        const std::size_t rows = seen_by.rows;
        const SeenByRow* const first = seen_by.row;
        const SeenByRow* const last = seen_by.row + rows;
        const bool net_seen =
            std::any_of(first, last, [&](const SeenByRow& r) { return r.net == target.net; });
        if (net_seen) {
            // A net may stand in several rows that are not next to each
            // other: a node listed in any of them has seen the message.
            auto seen = [&](std::int16_t node) {
                return std::any_of(first, last, [&](const SeenByRow& r) {
                    return r.net == target.net && std::find(r.nodes, r.nodes + r.count, node) != r.nodes + r.count;
                });
            };
            NetGroup missing{target.zone, target.net, {}};
            for (std::int16_t node : target.nodes)
                if (!seen(node)) missing.nodes.push_back(node);
            if (!missing.nodes.empty()) destinations.push_back(std::move(missing));
        } else {
            destinations.push_back(target);
            add_seen_by_row(seen_by, target.net);
        }
    }
    return destinations;
}

// Exchange sort that marks an equal neighbour as removed on the way.
void sort_nodes(std::int16_t* nodes, std::size_t count) {
    // Each pass ends at the last exchange, since everything after it is already in order; a pass
    // with no exchange sets bound to 0 and ends the sort.
    std::size_t bound = count;
    while (bound > 1) {
        std::size_t last_exchange = 0;
        for (std::size_t i = 0; i + 1 < bound; ++i) {
            // The later copy of a pair found next to each other in a pass becomes removed_node and
            // is carried to the end by the following exchanges.
            if (nodes[i] == nodes[i + 1]) nodes[i + 1] = removed_node;
            if (nodes[i] > nodes[i + 1]) {
                std::swap(nodes[i], nodes[i + 1]);
                last_exchange = i + 1;
            }
        }
        bound = last_exchange;
    }
}

// Row numbers in ascending net order; rows of one net keep their order.
void rows_by_net(const SeenByTable& table, std::uint8_t* order) {
    for (std::size_t i = 0; i < table.rows; ++i) order[i] = static_cast<std::uint8_t>(i);
    std::size_t bound = table.rows;
    while (bound > 1) {
        std::size_t last_exchange = 0;
        for (std::size_t i = 0; i + 1 < bound; ++i) {
            // Only a strictly greater net is swapped, which keeps rows of the same net in their
            // table order.
            if (table.row[order[i]].net > table.row[order[i + 1]].net) {
                std::swap(order[i], order[i + 1]);
                last_exchange = i + 1;
            }
        }
        bound = last_exchange;
    }
}

// Written for every message sent: built in place, a line at a time.
std::string write_seen_by_lines(const SeenByTable& table) {
    static constexpr std::string_view line_start = "SEEN-BY: ";
    std::string lines;
    lines.reserve(96);
    lines += line_start;
    std::size_t line_begins = 0;
    std::uint8_t order[max_net_groups];
    rows_by_net(table, order);
    std::string net_prefix;
    std::string item;
    for (std::size_t index = 0; index < table.rows; ++index) {
        const SeenByRow& row = table.row[order[index]];
        net_prefix.clear();
        append_decimal(net_prefix, row.net);
        net_prefix += '/';
        bool first = true;
        for (std::size_t n = 0; n < row.count; ++n) {
            const std::int16_t node = row.nodes[n];
            if (node == removed_node) continue;
            item.clear();
            // Only the first node printed from a row carries "net/"; removed nodes never print a
            // prefix.
            if (first) item += net_prefix;
            append_decimal(item, node);
            item += ' ';
            // Example: "SEEN-BY: " (9 characters) plus the item "100/1 " makes 15; once an item
            // would pass 72, the line ends and a new "SEEN-BY: " begins. Mid-row it repeats the
            // net prefix so the bare nodes after it still have their net.
            if (lines.size() - line_begins + item.size() > line_limit) {
                lines += board_line_end;
                line_begins = lines.size();
                lines += line_start;
                if (!first) lines += net_prefix;
            }
            lines += item;
            first = false;
        }
    }
    // An empty table still gives "SEEN-BY: " and a line end.
    lines += board_line_end;
    return lines;
}

std::string update_path(const std::string& path, const OwnIdentity& own) {
    // A message with no PATH gets a single line naming only the node's own net/node.
    if (path.empty()) return path_kludge + own.net_node_text + line_end;

    // Only the last PATH line is extended; the lines before it are kept unchanged in kept.
    std::size_t start = path.rfind(path_kludge);
    if (start == std::string::npos) start = 0;
    const std::size_t end = path.find(board_line_end, start);
    const std::string kept = path.substr(0, start);
    // A last line without its line end runs to the end of the part.
    std::string line = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // A closing blank ensures the word loop also finishes the last word.
    if (line.empty() || line.back() != ' ') line += ' ';

    std::int16_t last_net = 0;
    std::int16_t last_node = 0;
    std::size_t position = 0;
    while (position < line.size()) {
        std::size_t blank = line.find(' ', position);
        if (blank == std::string::npos) blank = line.size();
        const std::string_view word(line.data() + position, blank - position);
        position = blank + 1;
        if (word.empty() || word.find("PATH:") != std::string_view::npos) continue;
        const std::size_t slash = word.find('/');
        if (slash != std::string_view::npos) {
            last_net = read_int16(word.substr(0, slash));
            last_node = read_int16(word.substr(slash + 1));
        } else {
            // A bare node keeps the net of the last net/node word, following the PATH convention.
            last_node = read_int16(word);
        }
    }

    const std::string new_line = line_end + path_kludge + own.net_node_text;
    // Example: the last entry is 100/2 and own is 100/5, so " 5 " is appended when it fits. When
    // the last entry is the node itself, nothing is added, so a second export leaves PATH as it
    // was.
    if (last_net == own.main.net && last_node != own.main.node) {
        if (line.size() + own.node_text.size() < line_limit)
            line += own.node_text + " ";
        else
            line += new_line;
    } else if (last_net != own.main.net) {
        if (line.size() + own.net_node_text.size() < line_limit)
            line += own.net_node_text;
        else
            line += new_line;
    }
    return kept + line + line_end;
}

}  // namespace

// Zones are not compared: any in-use address with this net and node matches.
bool OwnIdentity::is_own(std::int16_t net, std::int16_t node) const {
    return std::any_of(in_use.begin(), in_use.end(),
                       [&](const Address& a) { return a.net == net && a.node == node; });
}

OwnIdentity own_identity_from_config(const Config& config, const Options& options) {
    OwnIdentity own;
    const Address& node_address = config.addresses[0];
    own.main = node_address;
    own.node_text = config.node_node_text;
    own.net_node_text = config.node_net_node_text;
    // A node text with a point is cut before the point, so a point exports under its boss node's
    // net/node, and main.node is read from that cut text.
    const std::size_t point = config.node_node_text.find('.');
    if (point != std::string::npos) {
        own.node_text = config.node_node_text.substr(0, point);
        own.net_node_text = config.node_net_text + "/" + own.node_text;
        own.main.node = read_int16(own.node_text);
    }
    own.in_use.push_back(own.main);
    // AKAs 1 through aka_select are added, capped at aka_count; index 0 is the main address.
    for (int i = 1; i <= options.aka_select && i <= config.aka_count; ++i) {
        const Address& aka = config.addresses[static_cast<std::size_t>(i)];
        own.in_use.push_back(aka);
    }
    return own;
}

SeenByResult update_seen_by(const std::string& text, std::size_t start, const NetTable& targets,
                            const OwnIdentity& own) {
    static const std::string prefix = "SEEN-BY: ";
    SeenByResult result;
    // A start past the end, a missing prefix, or a prefix not followed by a digit 1–9 returns the
    // text unchanged with invalid_format set.
    const std::size_t at = start <= text.size() ? text.find(prefix, start) : std::string::npos;
    const std::size_t after = at == std::string::npos ? text.size() : at + prefix.size();
    if (after >= text.size() || text[after] < '1' || text[after] > '9') {
        result.text = text;
        result.invalid_format = true;
        return result;
    }
    result.text = text.substr(0, at);
    result.seen_by = text.substr(at);
    // PATH is split off only when it starts right after a line end; that line end stays with
    // seen_by so the table reader finds its closing blank.
    const std::size_t path_at = result.seen_by.find(line_end + path_kludge);
    if (path_at != std::string::npos) {
        result.path = result.seen_by.substr(path_at + 1);
        result.seen_by.resize(path_at + 1);
    }

    SeenByTable table;
    at_site(Site::seen_by_read, [&] { read_seen_by_table(result.seen_by, table); });
    return at_site(Site::seen_by_destinations, [&] {
        result.destinations = work_out_destinations(table, targets);
        // When no target is missing, seen_by and path go back exactly as read; nothing is added or
        // rewritten.
        if (result.destinations.empty()) return std::move(result);

        // A destination's nodes are added to every row of its net, including the empty row
        // work_out_destinations opened for a net not yet seen.
        for (std::size_t r = 0; r < table.rows; ++r)
            for (const NetGroup& destination : result.destinations)
                if (destination.net == table.row[r].net)
                    for (std::int16_t node : destination.nodes) add_seen_by_node(table.row[r], node);
        for (const Address& address : own.in_use) {
            bool found = false;
            for (std::size_t r = 0; r < table.rows; ++r) {
                if (table.row[r].net != address.net) continue;
                add_seen_by_node(table.row[r], address.node);
                found = true;
            }
            // An own address whose net has no row gets a new row of its own.
            if (!found) add_seen_by_node(add_seen_by_row(table, address.net), address.node);
        }
        for (std::size_t r = 0; r < table.rows; ++r) sort_nodes(table.row[r].nodes, table.row[r].count);

        result.seen_by = write_seen_by_lines(table);
        result.path = update_path(result.path, own);
        return std::move(result);
    });
}

std::string remove_point_net(std::string seen_by, const std::string& point_net_text) {
    if (point_net_text.empty()) return seen_by;
    // Only the point net's entries go: its net/node words and the bare nodes
    // that follow them.  Every other net stays, or the message would come
    // back from there as a duplicate.  Lines without point entries are kept
    // byte for byte; a line that loses entries is written again in the same
    // form; a continuation line left empty disappears.
    std::string result;
    bool in_point_net = false;
    bool first_line = true;
    std::size_t start = 0;
    while (start < seen_by.size()) {
        std::size_t end = seen_by.find(board_line_end, start);
        if (end == std::string::npos) end = seen_by.size();
        const std::string line = seen_by.substr(start, end - start);
        const bool has_end = end < seen_by.size();
        start = end + 1;

        std::string kept_line;
        bool removed = false;
        bool kept_any = false;
        std::size_t position = 0;
        while (position < line.size()) {
            std::size_t blank = line.find(' ', position);
            if (blank == std::string::npos) blank = line.size();
            const std::string word = line.substr(position, blank - position);
            position = blank + 1;
            if (word.empty()) continue;
            if (word.find("SEEN-BY:") != std::string::npos) {
                kept_line += word + " ";
                continue;
            }
            const std::size_t slash = word.find('/');
            // The comparison includes the slash, so point_net_text must end with '/'; in_point_net
            // carries on into the next line, so bare nodes there still belong to the point net.
            if (slash != std::string::npos) in_point_net = word.substr(0, slash + 1) == point_net_text;
            if (in_point_net) {
                removed = true;
                continue;
            }
            kept_line += word + " ";
            kept_any = true;
        }
        const bool was_first = first_line;
        first_line = false;
        if (!removed) {
            result += line + (has_end ? line_end : std::string());
            continue;
        }
        // The first line is always written, even when only "SEEN-BY:" is left, so the part still
        // has its label.
        if (!kept_any && !was_first) continue;
        // A rewritten line always ends with a line end, even when the original line had none.
        result += kept_line + line_end;
    }
    return result;
}

std::optional<std::string> without_seen_by_nodes(const std::string& text, const std::vector<Address>& nodes) {
    static const std::string prefix = "SEEN-BY: ";
    // The last SEEN-BY line is found only when a line end comes before it; from there the loop
    // moves back to the first of the adjoining SEEN-BY lines.
    const std::size_t last = text.rfind(line_end + prefix);
    if (last == std::string::npos) return std::nullopt;
    // Back over the SEEN-BY lines before the last one.
    std::size_t start = last + 1;
    while (start >= 2) {
        // The search starts at start-2, which skips the line end just before the current line and
        // finds the start of the previous line.
        const std::size_t before = text.rfind(board_line_end, start - 2);
        const std::size_t line = before == std::string::npos ? 0 : before + 1;
        if (text.compare(line, prefix.size(), prefix) != 0) break;
        start = line;
        if (line == 0) break;
    }
    const std::size_t after_last = text.find(board_line_end, last + 1);
    // A last SEEN-BY line with no line end after it cannot be read by read_seen_by_table, so
    // nullopt is returned.
    if (after_last == std::string::npos) return std::nullopt;
    const std::size_t end = after_last + 1;
    SeenByTable table;
    try {
        read_seen_by_table(std::string_view(text).substr(start, end - start), table);
    } catch (const Failure&) {
        return std::nullopt;
    }
    // Matches on net and node only; matching entries become removed_node and disappear when the
    // lines are written again, while rows are not sorted here.
    for (std::size_t r = 0; r < table.rows; ++r)
        for (std::size_t n = 0; n < table.row[r].count; ++n)
            for (const Address& gone : nodes)
                if (table.row[r].net == gone.net && table.row[r].nodes[n] == gone.node)
                    table.row[r].nodes[n] = removed_node;
    const std::string lines = write_seen_by_lines(table);
    std::string result = text.substr(0, start) + lines + text.substr(end);
    // Rewrapping could lengthen the text; a result longer than the original is refused as nullopt.
    if (result.size() > text.size()) return std::nullopt;
    return result;
}

// The gate's text is written as one line, closed by a blank and the line end the table reader
// needs.
std::string gate_seen_by_line(const std::string& gate_text) { return "SEEN-BY: " + gate_text + " " + line_end; }

}  // namespace fp

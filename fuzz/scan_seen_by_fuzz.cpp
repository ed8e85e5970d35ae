// Arbitrary message texts through the SEEN-BY and PATH rebuild: it may
// refuse a text, but never crash, and what it writes keeps its limits.
//
// Input: byte 0 picks where the look for "SEEN-BY: " starts; bytes 1..n
// (up to the first byte 0xFF, at most 24) are export targets as pairs of
// (net, node) bytes; the rest is the message text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/failure.h"
#include "scan/net_table.h"
#include "scan/seen_by.h"

namespace {

fp::OwnIdentity own() {
    fp::OwnIdentity o;
    o.main = {1, 100, 1};
    o.in_use = {o.main, {1, 100, 9}, {1, 250, 3}};
    o.net_node_text = "100/1";
    o.node_text = "1";
    return o;
}

void check_lines(const std::string& lines, const char* prefix) {
    std::size_t start = 0;
    while (start < lines.size()) {
        const std::size_t end = lines.find('\xE3', start);
        if (end == std::string::npos) __builtin_trap();  // every line ends with its line end
        if (lines.compare(start, std::char_traits<char>::length(prefix), prefix) != 0) __builtin_trap();
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 20000) return 0;
    static const fp::OwnIdentity me = own();
    std::size_t at = 1;
    fp::NetTable targets;
    while (at + 1 < size && data[at] != 0xFF && at < 25) {
        const auto net = static_cast<std::int16_t>(data[at] % 8 + 100);
        const auto node = static_cast<std::int16_t>(data[at + 1] % 16);
        if (targets.empty() || targets.back().net != net) targets.push_back({1, net, {}});
        targets.back().nodes.push_back(node);
        at += 2;
    }
    if (at < size && data[at] == 0xFF) ++at;
    const std::string text(reinterpret_cast<const char*>(data) + at, size - at);
    const std::size_t start = text.empty() ? 0 : data[0] % (text.size() + 1);

    fp::SeenByResult result;
    try {
        result = fp::update_seen_by(text, start, targets, me);
    } catch (const fp::Failure& failure) {
        if (failure.site != fp::Site::seen_by_read && failure.site != fp::Site::seen_by_destinations) __builtin_trap();
        return 0;
    }
    if (result.invalid_format) {
        if (result.text != text || !result.destinations.empty()) __builtin_trap();
        return 0;
    }
    if (result.destinations.empty()) {
        if (result.text + result.seen_by + result.path != text) __builtin_trap();
        return 0;
    }
    if (text.compare(0, result.text.size(), result.text) != 0) __builtin_trap();
    check_lines(result.seen_by, "SEEN-BY: ");
    // The PATH part keeps whatever stood before its last line.
    if (result.path.compare(0, 7, "\x01" "PATH: ") != 0 || result.path.back() != '\xE3') __builtin_trap();
    std::size_t line_start = 0;
    while (line_start < result.seen_by.size()) {
        const std::size_t end = result.seen_by.find('\xE3', line_start);
        if (end - line_start > 72 || result.seen_by[end - 1] != ' ') __builtin_trap();
        line_start = end + 1;
    }
    if (result.destinations.size() > fp::max_net_groups) __builtin_trap();
    for (const fp::NetGroup& group : result.destinations) {
        if (group.nodes.empty() || group.nodes.size() > fp::max_target_nodes) __builtin_trap();
        // Every destination is named in the rebuilt lines (unless it is the
        // one node value that is never written).
        for (std::int16_t node : group.nodes) {
            if (node == 32767) continue;
            const std::string net = std::to_string(group.net) + "/";
            if (result.seen_by.find(net) == std::string::npos) __builtin_trap();
        }
    }
    const std::string without_points = fp::remove_point_net(result.seen_by, "250/");
    if (without_points.size() > result.seen_by.size()) __builtin_trap();
    return 0;
}

// Net groups: a zone, a net and an ordered list of node numbers.  The
// export targets of an area, the SEEN-BY lines of a message and the
// destinations still to be sent to are all kept as tables of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fp {

struct NetGroup {
    std::int16_t zone = 0;
    std::int16_t net = 0;
    std::vector<std::int16_t> nodes;
};

using NetTable = std::vector<NetGroup>;

// The capacities the tables have always had; a line or message that needs
// more is refused rather than half read.
constexpr std::size_t max_net_groups = 100;
constexpr std::size_t max_target_nodes = 98;
constexpr std::size_t max_seen_by_nodes = 99;

}  // namespace fp

// Old messages for one link (AreaFix's ,R=<n> and %RESCAN): the last
// echoed messages of an area, packed as echomail for that link alone into
// the link's kept packet under the hold directory (OUT\KEPT\NNNNnnnn.000),
// which the next SCAN -O moves into the link's packet under its busy flag.
// The kept packet's new bytes are committed with the request's answer, so
// they are sent once.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "node/links.h"
#include "node/run.h"

namespace fp {

struct RescanOrder {
    std::string tag;   // as the areas file writes it
    std::string path;  // its message file
    long count = 0;    // the last count messages; -1 every one
};

struct RescanResult {
    std::string kept_path;       // the kept packet to replace
    std::string packet;          // its new bytes (what it held, then the old messages)
    std::vector<std::string> lines;  // for the answer: how many went per area
};

// Nothing, with why set, when old messages cannot be sent (no HOLD
// directory, a link of another zone than ours, a kept packet that cannot
// be read).
std::optional<RescanResult> rescan_for_link(Run& run, const AreafixLink& link, const std::vector<RescanOrder>& orders,
                                            std::string& why);

}  // namespace fp

// What the AreaFix robot keeps of its own beside the areas file, where the
// board's readers of AREAS.BBS never look:
//   AREAFIX.PAU  one line per link whose %PAUSE / %RESUME differs from its
//                LINK line: "<zone:net/node[.point]> paused" or "... resumed";
//   AREAFIX.PWD  one line per link that changed its password with %PWD:
//                "<zone:net/node[.point]> <password>", overriding LINK.
// Both are replaced whole by the request's commit (request.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fido/net_address.h"
#include "node/run.h"

namespace fp {

inline constexpr std::string_view paused_file_name = "AREAFIX.PAU";
inline constexpr std::string_view password_file_name = "AREAFIX.PWD";
// AREAFIX.FWD: "<zone:net/node> <TAG>" per link waiting for an echo asked of
// the FORWARD uplink; the link is written into the area line when it comes.
inline constexpr std::string_view forward_file_name = "AREAFIX.FWD";

struct PausedLinks {
    std::vector<std::pair<NetAddress, bool>> entries;  // address, paused
    bool paused(const NetAddress& address) const;
    bool resumed(const NetAddress& address) const;
};

PausedLinks read_paused_links(const Run& run);
// The file's new bytes with the link's state set (its LINK flag the default).
std::string paused_links_bytes(const PausedLinks& links, const NetAddress& address, bool paused, bool paused_by_default);
// The links SCAN sends nothing to now: LINK ... PAUSED unless resumed, and
// those paused by request.
std::vector<NetAddress> paused_links_now(const Run& run);

// AREAFIX.PNT: "<zone:net/node.point> <TAG>" per echo a point of ours is
// linked to.  Area lines name nodes only (SEEN-BY and PATH never carry a
// point), so SCAN adds these points to the area's targets from here.
inline constexpr std::string_view point_links_file_name = "AREAFIX.PNT";
using PointLinks = std::vector<std::pair<NetAddress, std::string>>;
PointLinks point_links(const Run& run);
std::string point_links_bytes(const PointLinks& links);

using PendingForwards = std::vector<std::pair<NetAddress, std::string>>;
PendingForwards pending_forwards(const Run& run);
std::string pending_forwards_bytes(const PendingForwards& pending);

std::optional<std::string> changed_password(const Run& run, const NetAddress& address);
std::string changed_passwords_bytes(const Run& run, const NetAddress& address, const std::string& password);

}  // namespace fp

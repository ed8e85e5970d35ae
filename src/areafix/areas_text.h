// The areas file as the AreaFix robot edits it: the whole file in memory,
// its area lines found the way TOSS and SCAN read them, and a link's
// address added to or removed from one area's targets with every other
// byte of the file kept.  Addresses are written in the forms the line
// already uses (zone:net/node, net/node, a bare node after its net).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fido/net_address.h"

namespace fp {

struct AreaText {
    std::size_t start = 0;      // first byte of the line in the file
    std::size_t length = 0;     // bytes of the line, its line end not counted
    std::string path;           // message file path, as written
    std::string tag;            // as written
    std::string upper_tag;      // as TOSS compares it
    std::vector<NetAddress> targets;  // the line's export targets (points never stand there)
    bool readable = true;       // false: a target word SCAN could not read either
    // Points of ours linked to the area: kept in AREAFIX.PNT, never on the
    // line (state_files.h).
    std::vector<NetAddress> points;
};

struct AreasText {
    std::string bytes;
    std::vector<AreaText> areas;
    std::string first_zone;   // the zone an address without one starts from (SCAN's)
    std::string node_zone;    // what a written zone "0" stands for
    bool points_changed = false;  // a point was linked or unlinked
};

// Reads the area lines of bytes.  first_zone/node_zone: the configuration's
// last AKA zone and NODE zone texts, as SCAN starts from them.
AreasText read_areas_text(std::string bytes, const std::string& first_zone, const std::string& node_zone);

// The area with that tag (compared in upper case, first match).
std::optional<std::size_t> find_area_text(const AreasText& areas, const std::string& upper_tag);

bool area_has_target(const AreaText& area, const NetAddress& address);

// Adds or removes the address on the area's line and reads the file again.
// A point is added to or removed from the area's points instead.
// False, with nothing changed, when the edit cannot be written without
// changing what another address of the file means (the sysop's to make).
bool add_area_target(AreasText& areas, std::size_t index, const NetAddress& address);
bool remove_area_target(AreasText& areas, std::size_t index, const NetAddress& address);

// A new area line "<path> <tag>[ <targets>]" added at the end of the file
// with the file's own line end.
void append_area_line(AreasText& areas, const std::string& path, const std::string& tag, const std::string& targets);

}  // namespace fp

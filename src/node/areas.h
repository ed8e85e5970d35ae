// The areas file: origin line, area list and lookup by tag.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"

namespace fp {

struct Area {
    std::string area_path;   // upper case
    std::string area_tag;    // upper case
    bool kill_private = false;
    bool area_public = false;
    std::int16_t max_messages = 0;
    std::int16_t message_count = 0;   // 0 = not counted yet; 32767 corrupt; 32000 count failed
    bool area_skipped = false;
    std::int16_t imported_count = 0;
    std::string targets;     // the rest of the line after the tag: the systems this area is linked with
};

struct AreasFile {
    std::unique_ptr<platform::LineReader> reader;  // open from start-up to the end of the command
    std::string origin_text;
    std::optional<std::string> sysop_name;  // after " ! " on the first line, upper case; start-up puts it into the settings
    std::vector<Area> list;  // areas in file order (index 0 = first area)
    std::string file_name;   // as the command line gave it
    int line_number = 0;     // of the line read last, counting from 1
    std::string line_problem;  // the line that could not be read and why, for the trap's report
};

// Opens the areas file (kept open until the end of the run) and reads its
// first significant line into origin_text and, after " ! ", sysop_name.
void open_areas_file(AreasFile& areas, const std::string& file_name);
// Next raw line of the open areas file; false at its end.
bool read_areas_line(AreasFile& areas, std::string& line);
void close_areas_file(AreasFile& areas);
// Reads the remaining lines into the area list (TOSS and MARK).
void read_area_list(AreasFile& areas);
// The first target word that holds a digit but is not exactly an address:
// zone:net/node, net/node, or a node alone after an address that gave its
// net (a point only as ".0"; zone 0 is the node's own).  Such a word may
// not be read as some other node ("1:100:30" is not 1:100/1): its area is
// not exported until the line is mended.  Empty when every word is sound.
std::string first_malformed_target(const std::string& targets);

// Exact, case-sensitive comparison; the first match.
std::optional<std::size_t> find_area(const AreasFile& areas, const std::string& tag);

}  // namespace fp

// New echoes on the board: an empty message file and its line in the areas
// file.  `fernpost AREA ADD <tag> <message file> [<targets>]` makes them by
// hand, under the run lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "node/run.h"

namespace fp {

// Whether the normalised command line is an AREA ADD.
bool is_area_add_command(std::string_view normalised_line);

void area_add_command(Run& run, std::string_view command_tail);

// An empty board message file as the board makes one: record 1 the
// checkpoint (highest number 0, first and next free record 3, last record
// 120, at most 400 messages), every other record blank.
std::string empty_message_file_bytes();

// Creates the message file (exclusively, never through a link, synced) and
// adds "<path> <tag>[ <targets>]" to the areas file (a new file, synced and
// renamed over it).  A message file already there is taken when it is
// still the empty one this makes (a run stopped between the two steps).
// False, with the reason in why, when nothing could be made.
bool add_area(Run& run, const std::string& tag, const std::string& message_file, const std::string& targets,
              std::string& why);

// AUTOCREATE: an echo the board does not carry, sent by a LINK with the
// CREATE flag (the message's originating net/node), gets its message file in
// the AUTOCREATE directory and its area line, linked with that link; the
// area is added to the run's area list too.  Its index, or nothing (no
// AUTOCREATE, not such a link, a tag that is not upper case or cannot name
// an area, no free file name).  The console and the log say what was made.
std::optional<std::size_t> autocreate_area(Run& run, std::int16_t orig_net, std::int16_t orig_node,
                                           const std::string& tag);

// Whether a tag may name a new area: 1 to 60 printable bytes, no blank,
// comma or path character.
bool acceptable_new_tag(std::string_view tag);

}  // namespace fp

// The mail directory's UNSENT subdirectory: netmail SCAN will not send
// (too large for a packet, looped back to us, marked Sent by another
// system) is put there once, with a line that says so, where the sysop
// finds it; neither TOSS nor SCAN reads it again on every run.  Its files
// are stored messages numbered as in the mail directory, so a netmail
// editor pointed at it reads them.
#pragma once

#include <cstdint>
#include <string>

#include "node/config.h"

namespace fp {

// "<mail directory>UNSENT\".
std::string unsent_directory(const Config& config);

// Makes the directory when it is not there; a link under its name fails
// (symbolic_link): the node's own directory is never reached through a
// link.  Afterwards its entry is durable.
void make_unsent_directory(const Config& config);

// Moves the stored message at path (the mail directory's number.MSG) into
// the directory, under its own number when that is free, else the next
// number after the directory's highest; never over another file.  Both
// directories are synced, the new one first, so a power cut leaves the
// message in one of them or, for a moment, in both; a message found in both
// afterwards (the same bytes under its own number) is taken from the mail
// directory only.  Returns the path it has now.
std::string move_to_unsent(const Config& config, const std::string& path, std::int32_t number);

}  // namespace fp

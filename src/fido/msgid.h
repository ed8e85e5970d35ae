// Message identifiers: "^AMSGID: <zone:net/node> <serial>" with the serial
// as 8 lower-case hex digits, unique for the address across runs.
//
// Serials come from a counter file beside the configuration.  A run takes
// them in blocks: the file is first moved past the whole block (written to
// an exclusive temporary, synced, renamed over the old one), and only then
// are the block's serials handed out, so a crash can skip serials but never
// repeat one.  A block never starts below the current time in seconds since
// 1970, so even a lost counter file does not bring old serials back unless
// more serials were taken than seconds have passed.
#pragma once

#include <cstdint>
#include <string>

#include "fido/address.h"

namespace fp {

// The control line's text, without a line end.
std::string msgid_line(const Address& address, std::uint32_t serial);

// The counter file for a configuration file name: "FERNPOST.MID" in the
// same directory.
std::string msgid_counter_path(const std::string& config_file_name);

struct MsgidSerials {
    std::string counter_path;      // DOS path of the counter file
    std::uint32_t next = 0;        // next serial to hand out
    std::uint32_t block_end = 0;   // first serial not reserved
    std::uint32_t block_size = 256;
};

// The next serial; reserves a new block on the disk when the current one
// is used up.  File failures throw at the caller's site.
std::uint32_t take_msgid_serial(MsgidSerials& serials);

}  // namespace fp

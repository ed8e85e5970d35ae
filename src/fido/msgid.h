// Message identifiers: "^AMSGID: <zone:net/node> <serial>" with the serial
// as 8 lower-case hex digits, unique for the address across runs.
//
// Serials come from a counter file beside the configuration.  A run takes
// them in blocks: the file is first moved past the whole block (written to
// an exclusive temporary, synced, renamed over the old one), and only then
// are the block's serials handed out, so a crash can skip serials but never
// repeat one.  At the end of a run the counter is set back to the first
// serial the run did not hand out, so that it leads the clock below by no
// more than the serials really given.
//
// The counter is not the only source: a block never starts below the clock
// (seconds since 1970 up to 2026, four serials a second from then on, which
// lasts until 2046 in 32 bits), nor below a floor the caller sets from what
// survives on the board (the highest serial of ours in an area's own
// copies).  So a counter file lost, emptied, damaged, restored from an old
// copy or kept twice by two configurations does not bring old serials back
// into an area that carries them: the clock covers what lies in the past,
// the board's copies what was given faster than the clock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fido/address.h"

namespace fp {

// The control line's text, without a line end.
std::string msgid_line(const Address& address, std::uint32_t serial);

// The counter file for a configuration file name: "FERNPOST.MID" in the
// same directory.
std::string msgid_counter_path(const std::string& config_file_name);

// The lowest serial the clock allows at the time given in seconds since 1970.
std::uint32_t clock_serial_floor(std::int64_t seconds_since_1970);

struct MsgidSerials {
    std::string counter_path;      // DOS path of the counter file
    std::uint32_t next = 0;        // next serial to hand out
    std::uint32_t block_end = 0;   // first serial not reserved
    std::uint32_t block_size = 256;
    // No serial below it is handed out (0: none); the caller raises it.
    std::uint32_t floor = 0;
    // Set when a block was reserved from a counter file that was missing,
    // empty or damaged: what to say about it (once).
    std::string rebuilt_note;
};

// Makes sure the next serial is reserved on the disk: a new block when the
// current one is used up or lies below the floor.  File failures throw at
// the caller's site, and no serial is reserved then; a temporary the failed
// write made is removed.
void reserve_msgid_serials(MsgidSerials& serials);

// The next serial (reserve_msgid_serials first, when needed).
std::uint32_t take_msgid_serial(MsgidSerials& serials);

// Sets the counter back to the first serial not handed out, when the run
// reserved more than it gave.  Never throws: false when the counter could
// not be set back (it stays ahead, which only skips serials).
bool release_msgid_serials(MsgidSerials& serials);

// Serials from now on lie above `given` (a serial of ours found on the
// board; 0: none found).
void raise_serial_floor(MsgidSerials& serials, std::uint32_t given);

// The serial of the last control line "^AMSGID: <address> <8 hex digits>"
// found in the bytes, 0 when none.
std::uint32_t last_msgid_serial_in(std::string_view bytes, const Address& address);

// The same for the file (a DOS path), read backwards from its end in pieces
// until a serial of the address is found or `limit` bytes were read; 0 when
// none.  Memory stays small whatever the file holds.
std::uint32_t last_msgid_serial_in_file(const std::string& dos_path, const Address& address, std::uint64_t limit);

}  // namespace fp

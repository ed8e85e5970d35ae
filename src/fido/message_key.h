// The identity of an echomail message in an area's duplicate history: the
// three words of a history slot, taken by TOSS from an incoming message and
// recorded by SCAN for a message it sends out, by the same rules.
//
// An incoming message is keyed by the first rule that applies:
//  1. its text begins with an EID line: the three words that line carries;
//  2. it has a MSGID line: the line's address and serial, hashed into the
//     three words (msgid_key), so two different messages of one system
//     never share a key and the same message keeps its key on every path;
//  3. its origin line's CRC-16 with the board date and time of the message
//     in 2-second steps: two messages of one system within one 2-second
//     step count as one (mail without EID and MSGID has nothing better).
// SCAN records the EID key of a message entered on this board and, when the
// message carries a MSGID line, its MSGID key as well: the message is known
// again when it comes back without its EID line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fido/history.h"

namespace fp {

// The key of an incoming message.  text is the message text after the AREA:
// line with CR line ends, before the reflow; board_date and board_time are
// the board's "mm-dd-yy" and "hh:mm:ss" of the message.  None when no rule
// gives one (such a message is never taken for a duplicate).
std::optional<DuplicateKey> message_key(std::string_view text, const std::string& board_date,
                                        const std::string& board_time);

// What follows "\x01MSGID:" on the first line that begins with it, blanks
// at either end cut; lines end in line_end.  None without such a line.
std::optional<std::string_view> msgid_value(std::string_view text, char line_end);

// The key of a MSGID value: a 48-bit hash of its bytes in the three words
// (never all zero, which an empty slot holds).
DuplicateKey msgid_key(std::string_view value);

// Low 16 bits of the leading hexadecimal digits (either case); 0 for none.
std::int16_t read_hex_word(std::string_view text);

}  // namespace fp

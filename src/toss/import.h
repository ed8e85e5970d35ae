// Importing one stored message into the message file of its area.
#pragma once

#include <cstdint>
#include <string>

#include "msgbase/record.h"
#include "toss/dates.h"
#include "fido/stored_message.h"
#include "toss/toss_run.h"

namespace fp {

// Handles the stored message with number n of the mail directory: passes it
// over, leaves it, deletes it, or files it, and completes its console line.
void import_message(TossRun& run, std::int32_t n);

// The same rules for a message of a packet (ordinal: its place in the
// packet, for the console line).  Nothing is deleted or left behind: the
// outcome is noted in run.packed_outcome for the caller to act on.
void import_packed_message(TossRun& run, const PackedMessage& packed, long ordinal);

// Writes the history in memory to its area's file (only_changed: only when
// keys were added since it was loaded or saved).
void save_histories(TossRun& run, bool only_changed);

// What the header building decides besides the header record itself.
struct FiledMessage {
    Record header;
    std::string text;           // reflowed, 227 line ends, no trailing empty lines
    std::string recipient;      // whom the users file lookup is for; "ALL" for none
};

// Fills the new header record and converts the text.  private_mail is the
// privacy decided so far and may be changed by the sender/recipient rules.
FiledMessage build_board_header(const StoredMessage& message, std::string text, const std::string& tag,
                                long new_number, bool private_mail, const BoardDateTime& when);

}  // namespace fp

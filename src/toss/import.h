// Importing one stored message into the message file of its area.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "msgbase/record.h"
#include "toss/dates.h"
#include "fido/stored_message.h"
#include "toss/toss_run.h"

namespace fp {

// Handles the stored message with number n of the mail directory: passes it
// over, leaves it, deletes it, or files it, and completes its console line.
void import_message(TossRun& run, std::int32_t n);

// Where a message goes: its area and tag, its text without the AREA: line,
// and whether it is filed as private.
struct Route {
    std::size_t index = 0;
    std::string tag;
    std::string text;
    bool private_mail = false;
};

// The steps of one message after it was read, for stored messages and for
// messages of a packet alike.  path names the stored message it came from,
// or is empty when there is none (nothing is then deleted, copied or queued
// for deletion).
//
// The area the message's AREA: line (or -D, -TU) names, when it can be filed
// there; nothing when it is ignored, killed or its area is skipped.  Takes
// the text out of message.
std::optional<Route> route_message(TossRun& run, StoredMessage& message, const std::string& path);
// Files the routed message in its area unless it is a duplicate, flags the
// addressee and queues the stored message's deletion for the next settle
// (settle.h).
void file_message(TossRun& run, const StoredMessage& message, Route route, const std::string& path);

// The same rules for a message of a packet (ordinal: its place in the
// packet, for the console line).  Nothing is deleted or left behind: the
// outcome is noted in run.packed_outcome for the caller to act on.
void import_packed_message(TossRun& run, const PackedMessage& packed, long ordinal);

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

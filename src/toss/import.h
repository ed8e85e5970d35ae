// Importing one stored message into the message file of its area.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "msgbase/record.h"
#include "toss/dates.h"
#include "fido/stored_message.h"
#include "toss/source.h"
#include "toss/toss_run.h"

namespace fp {

// Handles the stored message with number n of the mail directory: passes it
// over, leaves it, deletes it, or files it, and completes its console line.
void import_message(TossRun& run, std::int32_t n);

// The checks every incoming message meets before it is routed: not larger
// than SIZE, addressed to this system (and not to AUTOECHO or AREAFIX), not
// empty (an empty one is disposed of).  size is its size as a stored
// message, label its number or place in its packet for the "Msg #" line,
// read gives the message.  Nothing when it is passed over or disposed of.
std::optional<StoredMessage> check_before_routing(TossRun& run, IncomingSource& source, std::uint64_t size,
                                                  long label, const std::function<StoredMessage()>& read);

// Where a message goes: its area and tag, its text without the AREA: line,
// and whether it is filed as private.
struct Route {
    std::size_t index = 0;
    std::string tag;
    std::string text;
    bool private_mail = false;
    bool netmail = false;  // netmail for us, into the netmail conference
};

// The rules after the checks, for every source alike: the route (the area
// the AREA: line, -D or -TU names, when it can be filed there), then the
// duplicate check, then the filing (the addressee flagged, the key into the
// history, the source told it is filed).  What became of the message is the
// source's outcome.
void import_incoming(TossRun& run, IncomingSource& source, StoredMessage&& message);

// What the header building decides besides the header record itself.
struct FiledMessage {
    Record header;
    std::string text;           // reflowed, 227 line ends, no trailing empty lines
    std::string recipient;      // whom the users file lookup is for; "ALL" for none
};

// Fills the new header record and converts the text.  private_mail is the
// privacy decided so far and may be changed by the sender/recipient rules.
// After the inbound: the AreaFix requests it wrote to the mail directory
// (numbers above after) are answered in the same run.
void import_areafix_requests(TossRun& toss, std::int32_t after);

FiledMessage build_board_header(const Config& config, const StoredMessage& message, std::string text, const std::string& tag,
                                long new_number, bool private_mail, const BoardDateTime& when);

}  // namespace fp

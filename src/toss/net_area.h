// Netmail into the board: with NETAREA one area of the areas file is the
// board's netmail conference.  Netmail (no AREA: line) for one of our
// addresses, from a packet or a stored message, is filed there as a private
// message to its addressee, by the same rules as echomail (duplicate check
// by its MSGID, journal, settle, mail-waiting flag).  Netmail for a point of
// ours or for another system is not ours to file: it stays in the mail
// directory for SCAN to pass on.
//
// Whatever TOSS files into the netmail conference carries the echoed mark:
// SCAN sends a message of that conference only when a board user wrote it,
// never one that came in.
#pragma once

#include <string_view>

#include "fido/stored_message.h"
#include "toss/toss_run.h"

namespace fp {

// At the start of TOSS: the area NETAREA names (its tag compared as the
// areas file writes tags, in upper case).  A NETAREA that names no area is
// reported; the run goes on and leaves netmail in the mail directory.
void find_net_area(TossRun& toss);

// Whether TOSS takes the netmail into the netmail conference: NETAREA names
// an area, and the message (text: its text, without an AREA: line) is for
// one of our addresses, not for a point of ours, as plan_netmail decides it
// for SCAN too (without INTL, in the zone of the system that wrote it).
// Its Sent bit does not count: mail for us is filed whatever a sender set
// there.
bool netmail_for_net_area(const TossRun& toss, const StoredMessage& message, std::string_view text);

// Whether NETAREA takes the netmail of this run away from -D: with a
// NETAREA line (found or not) netmail never goes to GENERAL.
bool net_area_configured(const Config& config);

}  // namespace fp

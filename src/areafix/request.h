// A request to the board's AreaFix: netmail to "AreaFix" or "AreaMgr" (any
// case) at one of our addresses, from a LINK whose password stands first in
// the subject.  It is answered by a stored netmail from AreaFix in the mail
// directory (SCAN -O sends it) and its subscriptions are written into the
// areas file.
//
// Each request is carried out once.  Everything it changes is first written
// beside its target under a temporary name and synced; then the commit
// journal (AREAFIX.JNL beside the areas file) names those files, and only
// then are they renamed into place.  The request itself is renamed over by
// a copy whose text starts with the line "^AAREAFIX: answered" (or deleted
// with AREAFIXDELETE YES) in the same commit, so a later run tells a done
// request from one still to do.  A run stopped anywhere finds either no
// journal (nothing happened: the request is carried out again from the
// start) or a whole one, which it finishes before anything else.
#pragma once

#include <string>

#include "fido/stored_message.h"
#include "node/run.h"

namespace fp {

enum class RequestTurn {
    not_a_request,  // everything else: TOSS goes on as without AreaFix
    stays,          // left where it is (from a packet: written to the mail directory first)
    answered,       // carried out and answered; the marked request goes on to NETAREA
    deleted,        // carried out, answered and deleted (AREAFIXDELETE YES)
};

// The console and log text for a request left where it is, or "".
struct RequestResult {
    RequestTurn turn = RequestTurn::not_a_request;
    std::string line;  // appended to the "Msg #" line
};

// message: as TOSS read it; stored_path: its file in the mail directory,
// or empty for a message of a packet.  With no LINK line nothing is a request.
RequestResult take_areafix_request(Run& run, const std::string& stored_path, StoredMessage& message);

// Whether the message is for the robot (no file is read).
bool is_areafix_request(const Run& run, const StoredMessage& message);

// Finishes the commit a stopped run left (AREAFIX.JNL); TOSS calls it first.
// A journal that cannot be read is reported and left for the sysop; false then,
// and no request may be carried out in this run.
bool finish_areafix_commit(Run& run);

// The state files beside the areas file.
std::string areafix_file_path(const Run& run, const std::string& name);

// The line a carried-out request starts with.
inline constexpr std::string_view answered_mark = "\x01" "AREAFIX: answered\r";

}  // namespace fp

// Netmail out of the mail directory: with NETMAIL YES, SCAN -O packs the
// stored netmail that is ours to send or in transit into the packet of the
// node it is routed to, with the flavour its attributes ask for.  Mail in
// transit is deleted once its packet is published; what will never go
// (looped, too large, marked Sent elsewhere) is said once and moved to the
// UNSENT directory (unsent_mail.h).  Its
// copies go through the export journal like an area's: the stored messages
// are deleted or get their Sent bit only once the copies are published, and
// a rerun after a crash finishes that, so each is sent once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fido/address.h"
#include "msgbase/message_file.h"
#include "msgbase/record.h"
#include "node/config.h"
#include "scan/area_journal.h"

namespace fp {

struct Run;
struct Outbound;
struct ExportArea;

// Packs the mail directory's netmail (SCAN -O with NETMAIL YES).
void export_netmail(Run& run, Outbound& outbound);

// A new message of the NETAREA conference, written on the board to
// "Name @ zone:net/node[.point]": sent as netmail to that address (routed as
// stored netmail is) instead of as echomail, and marked echoed with the
// area's journal.  One that can never go (no valid address, or one of our
// own) is reported once and marked echoed all the same, sent nowhere; one
// that must wait (a busy node) stays unmarked.  Arguments as
// export_message's; true when it is to be marked.
bool export_board_netmail(Run& run, MessageBase& base, ExportArea& area, const Record& header, char mark_before,
                          std::string text, Outbound& outbound);

// What becomes of the stored netmail a journal names once its copies are
// published; each step can be done again without harm.
void settle_sent_netmail(const std::vector<SentNetmail>& sent);

// The hash a journal keeps of a stored message's names, subject and date.
std::uint32_t stored_netmail_hash(const std::string& stored_bytes);

}  // namespace fp

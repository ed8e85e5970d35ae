// Publishing an exported area: its copies and its marks become visible
// together, through the area journal (scan/area_journal.h), so that after a
// crash or power cut at any point every message has exactly one copy per
// destination.
#pragma once

#include "msgbase/message_file.h"
#include "scan/area_journal.h"
#include "scan/outbound.h"

namespace fp {

struct Run;
struct ExportArea;

// Ends the export of the area.  When the walk is done the work file takes
// the message file's place; when it is given up the rewrite goes and the
// messages in area.marked_records are marked in place.
// Either way the copies are brought to the disk, the journal written, and
// then the copies published and the marks put in place.  A failure before
// the journal is on the disk gives the area up: its copies are dropped,
// nothing is marked, the area goes again next run.  A failure after it
// leaves the rest to the next run (outbound.journal_open).
// so_far: the copies and marks of the messages handled so far, published in
// the middle of the walk (the packer is to take them); the walk goes on.
enum class AreaEnd { walk_done, given_up, so_far };
void publish_area(Run& run, MessageBase& base, ExportArea& area, Outbound& outbound, AreaEnd end);

// The same for kept mail moved into the held packets before any area.
void publish_kept_moves(Run& run, Outbound& outbound);

// The same for the netmail packed from the mail directory: once its copies
// are published the stored messages are deleted or marked Sent.
void publish_netmail(Run& run, Outbound& outbound, const std::vector<SentNetmail>& sent);

// Finishes what an area journal left by an earlier run names, before this
// run exports anything.  Throws when it cannot be finished: the journal
// stays, and nothing may be exported until it is.
void roll_forward_export(Run& run, Outbound& outbound);

}  // namespace fp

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

// Ends the export of the area.  With the work file, the walk was whole and
// the work file takes the message file's place; without it the rewrite is
// given up and the messages in area.marked_records are marked in place.
// Either way the copies are brought to the disk, the journal written, and
// then the copies published and the marks put in place.  A failure before
// the journal is on the disk gives the area up: its copies are dropped,
// nothing is marked, the area goes again next run.  A failure after it
// leaves the rest to the next run (outbound.journal_open).
void publish_area(Run& run, MessageBase& base, ExportArea& area, Outbound& outbound, bool with_work_file);

// The same for kept mail moved into the held packets before any area.
void publish_kept_moves(Run& run, Outbound& outbound);

// Finishes what an area journal left by an earlier run names, before this
// run exports anything.  Throws when it cannot be finished: the journal
// stays, and nothing may be exported until it is.
void roll_forward_export(Run& run, Outbound& outbound);

}  // namespace fp

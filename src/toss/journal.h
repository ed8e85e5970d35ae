// The filing journal: which message files the messages filed since the last
// settle went into, and from which record on.
//
// A filing becomes durable only at a settle (settle.h), yet a kill, or a power
// cut that keeps part of what was written, can leave a message in its
// message file while its source (a stored message, a packet's message)
// is still there to be filed.  So before the first message of a settle's
// batch goes into an area, the journal names the area and its next free
// record, synced.  A run that finds a journal knows that each named message
// file may hold, from that record on, messages of the stopped run (its
// tail); a message to be filed into such an area is first looked for in the
// tail (its records byte for byte, apart from the number, date and time),
// and one found there is taken as filed instead of being filed again.
// The journal is emptied once a settle has made the batch durable and its
// sources are gone, and deleted at the end of the run.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "node/filing_journal.h"
#include "toss/toss_run.h"

namespace fp {


// Reads the journal a stopped run left, if any, and finds each named area's
// tail.  Without a journal nothing happens.
void recover_filing_journal(TossRun& toss);

// Before a message is appended to the open message file of area index: the
// area's first filing since the last settle names it in the journal, synced.
void journal_area(TossRun& toss, std::size_t index);

// Whether records (message_records of what is about to be filed) stand in
// the tail of the area's open message file, not yet matched by another
// message; the match is remembered.  False when the area has no tail.
bool filed_by_stopped_run(TossRun& toss, std::size_t index, const std::string& records);

// After a settle made everything filed durable and the sources are gone:
// the journal keeps only the tails not yet matched, synced.
void reset_filing_journal(TossRun& toss);

// At the end of the run: the remaining tails are given up (whatever is left
// in them is not this node's to file again) and the journal deleted.
void close_filing_journal(TossRun& toss);

}  // namespace fp

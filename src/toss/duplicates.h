// What becomes of a duplicate.  Its key comes from fido/message_key.h.
#pragma once

#include <optional>

#include "fido/history.h"
#include "fido/message_key.h"
#include "toss/source.h"
#include "toss/toss_run.h"

namespace fp {

// When the key is in the loaded history the message is a duplicate: it is
// counted, kept in the duplicates directory (-MD) or deleted, and the "Msg #"
// line is completed.  Returns true for a duplicate.  A duplicate that cannot
// be kept stays where it is.
bool dispose_if_duplicate(TossRun& run, const std::optional<DuplicateKey>& key, IncomingSource& source);

// Whether the key is in the current area's history or, with DUPEDEPTH, in
// the duplicate database.
bool seen_before(TossRun& toss, const DuplicateKey& key);

// A filed message's key, for the duplicate database (nothing without it).
void note_filed_for_database(TossRun& toss, std::size_t area_index, const DuplicateKey& key);

}  // namespace fp

// The duplicate key of an incoming message and what becomes of a duplicate.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "fido/history.h"
#include "fido/message_key.h"
#include "toss/toss_run.h"

namespace fp {

// When the key is in the loaded history the stored message is a duplicate:
// it is counted, moved to the duplicates directory (-MD) or deleted, and the
// "Msg #" line is completed.  Returns true for a duplicate.  A duplicate that
// cannot be copied stays in the mail directory.  An empty stored_path (a
// message of a packet) is only counted and reported as killed.
bool dispose_if_duplicate(TossRun& run, const std::optional<DuplicateKey>& key, const std::string& stored_path);

// Both steps together.
bool check_duplicate(TossRun& run, std::string_view text, const std::string& board_date, const std::string& board_time,
                     const std::string& stored_path, std::optional<DuplicateKey>& key);

}  // namespace fp

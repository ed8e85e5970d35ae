// The message files and users files TOSS keeps open while it files into
// them (toss_run.h, KeptFiles).  A bounded number stay open; the least
// recently used is closed to make room.
#pragma once

#include <cstddef>
#include <string>

#include "toss/toss_run.h"

namespace fp {

// Open message files, users files and histories at most, each: enough for
// a board whose many areas take mail in turn, while the three together
// take at most a part of what the process may hold open.
std::size_t kept_files_limit();

// Makes the area's message file the message base's open file: the one kept
// open for it, or opened now (open_message_file, reading record 1).  An area
// whose file is kept open under another area's name shares that one, so a
// filing through either sees the other's.  Failures leave with their site,
// nothing kept for the area.
void use_message_file(TossRun& toss, std::size_t area_index);

// The message base's open file is closed and forgotten, so that its next
// use reads it afresh: after a failed write, what the run holds of it may
// no longer be what the file says.
void drop_message_file(TossRun& toss);

// The area's users file kept open, with its record count; opened now when
// it is not.  Failures leave with their site.
KeptUsersFile& use_users_file(TossRun& toss, std::size_t area_index, const std::string& users_path);

// Keeps the area's history file open for the writes that follow, once it
// was written whole; a file that cannot be opened is not kept (the next
// write looks at it afresh).
void keep_history_file(TossRun& toss, std::size_t area_index);

// Closes everything kept open, the failures of a close passed over: every
// byte written was synced by the settles before.
void close_kept_files(TossRun& toss);

}  // namespace fp

// Users file lookup: flags a user as having mail waiting.
#pragma once

#include <optional>
#include <string>

#include "platform/files.h"

namespace fp {

// The users file beside a message file: the character before the first "."
// becomes "U"; without "." ".USR" is appended.  No path when the first "." is
// the path's first character.
std::optional<std::string> users_file_path(const std::string& message_file_path);

// Sets the mail-waiting bit of the user's record.  The probe examines at most
// as many positions as the file has records.  Failures (file unusable, no
// record, a name shorter than 2 or longer than 31 characters, a probed record
// not all there) are raised and leave the users file unchanged.
void mark_mail_waiting(const std::string& users_path, const std::string& name);

// The same in parts, for a users file kept open: the name as the file holds
// it (bad_value when it cannot be searched for), the record count of the
// open file (overflow beyond 16-bit record numbers), and the probe: false
// when the probe found no record of the name (what the file's names alone
// decide: setting the bit changes none of them).
std::string searched_user_name(const std::string& name);
long users_record_count(platform::File& file);
bool mark_mail_waiting(platform::File& file, long records, const std::string& searched_name);

}  // namespace fp

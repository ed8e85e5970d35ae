// Users file lookup: flags a user as having mail waiting.
#pragma once

#include <optional>
#include <string>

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

}  // namespace fp

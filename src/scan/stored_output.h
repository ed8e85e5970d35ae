// Stored-message output (SCAN without -O): each copy is written whole
// under a name no mailer looks for ("*.$MS") and gets its number N.MSG when
// its area is published.
#pragma once

#include <cstdint>
#include <string>

#include "fido/address.h"

namespace fp {

struct Run;
struct Outbound;
struct OutgoingMessage;

// Writes one copy unseen; it waits in outbound.unpublished_stored.
void write_stored_message(Run& run, Outbound& outbound, const OutgoingMessage& message, const Address& destination);
// Gives a stored copy written under its unseen name its number: the next
// one above highest that nobody has taken.
void publish_stored_copy(const std::string& unseen_path, const std::string& mail_directory, std::int32_t& highest);
// The area's unseen copies go (an area given up).  Never fails.
void drop_unseen_stored_copies(Outbound& outbound);
// Removes the unseen stored copies a crashed run left in the mail directory
// (those an area journal names were given their numbers before).
void clear_unseen_stored_copies(const std::string& mail_directory);

}  // namespace fp

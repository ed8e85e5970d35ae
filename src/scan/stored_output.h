// Stored-message output (SCAN without -O): each copy is written whole
// under a name no mailer looks for ("*.$MS") and gets its number N.MSG when
// its area is published.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fido/address.h"
#include "platform/own_directory.h"
#include "scan/copy_bytes.h"
#include "scan/durable_copies.h"

namespace fp {

struct Run;

// What one SCAN run keeps of the stored messages it writes.
struct StoredOutput {
    std::int32_t highest = 0;  // the last stored message number used
    // Copies of the area being exported, written whole under names no mailer
    // looks for (DOS paths); they get their numbers when the area is
    // published.
    std::vector<std::string> unpublished;
    std::uint32_t sequence = 0;  // the last unseen name tried
    // The mail directory, held open from the first copy on, and its DOS
    // path as the copies' paths begin with it.
    platform::OwnDirectory directory;
    std::string directory_path;
};

// Writes one copy unseen; it waits in stored.unpublished.
void write_stored_message(Run& run, const OwnIdentity& own, StoredOutput& stored, UnsyncedFiles& unsynced,
                          const OutgoingMessage& message, const Address& destination);
// Gives a copy this run wrote (one of stored.unpublished) its number: the
// next one above stored.highest that nobody has taken.
void publish_unseen_copy(StoredOutput& stored, const std::string& unseen_path);
// The same for a copy an earlier run wrote, named by its journal.
void publish_stored_copy(const std::string& unseen_path, const std::string& mail_directory, std::int32_t& highest);
// The area's unseen copies go (an area given up).  Never fails.
void drop_unseen_stored_copies(StoredOutput& stored, UnsyncedFiles& unsynced);
// Removes the unseen stored copies a crashed run left in the mail directory
// (those an area journal names were given their numbers before).
void clear_unseen_stored_copies(const std::string& mail_directory);

}  // namespace fp

#include "scan/stored_output.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/failure.h"
#include "base/text.h"
#include "fido/stored_message.h"
#include "node/config.h"
#include "node/error_trap.h"
#include "node/run.h"
#include "platform/files.h"

namespace fp {

namespace {

const char* const unseen_stored_extension = ".$MS";

}  // namespace

// A stored copy is written whole under a name no mailer looks for ("*.$MS")
// and gets its number when its area is published (publish_unseen_copy):
// until then a crash leaves it unseen, whole or not, and the next run
// removes it.
void write_stored_message(Run& run, const OwnIdentity& own, StoredOutput& stored, UnsyncedFiles& unsynced,
                          const OutgoingMessage& message, const Address& destination) {
    const Config& config = run.settings.config;
    at_site(Site::outbound_msg_write, [&] {
        // Named by the number it is to get, as far as can be known now
        // (put together in the name's own buffer: this is done for every copy).
        std::string& trap_name = run.trap.outbound_msg_name;
        trap_name = config.mail_dir;
        append_stored_message_name(trap_name, stored.highest + static_cast<std::int32_t>(stored.unpublished.size()) + 1);
        const std::string bytes = stored_message_bytes(config, own, message, destination);
        if (!stored.directory.is_open()) {
            stored.directory = platform::OwnDirectory::open(config.mail_dir);
            stored.directory_path = dos_directory(stored_message_path(config.mail_dir, 1));
        }
        for (int tries = 0;; ++tries) {
            // Names are taken only by leftovers nobody cleared: a few tries.
            if (tries == 16) raise_failure(FailureKind::access_denied, EEXIST);
            const std::string name = hex_text(++stored.sequence, 8, true) + unseen_stored_extension;
            if (!stored.directory.create_new(name, bytes)) continue;
            const std::string path = stored.directory_path + name;
            // Named in rising order: noted at the end without a search.
            unsynced.paths.insert(unsynced.paths.end(), path);
            stored.unpublished.push_back(path);
            return;
        }
    });
}

namespace {

// A number is passed over only when someone has taken it; a rename that
// fails leaves it for the next try.
template <typename Rename>
void take_next_free_number(std::int32_t& highest, Rename&& rename_to) {
    while (highest < max_message_number) {
        const std::int32_t number = highest + 1;
        const bool renamed = rename_to(number);
        highest = number;
        if (renamed) return;
    }
    raise_failure(FailureKind::access_denied, EEXIST);
}

}  // namespace

void publish_unseen_copy(StoredOutput& stored, const std::string& unseen_path) {
    const std::string name = unseen_path.substr(stored.directory_path.size());
    // Someone else wrote into the mail directory meanwhile (the packer, a
    // mailer): numbers taken in any case are passed over.
    if (stored.directory.changed_by_others()) {
        std::int32_t count = 0, lowest = 0, highest = 0;
        scan_msg_dir(stored.directory_path, count, lowest, highest);
        stored.highest = std::max(stored.highest, highest);
    }
    take_next_free_number(stored.highest, [&](std::int32_t number) {
        std::string numbered;
        append_stored_message_name(numbered, number);
        return stored.directory.rename_no_replace(name, numbered);
    });
}

void publish_stored_copy(const std::string& unseen_path, const std::string& mail_directory, std::int32_t& highest) {
    take_next_free_number(highest, [&](std::int32_t number) {
        return platform::rename_no_replace(unseen_path, stored_message_path(mail_directory, number));
    });
}

void clear_unseen_stored_copies(const std::string& mail_directory) {
    std::vector<std::string> left;
    platform::list_files(mail_directory + "*" + unseen_stored_extension,
                         [&](const platform::FoundFile& found) { left.push_back(mail_directory + found.name); });
    for (const std::string& path : left) platform::delete_file(path);
}

void drop_unseen_stored_copies(StoredOutput& stored, UnsyncedFiles& unsynced) {
    for (const std::string& path : stored.unpublished) {
        try {
            platform::delete_file(path);
        } catch (const Failure&) {
            // Unseen by any mailer; the next run removes it.
        }
        unsynced.paths.erase(path);
    }
    stored.unpublished.clear();
}

}  // namespace fp

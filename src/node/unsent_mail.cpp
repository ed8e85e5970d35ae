#include "node/unsent_mail.h"

#include <optional>

#include "base/failure.h"
#include "fido/stored_message.h"
#include "platform/file_helpers.h"
#include "platform/files.h"

namespace fp {

namespace {

constexpr const char* unsent_name = "UNSENT";

// Whether the two files hold the same bytes: the message moved already by
// a run that a power cut stopped before the mail directory's sync.
bool same_message(const std::string& a, const std::string& b) {
    if (!platform::file_exists(a) || !platform::file_exists(b)) return false;
    constexpr std::uint64_t limit = 16 * 1024 * 1024;
    const auto first = read_file_within(a, limit);
    if (!first) return false;
    const auto second = read_file_within(b, limit);
    return second && *first == *second;
}

}  // namespace

std::string unsent_directory(const Config& config) { return config.mail_dir + unsent_name + "\\"; }

void make_unsent_directory(const Config& config) {
    const std::string directory = config.mail_dir + unsent_name;
    platform::make_directory(directory);
    // A file under the name fails the move into it (path_not_found).
    platform::refuse_symbolic_link(directory);
}

std::string move_to_unsent(const Config& config, const std::string& path, std::int32_t number) {
    make_unsent_directory(config);
    const std::string directory = unsent_directory(config);
    std::string target = stored_message_path(directory, number);
    if (same_message(path, target)) {
        platform::delete_file(path);
        platform::sync_directory_of(path);
        return target;
    }
    if (!platform::rename_no_replace(path, target)) {
        std::int32_t count = 0, lowest = 0, highest = number;
        scan_msg_dir(directory, count, lowest, highest);
        for (;;) {
            if (highest >= max_message_number) raise_failure(FailureKind::access_denied);
            target = stored_message_path(directory, ++highest);
            if (platform::rename_no_replace(path, target)) break;
        }
    }
    platform::sync_directory_of(target);
    platform::sync_directory_of(path);
    return target;
}

}  // namespace fp

// Flag files: small files whose presence says that a process is working on
// something (a mailer in a call, a tosser writing a node's packets).  Each
// holds the owner's process id as decimal digits and a line feed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fp::platform {

// A flag as found on the disk.
struct FlagFileState {
    std::string name;              // spelled as on the disk
    long owner_pid = 0;            // 0 when the content is not a process id
    std::int64_t age_seconds = 0;  // since its last change
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// Creates the flag `name` in a directory (DOS path such as "OUT\") holding
// this process's id.  The flag appears whole, never empty, and only when no
// entry has that exact name: false, with nothing changed, when one has.
// A missing directory fails (path_not_found).  One operation of the fault
// seam (an open).
bool create_flag_file(const std::string& dos_directory, const std::string& name);

// The directory's flags whose names equal `name` ignoring ASCII case, read
// afresh (another process may have made or removed one a moment ago).  A
// directory that cannot be read has none.
std::vector<FlagFileState> find_flag_files(const std::string& dos_directory, const std::string& name);

// Removes the flag when it is still the very file that was found (same
// device and inode); false when it was gone or replaced meanwhile.  One
// operation of the fault seam.
bool remove_flag_file(const std::string& dos_directory, const FlagFileState& flag);

// Whether a process with that id runs on this host (one we may not signal
// runs too).
bool process_running(long pid);
long own_process_id();

void pause_milliseconds(int milliseconds);

namespace detail {
// Flags are made as files without a name and linked into place where the
// host allows it; tests turn that off to try the named temporary as well.
void make_flags_without_name(bool use);
}  // namespace detail

}  // namespace fp::platform

// Advisory locks that keep two runs off one board.  The kernel releases
// them when the holder ends, however it ends, so a lock is never stale; only
// runs that ask take part (a process that does not ask is not kept out).
// Not operations of the fault seam.
//
// A run takes, all at once or not at all:
//   - the lock file in its working directory (FERNPOST.LCK, as always),
//     created when missing, never through a symbolic link, and left in place;
//   - a lock on each directory of the board it names: the mail, hold and
//     inbound directories and the directory holding each message file (a
//     message file that is a link counts where its target lies).  The lock
//     is on the directory itself (links to it followed), so two runs share
//     it whatever path, working directory or configuration file they reach
//     it by, and no file is added to the board.  A directory not there yet
//     is counted as its nearest existing parent.  Where the file system
//     refuses a lock on a directory (a network file system may), the lock
//     falls back to a file FERNPOST.LCK inside that directory.
// Nothing is held while waiting, so two runs that want overlapping boards
// can never wait for each other in a circle.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/descriptor.h"

namespace fp::platform {

class RunLock {
public:
    RunLock(RunLock&&) noexcept = default;
    RunLock& operator=(RunLock&&) noexcept = default;
    // Released when it goes.

private:
    friend std::optional<RunLock> try_lock_file(const std::string& dos_path);
    friend std::optional<RunLock> try_lock_board(const std::string& lock_file,
                                                 const std::vector<std::string>& dos_directories,
                                                 const std::vector<std::string>& dos_files);
    friend void tell_lock_holder(RunLock& lock, const std::string& text);
    RunLock() = default;
    std::vector<Descriptor> held_;
    bool first_is_lock_file_ = false;  // held_[0] is the lock file, not a directory
};

// Writes who holds the lock into its lock file (through the descriptor the
// lock holds, never by name), replacing what an earlier holder wrote:
// "<pid> <text>"; an empty text leaves the file empty again, as a run
// does before it lets go.  Best effort: a lock file that cannot be written
// stays as it was.
void tell_lock_holder(RunLock& lock, const std::string& text);
// Who the lock file says holds it, as "process <pid>: <text>"; empty when it
// says nothing, cannot be read, or names a process that is gone.  Read
// without following a link, at most a line.
std::string lock_holder(const std::string& dos_path);

// Takes the lock at once, or an empty optional when another holds it.  A
// file that cannot be opened or created throws (Failure, as files.h maps,
// naming the file); a symbolic link at its name is refused (symbolic_link).
std::optional<RunLock> try_lock_file(const std::string& dos_path);
// Tries every poll until timeout has passed (at least once); empty optional
// when another still holds it.
std::optional<RunLock> lock_file_waiting(const std::string& dos_path, std::chrono::milliseconds timeout,
                                         std::chrono::milliseconds poll = std::chrono::milliseconds(100));

// The lock file and every board directory as described above: directories
// as DOS directory paths ("MAIL\" or "HOLD"), files as DOS file paths; empty
// entries are passed over.  Empty optional, with nothing held, when another
// run holds any of them.
std::optional<RunLock> try_lock_board(const std::string& lock_file, const std::vector<std::string>& dos_directories,
                                      const std::vector<std::string>& dos_files);
std::optional<RunLock> lock_board_waiting(const std::string& lock_file,
                                          const std::vector<std::string>& dos_directories,
                                          const std::vector<std::string>& dos_files,
                                          std::chrono::milliseconds timeout,
                                          std::chrono::milliseconds poll = std::chrono::milliseconds(100));

}  // namespace fp::platform

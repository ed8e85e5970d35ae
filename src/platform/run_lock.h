// An advisory lock on a file that stays between runs (such as the node's
// run lock).  The kernel releases it when the holder ends, however it ends,
// so a lock is never stale; only lock files take part (a process that does
// not ask is not kept out).  The file is created when missing (never through
// a symbolic link) and is left in place.  Not an operation of the fault seam.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/descriptor.h"

namespace fp::platform {

class RunLock {
public:
    RunLock(RunLock&&) noexcept = default;
    RunLock& operator=(RunLock&&) noexcept = default;
    // Released when it goes.
    const std::string& dos_path() const { return dos_path_; }

private:
    friend std::optional<RunLock> try_lock_file(const std::string& dos_path);
    RunLock(Descriptor fd, std::string dos_path) : fd_(std::move(fd)), dos_path_(std::move(dos_path)) {}
    Descriptor fd_;
    std::string dos_path_;
};

// Takes the lock at once, or an empty optional when another holds it.  A
// file that cannot be opened or created throws (Failure, as files.h maps).
std::optional<RunLock> try_lock_file(const std::string& dos_path);
// Tries every poll until timeout has passed (at least once); empty optional
// when another still holds it.
std::optional<RunLock> lock_file_waiting(const std::string& dos_path, std::chrono::milliseconds timeout,
                                         std::chrono::milliseconds poll = std::chrono::milliseconds(100));

}  // namespace fp::platform

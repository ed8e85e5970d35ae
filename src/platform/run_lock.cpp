#include "platform/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <thread>

#include "base/failure.h"
#include "platform/dos_path.h"
#include "platform/host_internal.h"

namespace fp::platform {

std::optional<RunLock> try_lock_file(const std::string& dos_path) {
    auto host = host_path(dos_path);
    if (!host) raise_failure(FailureKind::path_not_found);
    // flock, not fcntl locks: those would go with any close of the file in
    // this process, and they pass to no child either way (O_CLOEXEC).
    Descriptor fd = detail::open_host_file(*host, O_RDWR | O_CREAT | O_NOFOLLOW);
    if (!fd.is_open()) detail::fail(errno, detail::ErrorContext::opening);
    const int result = detail::retry_interrupted([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); });
    if (result == 0) return RunLock(std::move(fd), dos_path);
    if (errno == EWOULDBLOCK) return std::nullopt;
    detail::fail(errno, detail::ErrorContext::other);
}

std::optional<RunLock> lock_file_waiting(const std::string& dos_path, std::chrono::milliseconds timeout,
                                         std::chrono::milliseconds poll) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (auto lock = try_lock_file(dos_path)) return lock;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(poll, deadline - now));
    }
}

}  // namespace fp::platform

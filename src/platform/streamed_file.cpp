/*
 * Writes a new file under a temporary name in the target directory and then publishes it with a
 * hard link, so a chosen name only ever appears with complete, synced bytes. create_file_streamed
 * opens the temporary exclusively and lets the caller's fill push pieces through write_piece. It
 * syncs the temporary, then tries names from next_name until a link succeeds or same_bytes finds
 * an existing file with identical contents. Every failing path closes the descriptor and removes
 * the temporary, and a failing close also removes the new name.
 */
#include "platform/streamed_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/failure.h"
#include "platform/dos_path.h"
#include "platform/fault.h"
#include "platform/host_internal.h"

namespace fp::platform {

namespace {

using detail::ErrorContext;

// Every open refuses a final symbolic link and is close-on-exec; the requested mode 0666 is still
// narrowed by the process umask.
int open_retrying(const std::string& path, int flags) {
    return detail::retry_interrupted([&] { return ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0666); });
}

// Loops because write may move fewer bytes than asked, retrying on EINTR. A write that moves
// nothing is reported as ENOSPC so the loop cannot spin; one operation is counted per piece, not
// per write call.
void write_piece(int fd, const char* bytes, std::size_t n) {
    detail::count_operation(ErrorContext::writing);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t moved = ::write(fd, bytes + done, n - done);
        if (moved < 0) {
            if (errno == EINTR) continue;
            detail::fail(errno, ErrorContext::writing);
        }
        if (moved == 0) detail::fail(ENOSPC, ErrorContext::writing);
        done += static_cast<std::size_t>(moved);
    }
}

// Returns fewer than n only at end of file or when a read fails, so callers treat a short count as
// the end of the data.
std::size_t read_some(int fd, char* buffer, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::read(fd, buffer + done, n - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

// Whether the regular file at path holds exactly the bytes of the open file.
bool same_bytes(int fd, const std::string& path) {
    // A name that cannot be opened counts as different, which makes the caller try the next name.
    const int other = open_retrying(path, O_RDONLY);
    if (other < 0) return false;
    struct stat mine, theirs;
    // Cheap checks come first: the other entry must be a regular file of equal size. The own
    // descriptor is rewound, because after fill its position is at the end.
    bool same = ::fstat(fd, &mine) == 0 && ::fstat(other, &theirs) == 0 && S_ISREG(theirs.st_mode) &&
                mine.st_size == theirs.st_size && ::lseek(fd, 0, SEEK_SET) == 0;
    constexpr std::size_t chunk = 64 * 1024;
    std::string a(same ? chunk : 0, '\0'), b(same ? chunk : 0, '\0');
    // Compares chunk by chunk and stops after the first short read; two 100000-byte files compare
    // 65536 bytes, then 34464 bytes, and stop.
    while (same) {
        const std::size_t got_a = read_some(fd, a.data(), chunk);
        const std::size_t got_b = read_some(other, b.data(), chunk);
        if (got_a != got_b || std::memcmp(a.data(), b.data(), got_a) != 0) same = false;
        if (got_a < chunk) break;
    }
    ::close(other);
    return same;
}

std::string last_name(const std::string& host) {
    std::string directory, name;
    detail::split_host_path(host, directory, name);
    return name;
}

}  // namespace

std::optional<StreamedFile> create_file_streamed(const std::string& dos_directory, const std::string& temporary_name,
                                                const std::function<bool(const PieceWriter&)>& fill,
                                                const std::function<std::optional<std::string>()>& next_name) {
    detail::count_operation(ErrorContext::opening);
    struct stat directory_state;
    const auto directory = detail::host_directory(dos_directory, directory_state);
    if (!directory) raise_failure(FailureKind::path_not_found);
    // When the directory is ".", the prefix stays empty so paths remain relative.
    const std::string prefix = *directory == "." ? std::string() : *directory + "/";
    const std::string temporary = prefix + temporary_name;

    // A temporary left by a crash is ours to remove; unlink never follows a link.
    int fd = open_retrying(temporary, O_RDWR | O_CREAT | O_EXCL);
    // O_EXCL makes a leftover temporary fail with EEXIST; it is unlinked once and the exclusive
    // create is tried again.
    if (fd < 0 && errno == EEXIST) {
        ::unlink(temporary.c_str());
        fd = open_retrying(temporary, O_RDWR | O_CREAT | O_EXCL);
    }
    if (fd < 0) detail::fail(errno, ErrorContext::opening);

    auto give_up = [&] {
        ::close(fd);
        ::unlink(temporary.c_str());
    };
    std::string taken;
    try {
        // When fill declines, the temporary is discarded and no name is taken.
        if (!fill([fd](const char* bytes, std::size_t n) { write_piece(fd, bytes, n); })) {
            give_up();
            return std::nullopt;
        }
        detail::count_operation(ErrorContext::writing);
        const int result = detail::retry_interrupted([fd] { return ::fsync(fd); });
        // EINVAL is tolerated because some descriptors cannot be synced; any other failure aborts
        // before a name is linked.
        if (result != 0 && errno != EINVAL) detail::fail(errno, ErrorContext::writing);

        for (;;) {
            const std::optional<std::string> name = next_name();
            if (!name) raise_failure(FailureKind::access_denied, EEXIST);
            // A bare name: nothing that reaches another directory.
            if (name->empty() || *name == "." || *name == ".." || name->find_first_of("/\\:") != std::string::npos)
                raise_failure(FailureKind::bad_file_name);
            // A name that exists in another case is taken as well.
            const auto host = host_path(dos_directory + *name);
            if (!host) raise_failure(FailureKind::path_not_found);
            const std::string existing = last_name(*host);
            // host_path gave back a different spelling, so an entry matching in another case
            // exists. It is adopted if its bytes match; otherwise the next name is tried.
            if (existing != *name) {
                if (same_bytes(fd, *host)) {
                    give_up();
                    return StreamedFile{existing, true};
                }
                continue;
            }
            detail::count_operation(ErrorContext::opening);
            // link fails with EEXIST instead of replacing an entry, so an existing file is never
            // overwritten.
            if (::link(temporary.c_str(), (prefix + *name).c_str()) == 0) {
                taken = *name;
                break;
            }
            const int error = errno;
            if (error != EEXIST) detail::fail(error, ErrorContext::opening);
            if (same_bytes(fd, prefix + *name)) {
                give_up();
                return StreamedFile{*name, true};
            }
        }
    } catch (...) {
        give_up();
        throw;
    }
    // The file has its name: the temporary goes, and so does the handle.
    // A close that fails takes the name back, so a failure leaves nothing.
    ::unlink(temporary.c_str());
    // An injected fault overrides the real close result, and EINTR from close is not counted as a
    // failure.
    const int injected = next_file_operation();
    const int result = ::close(fd);
    const int error = injected != 0 ? injected : (result != 0 && errno != EINTR ? errno : 0);
    if (error != 0) {
        ::unlink((prefix + taken).c_str());
        detail::fail(error, ErrorContext::writing);
    }
    return StreamedFile{taken, false};
}

}  // namespace fp::platform

/*
 * Creates, finds and removes flag files: small files in a directory given as a DOS path, each
 * holding the id of the process that made it. create_flag_file writes the id into a file without a
 * name (or into a named temporary) and only then links it under the flag name, so the name never
 * shows up empty and an existing name makes it return false. The change is added to a
 * DirectoryEdit that is committed only after the link succeeds. find_flag_files records each
 * match's device, inode, age and owner, and remove_flag_file deletes a flag only while all of
 * these still match.
 */
#include "platform/flag_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/host_internal.h"

namespace fp::platform {

namespace {

using detail::ErrorContext;

// Set through detail::make_flags_without_name; while false, create_flag_file always takes the
// named-temporary path.
bool flags_without_name = true;

std::string resolved_directory(const std::string& dos_directory) {
    struct stat st;
    auto directory = detail::host_directory(dos_directory, st);
    // Throws path_not_found here, whereas find_flag_files and remove_flag_file just come back
    // empty or false for an unresolved directory.
    if (!directory) raise_failure(FailureKind::path_not_found, ENOENT);
    return *directory;
}

std::string prefix_of(const std::string& host_directory) {
    // "." gives bare names relative to the working directory; "/var/x" becomes "/var/x/", and
    // "/var/x/" stays as it is.
    if (host_directory == ".") return "";
    return host_directory.back() == '/' ? host_directory : host_directory + "/";
}

// Only a to z are folded, by subtracting 32, so "Lock.bsy" equals "LOCK.BSY" while bytes above 127
// must match exactly.
bool equal_ignoring_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

void write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            // An interrupted write retries the same range, and a short write loops for the rest;
            // any other error throws with the writing context.
            if (errno == EINTR) continue;
            detail::fail(errno, ErrorContext::writing);
        }
        done += static_cast<std::size_t>(n);
    }
}

// A file with the content and no name yet, in the directory; its path for
// linkat.  -1 when the host cannot make such files.
int unnamed_file(const std::string& host_directory, const std::string& content) {
    // Returning -1 sends the caller to the named temporary; a failed O_TMPFILE open does the same.
    if (!flags_without_name) return -1;
    const int fd = ::open(host_directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    try {
        // A write failure closes the descriptor, which frees the unnamed file, and passes the
        // failure on.
        write_all(fd, content);
    } catch (...) {
        ::close(fd);
        throw;
    }
    return fd;
}

}  // namespace

bool create_flag_file(const std::string& dos_directory, const std::string& name) {
    // Counted as one operation of the fault seam before any lookup or write.
    detail::count_operation(ErrorContext::opening);
    const std::string directory = resolved_directory(dos_directory);
    const std::string target = prefix_of(directory) + name;
    // For example "4711\n", which read_flag parses back as owner_pid 4711.
    const std::string content = std::to_string(own_process_id()) + "\n";
    detail::DirectoryEdit edit(directory);
    edit.add(name);
    // The flag gets its name only once it holds our id, so no reader ever
    // finds it empty, and a crash leaves no half-made flag behind.
    const int fd = unnamed_file(directory, content);
    int linked = 0;
    int error = 0;
    if (fd >= 0) {
        // Linking /proc/self/fd/N with AT_SYMLINK_FOLLOW names the descriptor's file. linkat fails
        // with EEXIST rather than replacing anything, and errno is saved before close can change
        // it.
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW);
        error = errno;
        ::close(fd);
    } else {
        // A named temporary, made exclusively and never through a link.
        static unsigned serial = 0;
        // A hidden name carrying the pid and a per-process serial, so neither two processes nor
        // two calls in one process pick the same temporary.
        const std::string temporary =
            prefix_of(directory) + ".fernpost-" + std::to_string(own_process_id()) + "-" + std::to_string(++serial);
        const int named = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (named < 0) detail::fail(errno, ErrorContext::opening);
        try {
            write_all(named, content);
        } catch (...) {
            ::close(named);
            ::unlink(temporary.c_str());
            throw;
        }
        ::close(named);
        // Like linkat, link refuses an existing target with EEXIST; the temporary is unlinked
        // either way, leaving at most the flag name.
        linked = ::link(temporary.c_str(), target.c_str());
        error = errno;
        ::unlink(temporary.c_str());
    }
    if (linked != 0) {
        // Another process holds the flag: the edit is left uncommitted.
        if (error == EEXIST) return false;
        detail::fail(error, ErrorContext::opening);
    }
    edit.commit();
    return true;
}

namespace {

// The flag at path as it is now; empty when it is gone or not a plain file.
std::optional<FlagFileState> read_flag(const std::string& path, const std::string& name) {
    // O_NOFOLLOW refuses a link at the name, and O_NONBLOCK keeps a FIFO found there from blocking
    // the open; fstat then rejects anything but a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat flag;
    if (::fstat(fd, &flag) != 0 || !S_ISREG(flag.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    char buffer[32];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    FlagFileState state;
    state.name = name;
    state.device = static_cast<std::uint64_t>(flag.st_dev);
    state.inode = static_cast<std::uint64_t>(flag.st_ino);
    // In whole seconds since the last write.
    state.age_seconds = now.tv_sec - flag.st_mtim.tv_sec;
    // Leading blanks, digits, then a line end, a blank or the end: a process id.
    long pid = 0;
    ssize_t at = 0;
    while (at < got && buffer[at] == ' ') ++at;
    const ssize_t first_digit = at;
    while (at < got && buffer[at] >= '0' && buffer[at] <= '9' && pid < 100000000) pid = pid * 10 + (buffer[at++] - '0');
    const bool ends_well = at == got || buffer[at] == '\n' || buffer[at] == '\r' || buffer[at] == ' ';
    if (at > first_digit && ends_well) state.owner_pid = pid;
    return state;
}

}  // namespace

std::vector<FlagFileState> find_flag_files(const std::string& dos_directory, const std::string& name) {
    std::vector<FlagFileState> found;
    struct stat st;
    auto directory = detail::host_directory(dos_directory, st);
    // An unresolved or unreadable directory finds nothing rather than failing.
    if (!directory) return found;
    auto names = detail::read_directory_names(*directory);
    if (!names) return found;
    const std::string prefix = prefix_of(*directory);
    for (const std::string& entry : *names) {
        // Names differing only in case, such as "LOCK" and "lock", are each returned.
        if (!equal_ignoring_case(entry, name)) continue;
        if (auto flag = read_flag(prefix + entry, entry)) found.push_back(std::move(*flag));
    }
    return found;
}

bool remove_flag_file(const std::string& dos_directory, const FlagFileState& flag) {
    detail::count_operation(ErrorContext::other);
    struct stat st;
    auto directory = detail::host_directory(dos_directory, st);
    if (!directory) return false;
    const std::string path = prefix_of(*directory) + flag.name;
    // A file freed a moment ago may give its inode to the next one made:
    // the owner written in it tells them apart as well.
    const auto now = read_flag(path, flag.name);
    // If the flag is gone, or its device, inode or owner differ from what was found, it is left
    // alone.
    if (!now || now->device != flag.device || now->inode != flag.inode || now->owner_pid != flag.owner_pid)
        return false;
    detail::DirectoryEdit edit(*directory);
    edit.remove(flag.name);
    if (::unlink(path.c_str()) != 0) {
        // Removed by someone else between the check and the unlink.
        if (errno == ENOENT) return false;
        detail::fail(errno, ErrorContext::other);
    }
    edit.commit();
    return true;
}

bool process_running(long pid) {
    if (pid <= 0) return false;
    if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
    // Signal 0 only probes, and EPERM means the process exists under another user.
    return errno == EPERM;
}

long own_process_id() { return static_cast<long>(::getpid()); }

void pause_milliseconds(int milliseconds) {
    struct timespec wait {
        milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L
    };
    // nanosleep stores the time left in wait, so each retry sleeps only the remainder.
    while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

namespace detail {
void make_flags_without_name(bool use) { flags_without_name = use; }
}  // namespace detail

}  // namespace fp::platform

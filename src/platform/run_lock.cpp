#include "platform/run_lock.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "base/failure.h"
#include "platform/dos_path.h"
#include "platform/host_internal.h"

namespace fp::platform {

namespace {

// The host path, or a failure naming the DOS path (an unmapped drive).
std::string host_of(const std::string& dos_path) {
    auto host = host_path(dos_path);
    if (!host) raise_failure_on(FailureKind::path_not_found, dos_path);
    return *host;
}

// Opens (creating when missing) a lock file; never through a link.
Descriptor open_lock_file(const std::string& host, const std::string& dos_path) {
    // flock, not fcntl locks: those would go with any close of the file in
    // this process, and they pass to no child either way (O_CLOEXEC).
    Descriptor fd = detail::open_host_file(host, O_RDWR | O_CREAT | O_NOFOLLOW);
    if (!fd.is_open()) detail::fail_on(errno, detail::ErrorContext::opening, dos_path);
    return fd;
}

// True when taken; false when another holds it.
bool take(int fd, const std::string& dos_path) {
    const int result = detail::retry_interrupted([&] { return ::flock(fd, LOCK_EX | LOCK_NB); });
    if (result == 0) return true;
    if (errno == EWOULDBLOCK) return false;
    detail::fail_on(errno, detail::ErrorContext::other, dos_path);
}

// One board directory: its identity orders the locks and joins two paths to it.
struct Place {
    std::uint64_t device = 0, inode = 0;
    std::string host;      // the directory, links followed
    std::string dos_path;  // as the configuration names it, for messages
};

// The directory itself, or the nearest existing one above it.
std::optional<Place> place_of_directory(std::string host, const std::string& dos_path) {
    while (host.size() > 1 && host.back() == '/') host.pop_back();
    if (host.empty()) host = ".";
    for (;;) {
        struct stat st;
        if (::stat(host.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return std::nullopt;  // the run reports what it finds there
            return Place{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), host,
                         dos_path};
        }
        if (host == "." || host == "/") return std::nullopt;
        std::string parent, name;
        detail::split_host_path(host, parent, name);
        if (parent == host) return std::nullopt;
        host = parent;
    }
}

// The directory holding the file a path names, its links followed.
std::optional<Place> place_of_file(const std::string& host, const std::string& dos_path) {
    char resolved[PATH_MAX];
    std::string target = host;
    if (::realpath(host.c_str(), resolved) != nullptr) target = resolved;
    std::string directory, name;
    detail::split_host_path(target, directory, name);
    return place_of_directory(directory, dos_path);
}

// Locks one board directory: the directory itself, or where the file
// system will not lock one, a lock file inside it.
std::optional<Descriptor> lock_place(const Place& place) {
    Descriptor fd = detail::open_host_file(place.host, O_RDONLY | O_DIRECTORY);
    if (!fd.is_open()) detail::fail_on(errno, detail::ErrorContext::opening, place.dos_path);
    const int result = detail::retry_interrupted([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); });
    if (result == 0) return fd;
    if (errno == EWOULDBLOCK) return std::nullopt;
    if (errno != EBADF && errno != ENOLCK && errno != EOPNOTSUPP && errno != EINVAL)
        detail::fail_on(errno, detail::ErrorContext::other, place.dos_path);
    const std::string file_dos = place.dos_path + (place.dos_path.empty() || place.dos_path.back() == '\\' ? "" : "\\") +
                                 "FERNPOST.LCK";
    Descriptor file = open_lock_file(place.host + "/FERNPOST.LCK", file_dos);
    if (!take(file.get(), file_dos)) return std::nullopt;
    return file;
}

}  // namespace

std::optional<RunLock> try_lock_file(const std::string& dos_path) {
    Descriptor fd = open_lock_file(host_of(dos_path), dos_path);
    if (!take(fd.get(), dos_path)) return std::nullopt;
    RunLock lock;
    lock.held_.push_back(std::move(fd));
    lock.first_is_lock_file_ = true;
    return lock;
}

void tell_lock_holder(RunLock& lock, const std::string& text) {
    if (!lock.first_is_lock_file_ || lock.held_.empty()) return;
    const int fd = lock.held_.front().get();
    if (::ftruncate(fd, 0) != 0 || text.empty()) return;
    const std::string line = std::to_string(static_cast<long>(::getpid())) + " " + text + "\n";
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t wrote = ::pwrite(fd, line.data() + done, line.size() - done, static_cast<off_t>(done));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;
        done += static_cast<std::size_t>(wrote);
    }
}

std::string lock_holder(const std::string& dos_path) {
    const auto host = host_path(dos_path);
    if (!host) return {};
    Descriptor fd = detail::open_host_file(*host, O_RDONLY | O_NOFOLLOW);
    if (!fd.is_open()) return {};
    char buffer[256];
    const ssize_t got = ::pread(fd.get(), buffer, sizeof buffer, 0);
    if (got <= 0) return {};
    std::string line(buffer, static_cast<std::size_t>(got));
    const std::size_t end = line.find('\n');
    if (end == std::string::npos) return {};
    line.resize(end);
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos || blank == 0 || blank > 10) return {};
    long pid = 0;
    for (std::size_t i = 0; i < blank; ++i) {
        if (line[i] < '0' || line[i] > '9') return {};
        pid = pid * 10 + (line[i] - '0');
    }
    if (pid <= 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)) return {};
    std::string text = line.substr(blank + 1);
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 32) c = ' ';
    return "process " + line.substr(0, blank) + ": " + text;
}

std::optional<RunLock> lock_file_waiting(const std::string& dos_path, std::chrono::milliseconds timeout,
                                         std::chrono::milliseconds poll) {
    return lock_board_waiting(dos_path, {}, {}, timeout, poll);
}

std::optional<RunLock> try_lock_board(const std::string& lock_file, const std::vector<std::string>& dos_directories,
                                      const std::vector<std::string>& dos_files) {
    std::vector<Place> places;
    // A path on a drive that is not mapped reaches nothing to share; the
    // run says so when it comes to use it.
    for (const std::string& directory : dos_directories) {
        const auto host = directory.empty() ? std::nullopt : host_path(directory);
        if (!host) continue;
        if (auto place = place_of_directory(*host, directory)) places.push_back(std::move(*place));
    }
    for (const std::string& file : dos_files) {
        const auto host = file.empty() ? std::nullopt : host_path(file);
        if (!host) continue;
        if (auto place = place_of_file(*host, file)) places.push_back(std::move(*place));
    }
    // One order for every run, each directory once.
    std::sort(places.begin(), places.end(), [](const Place& a, const Place& b) {
        return std::pair(a.device, a.inode) < std::pair(b.device, b.inode);
    });
    places.erase(std::unique(places.begin(), places.end(),
                             [](const Place& a, const Place& b) { return a.device == b.device && a.inode == b.inode; }),
                 places.end());

    RunLock lock;
    if (!lock_file.empty()) {
        auto first = try_lock_file(lock_file);
        if (!first) return std::nullopt;
        lock = std::move(*first);
    }
    for (const Place& place : places) {
        auto fd = lock_place(place);
        if (!fd) return std::nullopt;  // what was taken goes with `lock`
        lock.held_.push_back(std::move(*fd));
    }
    return lock;
}

std::optional<RunLock> lock_board_waiting(const std::string& lock_file,
                                          const std::vector<std::string>& dos_directories,
                                          const std::vector<std::string>& dos_files,
                                          std::chrono::milliseconds timeout, std::chrono::milliseconds poll) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (auto lock = try_lock_board(lock_file, dos_directories, dos_files)) return lock;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(poll, deadline - now));
    }
}

}  // namespace fp::platform

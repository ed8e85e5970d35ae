#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "base/failure.h"
#include "base/text.h"
#include "platform/dos_path.h"
#include "platform/fault.h"
#include "platform/host_internal.h"

namespace fp::platform {

namespace detail {

FailureKind failure_kind_for(int error, ErrorContext context) {
    switch (error) {
    case EMFILE:
    case ENFILE:
        return FailureKind::too_many_files;
    case ENOSPC:
    case EDQUOT:
        // No room for a directory entry reads as "too many files" on DOS.
        return context == ErrorContext::opening ? FailureKind::too_many_files : FailureKind::disk_full;
    case ENOMEM:
        return FailureKind::out_of_memory;
    case ENOENT:
        return FailureKind::not_found;
    case ENOTDIR:
        return FailureKind::path_not_found;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EEXIST:
        return FailureKind::access_denied;
    case ENAMETOOLONG:
        return FailureKind::bad_file_name;
    case ELOOP:  // O_NOFOLLOW met a link, or links that go round
        return FailureKind::symbolic_link;
    default:
        return FailureKind::io_error;
    }
}

void fail(int error, ErrorContext context) { raise_failure(failure_kind_for(error, context), error); }

void fail_on(int error, ErrorContext context, const std::string& dos_path) {
    raise_failure_on(failure_kind_for(error, context), dos_path, error);
}

void count_operation(ErrorContext context) {
    if (int error = next_file_operation()) fail(error, context);
}

Descriptor open_host_file(const std::string& host_path, int flags, mode_t mode) {
    return Descriptor(retry_interrupted([&] { return ::open(host_path.c_str(), flags | O_CLOEXEC, mode); }));
}

}  // namespace detail

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void Descriptor::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int Descriptor::close_reporting() {
    if (fd_ < 0) return 0;
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return errno;
    return 0;
}


namespace {

using detail::ascii_lower;

using detail::ErrorContext;
using detail::fail;

// A drive without a mapping does not exist: the path cannot be reached.
std::string host_or_fail(const std::string& dos_path) {
    auto host = host_path(dos_path);
    if (!host) raise_failure(FailureKind::path_not_found);
    return *host;
}

std::uint32_t size_32(off_t size) {
    if (size < 0) return 0;
    return static_cast<std::uint64_t>(size) > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(size);
}

bool has_wildcards(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

// "*" any run of bytes, "?" exactly one byte; letters ignore ASCII case.
bool wildcard_match(const std::string& pattern, const std::string& name) {
    std::size_t p = 0, n = 0;
    std::size_t star = std::string::npos, star_n = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_n = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || ascii_lower(pattern[p]) == ascii_lower(name[n]))) {
            ++p;
            ++n;
        } else if (star != std::string::npos) {
            p = star + 1;
            n = ++star_n;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

std::string join(const std::string& directory, const std::string& name) {
    if (directory == ".") return name;
    return directory.back() == '/' ? directory + name : directory + "/" + name;
}

// Calls each(name, status) for every entry of the directory (a DOS path,
// "" for the working directory) whose name matches the wildcard pattern;
// hidden names and entries that cannot be looked at are passed over.
template <typename Each>
void each_matching_entry(const std::string& directory_part, const std::string& pattern, Each&& each,
                         bool follow_links = false) {
    std::string host_directory = ".";
    if (!directory_part.empty()) {
        auto host = host_path(directory_part);
        if (!host) return;
        host_directory = *host;
    }
    auto names = detail::read_directory_names(host_directory);
    if (!names) return;
    for (const std::string& name : *names) {
        if (name.empty() || name.front() == '.' || !wildcard_match(pattern, name)) continue;
        // A link inside a directory the node walks is never followed: it
        // is no entry of the node's (list_entries names it).
        struct stat st;
        const std::string path = join(host_directory, name);
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            if (!follow_links || ::stat(path.c_str(), &st) != 0) continue;
        }
        each(name, st);
    }
}

// Matching regular files in byte order of their names.
std::vector<FoundFile> matching_files(const std::string& dos_pattern) {
    std::vector<FoundFile> found;
    if (dos_pattern.empty()) return found;
    std::size_t cut = dos_pattern.find_last_of("\\/");
    if (cut == std::string::npos && dos_pattern.size() >= 2 && dos_pattern[1] == ':') cut = 1;
    std::string directory_part = cut == std::string::npos ? "" : dos_pattern.substr(0, cut + 1);
    std::string last = cut == std::string::npos ? dos_pattern : dos_pattern.substr(cut + 1);
    if (last.empty()) return found;

    if (!has_wildcards(last)) {
        auto host = host_path(dos_pattern);
        if (!host) return found;
        struct stat st;
        std::string directory, name;
        detail::split_host_path(*host, directory, name);
        if (name.empty() || name.front() == '.') return found;
        if (::stat(host->c_str(), &st) == 0 && S_ISREG(st.st_mode)) found.push_back({name, size_32(st.st_size)});
        return found;
    }

    each_matching_entry(directory_part, last, [&](const std::string& name, const struct stat& st) {
        if (S_ISREG(st.st_mode)) found.push_back({name, size_32(st.st_size)});
    });
    std::sort(found.begin(), found.end(), [](const FoundFile& a, const FoundFile& b) { return a.name < b.name; });
    return found;
}

}  // namespace

// ---- File ------------------------------------------------------------------

namespace {

FileState state_of(const struct stat& st) {
    return FileState{static_cast<std::uint64_t>(st.st_size), static_cast<std::uint64_t>(st.st_dev),
                     static_cast<std::uint64_t>(st.st_ino), FileTime{st.st_mtim.tv_sec, st.st_mtim.tv_nsec},
                     FileTime{st.st_ctim.tv_sec, st.st_ctim.tv_nsec}};
}

enum class OpenMode { read, read_write, create, create_new, append, read_write_through_link };

// A fresh file replaces what is left under its name: a file or a link is
// removed (unlink takes the name, never a link's target); a directory stays
// and makes the create fail.
void remove_leftover(const std::string& host) {
    struct stat st;
    if (::lstat(host.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
    if (::unlink(host.c_str()) != 0 && errno != ENOENT) fail(errno, ErrorContext::opening);
}

int open_flags(OpenMode mode) {
    switch (mode) {
    case OpenMode::read:
        return O_RDONLY;
    case OpenMode::read_write_through_link:
        return O_RDWR;
    case OpenMode::read_write:
        return O_RDWR | O_NOFOLLOW;
    case OpenMode::create:  // after the leftover is removed
    case OpenMode::create_new:
        // O_EXCL fails on any link at the name, dangling or not.
        return O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
    case OpenMode::append:
        return O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW;
    }
    return O_RDONLY;
}

}  // namespace

File File::open_mode(const std::string& dos_path, int mode_number) {
    OpenMode mode = static_cast<OpenMode>(mode_number);
    detail::count_operation(ErrorContext::opening);
    int flags = open_flags(mode);
    bool may_create = (flags & O_CREAT) != 0;
    auto open_host = [flags](const std::string& host) { return detail::open_host_file(host, flags); };

    Descriptor fd;
    std::optional<detail::DirectoryEdit> edit;
    std::string name;
    if (!may_create) {
        // A file that exists as spelled needs no lookup; only a miss asks
        // the directory for another spelling.
        auto spelled = detail::spelled_host_path(dos_path);
        if (!spelled) raise_failure_on(FailureKind::path_not_found, dos_path);
        fd = open_host(*spelled);
        if (!fd.is_open() && (errno == ENOENT || errno == ENOTDIR)) {
            int error = errno;
            std::string host = host_or_fail(dos_path);
            if (host == *spelled) detail::fail_on(error, ErrorContext::opening, dos_path);
            fd = open_host(host);
        }
    } else {
        std::string host = host_or_fail(dos_path);
        std::string directory;
        detail::split_host_path(host, directory, name);
        edit.emplace(directory);
        note_entry_change(directory, name);
        if (mode == OpenMode::create) remove_leftover(host);
        fd = open_host(host);
    }
    if (!fd.is_open()) detail::fail_on(errno, ErrorContext::opening, dos_path);
    FileState opened;
    if (mode == OpenMode::read) {
        // A directory opens for reading on this host, not on a DOS one.
        struct stat st;
        if (::fstat(fd.get(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) detail::fail_on(EISDIR, ErrorContext::opening, dos_path);
            opened = state_of(st);
        }
    }
    if (edit) {
        edit->add(name);
        edit->commit();
    }
    File file(std::move(fd), dos_path);
    file.opened_ = opened;
    return file;
}

File File::open_read(const std::string& dos_path) { return open_mode(dos_path, static_cast<int>(OpenMode::read)); }
File File::open_read_write(const std::string& dos_path, Links links) {
    return open_mode(dos_path, static_cast<int>(links == Links::follow ? OpenMode::read_write_through_link
                                                                       : OpenMode::read_write));
}
File File::create(const std::string& dos_path) { return open_mode(dos_path, static_cast<int>(OpenMode::create)); }
File File::create_new(const std::string& dos_path) {
    return open_mode(dos_path, static_cast<int>(OpenMode::create_new));
}
File File::open_append(const std::string& dos_path) { return open_mode(dos_path, static_cast<int>(OpenMode::append)); }


namespace {

void sync_descriptor(int fd) {
    const int result = detail::retry_interrupted([fd] { return ::fsync(fd); });
    if (result != 0 && errno != EINVAL) fail(errno, ErrorContext::writing);
    note_file_synced(fd);
}

// Repeats a read or write until n bytes are moved, retrying interrupted calls.
// A read that returns nothing has met the end of the file; a write that
// writes nothing has met a full disk.
template <typename Step>
std::size_t move_all(std::size_t n, ErrorContext context, Step step) {
    std::size_t done = 0;
    while (done < n) {
        ssize_t moved = step(done);
        if (moved < 0) {
            if (errno == EINTR) continue;
            fail(errno, context);
        }
        if (moved == 0) {
            if (context == ErrorContext::writing) fail(ENOSPC, context);
            break;
        }
        done += static_cast<std::size_t>(moved);
    }
    return done;
}

}  // namespace

namespace detail {

void write_all(int fd, std::string_view bytes) {
    count_operation(ErrorContext::writing);
    note_file_change(fd);
    move_all(bytes.size(), ErrorContext::writing,
             [&](std::size_t done) { return ::write(fd, bytes.data() + done, bytes.size() - done); });
}

int close_counted(Descriptor& fd) {
    int injected = next_file_operation();
    int error = fd.close_reporting();
    return injected != 0 ? injected : error;
}

}  // namespace detail

std::size_t File::read_at(std::uint64_t offset, void* buffer, std::size_t n) {
    detail::count_operation(ErrorContext::other);
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) fail(EINVAL, ErrorContext::other);
    auto* bytes = static_cast<char*>(buffer);
    return move_all(n, ErrorContext::other, [&](std::size_t done) {
        return ::pread(fd_.get(), bytes + done, n - done, static_cast<off_t>(offset + done));
    });
}

void File::write_at(std::uint64_t offset, const void* data, std::size_t n) {
    detail::count_operation(ErrorContext::writing);
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) fail(EINVAL, ErrorContext::writing);
    note_file_change(fd_.get());
    const auto* bytes = static_cast<const char*>(data);
    move_all(n, ErrorContext::writing, [&](std::size_t done) {
        return ::pwrite(fd_.get(), bytes + done, n - done, static_cast<off_t>(offset + done));
    });
}

std::size_t File::read(void* buffer, std::size_t n) {
    detail::count_operation(ErrorContext::other);
    auto* bytes = static_cast<char*>(buffer);
    return move_all(n, ErrorContext::other, [&](std::size_t done) { return ::read(fd_.get(), bytes + done, n - done); });
}

void File::write(const void* data, std::size_t n) {
    detail::count_operation(ErrorContext::writing);
    note_file_change(fd_.get());
    const auto* bytes = static_cast<const char*>(data);
    move_all(n, ErrorContext::writing, [&](std::size_t done) { return ::write(fd_.get(), bytes + done, n - done); });
}

std::uint64_t File::size() { return state().size; }

FileState File::state() {
    detail::count_operation(ErrorContext::other);
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0) fail(errno, ErrorContext::other);
    return state_of(st);
}

void File::truncate(std::uint64_t length) {
    detail::count_operation(ErrorContext::writing);
    if (length > static_cast<std::uint64_t>(INT64_MAX)) fail(EINVAL, ErrorContext::writing);
    note_file_change(fd_.get());
    const int result =
        detail::retry_interrupted([&] { return ::ftruncate(fd_.get(), static_cast<off_t>(length)); });
    if (result != 0) fail(errno, ErrorContext::writing);
}

void File::sync() {
    detail::count_operation(ErrorContext::writing);
    sync_descriptor(fd_.get());
}

void File::start_writeback(std::uint64_t offset, std::size_t n) {
    // Handed on in pieces of about this size: each costs the writeback
    // thread a wake-up.
    constexpr std::uint64_t writeback_piece = 1024 * 1024;
    if (!fd_.is_open()) return;
    if (writeback_from_ == writeback_to_) {
        writeback_from_ = offset;
        writeback_to_ = offset;
    }
    writeback_from_ = std::min(writeback_from_, offset);
    writeback_to_ = std::max(writeback_to_, offset + n);
    if (writeback_to_ - writeback_from_ < writeback_piece) return;
    detail::start_writeback(fd_.get(), writeback_from_, writeback_to_ - writeback_from_);
    writeback_from_ = writeback_to_;
}

void File::close() {
    if (!fd_.is_open()) return;
    // The handle is gone whatever close or the fault seam reports.
    int injected = next_file_operation();
    int error = fd_.close_reporting();
    if (injected != 0) fail(injected, ErrorContext::writing);
    if (error != 0) fail(error, ErrorContext::writing);
}

// ---- LineReader --------------------------------------------------------------

LineReader::LineReader(const std::string& dos_path) : file_(File::open_read(dos_path)) {}

bool LineReader::fill() {
    if (eof_) return false;
    if (pos_ > 0) {
        buffer_.erase(0, pos_);
        pos_ = 0;
    }
    constexpr std::size_t chunk = 4096;
    std::size_t kept = buffer_.size();
    buffer_.resize(kept + chunk);
    std::size_t got = file_.read(buffer_.data() + kept, chunk);
    buffer_.resize(kept + got);
    if (got == 0) {
        eof_ = true;
        // The DOS end-of-file byte is not text.
        if (!buffer_.empty() && buffer_.back() == 26) buffer_.pop_back();
        return false;
    }
    return true;
}

bool LineReader::next_line(std::string& line) {
    std::size_t searched = 0;  // bytes after pos_ known to hold no line end
    for (;;) {
        std::size_t end = buffer_.find_first_of("\r\n", pos_ + searched);
        if (end != std::string::npos) {
            bool cr = buffer_[end] == '\r';
            if (cr && end + 1 == buffer_.size() && !eof_) {
                // Whether an LF follows decides if this is CR LF or a lone CR.
                searched = end - pos_;
                fill();
                continue;
            }
            line.assign(buffer_, pos_, end - pos_);
            pos_ = end + 1;
            if (cr && pos_ < buffer_.size() && buffer_[pos_] == '\n') ++pos_;
            return true;
        }
        searched = buffer_.size() - pos_;
        if (!fill()) {
            if (pos_ >= buffer_.size()) return false;
            line.assign(buffer_, pos_, std::string::npos);
            pos_ = buffer_.size();
            return true;
        }
    }
}

// ---- directory searches -------------------------------------------------------

std::optional<FoundFile> find_file(const std::string& dos_pattern) {
    auto found = matching_files(dos_pattern);
    if (found.empty()) return std::nullopt;
    return found.front();
}

void list_files(const std::string& dos_pattern, const std::function<void(const FoundFile&)>& each) {
    // Collected first, so that the callback may change the directory.
    for (const FoundFile& file : matching_files(dos_pattern)) each(file);
}

std::vector<std::string> list_directories(const std::string& dos_pattern) {
    std::vector<std::string> found;
    const std::size_t cut = dos_pattern.find_last_of("\\/");
    const std::string directory_part = cut == std::string::npos ? "" : dos_pattern.substr(0, cut + 1);
    const std::string last = cut == std::string::npos ? dos_pattern : dos_pattern.substr(cut + 1);
    if (last.empty()) return found;
    // A zone directory may be the operator's link to elsewhere.
    each_matching_entry(
        directory_part, last,
        [&](const std::string& name, const struct stat& st) {
            if (S_ISDIR(st.st_mode)) found.push_back(name);
        },
        true);
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<DirectoryEntry> list_entries(const std::string& dos_directory) {
    std::vector<DirectoryEntry> found;
    std::string host_directory = ".";
    if (!dos_directory.empty()) {
        auto host = host_path(dos_directory);
        if (!host) return found;
        host_directory = *host;
    }
    auto names = detail::read_directory_names(host_directory);
    if (!names) return found;
    for (const std::string& name : *names) {
        if (name.empty() || name == "." || name == "..") continue;
        struct stat st;
        if (::lstat(join(host_directory, name).c_str(), &st) != 0) continue;
        DirectoryEntry entry{name, EntryKind::other};
        if (S_ISREG(st.st_mode)) entry.kind = EntryKind::regular;
        else if (S_ISDIR(st.st_mode)) entry.kind = EntryKind::directory;
        else if (S_ISLNK(st.st_mode)) entry.kind = EntryKind::symbolic_link;
        found.push_back(std::move(entry));
    }
    std::sort(found.begin(), found.end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
    return found;
}

void list_file_names(const std::string& dos_pattern, const std::function<void(const std::string&)>& each) {
    std::size_t cut = dos_pattern.find_last_of("\\/");
    if (cut == std::string::npos && dos_pattern.size() >= 2 && dos_pattern[1] == ':') cut = 1;
    const std::string directory_part = cut == std::string::npos ? "" : dos_pattern.substr(0, cut + 1);
    const std::string last = cut == std::string::npos ? dos_pattern : dos_pattern.substr(cut + 1);
    if (last.empty() || !has_wildcards(last)) {
        for (const FoundFile& found : matching_files(dos_pattern)) each(found.name);
        return;
    }
    std::string host_directory = ".";
    if (!directory_part.empty()) {
        auto host = host_path(directory_part);
        if (!host) return;
        host_directory = *host;
    }
    // Read as it comes, holding no list: a mail directory may hold a great
    // many files.
    DIR* directory = ::opendir(host_directory.c_str());
    if (directory == nullptr) return;
    std::string name;
    while (const struct dirent* entry = ::readdir(directory)) {
        name = entry->d_name;
        if (name.empty() || name.front() == '.' || !wildcard_match(last, name)) continue;
        if (entry->d_type == DT_UNKNOWN) {
            // As list_files: a link inside the directory is passed over.
            struct stat st;
            if (::lstat(join(host_directory, name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        } else if (entry->d_type != DT_REG) {
            continue;
        }
        each(name);
    }
    ::closedir(directory);
}

std::optional<EntryKind> entry_kind(const std::string& dos_path) {
    if (dos_path.empty()) return std::nullopt;
    auto host = host_path(dos_path);
    if (!host) return std::nullopt;
    struct stat st;
    if (::lstat(host->c_str(), &st) != 0) return std::nullopt;
    if (S_ISREG(st.st_mode)) return EntryKind::regular;
    if (S_ISDIR(st.st_mode)) return EntryKind::directory;
    if (S_ISLNK(st.st_mode)) return EntryKind::symbolic_link;
    return EntryKind::other;
}

bool file_exists(const std::string& dos_path) {
    if (dos_path.empty()) return false;
    auto host = host_path(dos_path);
    if (!host) return false;
    struct stat st;
    return ::stat(host->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

DirectoryState directory_state(const std::string& dos_directory) {
    std::string dos = dos_directory;
    while (dos.size() > 1 && dos.back() == '\\') dos.pop_back();
    if (dos.empty()) return DirectoryState::missing;
    auto host = host_path(dos);
    if (!host) return DirectoryState::unmapped_drive;
    struct stat st;
    if (::stat(host->c_str(), &st) != 0) return DirectoryState::missing;
    if (!S_ISDIR(st.st_mode)) return DirectoryState::not_a_directory;
    return ::access(host->c_str(), W_OK | X_OK) == 0 ? DirectoryState::writable : DirectoryState::read_only;
}

bool name_in_use(const std::string& dos_path) {
    if (dos_path.empty()) return false;
    auto host = host_path(dos_path);
    if (!host) return false;
    struct stat st;
    return ::lstat(host->c_str(), &st) == 0;
}

// ---- whole-file operations ----------------------------------------------------

void delete_file(const std::string& dos_path) {
    detail::count_operation(ErrorContext::other);
    std::string host = host_or_fail(dos_path);
    std::string directory, name;
    detail::split_host_path(host, directory, name);
    detail::DirectoryEdit edit(directory);
    note_entry_change(directory, name);
    if (::unlink(host.c_str()) != 0) detail::fail_on(errno, ErrorContext::other, dos_path);
    edit.remove(name);
    edit.commit();
}

void delete_files(const std::vector<std::string>& dos_paths, std::size_t& done) {
    // The edit of the directory the last deletes were in, committed when
    // the run of deletes there ends.
    std::unique_ptr<detail::DirectoryEdit> edit;
    std::string edit_directory;
    const auto finish_edit = [&] {
        if (edit) edit->commit();
        edit.reset();
    };
    for (done = 0; done < dos_paths.size(); ++done) {
        const std::string& dos_path = dos_paths[done];
        detail::count_operation(ErrorContext::other);
        // The usual file exists as spelled: unlinked without a lookup; a
        // miss asks the directory for another spelling.
        const auto spelled = detail::spelled_host_path(dos_path);
        if (!spelled) raise_failure_on(FailureKind::path_not_found, dos_path);
        std::string directory, name;
        detail::split_host_path(*spelled, directory, name);
        if (!edit || directory != edit_directory) {
            finish_edit();
            edit = std::make_unique<detail::DirectoryEdit>(directory);
            edit_directory = directory;
        }
        note_entry_change(directory, name);
        if (::unlink(spelled->c_str()) == 0) {
            edit->remove(name);
            continue;
        }
        int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            const auto host = host_path(dos_path);
            if (host && *host != *spelled) {
                finish_edit();
                std::string host_directory, host_name;
                detail::split_host_path(*host, host_directory, host_name);
                detail::DirectoryEdit other(host_directory);
                note_entry_change(host_directory, host_name);
                if (::unlink(host->c_str()) == 0) {
                    other.remove(host_name);
                    other.commit();
                    continue;
                }
                error = errno;
            }
            if (error == ENOENT) continue;  // gone already
        }
        finish_edit();
        detail::fail_on(error, ErrorContext::other, dos_path);
    }
    finish_edit();
}

bool make_directory(const std::string& dos_path) {
    detail::count_operation(ErrorContext::opening);
    std::string host = host_or_fail(dos_path);
    while (host.size() > 1 && host.back() == '/') host.pop_back();
    std::string directory, name;
    detail::split_host_path(host, directory, name);
    {
        detail::DirectoryEdit edit(directory);
        note_entry_change(directory, name);
        if (::mkdir(host.c_str(), 0777) != 0) {
            if (errno == EEXIST) return false;
            detail::fail_on(errno, ErrorContext::opening, dos_path);
        }
        edit.add(name);
        edit.commit();
    }
    sync_directory_of(dos_path);
    return true;
}

namespace {

// Keeps the name caches of one or two directories current across a rename,
// and tells the fault seam which entries change.
class RenameEdit {
public:
    RenameEdit(const std::string& from, const std::string& to) {
        detail::split_host_path(from, from_directory_, from_name_);
        detail::split_host_path(to, to_directory_, to_name_);
        from_edit_.emplace(from_directory_);
        if (to_directory_ != from_directory_) to_edit_.emplace(to_directory_);
        note_entry_change(from_directory_, from_name_);
        note_entry_change(to_directory_, to_name_);
    }
    void commit() {
        if (from_directory_ == to_directory_ && from_name_ == to_name_) return;
        if (to_edit_ && !from_edit_->same_directory_as(*to_edit_)) {
            from_edit_->remove(from_name_);
            from_edit_->commit();
            to_edit_->add(to_name_);
            to_edit_->commit();
        } else {
            from_edit_->remove(from_name_);
            from_edit_->add(to_name_);
            from_edit_->commit();
        }
    }

private:
    std::string from_directory_, from_name_, to_directory_, to_name_;
    std::optional<detail::DirectoryEdit> from_edit_, to_edit_;
};

// Gives from the name to; false when to exists.  Where the file system has
// no such rename, a second link is made and the first removed.
bool link_no_replace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS) fail(errno, ErrorContext::opening);
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST) return false;
        fail(errno, ErrorContext::opening);
    }
    if (::unlink(from.c_str()) != 0) {
        // Two names for one file would let a later write under the old name
        // change the new one: the new name goes again.
        int error = errno;
        ::unlink(to.c_str());
        fail(error, ErrorContext::other);
    }
    return true;
}

// A symbolic link at the name fails (symbolic_link, naming it).
void refuse_link(const std::string& host, const std::string& dos_path) {
    struct stat st;
    if (::lstat(host.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) detail::fail_on(ELOOP, ErrorContext::opening, dos_path);
}

// The file a name stands for: a symbolic link is followed to its last
// target (a dangling one to the name it would create), so that a file
// replaced by rename is replaced where it lives and the link stays.
std::string final_target(const std::string& host) {
    std::string path = host;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
        ssize_t got = ::readlink(path.c_str(), target.data(), target.size());
        if (got < 0) fail(errno, ErrorContext::opening);
        target.resize(static_cast<std::size_t>(got));
        if (target.empty() || target.front() != '/') {
            std::string directory, name;
            detail::split_host_path(path, directory, name);
            target = join(directory, target);
        }
        path = std::move(target);
    }
    fail(ELOOP, ErrorContext::opening);
}

}  // namespace

namespace {

// Whether the open file lies on a file system of this host's own disks or
// memory, where a file held open after its last name went is simply freed
// at its last close.  A network file system keeps such a file under a name
// of its own in the directory until then (and for good after a crash), so
// there the old file is not held.
bool on_local_file_system(int fd) {
    struct statfs seen {};
    if (::fstatfs(fd, &seen) != 0) return false;
    switch (static_cast<unsigned long>(seen.f_type)) {
        case 0xEF53:       // ext2, ext3, ext4
        case 0x58465342:   // xfs
        case 0x9123683E:   // btrfs
        case 0x01021994:   // tmpfs
        case 0xF2F52010:   // f2fs
        case 0x2FC12FC1:   // zfs
            return true;
        default:
            return false;
    }
}

void rename_replacing(const std::string& from_dos, const std::string& to_dos, Links links, bool hold_old) {
    // A rename makes a directory entry, so a full directory reads like a
    // failed create.
    detail::count_operation(ErrorContext::opening);
    std::string from = host_or_fail(from_dos);
    refuse_link(from, from_dos);
    std::string to = host_or_fail(to_dos);
    if (links == Links::follow) to = final_target(to);
    else refuse_link(to, to_dos);
    // Not one of the counted operations: without it the rename is the same,
    // only slower.
    Descriptor old_file;
    if (hold_old) {
        old_file = Descriptor(::open(to.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        struct stat seen {};
        if (old_file.is_open() &&
            (::fstat(old_file.get(), &seen) != 0 || !S_ISREG(seen.st_mode) || !on_local_file_system(old_file.get())))
            old_file.reset();
    }
    RenameEdit edit(from, to);
    if (::rename(from.c_str(), to.c_str()) != 0) detail::fail_on(errno, ErrorContext::opening, to_dos);
    edit.commit();
    detail::release_in_background(std::move(old_file));
}

}  // namespace

void rename_file(const std::string& from_dos, const std::string& to_dos, Links links) {
    rename_replacing(from_dos, to_dos, links, false);
}

void rename_file_over_large(const std::string& from_dos, const std::string& to_dos, Links links) {
    rename_replacing(from_dos, to_dos, links, true);
}

bool rename_no_replace(const std::string& from_dos, const std::string& to_dos) {
    detail::count_operation(ErrorContext::opening);
    std::string from = host_or_fail(from_dos);
    std::string to = host_or_fail(to_dos);
    // Moving a link the node did not make would carry it to a name the node
    // writes through.
    refuse_link(from, from_dos);
    RenameEdit edit(from, to);
    if (!link_no_replace(from, to)) return false;
    edit.commit();
    return true;
}

void refuse_symbolic_link(const std::string& dos_path) {
    auto host = host_path(dos_path);
    if (!host) return;
    std::string name = *host;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    refuse_link(name, dos_path);
}

namespace {

// Whether files without a name (O_TMPFILE, named later through /proc) work
// here; learnt from the first try, so it is one fact about the host.
bool unnamed_files_work = true;

using detail::close_counted;
using detail::write_all;

// Syncs a directory by its host path; a file system that cannot sync a
// directory need not.
void sync_host_directory(const std::string& directory) {
    Descriptor fd = detail::open_host_file(directory, O_RDONLY | O_DIRECTORY);
    if (!fd.is_open()) fail(errno, ErrorContext::writing);
    const int result = detail::retry_interrupted([&] { return ::fsync(fd.get()); });
    if (result != 0 && errno != EINVAL && errno != EROFS) fail(errno, ErrorContext::writing);
    note_directory_synced(directory);
}

// One create_file_whole: the directory, the names to try, and how durable.
class WholeFile {
public:
    WholeFile(const std::string& dos_directory, const std::function<std::optional<std::string>()>& next_name,
              Durability durability)
        : dos_directory_(dos_directory), next_name_(next_name), durability_(durability) {
        auto directory = detail::host_directory(dos_directory, before_);
        if (!directory) {
            if (!detail::spelled_host_path(dos_directory)) raise_failure(FailureKind::path_not_found);
            fail(ENOENT, ErrorContext::opening);
        }
        directory_ = *directory;
        prefix_ = directory_ == "." ? std::string() : join(directory_, "");
        // The first name is weighed against the name cache while that is
        // current, so the usual case costs no lookup on the disk.
        name_ = free_name(before_);
        edit_.emplace(directory_, before_);
    }

    // A file without a name, written and then linked under its name: it
    // appears complete or not at all, a crash leaves nothing behind, and the
    // directory changes once.  Empty optional: this host cannot.
    std::optional<std::string> by_unnamed_file(std::string_view bytes);
    // Elsewhere the file is written under the temporary name and renamed
    // to its name without replacing anything.
    std::string by_named_temporary(const std::string& temporary_name, std::string_view bytes);

private:
    // Later names (rare: someone else took the name meanwhile) are weighed
    // against the directory as it is then.
    std::string next_free_name() {
        struct stat now_state;
        if (::stat(directory_.c_str(), &now_state) != 0) fail(errno, ErrorContext::opening);
        return free_name(now_state);
    }
    std::string free_name(const struct stat& state) {
        for (;;) {
            std::optional<std::string> name = next_name_();
            if (!name) raise_failure(FailureKind::access_denied, EEXIST);
            auto match = detail::case_match(directory_, *name, state);
            if (!match || *match == *name) return *name;  // no twin in another case
        }
    }
    void sync_data(int fd) {
        if (durability_ == Durability::synced) {
            detail::count_operation(ErrorContext::writing);
            sync_descriptor(fd);
        }
    }
    std::string done() {
        if (durability_ == Durability::synced) {
            detail::count_operation(ErrorContext::writing);
            sync_host_directory(directory_);
        }
        edit_->add(name_);
        edit_->commit();
        return name_;
    }

    std::string dos_directory_;
    const std::function<std::optional<std::string>()>& next_name_;
    Durability durability_;
    struct stat before_;
    std::string directory_, prefix_, name_;
    std::optional<detail::DirectoryEdit> edit_;
};

std::optional<std::string> WholeFile::by_unnamed_file(std::string_view bytes) {
    Descriptor fd = detail::open_host_file(directory_, O_TMPFILE | O_RDWR);
    if (!fd.is_open()) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) fail(errno, ErrorContext::opening);
        unnamed_files_work = false;
        return std::nullopt;
    }
    write_all(fd.get(), bytes);
    sync_data(fd.get());
    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    for (;;) {
        detail::count_operation(ErrorContext::opening);
        note_entry_change(directory_, name_);
        // linkat never follows a link at the new name: EEXIST as for a file.
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, (prefix_ + name_).c_str(), AT_SYMLINK_FOLLOW) == 0) break;
        int error = errno;
        if (error == EEXIST) {
            name_ = next_free_name();
            continue;
        }
        if (error != ENOENT && error != EPERM && error != EXDEV) fail(error, ErrorContext::opening);
        // No /proc to name it through: the named temporary instead.
        unnamed_files_work = false;
        return std::nullopt;
    }
    if (int error = close_counted(fd)) {
        // The data may not all be there: the name goes again.
        ::unlink((prefix_ + name_).c_str());
        fail(error, ErrorContext::writing);
    }
    return done();
}

std::string WholeFile::by_named_temporary(const std::string& temporary_name, std::string_view bytes) {
    auto temporary_twin = detail::case_match(directory_, temporary_name, before_);
    const std::string temporary = prefix_ + (temporary_twin ? *temporary_twin : temporary_name);
    // Whatever fails, nothing stays under the temporary name (the guard
    // goes after the descriptor, so the file is closed first).
    struct RemoveUnlessNamed {
        std::string dos_path;
        bool named = false;
        ~RemoveUnlessNamed() {
            if (named) return;
            try {
                delete_file(dos_path);
            } catch (const Failure&) {
            }
        }
    } guard{dos_directory_ + temporary_name};
    note_entry_change(directory_, temporary.substr(prefix_.size()));
    remove_leftover(temporary);
    Descriptor fd = detail::open_host_file(temporary, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW);
    if (!fd.is_open()) {
        guard.named = true;  // nothing was made
        fail(errno, ErrorContext::opening);
    }
    write_all(fd.get(), bytes);
    sync_data(fd.get());
    if (int error = close_counted(fd)) fail(error, ErrorContext::writing);
    for (;;) {
        detail::count_operation(ErrorContext::opening);
        note_entry_change(directory_, temporary.substr(prefix_.size()));
        note_entry_change(directory_, name_);
        if (link_no_replace(temporary, prefix_ + name_)) break;
        name_ = next_free_name();
    }
    guard.named = true;
    return done();
}

}  // namespace

namespace detail {
void use_unnamed_files(bool use) { unnamed_files_work = use; }
}  // namespace detail

std::string create_file_whole(const std::string& dos_directory, const std::string& temporary_name,
                              std::string_view bytes, const std::function<std::optional<std::string>()>& next_name,
                              Durability durability) {
    detail::count_operation(ErrorContext::opening);
    WholeFile file(dos_directory, next_name, durability);
    if (unnamed_files_work) {
        if (auto name = file.by_unnamed_file(bytes)) return *name;
    }
    return file.by_named_temporary(temporary_name, bytes);
}

bool same_file_system(const std::string& dos_a, const std::string& dos_b) {
    auto a = host_path(dos_a);
    auto b = host_path(dos_b);
    if (!a || !b) return false;
    std::string directory_a, directory_b, name;
    detail::split_host_path(*a, directory_a, name);
    detail::split_host_path(*b, directory_b, name);
    struct stat sa, sb;
    if (::stat(directory_a.c_str(), &sa) != 0 || ::stat(directory_b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev;
}

FileTime get_file_time(const std::string& dos_path) {
    std::string host = host_or_fail(dos_path);
    struct stat st;
    if (::stat(host.c_str(), &st) != 0) fail(errno, ErrorContext::other);
    return {static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

FileTime clock_file_time() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return {static_cast<std::int64_t>(now.tv_sec) + file_clock_ahead_seconds(), static_cast<std::int64_t>(now.tv_nsec)};
}

void set_file_time(const std::string& dos_path, FileTime time) {
    detail::count_operation(ErrorContext::writing);
    std::string host = host_or_fail(dos_path);
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // DOS keeps one stamp: the modification time
    times[1].tv_sec = static_cast<time_t>(time.seconds);
    times[1].tv_nsec = static_cast<long>(time.nanoseconds);
    if (::utimensat(AT_FDCWD, host.c_str(), times, 0) != 0) fail(errno, ErrorContext::writing);
}

namespace {

// The host directory a DOS path stands for: a path that ends at a directory
// names it; any other names a file in it.
std::string host_directory_of(const std::string& dos_path) {
    std::string host = host_or_fail(dos_path);
    std::string directory = host.empty() ? "." : host, name;
    const bool names_directory =
        dos_path.empty() || dos_path.back() == '\\' || dos_path.back() == '/' || dos_path.back() == ':';
    if (!names_directory) detail::split_host_path(host, directory, name);
    return directory;
}

}  // namespace

void sync_directory_of(const std::string& dos_path) {
    detail::count_operation(ErrorContext::writing);
    sync_host_directory(host_directory_of(dos_path));
}

void sync_file_system_of(const std::string& dos_path) {
    detail::count_operation(ErrorContext::writing);
    const std::string directory = host_directory_of(dos_path);
    Descriptor fd = detail::open_host_file(directory, O_RDONLY | O_DIRECTORY);
    if (!fd.is_open()) fail(errno, ErrorContext::writing);
    const int result = detail::retry_interrupted([&] { return ::syncfs(fd.get()); });
    if (result != 0) fail(errno, ErrorContext::writing);
    note_file_system_synced(fd.get());
}

namespace {

// The data written on the host and not yet on its disks (Dirty and
// Writeback of /proc/meminfo), when it can be read.
std::optional<std::uint64_t> unwritten_host_bytes() {
    Descriptor fd(::open("/proc/meminfo", O_RDONLY | O_CLOEXEC));
    if (!fd.is_open()) return std::nullopt;
    char text[4096];
    const ssize_t got = detail::retry_interrupted([&] { return ::read(fd.get(), text, sizeof text - 1); });
    if (got <= 0) return std::nullopt;
    text[got] = '\0';
    std::uint64_t total = 0;
    for (const char* field : {"\nDirty:", "\nWriteback:"}) {
        const char* at = std::strstr(text, field);
        if (at == nullptr) return std::nullopt;
        total += std::strtoull(at + std::strlen(field), nullptr, 10) * 1024;
    }
    return total;
}

}  // namespace

bool sync_one_by_one(std::size_t files) {
    constexpr std::size_t always_one_by_one = 4;
    constexpr std::size_t always_flushed = 16;
    // What a quiet host holds unwritten at any time, give or take.
    constexpr std::uint64_t quiet_host_bytes = 16ULL * 1024 * 1024;
    if (files <= always_one_by_one) return true;
    if (files > always_flushed) return false;
    if (const auto fixed = test_unwritten_bytes()) return *fixed > quiet_host_bytes;
    // Read at most every 100 ms: a run asks at each area.
    static std::optional<std::uint64_t> unwritten;
    static std::chrono::steady_clock::time_point read_at;
    const auto now = std::chrono::steady_clock::now();
    if (read_at == std::chrono::steady_clock::time_point() || now - read_at > std::chrono::milliseconds(100)) {
        unwritten = unwritten_host_bytes();
        read_at = now;
    }
    return !unwritten || *unwritten > quiet_host_bytes;
}

void sync_file_systems_of(const std::vector<std::string_view>& dos_paths) {
    // One file standing for each directory (thousands of stored copies share
    // one), then one for each file system among those.  A path in the same
    // directory as the one before it (as sorted paths mostly are) is passed
    // over without a look.
    std::map<std::string_view, std::string_view> directories;
    std::string_view last_directory;
    for (const std::string_view path : dos_paths) {
        const std::string_view directory = dos_directory_part(path);
        if (!directories.empty() && directory == last_directory) continue;
        last_directory = directory;
        directories.emplace(directory, path);
    }
    std::vector<std::string> flushed;
    for (const auto& entry : directories) {
        const std::string path(entry.second);
        const bool done = std::any_of(flushed.begin(), flushed.end(),
                                      [&](const std::string& other) { return same_file_system(other, path); });
        if (done) continue;
        sync_file_system_of(path);
        flushed.push_back(path);
    }
}

void sync_file_systems_of(const std::vector<std::string>& dos_paths) {
    sync_file_systems_of(std::vector<std::string_view>(dos_paths.begin(), dos_paths.end()));
}

DiskSpace free_disk_space() {
    struct statvfs vfs;
    if (::statvfs(".", &vfs) != 0) fail(errno, ErrorContext::other);
    std::uint64_t block = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
    if (block == 0) block = 512;
    // Reported the DOS way: sectors of 512 bytes grouped into clusters of one
    // file-system block.  The product is capped below 2^31 so that no caller's
    // arithmetic can overflow; a DOS drive never told of more than 2 GB either.
    std::uint32_t bytes_per_sector = 512;
    std::uint64_t sectors = block / 512;
    if (block % 512 != 0 || sectors == 0 || sectors > 0xFFFF) {
        bytes_per_sector = block > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<std::uint32_t>(block);
        sectors = 1;
    }
    std::uint64_t cluster_bytes = static_cast<std::uint64_t>(bytes_per_sector) * sectors;
    std::uint64_t max_clusters = 0x7FFFFFFFull / cluster_bytes;
    DiskSpace space;
    space.bytes_per_sector = bytes_per_sector;
    space.sectors_per_cluster = static_cast<std::uint32_t>(sectors);
    space.free_clusters = static_cast<std::uint32_t>(std::min<std::uint64_t>(vfs.f_bavail, max_clusters));
    space.total_clusters = static_cast<std::uint32_t>(std::min<std::uint64_t>(vfs.f_blocks, max_clusters));
    return space;
}

}  // namespace fp::platform

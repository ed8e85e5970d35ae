// The fault seam as the tests use it (linked only into test programs and the
// test build of the program; fault_off.cpp is the shipped one).
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/descriptor.h"
#include "platform/fault.h"

namespace fp::platform {

namespace {

using Key = std::pair<unsigned long long, unsigned long long>;  // device, inode

// A file's bytes as they were at its last sync, kept until the next one.
struct PreImage {
    Descriptor file;  // opened afresh for reading and writing
    std::string bytes;
};

// How one directory entry looked before its first change since its
// directory's last sync.
struct EntryBefore {
    Key directory_key;
    Descriptor directory;  // O_PATH, so the entry is found after renames of the path
    std::string name;
    enum class Kind { absent, file, link } kind = Kind::absent;
    Descriptor file;          // for a file: its inode, kept alive
    std::string link_target;  // for a link
};

// Everything the seam holds, in one place: the tests' settings and count
// for this process, and the power-cut record.
struct Seam {
    long count = 0;
    long fault_at = 0;  // 0: no fault
    int fault_error = 0;
    bool fault_persist = false;
    long kill_at = 0;       // 0: no kill
    long power_cut_at = 0;  // 0: no power cut
    bool torn = false;
    bool recording = false;  // the power-cut record is kept
    bool settings_loaded = false;
    bool exit_hooks_installed = false;
    std::string count_file;
    std::terminate_handler previous_terminate = nullptr;
    std::map<Key, PreImage> pre_images;
    std::vector<EntryBefore> entries;  // in the order first changed
};

Seam& seam() {
    static Seam state;
    return state;
}

long number_from_environment(const char* name) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return 0;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    return (end != nullptr && *end == '\0' && value > 0) ? value : 0;
}

void write_count_at_exit() { write_operation_count_if_asked(); }

// A run that dies through an escaping exception still reports its count.
[[noreturn]] void write_count_at_terminate() {
    write_operation_count_if_asked();
    if (seam().previous_terminate != nullptr) seam().previous_terminate();
    std::abort();
}

void ensure_loaded() {
    if (!seam().settings_loaded) load_fault_settings_from_environment();
}

// ---- power cut ------------------------------------------------------------------

bool key_of(int fd, Key& key) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    key = {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
    return true;
}

std::string read_all(int fd) {
    std::string bytes;
    char block[65536];
    for (off_t at = 0;;) {
        ssize_t got = ::pread(fd, block, sizeof block, at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        bytes.append(block, static_cast<std::size_t>(got));
        at += got;
    }
    return bytes;
}

void write_whole(int fd, const std::string& bytes) {
    if (::ftruncate(fd, 0) != 0) return;
    for (std::size_t done = 0; done < bytes.size();) {
        ssize_t put = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;
        done += static_cast<std::size_t>(put);
    }
}

// A new descriptor for the same file, readable and writable even when the
// program opened it otherwise (or appends).
Descriptor reopen(int fd) {
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    int again = ::open(self.c_str(), O_RDWR | O_CLOEXEC);
    if (again < 0) again = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    return Descriptor(again);
}

// What the cut leaves of a file written since its last sync: the bytes of
// that sync, or torn, the first half (in whole 512-byte blocks) of the new
// bytes over them.
std::string surviving_bytes(const PreImage& image, bool torn) {
    if (!torn) return image.bytes;
    std::string now = read_all(image.file.get());
    std::size_t kept = (now.size() / 2) / 512 * 512;
    std::string bytes = image.bytes;
    if (bytes.size() < kept) bytes.resize(kept, '\0');
    bytes.replace(0, kept, now, 0, kept);
    return bytes;
}

[[noreturn]] void cut_power() {
    Seam& s = seam();
    // Every file to the bytes of its last sync ...
    for (auto& [key, image] : s.pre_images) write_whole(image.file.get(), surviving_bytes(image, s.torn));
    // ... then every directory entry changed since its directory's last
    // sync back as it was, the latest change undone first.
    for (auto entry = s.entries.rbegin(); entry != s.entries.rend(); ++entry) {
        int directory = entry->directory.get();
        ::unlinkat(directory, entry->name.c_str(), 0);
        if (entry->kind == EntryBefore::Kind::link) {
            ::symlinkat(entry->link_target.c_str(), directory, entry->name.c_str());
        } else if (entry->kind == EntryBefore::Kind::file) {
            // The inode may have lost every name: its bytes come back as a copy,
            // with its times, as the file itself would come back.
            std::string bytes = read_all(entry->file.get());
            struct stat was;
            const bool timed = ::fstat(entry->file.get(), &was) == 0;
            Descriptor fd(::openat(directory, entry->name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
            if (fd.is_open()) {
                write_whole(fd.get(), bytes);
                if (timed) {
                    const struct timespec times[2] = {was.st_atim, was.st_mtim};
                    ::futimens(fd.get(), times);
                }
            }
        }
    }
    ::raise(SIGKILL);
    std::abort();
}

}  // namespace

void set_fault(long nth_operation, int error, bool persist) {
    Seam& s = seam();
    s.settings_loaded = true;
    s.fault_at = nth_operation;
    s.fault_error = error;
    s.fault_persist = persist;
}

void set_power_cut(long nth_operation, bool torn) {
    Seam& s = seam();
    s.settings_loaded = true;
    s.power_cut_at = nth_operation;
    s.torn = torn;
    s.recording = nth_operation > 0;
    s.pre_images.clear();
    s.entries.clear();
    if (s.recording) {
        // The record holds a descriptor per changed entry until its
        // directory is synced: a run that never syncs needs many.
        struct rlimit limit;
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
    }
}

void clear_fault() {
    Seam& s = seam();
    s.settings_loaded = true;
    s.fault_at = 0;
    s.fault_error = 0;
    s.fault_persist = false;
    s.kill_at = 0;
    set_power_cut(0, false);
}

long file_operation_count() { return seam().count; }

void reset_file_operation_count() { seam().count = 0; }

int next_file_operation() {
    ensure_loaded();
    Seam& s = seam();
    ++s.count;
    if (s.kill_at > 0 && s.count == s.kill_at) ::raise(SIGKILL);
    if (s.power_cut_at > 0 && s.count == s.power_cut_at) cut_power();
    if (s.fault_at > 0 && (s.count == s.fault_at || (s.fault_persist && s.count > s.fault_at))) {
        return s.fault_error != 0 ? s.fault_error : EIO;
    }
    return 0;
}

void load_fault_settings_from_environment() {
    Seam& s = seam();
    s.settings_loaded = true;
    s.fault_at = number_from_environment("FERNPOST_TEST_FAULT_AT");
    s.fault_error = static_cast<int>(number_from_environment("FERNPOST_TEST_FAULT_ERRNO"));
    s.fault_persist = number_from_environment("FERNPOST_TEST_FAULT_PERSIST") != 0;
    s.kill_at = number_from_environment("FERNPOST_TEST_KILL_AT");
    set_power_cut(number_from_environment("FERNPOST_TEST_POWER_CUT_AT"),
                  number_from_environment("FERNPOST_TEST_POWER_CUT_TORN") != 0);
    const char* count_file = std::getenv("FERNPOST_TEST_COUNT_FILE");
    s.count_file = count_file != nullptr ? count_file : "";
    if (!s.count_file.empty() && !s.exit_hooks_installed) {
        s.exit_hooks_installed = true;
        std::atexit(write_count_at_exit);
        s.previous_terminate = std::set_terminate(write_count_at_terminate);
    }
}

void write_operation_count_if_asked() {
    const Seam& s = seam();
    if (s.count_file.empty()) return;
    // Written with plain calls: these bytes are not operations of the program.
    std::string text = std::to_string(s.count) + "\n";
    Descriptor fd(::open(s.count_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.is_open()) return;
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
}

void note_file_change(int fd) {
    Seam& s = seam();
    if (!s.recording) return;
    Key key;
    if (!key_of(fd, key) || s.pre_images.count(key) != 0) return;
    PreImage image;
    image.file = reopen(fd);
    if (!image.file.is_open()) return;
    image.bytes = read_all(image.file.get());
    s.pre_images.emplace(key, std::move(image));
}

void note_file_synced(int fd) {
    Seam& s = seam();
    Key key;
    if (s.recording && key_of(fd, key)) s.pre_images.erase(key);
}

void note_entry_change(const std::string& host_directory, const std::string& name) {
    Seam& s = seam();
    if (!s.recording) return;
    Descriptor directory(::open(host_directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    Key key;
    if (!directory.is_open() || !key_of(directory.get(), key)) return;
    for (const EntryBefore& entry : s.entries) {
        if (entry.directory_key == key && entry.name == name) return;  // its first state is known
    }
    EntryBefore entry;
    entry.directory_key = key;
    entry.name = name;
    struct stat st;
    if (::fstatat(directory.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) {
            std::string target(4096, '\0');
            ssize_t got = ::readlinkat(directory.get(), name.c_str(), target.data(), target.size());
            if (got < 0) return;
            target.resize(static_cast<std::size_t>(got));
            entry.kind = EntryBefore::Kind::link;
            entry.link_target = std::move(target);
        } else if (S_ISREG(st.st_mode)) {
            entry.kind = EntryBefore::Kind::file;
            entry.file = Descriptor(::openat(directory.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            if (!entry.file.is_open()) return;
        } else {
            return;  // directories and the like are not the program's to change
        }
    }
    entry.directory = std::move(directory);
    s.entries.push_back(std::move(entry));
}

void note_directory_synced(const std::string& host_directory) {
    Seam& s = seam();
    if (!s.recording) return;
    struct stat st;
    if (::stat(host_directory.c_str(), &st) != 0) return;
    Key key{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
    std::erase_if(s.entries, [&](const EntryBefore& entry) { return entry.directory_key == key; });
}

void note_file_system_synced(int fd) {
    Seam& s = seam();
    if (!s.recording) return;
    Key key;
    if (!key_of(fd, key)) return;
    std::erase_if(s.pre_images, [&](const auto& image) { return image.first.first == key.first; });
    std::erase_if(s.entries, [&](const EntryBefore& entry) { return entry.directory_key.first == key.first; });
}

const char* fixed_test_clock() { return std::getenv("FERNPOST_TEST_CLOCK"); }

std::int64_t file_clock_ahead_seconds() { return number_from_environment("FERNPOST_TEST_FILE_CLOCK_AHEAD"); }

std::optional<std::uint64_t> test_unwritten_bytes() {
    const long bytes = number_from_environment("FERNPOST_TEST_UNWRITTEN_BYTES");
    return static_cast<std::uint64_t>(bytes > 0 ? bytes : 0);
}

}  // namespace fp::platform

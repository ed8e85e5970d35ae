/*
 * Reads ZIP and LHA mail bundles through libarchive, loaded with dlopen on the first bundle a
 * process opens. ArchiveReader's constructor opens the file itself (no symbolic link, regular
 * files only) and gives libarchive read, seek and skip callbacks over that descriptor. next()
 * opens the archive on its first call and steps through member headers, and read_data() streams
 * the current member's bytes to a sink. A failing host read becomes a thrown Failure; anything
 * else libarchive rejects makes the reader unreadable for good.
 */
#include "platform/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/failure.h"
#include "platform/dos_path.h"
#include "platform/host_internal.h"

namespace fp::platform {

using detail::ErrorContext;

namespace {

// The archive library and the dozen it brings with it take longer to load
// than a small run takes to do its work, and most runs open no bundle: it
// is loaded on the first bundle opened, once per process.
struct ArchiveLibrary {
    // Each pointer takes its type from libarchive's own declaration, so find_symbol's cast gives
    // exactly that signature.
    decltype(&archive_read_new) read_new = nullptr;
    decltype(&archive_read_free) read_free = nullptr;
    decltype(&archive_read_support_format_zip) support_zip = nullptr;
    decltype(&archive_read_support_format_lha) support_lha = nullptr;
    decltype(&archive_read_set_callback_data) set_callback_data = nullptr;
    decltype(&archive_read_set_read_callback) set_read_callback = nullptr;
    decltype(&archive_read_set_seek_callback) set_seek_callback = nullptr;
    decltype(&archive_read_set_skip_callback) set_skip_callback = nullptr;
    decltype(&archive_read_open1) open1 = nullptr;
    decltype(&archive_read_next_header) next_header = nullptr;
    decltype(&archive_read_data) read_data = nullptr;
    decltype(&archive_set_error) set_error = nullptr;
    decltype(&archive_entry_pathname) entry_pathname = nullptr;
    decltype(&archive_entry_filetype) entry_filetype = nullptr;
    decltype(&archive_entry_hardlink) entry_hardlink = nullptr;
    decltype(&archive_entry_symlink) entry_symlink = nullptr;
    decltype(&archive_entry_size_is_set) entry_size_is_set = nullptr;
    decltype(&archive_entry_size) entry_size = nullptr;
    bool loaded = false;
};

template <typename Function>
bool find_symbol(void* handle, const char* name, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(handle, name));
    return function != nullptr;
}

ArchiveLibrary load_archive_library() {
    ArchiveLibrary library;
    // RTLD_NOW resolves every symbol at load, so a library that cannot be resolved fails here
    // rather than mid-read; the handle is never closed.
    void* handle = ::dlopen(FERNPOST_ARCHIVE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return library;
    // The && chain stops at the first missing symbol and leaves loaded false, even with earlier
    // pointers already set.
    library.loaded = find_symbol(handle, "archive_read_new", library.read_new) &&
                     find_symbol(handle, "archive_read_free", library.read_free) &&
                     find_symbol(handle, "archive_read_support_format_zip", library.support_zip) &&
                     find_symbol(handle, "archive_read_support_format_lha", library.support_lha) &&
                     find_symbol(handle, "archive_read_set_callback_data", library.set_callback_data) &&
                     find_symbol(handle, "archive_read_set_read_callback", library.set_read_callback) &&
                     find_symbol(handle, "archive_read_set_seek_callback", library.set_seek_callback) &&
                     find_symbol(handle, "archive_read_set_skip_callback", library.set_skip_callback) &&
                     find_symbol(handle, "archive_read_open1", library.open1) &&
                     find_symbol(handle, "archive_read_next_header", library.next_header) &&
                     find_symbol(handle, "archive_read_data", library.read_data) &&
                     find_symbol(handle, "archive_set_error", library.set_error) &&
                     find_symbol(handle, "archive_entry_pathname", library.entry_pathname) &&
                     find_symbol(handle, "archive_entry_filetype", library.entry_filetype) &&
                     find_symbol(handle, "archive_entry_hardlink", library.entry_hardlink) &&
                     find_symbol(handle, "archive_entry_symlink", library.entry_symlink) &&
                     find_symbol(handle, "archive_entry_size_is_set", library.entry_size_is_set) &&
                     find_symbol(handle, "archive_entry_size", library.entry_size);
    return library;
}

// Kept loaded for the process's life; a library that cannot be loaded is a
// failure of the bundle's opening, which leaves the bundle where it is.
const ArchiveLibrary& archive_library() {
    // A function-local static is initialised once, so a library that failed to load is not tried
    // again: every later call fails the same way.
    static const ArchiveLibrary library = load_archive_library();
    if (!library.loaded) detail::fail(ELIBACC, ErrorContext::opening);
    return library;
}

}  // namespace

struct ArchiveReader::State {
    int fd = -1;
    struct archive* archive = nullptr;
    // Raw file bytes for libarchive; the block read_callback hands back points into this buffer,
    // so it must stay unchanged until the next read.
    std::vector<char> buffer = std::vector<char>(64 * 1024);
    // Decompressed member data, passed to read_data's sink in chunks of at most 64 KiB.
    std::vector<char> data = std::vector<char>(64 * 1024);
    int host_error = 0;  // a read or seek of the file that failed
    bool opened = false;
    // Once set, next and read_data only answer unreadable.
    bool unreadable = false;

    // archive is only ever set after archive_library() succeeded, so this call cannot fail; the
    // archive is freed before the descriptor it reads from is closed.
    ~State() {
        if (archive != nullptr) archive_library().read_free(archive);
        if (fd >= 0) ::close(fd);
    }

    // After libarchive gave up: a failing host read is a Failure like any
    // other (the archive itself may be fine), anything else is the archive's.
    void check_host_error() {
        if (host_error != 0) detail::fail(host_error, ErrorContext::other);
    }
};

namespace {

la_ssize_t read_callback(struct archive* archive, void* data, const void** block) {
    auto* state = static_cast<ArchiveReader::State*>(data);
    // A Failure from count_operation is turned into an error return here, because an exception
    // must not unwind through libarchive's C frames; a Failure without a host error counts as EIO.
    try {
        detail::count_operation(ErrorContext::other);
    } catch (const Failure& failure) {
        state->host_error = failure.host_error != 0 ? failure.host_error : EIO;
        archive_library().set_error(archive, state->host_error, "read failed");
        return -1;
    }
    for (;;) {
        // At end of file read returns 0, which goes back to libarchive as end of input; an
        // interrupted read is retried. A real failure is kept in host_error for check_host_error.
        const ssize_t got = ::read(state->fd, state->buffer.data(), state->buffer.size());
        if (got >= 0) {
            *block = state->buffer.data();
            return got;
        }
        if (errno == EINTR) continue;
        state->host_error = errno;
        archive_library().set_error(archive, errno, "read failed");
        return -1;
    }
}

la_int64_t seek_callback(struct archive* archive, void* data, la_int64_t offset, int whence) {
    auto* state = static_cast<ArchiveReader::State*>(data);
    const off_t at = ::lseek(state->fd, static_cast<off_t>(offset), whence);
    if (at < 0) {
        // A seek outside the file is the archive's fault, not the host's.
        archive_library().set_error(archive, errno, "seek failed");
        // host_error stays unset, so a failed seek ends as unreadable, not as a thrown Failure.
        return ARCHIVE_FATAL;
    }
    return at;
}

la_int64_t skip_callback(struct archive*, void* data, la_int64_t request) {
    auto* state = static_cast<ArchiveReader::State*>(data);
    const off_t here = ::lseek(state->fd, 0, SEEK_CUR);
    // Returning 0 tells libarchive nothing was skipped, so it reads through those bytes instead.
    if (here < 0 || ::lseek(state->fd, static_cast<off_t>(request), SEEK_CUR) < 0) return 0;  // read instead
    return request;
}

}  // namespace

ArchiveReader::ArchiveReader(const std::string& dos_path) : state_(std::make_unique<State>()) {
    // The library is loaded before the file is touched, so a missing library fails the opening
    // with no descriptor open.
    detail::count_operation(ErrorContext::opening);
    const ArchiveLibrary& library = archive_library();
    const auto host = host_path(dos_path);
    if (!host) raise_failure(FailureKind::path_not_found);
    state_->fd = detail::retry_interrupted([&] { return ::open(host->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); });
    // O_NOFOLLOW makes a symbolic link fail with ELOOP, which is reported as EACCES.
    if (state_->fd < 0) detail::fail(errno == ELOOP ? EACCES : errno, ErrorContext::opening);
    struct stat st;
    if (::fstat(state_->fd, &st) != 0) detail::fail(errno, ErrorContext::other);
    // Anything but a regular file, such as a directory, device or pipe, is refused as EISDIR.
    if (!S_ISREG(st.st_mode)) detail::fail(EISDIR, ErrorContext::opening);

    // A throw from here on still closes the descriptor: state_ is already built, so its destructor
    // runs.
    state_->archive = library.read_new();
    if (state_->archive == nullptr) raise_failure(FailureKind::out_of_memory);
    // Only the formats mail bundles come in: no format that reads files
    // named inside it, and no filter that runs an outside program.
    library.support_zip(state_->archive);
    library.support_lha(state_->archive);
    // The callback data is the heap State, whose address stays the same for the reader's whole
    // life.
    library.set_callback_data(state_->archive, state_.get());
    library.set_read_callback(state_->archive, read_callback);
    library.set_seek_callback(state_->archive, seek_callback);
    library.set_skip_callback(state_->archive, skip_callback);
}

// Defined here, where State is complete, as std::unique_ptr<State> needs for its deleter.
ArchiveReader::~ArchiveReader() = default;

ArchiveStep ArchiveReader::next(ArchiveMember& member) {
    const ArchiveLibrary& library = archive_library();
    State& state = *state_;
    if (state.unreadable) return ArchiveStep::unreadable;
    // libarchive's open runs on the first next() call, not in the constructor, so the first read
    // of the file happens there.
    if (!state.opened) {
        state.opened = true;
        if (library.open1(state.archive) != ARCHIVE_OK) {
            // A host error is raised before unreadable is set, so a failed read of the file throws
            // rather than marking the bundle unreadable.
            state.check_host_error();
            state.unreadable = true;
            return ArchiveStep::unreadable;
        }
    }
    struct archive_entry* entry = nullptr;
    const int result = library.next_header(state.archive, &entry);
    if (result == ARCHIVE_EOF) return ArchiveStep::end;
    // ARCHIVE_WARN still gives a member; any other result but end makes the reader unreadable.
    if (result != ARCHIVE_OK && result != ARCHIVE_WARN) {
        state.check_host_error();
        state.unreadable = true;
        return ArchiveStep::unreadable;
    }
    const char* name = library.entry_pathname(entry);
    member.name = name != nullptr ? name : "";
    // A member with a hard link or symbolic link target is not treated as a regular file, whatever
    // its type says.
    member.regular_file = library.entry_filetype(entry) == AE_IFREG && library.entry_hardlink(entry) == nullptr &&
                          library.entry_symlink(entry) == nullptr;
    // -1 when the header states no size.
    member.stated_size = library.entry_size_is_set(entry) ? library.entry_size(entry) : -1;
    return ArchiveStep::member;
}

DataStep ArchiveReader::read_data(const std::function<bool(const char* bytes, std::size_t n)>& sink) {
    const ArchiveLibrary& library = archive_library();
    State& state = *state_;
    if (state.unreadable) return DataStep::unreadable;
    for (;;) {
        const la_ssize_t got = library.read_data(state.archive, state.data.data(), state.data.size());
        // 0 is the member's end; a sink that returns false stops early and leaves the rest of the
        // member unread.
        if (got == 0) return DataStep::done;
        if (got < 0) {
            state.check_host_error();
            state.unreadable = true;
            return DataStep::unreadable;
        }
        if (!sink(state.data.data(), static_cast<std::size_t>(got))) return DataStep::stopped;
    }
}

}  // namespace fp::platform

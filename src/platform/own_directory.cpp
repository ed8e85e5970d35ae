#include "platform/own_directory.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/failure.h"
#include "platform/fault.h"
#include "platform/host_internal.h"

namespace fp::platform {

using detail::ErrorContext;

OwnDirectory OwnDirectory::open(const std::string& dos_directory) {
    struct stat st;
    auto host = detail::host_directory(dos_directory, st);
    if (!host) {
        if (!detail::spelled_host_path(dos_directory)) raise_failure(FailureKind::path_not_found);
        detail::fail_on(ENOENT, ErrorContext::opening, dos_directory);
    }
    OwnDirectory directory;
    directory.fd_ = detail::open_host_file(*host, O_RDONLY | O_DIRECTORY);
    if (!directory.fd_.is_open()) detail::fail_on(errno, ErrorContext::opening, dos_directory);
    directory.host_ = *host;
    struct stat opened;
    if (::fstat(directory.fd_.get(), &opened) == 0) {
        directory.device_ = static_cast<unsigned long long>(opened.st_dev);
        directory.inode_ = static_cast<unsigned long long>(opened.st_ino);
    }
    directory.note_own_change();
    directory.dos_ = dos_directory;
    return directory;
}

// The name cache of the directory goes with every change made here: keeping
// it current would cost a look at the directory per file, and a directory
// the node fills this way is looked up by exact names.
void OwnDirectory::forget_names() const { detail::forget_directory_names(device_, inode_); }

void OwnDirectory::note_own_change() {
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0) return;
    seen_seconds_ = st.st_mtim.tv_sec;
    seen_nanoseconds_ = st.st_mtim.tv_nsec;
    seen_size_ = st.st_size;
}

// Before each own change: what changed since the last one was not ours.
void OwnDirectory::look_for_others() {
    const long long seconds = seen_seconds_, nanoseconds = seen_nanoseconds_, size = seen_size_;
    note_own_change();
    if (seconds != seen_seconds_ || nanoseconds != seen_nanoseconds_ || size != seen_size_) others_changed_ = true;
}

bool OwnDirectory::changed_by_others() {
    look_for_others();
    const bool changed = others_changed_;
    others_changed_ = false;
    return changed;
}

bool OwnDirectory::create_new(const std::string& name, std::string_view bytes) {
    detail::count_operation(ErrorContext::opening);
    look_for_others();
    note_entry_change(host_, name);
    forget_names();
    Descriptor file(detail::retry_interrupted([&] {
        return ::openat(fd_.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    }));
    if (!file.is_open()) {
        if (errno == EEXIST) return false;
        detail::fail_on(errno, ErrorContext::opening, dos_ + name);
    }
    try {
        detail::write_all(file.get(), bytes);
        if (int error = detail::close_counted(file)) detail::fail_on(error, ErrorContext::writing, dos_ + name);
    } catch (const Failure&) {
        // Part of it may be there: it goes (or stays for the next run to
        // clear, should even that fail).
        file.reset();
        ::unlinkat(fd_.get(), name.c_str(), 0);
        note_own_change();
        throw;
    }
    note_own_change();
    constexpr unsigned long long writeback_step = 4ull << 20;
    unwritten_back_ += bytes.size();
    if (unwritten_back_ >= writeback_step) {
        detail::start_file_system_writeback(fd_.get());
        unwritten_back_ = 0;
    }
    return true;
}

bool OwnDirectory::rename_no_replace(const std::string& from, const std::string& to) {
    detail::count_operation(ErrorContext::opening);
    look_for_others();
    note_entry_change(host_, from);
    note_entry_change(host_, to);
    forget_names();
    if (::renameat2(fd_.get(), from.c_str(), fd_.get(), to.c_str(), RENAME_NOREPLACE) == 0) {
        note_own_change();
        return true;
    }
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS) detail::fail_on(errno, ErrorContext::opening, dos_ + to);
    // A file system without that rename: a second link, then the first goes.
    if (::linkat(fd_.get(), from.c_str(), fd_.get(), to.c_str(), 0) != 0) {
        if (errno == EEXIST) return false;
        detail::fail_on(errno, ErrorContext::opening, dos_ + to);
    }
    if (::unlinkat(fd_.get(), from.c_str(), 0) != 0) {
        // Two names for one file would let a later write under the old name
        // change the new one: the new name goes again.
        const int error = errno;
        ::unlinkat(fd_.get(), to.c_str(), 0);
        detail::fail_on(error, ErrorContext::other, dos_ + from);
    }
    note_own_change();
    return true;
}

}  // namespace fp::platform

// Pieces the host layer's own files share; nothing outside src/platform/
// includes this.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "platform/descriptor.h"

namespace fp::platform::detail {

// Host names have a case only in their ASCII letters.
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// What an operation was doing when errno came back decides what ENOSPC
// means: no directory entry (creating) or no data block (writing).
enum class ErrorContext { opening, writing, other };

FailureKind failure_kind_for(int error, ErrorContext context);

// Repeats a system call while a signal interrupts it (-1 with EINTR); the
// call's last result, errno as it left it.
template <typename Call>
auto retry_interrupted(Call call) {
    for (;;) {
        const auto result = call();
        if (result != -1 || errno != EINTR) return result;
    }
}

// open(2) retried while interrupted; an empty descriptor on failure (errno set).
Descriptor open_host_file(const std::string& host_path, int flags, mode_t mode = 0666);
[[noreturn]] void fail(int error, ErrorContext context);
// The same, naming the DOS path the host refused (the trap shows it).
[[noreturn]] void fail_on(int error, ErrorContext context, const std::string& dos_path);
// Counts the operation and fails it when the fault seam says so.
void count_operation(ErrorContext context);

// Writes all the bytes at the descriptor's offset, as one operation of the
// fault seam.
void write_all(int fd, std::string_view bytes);
// Closes the descriptor as one operation of the fault seam; the error of a
// failing close (or of the seam), else 0.
int close_counted(Descriptor& fd);
// Forgets the name cache of the directory: the layer changed it without
// keeping the cache current.
void forget_directory_names(unsigned long long device, unsigned long long inode);

// Starts writing the range of the open file to the disk in the background;
// a hint only, never fails.
void start_writeback(int fd, std::uint64_t offset, std::uint64_t length);
// The same for everything written to the file system holding the open file
// (a directory's descriptor will do): for thousands of small files, where
// ranges of each would cost more than they save.
void start_file_system_writeback(int fd);
// Closes the descriptor on that thread: the last close of a file without a
// name frees its blocks, which the run need not wait for.
void release_in_background(Descriptor file);

// Splits a host path into its directory ("." when none) and last name.
void split_host_path(const std::string& host_path, std::string& directory, std::string& name);

// The directory's entry that equals name ignoring ASCII case (the first in
// byte order when several do), from the per-directory name cache.  Asked
// only for a name that does not exist with its own spelling.
std::optional<std::string> cached_case_match(const std::string& host_directory, const std::string& name);
// The same, given the directory's state as just looked up.
std::optional<std::string> case_match(const std::string& host_directory, const std::string& name,
                                      const struct stat& directory_state);

// The host path of a DOS path as spelled, no case matching done (empty
// optional: the drive is not mapped).  Opening it first saves the lookup for
// the usual file that exists with the spelling the program asks for.
std::optional<std::string> spelled_host_path(const std::string& dos_path);

// The host spelling of an existing directory given as a DOS path, with its
// state in st; empty optional when it is not a directory or cannot be reached.
std::optional<std::string> host_directory(const std::string& dos_directory, struct stat& st);

// create_file_whole makes files without a name and links them when the host
// allows it; tests turn that off to try the named temporary as well.
void use_unnamed_files(bool use);

// Every name in the directory (read afresh, which also renews its cache);
// empty optional when it cannot be read.
std::optional<std::vector<std::string>> read_directory_names(const std::string& host_directory);

// Brackets a change the layer itself makes to one directory (create, delete,
// rename), so that the name cache stays current without a rescan.  Construct
// it before the change, call commit() after it succeeded.
class DirectoryEdit {
public:
    explicit DirectoryEdit(const std::string& host_directory);
    // With the directory's state as looked up just before the change.
    DirectoryEdit(const std::string& host_directory, const struct stat& before);
    void add(const std::string& name) { added_ = name; }
    void remove(const std::string& name) { removed_.push_back(name); }
    bool same_directory_as(const DirectoryEdit& other) const;
    void commit();

private:
    void take_state(const struct stat& st);
    std::string directory_;
    bool known_ = false;  // the directory could be looked at before the change
    unsigned long long device_ = 0, inode_ = 0;
    long long seconds_ = 0, nanoseconds_ = 0, size_ = 0;
    std::optional<std::string> added_;
    std::vector<std::string> removed_;
};

}  // namespace fp::platform::detail

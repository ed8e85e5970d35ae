// File operations of the host layer.  Every POSIX file call of the program
// lives behind these functions.  Failures throw fp::Failure with the kind
// mapped from errno and the current site (frame/failure.h):
//   EMFILE, ENFILE, ENOSPC while opening or creating -> too_many_files
//   ENOSPC, EDQUOT while writing -> disk_full;  ENOMEM -> out_of_memory
//   ENOENT -> not_found; ENOTDIR -> path_not_found; EACCES/EPERM/EROFS/EISDIR
//   -> access_denied; anything else -> io_error.
// All file paths taken here are DOS paths (see dos_path.h).
// Each open, read, write, size, truncate, sync, close, delete, rename (either kind),
// set_file_time and sync_directory_of is one operation of the fault seam
// (fault.h); lookups (find_file, list_files, file_exists, get_file_time,
// same_file_system, free_disk_space) are not.  An injected fault fails the
// operation before it does anything (close still releases the handle).
// A file opened with open_append writes at its end: use write(), not write_at().
// No file the layer creates is made through a symbolic link: create and
// create_new open with O_EXCL | O_NOFOLLOW, create_file_whole links a file
// without a name (or renames a temporary) without replacing anything.
// Durability: File::sync and sync_directory_of are the two flushes (and
// sync_file_system_of, both at once for a whole file system); a change
// of a directory entry (create, rename, delete) lasts a power cut only once
// its directory is synced, new bytes only once their file is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/descriptor.h"

namespace fp::platform {

struct FileTime {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    auto operator<=>(const FileTime&) const = default;
};

// What identifies an open file, how long it is and when it last changed:
// modified is the time of the last write (or the one set), changed the
// host's own time of any change, which no program can set.
struct FileState {
    std::uint64_t size = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    FileTime modified;
    FileTime changed;
    bool same_file_as(const FileState& other) const { return device == other.device && inode == other.inode; }
};

// Whether a symbolic link at the last name of a path is followed.  The
// node writes only through links the operator made on purpose: a message
// file kept elsewhere.  Everywhere else a link at a name the node writes is
// refused (FailureKind::symbolic_link, the failure naming the path) and
// nothing is written.  Directories on the way are the operator's (a mail,
// hold or zone directory may be a link).
enum class Links { refuse, follow };

class File {
public:
    File() = default;  // move-only: the descriptor closes itself

    static File open_read(const std::string& dos_path);        // must exist
    static File open_read_write(const std::string& dos_path, Links links = Links::refuse);  // must exist
    // A fresh, empty file: what is left under the name (a file or a symbolic
    // link, never a directory) is removed first, then the file is created
    // exclusively, so a planted link never redirects the bytes.
    static File create(const std::string& dos_path);
    static File create_new(const std::string& dos_path);       // fails (access_denied) if anything has the name
    static File open_append(const std::string& dos_path);      // create when missing; a link is refused

    bool is_open() const { return fd_.is_open(); }
    // Reads up to n bytes at offset; returns the count read (short at end).
    std::size_t read_at(std::uint64_t offset, void* buffer, std::size_t n);
    // Writes all n bytes at offset or throws.
    void write_at(std::uint64_t offset, const void* data, std::size_t n);
    // Sequential forms from the file position.
    std::size_t read(void* buffer, std::size_t n);
    void write(const void* data, std::size_t n);
    void write(std::string_view bytes) { write(bytes.data(), bytes.size()); }
    std::uint64_t size();
    FileState state();  // one operation, like size()
    // What open_read found the file to be as it opened it (no operation, no
    // second look): the state of the file the descriptor holds, at that time.
    // Zero for files opened any other way.
    const FileState& state_at_open() const { return opened_; }
    void truncate(std::uint64_t length);
    void sync();   // flush to stable storage
    // Tells of bytes just written at offset: once about a megabyte has
    // gathered, the host is asked to start writing them to the disk, so
    // that a later sync waits less.  Promises nothing and never fails.
    void start_writeback(std::uint64_t offset, std::size_t n);
    void close();  // closes; a failing close throws
    const std::string& dos_path() const { return dos_path_; }

private:
    File(Descriptor fd, std::string dos_path) : fd_(std::move(fd)), dos_path_(std::move(dos_path)) {}
    static File open_mode(const std::string& dos_path, int mode);
    Descriptor fd_;
    std::string dos_path_;
    FileState opened_;
    std::uint64_t writeback_from_ = 0;  // the bytes told of and not yet handed on
    std::uint64_t writeback_to_ = 0;
};

// Reads a text file line by line; a line ends at CR LF, LF or a lone CR
// (the end is not part of the line).  Byte 26 at the end is dropped.
class LineReader {
public:
    explicit LineReader(const std::string& dos_path);  // throws when missing
    bool next_line(std::string& line);                 // false at end of file
    void close() { file_.close(); }
    bool is_open() const { return file_.is_open(); }

private:
    File file_;
    std::string buffer_;
    std::size_t pos_ = 0;
    bool eof_ = false;
    bool fill();
};

struct FoundFile {
    std::string name;     // name without directory, spelled as on the disk
    std::uint32_t size;   // 32-bit, as DOS gives it
};

// Wildcards "*" and "?" in the last component, matched ignoring ASCII case;
// regular files only, names beginning with "." are hidden and not found.
// A wildcard search passes over symbolic links (a name without wildcards is
// looked up through them).
// An unmapped drive or a missing directory finds nothing.  Matches come in
// byte order of their names (find_file gives the first); sizes beyond 32 bits
// read as 0xFFFFFFFF.
std::optional<FoundFile> find_file(const std::string& dos_pattern);
void list_files(const std::string& dos_pattern, const std::function<void(const FoundFile&)>& each);
// The names list_files finds, without their sizes, in the directory's own
// order (not sorted) and without holding them all: where the directory
// tells an entry's kind, the entry is not looked at one by one.
void list_file_names(const std::string& dos_pattern, const std::function<void(const std::string&)>& each);
bool file_exists(const std::string& dos_path);  // a regular file, no wildcards
// What stands at a directory path the configuration names (a DOS path, "\"
// at its end or not): a directory this process may write in, one it may only
// read, something else, nothing, or a drive no variable maps.  Not an
// operation of the fault seam.
enum class DirectoryState { writable, read_only, not_a_directory, missing, unmapped_drive };
DirectoryState directory_state(const std::string& dos_directory);
// Whether any entry has the name (a file, directory, device, FIFO or link,
// dangling or not); a lookup, not an operation of the fault seam.
bool name_in_use(const std::string& dos_path);
// The names of the directories matching the pattern, as list_files matches
// files, in byte order; a link to a directory counts as one.
std::vector<std::string> list_directories(const std::string& dos_pattern);

// Every entry of a directory (a DOS directory path such as "IN\"), hidden
// names included, in byte order; links are told apart, not followed.  A
// directory that cannot be read has none.  Not an operation of the fault seam.
enum class EntryKind { regular, directory, symbolic_link, other };
struct DirectoryEntry {
    std::string name;
    EntryKind kind = EntryKind::other;
};
std::vector<DirectoryEntry> list_entries(const std::string& dos_directory);
// What the last name of the path is (a link told apart, not followed);
// nothing when there is no such entry.  A lookup: not an operation of the
// fault seam.
std::optional<EntryKind> entry_kind(const std::string& dos_path);

void delete_file(const std::string& dos_path);                    // throws on failure
// Deletes the files in the order given, each one operation as delete_file,
// with one look at a directory before and after a run of deletes in it
// rather than for each file.  A file that is gone already counts as
// deleted.  done is the number of paths dealt with: on a failure, the index
// of the path that failed (the failure is passed on).
void delete_files(const std::vector<std::string>& dos_paths, std::size_t& done);
// Makes a directory (a DOS path such as "OUT.002", no "\" at its end) and
// syncs the directory holding it.  False, with nothing changed, when an
// entry of that name is there already.  One operation of the fault seam.
bool make_directory(const std::string& dos_path);
// Replaces an existing target atomically.  A source that is a symbolic
// link is refused; so is a target that is one, unless links == follow: then
// it is replaced at the file it points to (followed to the end), so the link
// stays a link.
void rename_file(const std::string& from_dos, const std::string& to_dos, Links links = Links::refuse);
// The same over a large file (a message file): on a local file system the
// old file is held open across the rename and closed on the host's
// background thread, so that freeing its blocks, which the rename would
// otherwise do before it returns, overlaps the run's next work.  Its name
// is gone when this returns, as with rename_file; only its space comes
// back a moment later.  Elsewhere (a network file system would keep the
// open file under a name of its own) it is rename_file.
void rename_file_over_large(const std::string& from_dos, const std::string& to_dos, Links links = Links::refuse);
// Renames only when no file has the target name (ignoring case, as every
// lookup does); false, with nothing changed, when one has.  A source that
// is a symbolic link is refused.
bool rename_no_replace(const std::string& from_dos, const std::string& to_dos);
// Fails (symbolic_link, naming it) when the path's last name is a symbolic
// link: for a directory the node makes itself, whose files it writes.
void refuse_symbolic_link(const std::string& dos_path);
enum class Durability {
    as_written,  // no flush: a crash leaves the old state or the new one
    synced,      // data synced before it gets its name, the directory after
};

// Creates a file whole in one directory (a DOS directory path such as
// "MAIL\", or "" for the working directory): the bytes are written under
// temporary_name and closed, and only then is the file given the first name
// from next_name that no entry of the directory has, ignoring case.  An
// existing file is never replaced.  next_name gives bare names, and an empty
// optional when no further name may be tried (the create then fails with
// access_denied).  Nothing stays under the temporary name, whatever fails.
// Returns the name taken.  Fault-seam operations: open, write, one naming
// per name tried and close (where files cannot be made without a name
// first: open, write, close, one rename per name tried, and a delete when
// cleaning up after a failure).  Durability::synced adds a sync of the data
// before the naming and a directory sync after it (two more operations).
std::string create_file_whole(const std::string& dos_directory, const std::string& temporary_name,
                              std::string_view bytes, const std::function<std::optional<std::string>()>& next_name,
                              Durability durability = Durability::as_written);
bool same_file_system(const std::string& dos_a, const std::string& dos_b);  // directories of both paths

FileTime get_file_time(const std::string& dos_path);
// The host's clock, the one file times are taken from (never the fixed
// test clock).  Not an operation of the fault seam.
FileTime clock_file_time();
void set_file_time(const std::string& dos_path, FileTime time);
// Syncs the directory holding dos_path (a file, or "" / "DIR\" for a
// directory itself), making the renames, links and deletes in it durable.
void sync_directory_of(const std::string& dos_path);
// Flushes the whole file system holding dos_path (a file, or a directory as
// above): every file's bytes and every directory entry on it, in one go.
// Cheaper than syncing many files one by one.  One operation.
void sync_file_system_of(const std::string& dos_path);
// Whether that many changed files are better synced one by one than by one
// flush of their whole file system.  A few are always synced one by one,
// many always flushed together.  Between, the flush is taken only while
// the host holds little unwritten data: it also waits for everything every
// other program has written and not yet flushed (five packets beside a
// busy writer waited 24 ms for it, against 1 ms synced one by one), while
// on a quiet disk it costs less than five syncs.
bool sync_one_by_one(std::size_t files);
// Flushes each file system holding one of the files (DOS paths) once: files
// of one directory, and directories on one file system, share a flush.
void sync_file_systems_of(const std::vector<std::string_view>& dos_paths);
void sync_file_systems_of(const std::vector<std::string>& dos_paths);

struct DiskSpace {
    std::uint32_t sectors_per_cluster;
    std::uint32_t free_clusters;
    std::uint32_t bytes_per_sector;
    std::uint32_t total_clusters;
};
// Of the working directory's file system.  Multiply the three factors in
// 64 bits; their product is the free bytes, capped below 2^31 (as a DOS
// drive reported it), so no product can overflow.
DiskSpace free_disk_space();

}  // namespace fp::platform

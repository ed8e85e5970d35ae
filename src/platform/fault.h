// The fault seam: tests make the Nth file operation (open, create, read,
// write, positioned read or write, size, truncate, sync, close, rename,
// delete, set time, directory sync; see files.h) fail with a chosen errno,
// once or from then on, or kill the process at that operation to simulate a
// crash.  Lookups are not counted, so a run's count is the same every time.
// Set in-process with set_fault(), or for a child process through
//   FERNPOST_TEST_FAULT_AT=N  FERNPOST_TEST_FAULT_ERRNO=E  FERNPOST_TEST_FAULT_PERSIST=1
//   FERNPOST_TEST_KILL_AT=N   (SIGKILL at the Nth operation, before it runs)
//   FERNPOST_TEST_COUNT_FILE=path  (the count of operations is written there at
//                                   exit, also when an exception ends the program)
//   FERNPOST_TEST_POWER_CUT_AT=N  (power cut at the Nth operation, before it runs)
//   FERNPOST_TEST_POWER_CUT_TORN=1 (with it: unsynced writes are torn, not lost)
// ERRNO is a number (default EIO).  The variables are read on the first file
// operation when load_fault_settings_from_environment() was not called.
//
// The seam exists in test builds only: test programs and build/fernpost-seam
// link fault_seam.cpp; build/fernpost links fault_off.cpp, where nothing is
// read, counted or failed.
//
// Power cut.  A kill keeps what the kernel holds; a power cut keeps only what
// reached the disk.  In this mode the seam records, as the run goes:
//   - for each file, at its first change (write, truncate) since its last
//     File::sync, the bytes it held (the pre-image; a file created since
//     holds none);
//   - for each directory entry, at its first change (create, link, either
//     side of a rename, delete) since its directory's last sync_directory_of
//     (or create_file_whole's synced directory), what the entry was: absent,
//     a file (its inode kept open) or a symbolic link.
// A File::sync drops the file's pre-image; a directory sync drops the
// records of its entries; a file-system sync drops every record on it.  At operation N, before it runs, the cut:
//   1. writes every recorded pre-image back into its file (with TORN: the
//      first half of the new bytes, in whole 512-byte blocks, is kept over
//      the old ones, as a disk that wrote part of them);
//   2. undoes the recorded entry changes, the latest first: the entry is
//      removed and, where it was a file, made again holding that file's
//      bytes as step 1 left them, where it was a link, linked again;
//   3. ends the process with SIGKILL.
// So after the cut the node holds exactly what a crash of the machine could
// leave: synced bytes under names whose directories were synced.  Renames
// and links are undone per entry, not as one directory snapshot, and inode
// numbers of restored files are new.  Lookups, set_file_time and lock files
// are not recorded.
#pragma once

#include <optional>
#include <string>

namespace fp::platform {

void set_fault(long nth_operation, int error, bool persist = false);
// Power cut at the Nth operation (0: off), as FERNPOST_TEST_POWER_CUT_AT;
// starts the record afresh.
void set_power_cut(long nth_operation, bool torn = false);
void clear_fault();
long file_operation_count();
void reset_file_operation_count();
// Called by every file operation before it runs; throws nothing itself,
// returns the errno to fail with, or 0.
int next_file_operation();
// Reads the FERNPOST_TEST_* variables (called once at program start).
void load_fault_settings_from_environment();
// Writes the operation count when FERNPOST_TEST_COUNT_FILE is set.
void write_operation_count_if_asked();
// FERNPOST_TEST_CLOCK ("YYYY-MM-DD hh:mm:ss"): the clock tests fix; null
// when unset, and always null in the program as shipped.
const char* fixed_test_clock();
// FERNPOST_TEST_FILE_CLOCK_AHEAD (seconds): how far tests move the clock
// file times are compared with ahead (a file written now then looks that
// much older); always 0 in the program as shipped.
std::int64_t file_clock_ahead_seconds();
// FERNPOST_TEST_UNWRITTEN_BYTES: the data the host is taken to hold not yet
// written, which decides whether a few changed files are synced one by one
// or by one flush of their file system; unset, the tests take a quiet host
// (0), so that every run of a test makes the same operations.  Empty in
// the program as shipped: the host's own figure is read.
std::optional<std::uint64_t> test_unwritten_bytes();

// What the power-cut mode must know; the host layer calls these, and they do
// nothing unless the mode is on.
void note_file_change(int fd);  // before bytes of an open file change
void note_file_synced(int fd);  // after its fsync
// Before an entry of a directory appears, goes or changes (create, link,
// rename on either side, delete).
void note_entry_change(const std::string& host_directory, const std::string& name);
void note_directory_synced(const std::string& host_directory);  // after its fsync
void note_file_system_synced(int fd);  // after a syncfs of the file system holding fd

}  // namespace fp::platform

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
// ERRNO is a number (default EIO).  The variables are read on the first file
// operation when load_fault_settings_from_environment() was not called.
#pragma once

namespace fp::platform {

void set_fault(long nth_operation, int error, bool persist = false);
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

}  // namespace fp::platform

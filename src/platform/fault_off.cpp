// The fault seam of the program as shipped: no variable is read, no
// operation fails or stops.  Test programs and the test build of the
// program link fault_seam.cpp instead.
#include "platform/fault.h"

namespace fp::platform {

void set_fault(long, int, bool) {}
void clear_fault() {}
long file_operation_count() { return 0; }
void reset_file_operation_count() {}
int next_file_operation() { return 0; }
void load_fault_settings_from_environment() {}
void write_operation_count_if_asked() {}
const char* fixed_test_clock() { return nullptr; }
std::int64_t file_clock_ahead_seconds() { return 0; }
std::optional<std::uint64_t> test_unwritten_bytes() { return std::nullopt; }
void set_power_cut(long, bool) {}
void note_file_change(int) {}
void note_file_synced(int) {}
void note_entry_change(const std::string&, const std::string&) {}
void note_directory_synced(const std::string&) {}
void note_file_system_synced(int) {}

}  // namespace fp::platform

/*
 * Counts the program's file operations and, for tests, makes a chosen one fail or kills the
 * process there. Each operation calls next_file_operation, which loads the settings from the
 * environment on first use unless set_fault or clear_fault set them first; those mark the settings
 * loaded, so the environment is then never read. When a count file is named, the count is written
 * to it at exit or at std::terminate.
 */
#include "platform/fault.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <string>

namespace fp::platform {

namespace {

long g_count = 0;
long g_fault_at = 0;  // 0: no fault
int g_fault_error = 0;
bool g_fault_persist = false;
long g_kill_at = 0;  // 0: no kill
bool g_settings_loaded = false;
bool g_exit_hooks_installed = false;
std::string g_count_file;
std::terminate_handler g_previous_terminate = nullptr;

// Unset, empty, trailing text or a value not above 0 all give 0, which means off: "12x" gives 0.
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
    // If the previous handler returns, abort still ends the process.
    if (g_previous_terminate != nullptr) g_previous_terminate();
    std::abort();
}

void ensure_loaded() {
    if (!g_settings_loaded) load_fault_settings_from_environment();
}

}  // namespace

// Leaves g_kill_at as it was; only clear_fault resets it.
void set_fault(long nth_operation, int error, bool persist) {
    g_settings_loaded = true;
    g_fault_at = nth_operation;
    g_fault_error = error;
    g_fault_persist = persist;
}

void clear_fault() {
    g_settings_loaded = true;
    g_fault_at = 0;
    g_fault_error = 0;
    g_fault_persist = false;
    g_kill_at = 0;
}

long file_operation_count() { return g_count; }

void reset_file_operation_count() { g_count = 0; }

int next_file_operation() {
    ensure_loaded();
    ++g_count;
    // SIGKILL cannot be caught, so no exit hook runs and the count file is not written.
    if (g_kill_at > 0 && g_count == g_kill_at) ::raise(SIGKILL);
    // With fault_at 3, operation 3 fails and operation 4 succeeds; with persist, every operation
    // from 3 on fails. An error of 0 gives EIO.
    if (g_fault_at > 0 && (g_count == g_fault_at || (g_fault_persist && g_count > g_fault_at))) {
        return g_fault_error != 0 ? g_fault_error : EIO;
    }
    return 0;
}

void load_fault_settings_from_environment() {
    g_settings_loaded = true;
    g_fault_at = number_from_environment("FERNPOST_TEST_FAULT_AT");
    g_fault_error = static_cast<int>(number_from_environment("FERNPOST_TEST_FAULT_ERRNO"));
    g_fault_persist = number_from_environment("FERNPOST_TEST_FAULT_PERSIST") != 0;
    g_kill_at = number_from_environment("FERNPOST_TEST_KILL_AT");
    const char* count_file = std::getenv("FERNPOST_TEST_COUNT_FILE");
    g_count_file = count_file != nullptr ? count_file : "";
    // The hooks are installed at most once, however often the settings are reloaded.
    if (!g_count_file.empty() && !g_exit_hooks_installed) {
        g_exit_hooks_installed = true;
        std::atexit(write_count_at_exit);
        g_previous_terminate = std::set_terminate(write_count_at_terminate);
    }
}

void write_operation_count_if_asked() {
    if (g_count_file.empty()) return;
    // Written with plain calls: these bytes are not operations of the program.
    std::string text = std::to_string(g_count) + "\n";
    int fd = ::open(g_count_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return;
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // Interrupted writes are retried, short writes continued, and a write of 0 bytes ends the
        // loop.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

}  // namespace fp::platform

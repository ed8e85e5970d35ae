#include "platform/system.h"

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "base/failure.h"
#include "platform/fault.h"
#include "platform/host_internal.h"

extern char** environ;

namespace fp::platform {

namespace {

void write_all_to_stdout(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            raise_failure(FailureKind::io_error, errno);
        }
        if (put == 0) raise_failure(FailureKind::io_error);
        done += static_cast<std::size_t>(put);
    }
}

// Output to a file or pipe is collected and written in blocks: a run over
// thousands of messages shows several progress texts per message, and one
// write each would cost more than the work itself.  A terminal gets every
// text at once.
// The one console of the process, so its state is the process's too.
constexpr std::size_t console_block = 16384;
struct Console {
    std::string held;             // written but not yet flushed
    int stdout_is_terminal = -1;  // learnt on first use
};

Console& console() {
    static Console state;
    return state;
}

bool stdout_is_terminal() {
    Console& c = console();
    if (c.stdout_is_terminal < 0) c.stdout_is_terminal = ::isatty(STDOUT_FILENO) ? 1 : 0;
    return c.stdout_is_terminal == 1;
}

}  // namespace

void write_console(std::string_view bytes) {
    if (stdout_is_terminal()) {
        write_all_to_stdout(bytes);
        return;
    }
    console().held.append(bytes);
    if (console().held.size() >= console_block) flush_console();
}

void flush_console() {
    if (console().held.empty()) return;
    std::string pending;
    pending.swap(console().held);
    write_all_to_stdout(pending);
}

namespace {

// The keyboard's settings while wait_for_space_key has it raw: at file level
// because the signal handler that puts them back can be given nothing else.
struct termios g_saved_terminal;

// A signal while the keyboard is raw must not leave the terminal without echo.
void restore_terminal_and_reraise(int signal_number) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_terminal);
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

}  // namespace

void wait_for_space_key() {
    flush_console();
    if (!::isatty(STDIN_FILENO)) return;
    if (::tcgetattr(STDIN_FILENO, &g_saved_terminal) != 0) return;
    struct termios raw = g_saved_terminal;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;

    const int watched[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    struct sigaction handler = {};
    handler.sa_handler = restore_terminal_and_reraise;
    sigemptyset(&handler.sa_mask);
    struct sigaction previous[4];
    for (int i = 0; i < 4; ++i) ::sigaction(watched[i], &handler, &previous[i]);

    if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
        for (;;) {
            char key = 0;
            ssize_t got = ::read(STDIN_FILENO, &key, 1);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0 || key == ' ') break;  // end of input ends the wait too
        }
        ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_terminal);
    }
    for (int i = 0; i < 4; ++i) ::sigaction(watched[i], &previous[i], nullptr);
}

void place_cursor_line25() {
    if (stdout_is_terminal()) write_console("\x1b[25;1H");
}

namespace {

// "YYYY-MM-DD hh:mm:ss", digits where digits belong; anything else is ignored.
bool parse_test_clock(const char* text, LocalTime& out) {
    const char* shape = "dddd-dd-dd dd:dd:dd";
    int value[6] = {0, 0, 0, 0, 0, 0};
    int field = 0;
    for (int i = 0; shape[i] != '\0'; ++i) {
        char c = text[i];
        if (shape[i] == 'd') {
            if (c < '0' || c > '9') return false;
            value[field] = value[field] * 10 + (c - '0');
        } else {
            if (c != shape[i]) return false;
            ++field;
        }
    }
    if (text[19] != '\0') return false;
    out = {value[0], value[1], value[2], value[3], value[4], value[5]};
    return out.month >= 1 && out.month <= 12 && out.day >= 1 && out.day <= 31 && out.hour <= 23 && out.minute <= 59 &&
           out.second <= 59;
}

}  // namespace

LocalTime local_time() {
    LocalTime result{};
    if (const char* fixed = fixed_test_clock()) {
        if (parse_test_clock(fixed, result)) return result;
    }
    time_t now = ::time(nullptr);
    struct tm parts {};
    ::localtime_r(&now, &parts);
    result.year = parts.tm_year + 1900;
    result.month = parts.tm_mon + 1;
    result.day = parts.tm_mday;
    result.hour = parts.tm_hour;
    result.minute = parts.tm_min;
    result.second = std::min(parts.tm_sec, 59);  // a leap second shows as :59
    return result;
}

LocalTime utc_time() {
    LocalTime result{};
    if (const char* fixed = fixed_test_clock()) {
        if (parse_test_clock(fixed, result)) return result;
    }
    time_t now = ::time(nullptr);
    struct tm parts {};
    ::gmtime_r(&now, &parts);
    result.year = parts.tm_year + 1900;
    result.month = parts.tm_mon + 1;
    result.day = parts.tm_mday;
    result.hour = parts.tm_hour;
    result.minute = parts.tm_min;
    result.second = std::min(parts.tm_sec, 59);
    return result;
}

OsVersion os_version() {
    // The host kernel's release numbers; anything older or unreadable is
    // still a system the program runs on, so it never reads below 3.
    OsVersion version{3, 30};
    struct utsname names;
    if (::uname(&names) != 0) return version;
    int major = 0, minor = 0;
    const char* p = names.release;
    while (*p >= '0' && *p <= '9') major = major * 10 + (*p++ - '0');
    if (*p == '.') {
        ++p;
        while (*p >= '0' && *p <= '9') minor = minor * 10 + (*p++ - '0');
    }
    if (major >= 3) version = {major, minor};
    return version;
}

int run_command(const std::string& command_line) {
    flush_console();  // the child writes to the same console after us
    const char* argv[] = {"sh", "-c", command_line.c_str(), nullptr};
    pid_t child = 0;
    int error = ::posix_spawn(&child, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ);
    if (error != 0) raise_failure(detail::failure_kind_for(error, detail::ErrorContext::other), error);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

std::string command_tail(int argc, char** argv) {
    std::string tail;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) tail += ' ';
        tail += argv[i];
    }
    return tail;
}

std::size_t open_files_limit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
    return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace fp::platform

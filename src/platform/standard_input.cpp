/*
 * Makes descriptors 0 to 2 usable before anything else opens files, by putting /dev/null on each
 * closed one and noting whether standard input was closed, then reads standard input whole up to a
 * byte limit.
 */
#include "platform/standard_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host_internal.h"

namespace fp::platform {

namespace {
bool input_closed = false;
}

void claim_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        // Only EBADF means the number is closed; an open descriptor or any other error leaves it
        // as it is.
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open gives the lowest free number: this one.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) ::close(opened);
        if (fd == STDIN_FILENO) input_closed = true;
    }
}

bool standard_input_was_closed() { return input_closed; }

std::optional<std::string> read_standard_input(std::size_t limit) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = detail::retry_interrupted([&] { return ::read(STDIN_FILENO, buffer, sizeof buffer); });
        if (got < 0) detail::fail(errno, detail::ErrorContext::other);
        if (got == 0) return text;
        // Text of exactly limit bytes is still returned; one byte more gives an empty optional,
        // with the rest left unread.
        if (text.size() + static_cast<std::size_t>(got) > limit) return std::nullopt;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace fp::platform

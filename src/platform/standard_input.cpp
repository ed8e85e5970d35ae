#include "platform/standard_input.h"

#include <unistd.h>

#include "platform/host_internal.h"

namespace fp::platform {

std::optional<std::string> read_standard_input(std::size_t limit) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = detail::retry_interrupted([&] { return ::read(STDIN_FILENO, buffer, sizeof buffer); });
        if (got < 0) detail::fail(errno, detail::ErrorContext::other);
        if (got == 0) return text;
        if (text.size() + static_cast<std::size_t>(got) > limit) return std::nullopt;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace fp::platform

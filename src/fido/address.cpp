/*
 * Turns written FidoNet addresses into their parts. parse_address trims the text and cuts it at
 * the first ":" and "/" into zone, net and node strings, raising bad_value when "/" is missing or
 * comes first. read_written_address reads the strict [zone:]net/node[.point] form into numbers,
 * with read_part checking each decimal piece. The two functions are independent: neither calls the
 * other.
 */
#include "fido/address.h"

#include "base/failure.h"
#include "base/text.h"

namespace fp {

void parse_address(std::string& text, std::string& zone_text, std::string& net_text, std::string& node_text) {
    text = trim_both(text);
    std::size_t colon = text.find(':');
    std::size_t slash = text.find('/');
    // A text such as "1/2:3", whose "/" comes before its ":", is refused here, as is one with no
    // "/".
    if (slash == std::string::npos || (colon != std::string::npos && slash < colon)) {
        raise_failure(FailureKind::bad_value);
    }
    if (colon != std::string::npos) {
        zone_text = text.substr(0, colon);
        // For "1:100/20" the colon is at 1 and the slash at 5, so net_text is substr(2, 3), which
        // is "100".
        net_text = text.substr(colon + 1, slash - colon - 1);
    } else {
        net_text = text.substr(0, slash);
    }
    node_text = text.substr(slash + 1);
}

namespace {

// One to five digits, at most 32767.
std::optional<std::int16_t> read_part(std::string_view digits) {
    // Six or more characters are refused before any summing, so the long never overflows; "032767"
    // fails even though its value fits.
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    long value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    // A five-digit value such as 99999 passes the loop but lies outside the int16 range.
    if (value > 32767) return std::nullopt;
    return static_cast<std::int16_t>(value);
}

}  // namespace

std::optional<WrittenAddress> read_written_address(std::string_view text) {
    WrittenAddress written;
    const std::size_t colon = text.find(':');
    if (colon != std::string_view::npos) {
        const std::optional<std::int16_t> zone = read_part(text.substr(0, colon));
        // A zero zone is refused: "0:100/20" gives nullopt.
        if (!zone || *zone == 0) return std::nullopt;
        written.zone_written = true;
        written.address.zone = *zone;
        text.remove_prefix(colon + 1);
    }
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::optional<std::int16_t> net = read_part(text.substr(0, slash));
    if (!net) return std::nullopt;
    text.remove_prefix(slash + 1);
    const std::size_t dot = text.find('.');
    if (dot != std::string_view::npos) {
        const std::optional<std::int16_t> point = read_part(text.substr(dot + 1));
        if (!point) return std::nullopt;
        written.point_written = true;
        written.point = *point;
        text = text.substr(0, dot);
    }
    const std::optional<std::int16_t> node = read_part(text);
    if (!node) return std::nullopt;
    // Net and node are stored only after every part has been read; an unwritten zone stays 0.
    written.address.net = *net;
    written.address.node = *node;
    return written;
}

}  // namespace fp

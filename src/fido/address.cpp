#include "fido/address.h"

#include "base/failure.h"
#include "base/text.h"

namespace fp {

void parse_address(std::string& text, std::string& zone_text, std::string& net_text, std::string& node_text) {
    text = trim_both(text);
    std::size_t colon = text.find(':');
    std::size_t slash = text.find('/');
    if (slash == std::string::npos || (colon != std::string::npos && slash < colon)) {
        raise_failure(FailureKind::bad_value);
    }
    if (colon != std::string::npos) {
        zone_text = text.substr(0, colon);
        net_text = text.substr(colon + 1, slash - colon - 1);
    } else {
        net_text = text.substr(0, slash);
    }
    node_text = text.substr(slash + 1);
}

}  // namespace fp

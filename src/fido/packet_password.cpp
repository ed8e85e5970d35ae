/*
 * Looks up a link's packet password, and writes a password into the header's eight-byte field at
 * 26.
 */
#include "fido/packet_password.h"

#include <algorithm>

namespace fp {

// Compares zone, net and node. The first matching entry wins, and the pointer returned points into
// passwords.
const std::string* password_for(const std::vector<NodePassword>& passwords, const Address& node) {
    for (const NodePassword& entry : passwords)
        if (entry.node.zone == node.zone && entry.node.net == node.net && entry.node.node == node.node)
            return &entry.password;
    return nullptr;
}

void put_packet_password(std::string& header, std::string_view password) {
    const std::size_t length = std::min(password.size(), packet_password_size);
    // The field is cleared first, so a shorter password is NUL-padded and a longer one is cut at 8
    // bytes.
    std::fill_n(header.begin() + packet_password_offset, packet_password_size, '\0');
    std::copy_n(password.begin(), length, header.begin() + packet_password_offset);
}

}  // namespace fp

// Packet passwords: a link's password travels in the packet header's
// password field (bytes 26 to 33, NUL-padded, not necessarily
// NUL-terminated).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fido/address.h"

namespace fp {

constexpr std::size_t packet_password_offset = 26;
constexpr std::size_t packet_password_size = 8;

struct NodePassword {
    Address node;
    std::string password;  // 1 to 8 characters, case kept
};

// The password for the node, or nullptr when it has none.
const std::string* password_for(const std::vector<NodePassword>& passwords, const Address& node);

// Writes the password (at most 8 bytes, the rest NUL) into a packet header
// of at least 34 bytes.
void put_packet_password(std::string& header, std::string_view password);

}  // namespace fp

// Little-endian 16-bit words in byte strings, as every FidoNet file holds
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fp {

inline void put_le16(std::string& bytes, std::size_t offset, std::uint16_t value) {
    bytes[offset] = static_cast<char>(value & 0xFF);
    bytes[offset + 1] = static_cast<char>(value >> 8);
}

inline void append_le16(std::string& bytes, std::uint16_t value) {
    bytes += static_cast<char>(value & 0xFF);
    bytes += static_cast<char>(value >> 8);
}

}  // namespace fp

// Little-endian 16-bit words in byte strings, as every FidoNet file holds
// them: the one reader and writer of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fp {

// The word at the offset; the caller has checked that both bytes are there.
inline std::uint16_t get_le16(std::string_view bytes, std::size_t offset) {
    const auto low = static_cast<unsigned char>(bytes[offset]);
    const auto high = static_cast<unsigned char>(bytes[offset + 1]);
    return static_cast<std::uint16_t>(low | (high << 8));
}

// The same word taken as signed, as the board's node numbers are.
inline std::int16_t get_le16_signed(std::string_view bytes, std::size_t offset) {
    return static_cast<std::int16_t>(get_le16(bytes, offset));
}

inline void put_le16(std::string& bytes, std::size_t offset, std::uint16_t value) {
    bytes[offset] = static_cast<char>(value & 0xFF);
    bytes[offset + 1] = static_cast<char>(value >> 8);
}

inline void append_le16(std::string& bytes, std::uint16_t value) {
    bytes += static_cast<char>(value & 0xFF);
    bytes += static_cast<char>(value >> 8);
}

}  // namespace fp

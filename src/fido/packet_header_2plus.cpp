/*
 * Builds a type 2+ packet header: all 58 bytes start as zero, then each little-endian word is
 * written at its offset. A header from a point writes net 0xFFFF at 20 and its real net at 38.
 */
#include "fido/packet_header_2plus.h"

#include "base/bytes.h"
#include "fido/packet_password.h"

namespace fp {

namespace {

constexpr std::uint16_t capability_2_plus = 0x0001;

void put(std::string& bytes, std::size_t offset, int value) { put_le16(bytes, offset, static_cast<std::uint16_t>(value)); }

}  // namespace

std::string packet_header_2plus(const PacketHeader2Plus& header) {
    std::string bytes(type2_header_size, '\0');
    const bool from_point = header.orig.point != 0;
    put(bytes, 0, header.orig.node);
    put(bytes, 2, header.dest.node);
    put(bytes, 4, header.year);
    put(bytes, 6, header.month);
    put(bytes, 8, header.day);
    put(bytes, 10, header.hour);
    put(bytes, 12, header.minute);
    put(bytes, 14, header.second);
    put(bytes, 18, 2);
    put(bytes, 20, from_point ? 0xFFFF : header.orig.net);
    put(bytes, 22, header.dest.net);
    bytes[24] = static_cast<char>(header.product & 0xFF);
    put_packet_password(bytes, header.password);
    put(bytes, 34, header.orig.zone);
    put(bytes, 36, header.dest.zone);
    put(bytes, 38, from_point ? header.orig.net : 0);
    // Shifting 0x0001 gives 0x0100, the byte-swapped copy of the word at 44. A reader takes the
    // header as 2+ only when the two words agree.
    put(bytes, 40, static_cast<std::uint16_t>(capability_2_plus << 8));
    // The product is split: for 0x1234, byte 24 gets 0x34 and byte 42 gets 0x12.
    bytes[42] = static_cast<char>(header.product >> 8);
    put(bytes, 44, capability_2_plus);
    put(bytes, 46, header.orig.zone);
    put(bytes, 48, header.dest.zone);
    put(bytes, 50, header.orig.point);
    put(bytes, 52, header.dest.point);
    return bytes;
}

}  // namespace fp

// The 58-byte header of a type 2+ packet: the type 2 fields, then the
// capability word (and its byte-swapped copy), the zones and the points,
// so that a reader in another zone knows where the packet comes from.
#pragma once

#include <cstdint>
#include <string>

#include "fido/packet.h"

namespace fp {

struct PacketHeader2Plus {
    PacketAddress orig;        // a point of ours writes net 0xFFFF, the net in the aux net
    PacketAddress dest;
    int year = 1970;           // four digits
    int month = 0;             // 0 = January
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    std::string password;      // up to 8 bytes, cut beyond
    std::uint16_t product = 0; // low byte at 24, high byte at 42
};

// The header bytes: type 2 at 18, zones at 34/36 and again at 46/48, points
// at 50/52, capability word 0x0001 at 44 and 0x0100 at 40.
std::string packet_header_2plus(const PacketHeader2Plus& header);

}  // namespace fp

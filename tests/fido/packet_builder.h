// Packets built byte by byte for the reader's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/bytes.h"

namespace fidotest {

using fp::append_le16;
using fp::put_le16;

// A plain type-2 header from 1:100/1 to 1:200/2 (zones at 34/36).
inline std::string type2_header() {
    // A 58-byte header, all zero apart from the little-endian words put below; the first message
    // begins at offset 58.
    std::string h(58, '\0');
    put_le16(h, 0, 1);
    put_le16(h, 2, 2);
    put_le16(h, 4, 1989);
    put_le16(h, 16, 9600);
    put_le16(h, 18, 2);
    put_le16(h, 20, 100);
    put_le16(h, 22, 200);
    // A single byte, not a word. Readers of 2+ headers join it with byte 42 to form the product
    // code.
    h[24] = static_cast<char>(0xFE);
    put_le16(h, 34, 1);
    put_le16(h, 36, 1);
    return h;
}

// Overwrites eight.size() bytes from offset 26. Callers pass exactly eight bytes so that the whole
// password field is set.
inline std::string with_password(std::string header, const std::string& eight) {
    header.replace(26, eight.size(), eight);
    return header;
}

struct Packed {
    std::uint16_t type = 2;
    std::uint16_t orig_node = 1, dest_node = 2, orig_net = 100, dest_net = 200, attribute = 0, cost = 0;
    std::string date = "01 Jan 89  21:05:18";
    std::string to = "Sam Sysop", from = "John Smith", subject = "Hello";
    std::string text = "AREA:ECHO\rHi there\r";
};

inline std::string packed(const Packed& m) {
    std::string b;
    // These seven little-endian words, in this order, open every packed message.
    for (std::uint16_t w : {m.type, m.orig_node, m.dest_node, m.orig_net, m.dest_net, m.attribute, m.cost}) append_le16(b, w);
    std::string date = m.date;
    // The date field is a fixed 20 bytes, cut short or padded with NULs.
    date.resize(20, '\0');
    b += date;
    // The to-name, from-name, subject and text each end with a NUL.
    b += m.to + '\0' + m.from + '\0' + m.subject + '\0' + m.text + '\0';
    return b;
}

inline std::string packet(const std::string& header, const std::vector<Packed>& messages, bool with_end = true) {
    std::string bytes = header;
    for (const Packed& m : messages) bytes += packed(m);
    // Passing with_end false leaves off the closing zero word, as the damage tests need.
    if (with_end) bytes.append(2, '\0');
    return bytes;
}

}  // namespace fidotest

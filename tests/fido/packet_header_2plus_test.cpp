/*
 * Tests the type 2+ header writer. sample() fills every field; the first test checks each word and
 * byte at its offset, and the second appends an end word and reads the bytes back through
 * PacketReader. Both addresses, the password and the product must survive the round trip,
 * including points and a password longer than eight.
 */
#include "fido/packet_header_2plus.h"

#include <gtest/gtest.h>

#include "fido/packet.h"
#include "fido/packet_builder.h"

namespace {

using fp::PacketAddress;

// Reads a little-endian word at the given offset. The bytes are taken unsigned so that a high byte
// is not sign-extended.
std::uint16_t word_at(const std::string& b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

fp::PacketHeader2Plus sample() {
    fp::PacketHeader2Plus h;
    h.orig = {2, 280, 5, 0};
    h.dest = {1, 100, 20, 0};
    h.year = 2026;
    h.month = 11;
    h.day = 13;
    h.hour = 12;
    h.minute = 34;
    h.second = 56;
    h.password = "SECRET";
    h.product = 0x01FE;
    return h;
}

TEST(PacketHeader2Plus, BytesAtTheirOffsets) {
    const std::string b = fp::packet_header_2plus(sample());
    ASSERT_EQ(b.size(), fp::type2_header_size);
    // The expected words place the origin node at 0, destination node at 20 and nets at 20 and 22.
    // The zones sit at 34/36 and again at 46/48. The capability word is 0x0001 at 44, with its
    // byte-swapped copy at 40.
    struct Word {
        std::size_t offset;
        std::uint16_t value;
    } words[] = {
        {0, 5},     {2, 20},      {4, 2026}, {6, 11},  {8, 13},     {10, 12},  {12, 34}, {14, 56},
        {16, 0},    {18, 2},      {20, 280}, {22, 100}, {34, 2},    {36, 1},   {38, 0},  {40, 0x0100},
        {44, 0x0001}, {46, 2},    {48, 1},   {50, 0},  {52, 0},     {54, 0},   {56, 0},
    };
    for (const Word& w : words) EXPECT_EQ(word_at(b, w.offset), w.value) << "offset " << w.offset;
    EXPECT_EQ(static_cast<unsigned char>(b[24]), 0xFE);  // product, low byte
    EXPECT_EQ(static_cast<unsigned char>(b[42]), 0x01);  // product, high byte
    // The password takes eight bytes, NUL padded.
    EXPECT_EQ(b.substr(26, 8), std::string("SECRET\0\0", 8));
}

TEST(PacketHeader2Plus, TheInboundReaderReadsItBack) {
    struct Case {
        const char* what;
        PacketAddress orig, dest;
        std::string password;
    } cases[] = {
        {"across zones", {2, 280, 5, 0}, {1, 100, 20, 0}, "SECRET"},
        {"to a point", {1, 105, 42, 0}, {1, 105, 42, 7}, ""},
        {"from a point (net 0xFFFF, aux net)", {1, 105, 42, 3}, {1, 100, 20, 0}, "PW"},
        {"password of eight, longer cut", {1, 1, 1, 0}, {1, 1, 2, 0}, "ABCDEFGHIJ"},
    };
    for (const Case& c : cases) {
        fp::PacketHeader2Plus h = sample();
        h.orig = c.orig;
        h.dest = c.dest;
        h.password = c.password;
        // Two zero bytes after the header make an empty packet, so next() must report end.
        const std::string bytes = fp::packet_header_2plus(h) + std::string(2, '\0');
        fp::PacketReader reader = fp::PacketReader::over_bytes(bytes);
        const fp::HeaderCheck check = reader.read_header();
        ASSERT_EQ(check.problem, fp::HeaderProblem::none) << c.what;
        EXPECT_EQ(check.header.variant, fp::PacketVariant::type_2_plus) << c.what;
        EXPECT_EQ(check.header.orig, c.orig) << c.what;
        EXPECT_EQ(check.header.dest, c.dest) << c.what;
        // A password longer than eight comes back cut to its first eight bytes.
        EXPECT_EQ(check.header.password, c.password.substr(0, 8)) << c.what;
        EXPECT_EQ(check.header.product, 0x01FE) << c.what;
        fp::PackedMessage message;
        EXPECT_EQ(reader.next(message), fp::PacketStep::end) << c.what;
    }
}

}  // namespace

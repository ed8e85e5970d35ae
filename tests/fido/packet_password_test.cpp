/*
 * Checks that put_packet_password writes exactly the eight bytes at offset 26, padded with NULs,
 * and leaves every other byte of the header as it was.
 */
#include "fido/packet_password.h"

#include <gtest/gtest.h>

namespace {

TEST(PacketPassword, EightBytesAtOffset26NulPadded) {
    struct Case {
        const char* password;
        std::string field;
    } cases[] = {
        {"SeCreT", std::string("SeCreT\0\0", 8)},
        {"x", std::string("x\0\0\0\0\0\0\0", 8)},
        {"12345678", "12345678"},  // no room for a NUL, none needed
        {"", std::string(8, '\0')},
    };
    for (const auto& c : cases) {
        // The 0x55 filler exposes any byte written outside the field.
        std::string header(58, '\x55');
        fp::put_packet_password(header, c.password);
        EXPECT_EQ(header.substr(26, 8), c.field) << c.password;
        EXPECT_EQ(header.substr(0, 26), std::string(26, '\x55')) << c.password;
        EXPECT_EQ(header.substr(34), std::string(24, '\x55')) << c.password;
    }
}

}  // namespace

/*
 * Checks the address reader, printer and comparison, and the reader for "name @ address" strings.
 * read_net_address takes zone:net/node with an optional .point, allows blanks around the text, and
 * fills a missing zone from the default only when that default is nonzero. net_address_text writes
 * the same form back, leaving out a zero point. read_board_addressee splits a name from an address
 * and fills a missing zone from the zone it is given.
 */
#include "fido/net_address.h"

#include <gtest/gtest.h>

namespace {

using fp::NetAddress;

// A nullopt result means the text is rejected. Each number must lie in 0..32767, so 32768 and -2
// fail. Zone 0 is refused even when a default zone exists. Any trailing text, such as ".", "x", a
// second number or "@fidonet", makes the whole text invalid.
TEST(NetAddress, ReadsStrictlyWithAndWithoutZone) {
    struct Case {
        const char* text;
        std::int16_t default_zone;
        std::optional<NetAddress> expected;
    } cases[] = {
        {"1:100/20", 0, NetAddress{1, 100, 20, 0}},
        {"  2:280/5.12 ", 0, NetAddress{2, 280, 5, 12}},
        {"100/20", 3, NetAddress{3, 100, 20, 0}},
        {"100/20.1", 3, NetAddress{3, 100, 20, 1}},
        {"1:0/0", 0, NetAddress{1, 0, 0, 0}},
        {"1:32767/32767.32767", 0, NetAddress{1, 32767, 32767, 32767}},
        {"100/20", 0, std::nullopt},          // zone compulsory
        {"0:100/20", 1, std::nullopt},        // no zone 0
        {"1:100", 0, std::nullopt},
        {"1:100/", 0, std::nullopt},
        {"1:/20", 0, std::nullopt},
        {"1:100/20.", 0, std::nullopt},
        {"1:100/20.6x", 0, std::nullopt},
        {"1:100/32768", 0, std::nullopt},     // beyond 16 bits
        {"1:100/-2", 0, std::nullopt},
        {"1:100/2 0", 0, std::nullopt},
        {"1:100/20@fidonet", 0, std::nullopt},
        {"", 1, std::nullopt},
    };
    // The input text is streamed after a failure so that the report names the case that failed.
    for (const auto& c : cases) EXPECT_EQ(fp::read_net_address(c.text, c.default_zone), c.expected) << c.text;
}

// same_node compares zone, net and node and ignores the point. An Address with zone 0 matched zone
// 2 here, while zone 1 against zone 2 did not.
TEST(NetAddress, TextAndNodeComparison) {
    EXPECT_EQ(fp::net_address_text({1, 100, 20, 0}), "1:100/20");
    EXPECT_EQ(fp::net_address_text({2, 280, 5, 12}), "2:280/5.12");
    EXPECT_TRUE(fp::same_node(fp::Address{1, 100, 20}, {1, 100, 20, 3}));
    EXPECT_TRUE(fp::same_node(fp::Address{0, 100, 20}, {2, 100, 20, 0}));  // NODE written without zone
    EXPECT_FALSE(fp::same_node(fp::Address{1, 100, 20}, {2, 100, 20, 0}));
}

// A null name marks text that must be rejected. The zone passed at the call is 1, which is why
// "Pat @ 105/42" gets zone 1. Names that are blank or 36 characters long are rejected, and so is
// an address with no node.
TEST(BoardAddressee, NameAtAddress) {
    struct Case {
        const char* text;
        const char* name;  // nullptr: not valid
        NetAddress address;
    } cases[] = {
        {"JOHN SMITH @ 2:280/5", "JOHN SMITH", {2, 280, 5, 0}},
        {"AreaFix@1:100/20", "AreaFix", {1, 100, 20, 0}},
        {"Pat @ 1:105/42.7", "Pat", {1, 105, 42, 7}},
        {"Pat @ 105/42", "Pat", {1, 105, 42, 0}},                 // our zone when none is written
        {"user@example.org @ 1:1/1", "user@example.org", {1, 1, 1, 0}},  // the last "@" splits
        {"JOHN SMITH", nullptr, {}},
        {" @ 1:100/20", nullptr, {}},
        {"JOHN @ 1:100", nullptr, {}},
        {"JOHN @ SYSOP", nullptr, {}},
        {"A NAME OF THIRTY SIX CHARACTERS LONG @ 1:1/1", nullptr, {}},
    };
    for (const auto& c : cases) {
        const auto got = fp::read_board_addressee(c.text, 1);
        if (!c.name) {
            EXPECT_FALSE(got) << c.text;
            continue;
        }
        // ASSERT ends the whole test here, so an empty result is never dereferenced in the lines
        // below.
        ASSERT_TRUE(got) << c.text;
        EXPECT_EQ(got->name, c.name) << c.text;
        EXPECT_EQ(got->address, c.address) << c.text;
    }
}

}  // namespace

// SCAN -O puts a node's PASSWORD into the header of the packets for that
// node only.
#include <gtest/gtest.h>

#include "scan/scan_node.h"

namespace {

using namespace scantest;

TEST(PacketPasswordScan, OnlyNodesWithAPasswordLineGetOne) {
    ScanNode node("PASSWORD 1:100/2 Pa55wd\r\nPASSWORD 1:100/7 other\r\n");
    node.areas({"CHATM.DEF FIDO_CHAT 100/2 3"});
    node.board("CHATM.DEF", {message(1, "Hello.\r"), message(2, "Again.\r")});
    auto r = node.scan({"-O"});
    ASSERT_NE(r.out.find("*** SCAN done ***"), std::string::npos) << r.out;
    ASSERT_EQ(fptest::list_dir(node.path("OUT")), (std::vector<std::string>{"00640002.OUT", "00640003.OUT"}));
    const std::string with = node.read("OUT/00640002.OUT");
    const std::string without = node.read("OUT/00640003.OUT");
    EXPECT_EQ(with.substr(26, 8), std::string("Pa55wd\0\0", 8));
    EXPECT_EQ(without.substr(26, 8), std::string(8, '\0'));
    // Apart from the password and the destination the headers agree.
    std::string same = with.substr(0, 58);
    same.replace(26, 8, std::string(8, '\0'));
    same[2] = without[2];
    EXPECT_EQ(same, without.substr(0, 58));
    std::vector<Packed> packed;
    EXPECT_TRUE(parse_packet(with, packed));
    EXPECT_EQ(packed.size(), 2u);
}

}  // namespace

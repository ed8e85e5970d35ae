// SCAN -O and points linked by AreaFix (AREAFIX.PNT): a linked point gets
// the echo in its own packet in its boss's point directory, under its own
// flag; the area line, the nodes' copies and their SEEN-BY lines stay as
// without it, and nothing of the file counts on a board without LINK lines.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "scan/scan_node.h"

namespace {

struct PointCase {
    const char* name;
    std::string config;       // LINK lines
    std::string point_file;   // AREAFIX.PNT, "" for none
    std::string paused_file;  // AREAFIX.PAU, "" for none
    bool point_gets_it;
};

class PointLinks : public ::testing::TestWithParam<PointCase> {};

std::string packet_text(const std::string& bytes) {
    std::vector<scantest::Packed> packed;
    EXPECT_TRUE(scantest::parse_packet(bytes, packed));
    std::string text;
    for (const auto& m : packed) text += m.text + "\n";
    return text;
}

TEST_P(PointLinks, ALinkedPointGetsTheEchoFromItsPointDirectoryOnce) {
    const PointCase& c = GetParam();
    const std::string point_packet = "OUT/00640001.pnt/00000005.OUT";
    // The same board without points: what the node's copy must stay.
    scantest::ScanNode plain(fptest::crlf({"LINK 1:100/2 pw"}));
    plain.areas({"M.DEF TAG 100/2"});
    plain.board("M.DEF", {scantest::message(1, "Hello points\r")});
    ASSERT_EQ(plain.scan({"-O"}).status, 0);

    scantest::ScanNode node(c.config);
    node.areas({"M.DEF TAG 100/2"});
    node.board("M.DEF", {scantest::message(1, "Hello points\r")});
    if (!c.point_file.empty()) node.write("AREAFIX.PNT", c.point_file);
    if (!c.paused_file.empty()) node.write("AREAFIX.PAU", c.paused_file);
    const std::string areas = node.read("AREAS.BBS");
    const auto result = node.scan({"-O"});
    ASSERT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(node.read("AREAS.BBS"), areas);
    EXPECT_EQ(packet_text(node.read("OUT/00640002.OUT")), packet_text(plain.read("OUT/00640002.OUT")));
    ASSERT_EQ(fptest::exists(node.path(point_packet)), c.point_gets_it) << result.out;
    if (!c.point_gets_it) return;
    const std::string bytes = node.read(point_packet);
    std::vector<scantest::Packed> packed;
    ASSERT_TRUE(scantest::parse_packet(bytes, packed));
    ASSERT_EQ(packed.size(), 1u);
    EXPECT_NE(packed[0].text.find("AREA:TAG\r"), std::string::npos);
    EXPECT_NE(packed[0].text.find("Hello points"), std::string::npos);
    EXPECT_NE(packed[0].text.find("SEEN-BY: 100/1 2"), std::string::npos) << packed[0].text;
    EXPECT_EQ(packed[0].text.find(".5"), std::string::npos) << packed[0].text;
    EXPECT_FALSE(fptest::exists(node.path("OUT/00640001.pnt/00000005.BSY")));
    // Sent once: the next run finds the message marked.
    ASSERT_EQ(node.scan({"-O"}).status, 0);
    EXPECT_EQ(node.read(point_packet), bytes);
}

const std::string point_link = fptest::crlf({"LINK 1:100/2 pw", "LINK 1:100/1.5 ppw"});

INSTANTIATE_TEST_SUITE_P(
    Cases, PointLinks,
    ::testing::Values(PointCase{"Linked", point_link, "1:100/1.5 TAG\r\n", "", true},
                      PointCase{"LinkedInOtherCase", point_link, "1:100/1.5 tag\r\n", "", true},
                      PointCase{"OtherArea", point_link, "1:100/1.5 OTHER\r\n", "", false},
                      PointCase{"Paused", point_link, "1:100/1.5 TAG\r\n", "1:100/1.5 paused\r\n", false},
                      PointCase{"NoLinkLines", "", "1:100/1.5 TAG\r\n", "", false},
                      PointCase{"NodeLineIgnored", point_link, "1:100/3 TAG\r\n", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PointLinksBusy, APointWhoseFlagIsHeldGetsTheMessageWithTheNextRun) {
    scantest::ScanNode node(point_link + "BUSYWAIT 0\r\n");
    node.areas({"M.DEF TAG 100/2"});
    node.board("M.DEF", {scantest::message(1, "Hello points\r")});
    node.write("AREAFIX.PNT", "1:100/1.5 TAG\r\n");
    fptest::make_dirs(node.path("OUT/00640001.pnt"));
    // Held by a process that runs: this test.
    node.write("OUT/00640001.pnt/00000005.BSY", std::to_string(::getpid()) + "\n");
    const auto first = node.scan({"-O"});
    EXPECT_NE(first.out.find("Point 1:100/1.5 is busy"), std::string::npos) << first.out;
    EXPECT_FALSE(fptest::exists(node.path("OUT/00640001.pnt/00000005.OUT")));
    std::filesystem::remove(node.path("OUT/00640001.pnt/00000005.BSY"));
    ASSERT_EQ(node.scan({"-O"}).status, 0);
    EXPECT_NE(node.read("OUT/00640001.pnt/00000005.OUT").find("Hello points"), std::string::npos);
    // The hub had its copy from the first run, and not a second one.
    std::vector<scantest::Packed> packed;
    ASSERT_TRUE(scantest::parse_packet(node.read("OUT/00640002.OUT"), packed));
    EXPECT_EQ(packed.size(), 1u);
}

}  // namespace

// SCAN and AreaFix's %PAUSE: a paused link keeps its place on the area
// lines and gets nothing; the others get their copies as before.
#include <gtest/gtest.h>

#include "scan/scan_node.h"

namespace {

// link_flags is appended after the password on 1:100/2's LINK line. paused is the expected
// outcome: whether that link must get no packet.
struct PauseCase {
    const char* name;
    std::string link_flags;    // of 1:100/2
    std::string paused_file;   // AREAFIX.PAU, "" for none
    bool paused;
};

class PausedLinks : public ::testing::TestWithParam<PauseCase> {};

// TAG is linked to 100/2 and the bare 3, which reads as 100/3. The packet for 1:100/3 must always
// appear, while 1:100/2's appears only when not paused. AREAS.BBS must come out byte-identical
// whatever the pause state.
TEST_P(PausedLinks, APausedLinkGetsNothingAndStaysOnItsLine) {
    const PauseCase& c = GetParam();
    scantest::ScanNode node(fptest::crlf({"LINK 1:100/2 pw " + c.link_flags, "LINK 1:100/3 pw"}));
    node.areas({"M.DEF TAG 100/2 3"});
    node.board("M.DEF", {scantest::message(1, "Hello\r")});
    if (!c.paused_file.empty()) node.write("AREAFIX.PAU", c.paused_file);
    const std::string areas = node.read("AREAS.BBS");
    const auto result = node.scan({"-O"});
    ASSERT_EQ(result.status, 0) << result.out;
    EXPECT_TRUE(fptest::exists(node.path("OUT/00640003.OUT"))) << result.out;
    EXPECT_EQ(fptest::exists(node.path("OUT/00640002.OUT")), !c.paused) << result.out;
    EXPECT_EQ(node.read("AREAS.BBS"), areas);
}

// The request file overrides the LINK flag in both directions. A line for another link leaves
// 1:100/2 unpaused.
INSTANTIATE_TEST_SUITE_P(
    States, PausedLinks,
    ::testing::Values(PauseCase{"NotPaused", "", "", false},
                      PauseCase{"PausedByRequest", "", "1:100/2 paused\r\n", true},
                      PauseCase{"PausedOnItsLinkLine", "PAUSED", "", true},
                      PauseCase{"ResumedByRequest", "PAUSED", "1:100/2 resumed\r\n", false},
                      PauseCase{"OtherLinkPaused", "", "1:100/3 resumed\r\n1:100/4 paused\r\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

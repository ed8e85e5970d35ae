/*
 * Reads an areas file's bytes into fp::AreasText and edits one area's target list in place,
 * checking the whole byte string afterwards so that every byte outside the edit must survive. Each
 * parameterised case finds the TECH line with find_area_text, then adds or removes an address with
 * add_area_target or remove_area_target. The cases cover the form a new address takes, which
 * depends on the addresses written before it on the same line and on earlier lines. They also
 * cover where it goes relative to marker tokens, and refusals that must leave the bytes untouched.
 * Separate tests check which lines count as areas, that an unreadable line is not edited, and that
 * appended lines take the file's line end.
 */
#include <gtest/gtest.h>

#include <string>

#include "areafix/areas_text.h"

namespace {

using fp::NetAddress;

// Node 30 of net 100 in zone 1, no point: the address most cases add and every remove case takes
// out.
const NetAddress link30{1, 100, 30, 0};

// Every test passes the same two "1" arguments, so only the bytes vary between cases.
fp::AreasText text_of(const std::string& bytes) { return fp::read_areas_text(bytes, "1", "1"); }

// Adding to the area TECH: the line as it becomes, every other byte kept.
struct AddCase {
    const char* name;
    std::string before;
    std::string after;  // "" : refused, nothing changed
    // Defaults to link30; only the zone-in-front case and the point case give another address.
    NetAddress address = link30;
};

class AreasTextAdd : public ::testing::TestWithParam<AddCase> {};

// An empty after means the add must both return false and leave the bytes exactly as read.
// Otherwise the parsed area must hold the address too, so text and parse are kept in step.
TEST_P(AreasTextAdd, WritesTheAddressInTheLinesOwnForm) {
    const AddCase& c = GetParam();
    fp::AreasText areas = text_of(c.before);
    const auto index = fp::find_area_text(areas, "TECH");
    ASSERT_TRUE(index);
    const bool added = fp::add_area_target(areas, *index, c.address);
    if (c.after.empty()) {
        EXPECT_FALSE(added);
        EXPECT_EQ(areas.bytes, c.before);
        return;
    }
    ASSERT_TRUE(added);
    EXPECT_EQ(areas.bytes, c.after);
    EXPECT_TRUE(fp::area_has_target(areas.areas[*index], c.address));
    // For a point, add still returns true and sets points_changed, even though the bytes stay as
    // they were.
    EXPECT_EQ(areas.points_changed, c.address.point != 0);
}

// These two lines precede the area lines in every case, and neither counts as an area: the later
// tests reach the first area line as index 0.
const std::string head = "; comment\r\nBoard ! Sam\r\n";

// Each address is written in the shortest form that still reads back right. In
// BareNodeAfterSameNet the last address is 100/21, so net 100 carries and "30" alone suffices. In
// NetNodeAfterOtherNet the last is 200/5, so "100/30" is needed. Once a zone is written on the
// line, the whole form is used.
INSTANTIATE_TEST_SUITE_P(
    Lines, AreasTextAdd,
    ::testing::Values(
        AddCase{"BareNodeAfterSameNet", head + "MSGS\\TECHM.DEF TECH 100/20 200/5 100/21\r\n",
                head + "MSGS\\TECHM.DEF TECH 100/20 200/5 100/21 30\r\n"},
        AddCase{"NetNodeAfterOtherNet", head + "MSGS\\TECHM.DEF TECH 100/20 200/5\r\n",
                head + "MSGS\\TECHM.DEF TECH 100/20 200/5 100/30\r\n"},
        AddCase{"WholeWhereZonesAreWritten", head + "MSGS\\TECHM.DEF TECH 1:100/20 21\r\n",
                head + "MSGS\\TECHM.DEF TECH 1:100/20 21 1:100/30\r\n"},
        AddCase{"BeforeTheMarkers", head + "MSGS\\TECHM.DEF TECH 100/20 ! *\r\n",
                head + "MSGS\\TECHM.DEF TECH 100/20 30 ! *\r\n"},
        AddCase{"LineWithoutTargets", head + "MSGS\\TECHM.DEF TECH\r\nMSGS\\B.DEF B 100/9\r\n",
                head + "MSGS\\TECHM.DEF TECH 100/30\r\nMSGS\\B.DEF B 100/9\r\n"},
        AddCase{"LfLinesAndOtherLinesKept", head + "x.def other 1:5/6\nMSGS\\TECHM.DEF tech 100/20\n;end\x1A",
                head + "x.def other 1:5/6\nMSGS\\TECHM.DEF tech 100/20 30\n;end\x1A"},
        // The zone of 2:5/6 carries into the TECH line: 1:100/30 is written whole.
        AddCase{"OtherZoneCarried", head + "x.def other 2:5/6\r\nMSGS\\TECHM.DEF TECH 7/8\r\n",
                head + "x.def other 2:5/6\r\nMSGS\\TECHM.DEF TECH 7/8 1:100/30\r\n"},
        // Written at the end, zone 3 would carry into the next line's 100/9.
        AddCase{"ZoneInFrontKeepsTheNextLine", head + "MSGS\\TECHM.DEF TECH 100/20\r\nb b 100/9\r\n",
                head + "MSGS\\TECHM.DEF TECH 3:7/1 1:100/20\r\nb b 100/9\r\n", NetAddress{3, 7, 1, 0}},
        // A point is linked beside the line (AREAFIX.PNT), never on it.
        AddCase{"PointsNeverStandInTargets", head + "MSGS\\TECHM.DEF TECH 100/20\r\n",
                head + "MSGS\\TECHM.DEF TECH 100/20\r\n", NetAddress{1, 100, 10, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RemoveCase {
    const char* name;
    std::string before;
    std::string after;
};

class AreasTextRemove : public ::testing::TestWithParam<RemoveCase> {};

TEST_P(AreasTextRemove, TakesTheAddressOutAndKeepsWhatTheOthersMean) {
    const RemoveCase& c = GetParam();
    fp::AreasText areas = text_of(c.before);
    const auto index = fp::find_area_text(areas, "TECH");
    ASSERT_TRUE(index);
    ASSERT_TRUE(fp::remove_area_target(areas, *index, link30));
    EXPECT_EQ(areas.bytes, c.after);
    EXPECT_FALSE(fp::area_has_target(areas.areas[*index], link30));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, AreasTextRemove,
    ::testing::Values(
        RemoveCase{"Last", head + "A TECH 100/20 30\r\n", head + "A TECH 100/20\r\n"},
        RemoveCase{"Only", head + "A TECH 100/30 !\r\n", head + "A TECH !\r\n"},
        RemoveCase{"BareNodeAfterItGetsItsNet", head + "A TECH 100/30 31 200/5\r\n", head + "A TECH 100/31 200/5\r\n"},
        RemoveCase{"WholeFormFollowedByBareNode", head + "A TECH 1:100/30 31\r\n", head + "A TECH 100/31\r\n"},
        RemoveCase{"Twice", head + "A TECH 100/30 200/5 100/30\r\n", head + "A TECH 200/5\r\n"},
        RemoveCase{"BareNode", head + "A TECH 100/20 30 40\r\n", head + "A TECH 100/20 40\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// "-x", the ORIGIN line and the ";" comment are passed over, so two areas are found, and the
// lower-case "tech" line is matched as TECH. The bare "2" after 100/1 reads as 1:100/2.
TEST(AreasText, FindsAreasAsTossDoesAndPassesOverCommentsAndTheOriginLine) {
    const fp::AreasText areas = text_of("-x\r\nTECH ORIGIN ! S\r\n;TECH A B\r\nM.DEF tech 100/1 2\r\nN.DEF TECH\r\n");
    ASSERT_EQ(areas.areas.size(), 2u);
    EXPECT_EQ(fp::find_area_text(areas, "TECH"), 0u);
    EXPECT_EQ(areas.areas[0].targets.size(), 2u);
    EXPECT_EQ(areas.areas[0].targets[1], (NetAddress{1, 100, 2, 0}));
}

// Index 0 is the A TECH line. Its 1:100/99999 target is one the test name says SCAN cannot read,
// so the add is refused and no byte changes.
TEST(AreasText, ALineSCANCannotReadIsLeftAlone) {
    const std::string bytes = head + "A TECH 100/20 1:100/99999\r\n";
    fp::AreasText areas = text_of(bytes);
    EXPECT_FALSE(fp::add_area_target(areas, 0, link30));
    EXPECT_EQ(areas.bytes, bytes);
}

// The file ends without a line end. The append first closes the last line with the CRLF the other
// lines use, then writes the new line with the same ending.
TEST(AreasText, NewAreaLineTakesTheFilesLineEnd) {
    fp::AreasText areas = text_of(head + "A TECH 100/20");
    fp::append_area_line(areas, "MSGS\\RACEM.DEF", "RACE", "100/30");
    EXPECT_EQ(areas.bytes, head + "A TECH 100/20\r\nMSGS\\RACEM.DEF RACE 100/30\r\n");
    EXPECT_EQ(fp::find_area_text(areas, "RACE"), 1u);
}

}  // namespace

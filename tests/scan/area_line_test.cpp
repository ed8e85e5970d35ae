// Area lines as SCAN reads them: markers, path, tag and the target table.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/failure.h"
#include "scan/area_line.h"

namespace {

// One expected outcome of a split; when taken is false the split must give no value and the
// remaining fields are never compared.
struct SplitCase {
    std::string line;
    bool taken;
    std::string path, tag, targets;
    bool kill_private, area_public;
};

// The ASSERT returns from this helper when presence differs, so nothing below dereferences an
// empty result; when both agree there is none, the early return skips the field checks, and every
// failure names the input line.
void expect_split(const SplitCase& c, const std::optional<fp::AreaLine>& parts) {
    ASSERT_EQ(parts.has_value(), c.taken) << c.line;
    if (!parts) return;
    EXPECT_EQ(parts->path, c.path) << c.line;
    EXPECT_EQ(parts->tag, c.tag) << c.line;
    EXPECT_EQ(parts->targets, c.targets) << c.line;
    EXPECT_EQ(parts->kill_private, c.kill_private) << c.line;
    EXPECT_EQ(parts->area_public, c.area_public) << c.line;
}

TEST(AreaLine, Split) {
    // The rows fix that targets come back with a trailing blank, that "!" and "*" after the
    // targets set kill_private and area_public in the spellings shown ("!*", "! *", "* !",
    // "1/2*"), that a line without targets or starting with ';' or '-' is refused, and that a
    // leading blank shifts every field one place so the path comes back empty.
    const SplitCase cases[] = {
        {"C:\\BBS\\M.DEF Tag 1:105/42", true, "C:\\BBS\\M.DEF", "Tag", "1:105/42 ", false, false},
        {"M.DEF TAG 1/2 !*", true, "M.DEF", "TAG", "1/2 ", true, true},
        {"M.DEF TAG 1/2 ! *", true, "M.DEF", "TAG", "1/2 ", true, true},
        {"M.DEF TAG 1/2 * !", true, "M.DEF", "TAG", "1/2 * ", false, true},
        {"M.DEF TAG 1/2*", true, "M.DEF", "TAG", "1/2 ", true, false},
        {"M.DEF   TAG    5", true, "M.DEF", "TAG", "5 ", false, false},
        {"M.DEF TAG", false, "", "", "", false, false},
        {"M.DEF TAG  *", false, "", "", "", false, false},
        {";M.DEF TAG 1/2", false, "", "", "", false, false},
        {"-M.DEF TAG 1/2", false, "", "", "", false, false},
        {"x", false, "", "", "", false, false},
        {"", false, "", "", "", false, false},
        {" M.DEF TAG 1/2", true, "", "M.DEF", "TAG 1/2 ", false, false},
    };
    // Each row goes through split_area_line and is checked by expect_split.
    for (const SplitCase& c : cases) expect_split(c, fp::split_area_line(c.line));
}

// The netmail conference's line may name no targets; comments and lines
// too short are still no area.
TEST(AreaLine, SplitWithoutTargets) {
    // Unlike split_area_line, this split takes a path and tag alone, with or without the markers;
    // a comment line or a single word is still refused.
    const SplitCase cases[] = {
        {"M.DEF TAG", true, "M.DEF", "TAG", "", false, false},
        {"M.DEF TAG ! *", true, "M.DEF", "TAG", "", true, true},
        {"M.DEF TAG 1/2", true, "M.DEF", "TAG", "1/2 ", false, false},
        {";M.DEF TAG", false, "", "", "", false, false},
        {"x", false, "", "", "", false, false},
    };
    for (const SplitCase& c : cases) expect_split(c, fp::split_area_line_without_targets(c.line));
}

// Renders a table as "zone:net/node,node, " for each group, so a whole table compares as one
// string; a group of zone 1, net 100 and nodes 1 and 2 reads "1:100/1,2, ".
std::string show(const fp::NetTable& table) {
    std::string out;
    for (const auto& g : table) {
        out += std::to_string(g.zone) + ":" + std::to_string(g.net) + "/";
        for (auto n : g.nodes) out += std::to_string(n) + ",";
        out += " ";
    }
    return out;
}

TEST(AreaLine, TargetGroups) {
    struct Case {
        std::string targets, zone_before, table, zone_after;
    };
    // zone_before is what parse_targets is handed and zone_after what it leaves there; the "5"
    // passed below is what an address of zone 0 resolves to. A net that comes back after another
    // net opens a new group, so "100/1 101/1 100/2" gives three groups.
    const Case cases[] = {
        {"2:270/1 2 3 1:105/7 8", "", "2:270/1,2,3, 1:105/7,8, ", "1"},
        {"100/1 100/2", "1", "1:100/1,2, ", "1"},
        {"100/1 101/1 100/2", "1", "1:100/1, 1:101/1, 1:100/2, ", "1"},
        {"7 8 100/1 9", "3", "3:100/1,9, ", "3"},  // bare nodes before an address are ignored
        {"1:100/1 2:100/2", "", "1:100/1, 2:100/2, ", "2"},
        {"100/1", "", "0:100/1, ", ""},  // no zone anywhere reads as zone 0
        {"0:100/1 200/2", "1", "5:100/1, 5:200/2, ", "5"},  // "0" stands for the NODE zone
        {"1:105/42.6", "", "1:105/43, ", "1"},
        {"5", "1", "", "1"},
        // A word without a digit names no system and is skipped; 100/0 is a node.
        {"100/2 * ", "1", "1:100/2, ", "1"},
        {"100/2 !? 3 100/0", "1", "1:100/2,3,0, ", "1"},
        {"abc/def 100/5", "1", "1:100/5, ", "1"},
    };
    for (const Case& c : cases) {
        // A copy, because parse_targets updates the zone string in place and the row's after-value
        // is checked against it.
        std::string zone = c.zone_before;
        EXPECT_EQ(show(fp::parse_targets(c.targets, zone, "5")), c.table) << c.targets;
        EXPECT_EQ(zone, c.zone_after) << c.targets;
    }
}

// The first word that is neither an address nor a bare node number, or empty when every word is
// one.
TEST(AreaLine, FirstNonAddressWord) {
    EXPECT_EQ(fp::first_non_address_word("100/2 * "), "*");
    EXPECT_EQ(fp::first_non_address_word("100/2 3 100/0 "), "");
    EXPECT_EQ(fp::first_non_address_word("x 100/2 ?"), "x");
}

// A table holds at most 100 net groups and 98 nodes in a group; one more of either must throw a
// Failure of kind table_full.
TEST(AreaLine, TargetTableLimits) {
    std::string zone = "1";
    std::string nets, nodes = "1/1";
    // "1/1 2/1 ... 100/1 ", one node in each of 100 groups.
    for (int net = 1; net <= 100; ++net) nets += std::to_string(net) + "/1 ";
    // "1/1 2 3 ... 98", a single group of 98 nodes.
    for (int node = 2; node <= 98; ++node) nodes += " " + std::to_string(node);
    EXPECT_EQ(fp::parse_targets(nets, zone, "1").size(), 100u);
    EXPECT_EQ(fp::parse_targets(nodes, zone, "1")[0].nodes.size(), 98u);

    // Each string is one past a limit; a parse that returns instead of throwing is reported with
    // the string's length.
    for (const std::string& too_much : {nets + "101/1", nodes + " 99"}) {
        try {
            fp::parse_targets(too_much, zone, "1");
            ADD_FAILURE() << "accepted " << too_much.size() << " bytes of targets";
        } catch (const fp::Failure& f) {
            EXPECT_EQ(f.kind, fp::FailureKind::table_full);
        }
    }
    // A zone written after the slash and a node of 40000 both throw, with no kind checked.
    EXPECT_THROW(fp::parse_targets("1/2:3", zone, "1"), fp::Failure);
    EXPECT_THROW(fp::parse_targets("1/40000", zone, "1"), fp::Failure);
}

}  // namespace

// SEEN-BY and PATH lines: reading, destinations, rebuilding, point net and
// gate variants.
#include <gtest/gtest.h>

#include <string>

#include "base/failure.h"
#include "scan/seen_by.h"

namespace {

using fp::NetGroup;
using fp::NetTable;

// Every expected SEEN-BY and PATH line in these tests ends with this byte, and the 72-column test
// splits the rebuilt lines on it.
const std::string E(1, '\xE3');        // the board's line end
const std::string PATH = "\x01" "PATH: ";

// Own address 1:100/1 (zone, net, node) with only the main address in use; the path tests expect
// "100/1" after another net and a bare "1" after a net-100 entry, matching the two texts set here.
fp::OwnIdentity own_100_1() {
    fp::OwnIdentity own;
    own.main = {1, 100, 1};
    own.in_use = {own.main};
    own.net_node_text = "100/1";
    own.node_text = "1";
    return own;
}

// Each group is a zone, a net and the nodes of that net meant to get the message; destinations
// come back in the same three parts.
NetTable targets(std::initializer_list<NetGroup> groups) { return NetTable(groups); }

// The message body, then its control lines; the look starts at the line end
// in front of "SEEN-BY: " as the export finds it.
fp::SeenByResult update(const std::string& lines, const NetTable& t, const fp::OwnIdentity& own = own_100_1()) {
    const std::string text = "Body" + E + lines;
    // 4 is the index of the E right after "Body", the line end in front of the first SEEN-BY; the
    // returned text ends just after it, or after a \x01 that follows it.
    return fp::update_seen_by(text, 4, t, own);
}

TEST(SeenBy, WorkedExampleHoldsByteForByte) {
    // 105/7 and 270/1 are already listed, so only 270/2 is sent; the rebuilt line adds own 100/1,
    // sorts rows by net and appends the new 2 behind 270/1, each item followed by a space.
    auto r = update("SEEN-BY: 105/7 270/1" + E, targets({{1, 270, {1, 2}}, {1, 105, {7}}}));
    ASSERT_FALSE(r.invalid_format);
    EXPECT_EQ(r.text, "Body" + E);
    EXPECT_EQ(r.seen_by, "SEEN-BY: 100/1 105/7 270/1 2 " + E);
    EXPECT_EQ(r.path, PATH + "100/1" + E);
    ASSERT_EQ(r.destinations.size(), 1u);
    EXPECT_EQ(r.destinations[0].zone, 1);
    EXPECT_EQ(r.destinations[0].net, 270);
    EXPECT_EQ(r.destinations[0].nodes, std::vector<std::int16_t>{2});
}

TEST(SeenBy, NothingToSendLeavesTheLinesAsTheyWere) {
    const std::string lines = "SEEN-BY: 270/2 1 105/7" + E + PATH + "105/7" + E;
    auto r = update(lines, targets({{1, 270, {1, 2}}, {1, 105, {7}}}));
    EXPECT_TRUE(r.destinations.empty());
    // With no destination the three parts join back to the exact input: own 100/1 joins neither
    // line and the rows are not re-sorted.
    EXPECT_EQ(r.text + r.seen_by + r.path, "Body" + E + lines);
    EXPECT_EQ(r.path, PATH + "105/7" + E);
}

TEST(SeenBy, AbsentNetIsSentInFullAndKnownNodesAreNot) {
    // The targets are zone 2, yet 270/1 5 still counts as seen, so 5 is dropped and 6 kept twice;
    // net 300 is not listed at all, so both its nodes go.
    auto r = update("SEEN-BY: 270/1 5" + E, targets({{2, 270, {5, 6, 6}}, {2, 300, {1, 2}}}));
    ASSERT_EQ(r.destinations.size(), 2u);
    EXPECT_EQ(r.destinations[0].nodes, (std::vector<std::int16_t>{6, 6}));  // twice listed, twice sent
    EXPECT_EQ(r.destinations[1].net, 300);
    EXPECT_EQ(r.destinations[1].nodes, (std::vector<std::int16_t>{1, 2}));
    EXPECT_EQ(r.seen_by, "SEEN-BY: 100/1 270/1 5 6 300/1 2 " + E);
}

TEST(SeenBy, DuplicatesAreWrittenOnceAndNode32767IsDropped) {
    // Net 105's items 9 3 9 3 32767 1 become 1 3 9 plus the new 4, sorted and written once each;
    // 32767 is left out, and the listed 100/1 merges with own 100/1.
    auto r = update("SEEN-BY: 105/9 3 9 3 32767 1 100/1" + E, targets({{1, 105, {4}}}));
    EXPECT_EQ(r.seen_by, "SEEN-BY: 100/1 105/1 3 4 9 " + E);
}

TEST(SeenBy, RowsOfOneNetAreNotMergedAndKeepTheirOrder) {
    // Lines 1/2 3/4 1/5 read as three rows; a node in either row of net 1
    // has seen the message, and both rows of net 1 get the new node.
    auto r = update("SEEN-BY: 1/2 3/4 1/5" + E, targets({{1, 1, {5, 6}}}));
    ASSERT_EQ(r.destinations.size(), 1u);
    EXPECT_EQ(r.destinations[0].nodes, (std::vector<std::int16_t>{6}));
    // Rows go by net number, the two net-1 rows keeping their reading order and each gaining 6;
    // own 100/1 sorts last as 100 is the largest net here.
    EXPECT_EQ(r.seen_by, "SEEN-BY: 1/2 6 1/5 6 3/4 100/1 " + E);
}

TEST(SeenBy, ANodeSeenInAnyRowOfItsNetGetsNoCopy) {
    struct Case {
        const char* name;
        std::string lines;
        NetTable targets;
        std::vector<std::int16_t> sent;  // nodes of net 1 still to get it
    };
    // In the two-line case net 1 is seen as 2, 7 and 5 across both lines, so of 2, 5, 7 and 8 only
    // 8 remains; in the last case 5 and 6 are each seen in a different row.
    const Case cases[] = {
        {"second row of the net", "SEEN-BY: 1/2 3/4 1/5" + E, {{1, 1, {5, 6}}}, {6}},
        {"rows on two lines", "SEEN-BY: 1/2 3/4" + E + "SEEN-BY: 1/7 5" + E, {{1, 1, {2, 5, 7, 8}}}, {8}},
        {"every node seen somewhere", "SEEN-BY: 1/5 3/4 1/6" + E, {{1, 1, {6, 5}}}, {}},
    };
    for (const Case& c : cases) {
        auto r = update(c.lines, c.targets);
        // An empty expectation means no destination entry at all, not an entry holding no nodes.
        if (c.sent.empty()) {
            EXPECT_TRUE(r.destinations.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(r.destinations.size(), 1u) << c.name;
        EXPECT_EQ(r.destinations[0].nodes, c.sent) << c.name;
    }
}

TEST(SeenBy, HiddenFirstLineAndContinuationPrefixesAreRead) {
    const std::string text = "Body" + E + "\x01" "SEEN-BY: 105/7" + E + "\x01" "SEEN-BY: 106/1" + E;
    auto r = fp::update_seen_by(text, 4, targets({{1, 107, {1}}}), own_100_1());
    // The \x01 in front of the first line stays in the returned text behind E, the continuation's
    // \x01 is consumed, and both rows merge into one rebuilt line without the prefix.
    EXPECT_EQ(r.text, "Body" + E + "\x01");
    EXPECT_EQ(r.seen_by, "SEEN-BY: 100/1 105/7 106/1 107/1 " + E);
}

TEST(SeenBy, LinesStayWithin72CharactersAndRepeatTheNet) {
    std::string lines = "SEEN-BY: 1000/";
    // Net 1000 starts with no targets; the loop lists 1000 to 1059 and adds 1070 to 1079 as
    // targets, so ten new nodes join sixty listed ones.
    NetTable t{{1, 1000, {}}};
    for (int node = 1000; node < 1060; ++node) {
        lines += (node == 1000 ? "" : " ") + std::to_string(node);
        if (node >= 1050) t[0].nodes.push_back(static_cast<std::int16_t>(node + 20));
    }
    auto r = update(lines + E, t);
    std::size_t start = 0;
    int count = 0;
    while (start < r.seen_by.size()) {
        const std::size_t end = r.seen_by.find('\xE3', start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = r.seen_by.substr(start, end - start);
        // The size excludes the E, so 72 characters is the limit before the line end.
        EXPECT_LE(line.size(), 72u) << line;
        EXPECT_EQ(line.back(), ' ');
        EXPECT_EQ(line.rfind("SEEN-BY: ", 0), 0u);
        // A continuation of the long row names its net again.
        if (count > 0) {
            // Only lines after the first are checked here: each must open with net 1000 again, not
            // with bare node numbers.
            EXPECT_EQ(line.rfind("SEEN-BY: 1000/", 0), 0u) << line;
        }
        ++count;
        start = end + 1;
    }
    // Seventy items such as "1070 " plus "100/1 " make 356 characters after the prefixes, more
    // than five lines of 63 can hold.
    EXPECT_GE(count, 6);
}

TEST(SeenBy, AnItemThatWouldPassColumn72StartsTheNextLine) {
    // "SEEN-BY: 100/1 " (15) + "10 " (3) + nine items of 6 make exactly 72.
    auto r = update("SEEN-BY: 100/10001 10002 10003 10004 10005 10006 10007 10008" + E,
                    targets({{1, 100, {10009, 10}}}));
    // Own net 100 gains 10 and 10009, filling the line to exactly 72 characters plus E.
    EXPECT_EQ(r.seen_by, "SEEN-BY: 100/1 10 10001 10002 10003 10004 10005 10006 10007 10008 10009 " + E);
    EXPECT_EQ(r.seen_by.size(), 73u);
    auto r2 = update("SEEN-BY: 100/10001 10002 10003 10004 10005 10006 10007 10008" + E,
                     targets({{1, 100, {10009, 10, 10010}}}));
    EXPECT_EQ(r2.seen_by, "SEEN-BY: 100/1 10 10001 10002 10003 10004 10005 10006 10007 10008 10009 " + E +
                              "SEEN-BY: 100/10010 " + E);
}

TEST(SeenBy, UnusableFormats) {
    // A letter net, net 0, an empty line and an empty line with no line end each count as
    // unusable: the whole input stays in the returned text and nothing is sent, whereas a line
    // with items but no line end fails below.
    for (const std::string& lines : {"SEEN-BY: a/1" + E, "SEEN-BY: 0/1" + E, "SEEN-BY: " + E, std::string("SEEN-BY: ")}) {
        auto r = update(lines, targets({{1, 200, {1}}}));
        EXPECT_TRUE(r.invalid_format) << lines;
        EXPECT_EQ(r.text, "Body" + E + lines);
        EXPECT_TRUE(r.destinations.empty());
    }
}

// Passes only when update throws fp::Failure at the given site; a normal return is recorded as a
// failure, and any other exception escapes the test.
void expect_failure_at(fp::Site site, const std::string& lines, const NetTable& t) {
    try {
        update(lines, t);
        ADD_FAILURE() << "no failure for " << lines.substr(0, 60);
    } catch (const fp::Failure& f) {
        EXPECT_EQ(f.site, site);
    }
}

TEST(SeenBy, UnreadableSeenByFailsAtTheReadingSite) {
    const NetTable t{{1, 200, {1}}};
    // No line end behind the last word.
    expect_failure_at(fp::Site::seen_by_read, "SEEN-BY: 105/7 270/1", t);
    // 101 rows.
    std::string rows = "SEEN-BY:";
    for (int net = 1; net <= 101; ++net) rows += " " + std::to_string(net) + "/1";
    // Reading accepts 100 rows and 99 nodes in a row, as the next test shows, so 101 rows and the
    // 100 nodes built next are each one past that.
    expect_failure_at(fp::Site::seen_by_read, rows + E, t);
    // 100 nodes in one row.
    std::string nodes = "SEEN-BY: 5/1";
    for (int node = 2; node <= 100; ++node) nodes += " " + std::to_string(node);
    expect_failure_at(fp::Site::seen_by_read, nodes + E, t);
    // A number beyond 16 bits.
    expect_failure_at(fp::Site::seen_by_read, "SEEN-BY: 105/70000" + E, t);
}

TEST(SeenBy, TablesAtTheirLimitsAreRead) {
    std::string rows = "SEEN-BY:";
    for (int net = 1; net <= 100; ++net) rows += " " + std::to_string(net) + "/1";
    // Net 50 is listed with node 1 only, so its node 2 is sent even with 100 rows read.
    auto r = update(rows + E, targets({{1, 50, {2}}}));
    EXPECT_EQ(r.destinations.size(), 1u);
    std::string nodes = "SEEN-BY: 5/1";
    for (int node = 2; node <= 99; ++node) nodes += " " + std::to_string(node);
    auto r2 = update(nodes + E, targets({{1, 6, {1}}}));
    EXPECT_EQ(r2.destinations.size(), 1u);
}

TEST(SeenBy, RebuildBeyondTheTableFailsAtTheDestinationSite) {
    // 99 nodes of net 5 plus one new target node of net 5.
    std::string nodes = "SEEN-BY: 5/1";
    for (int node = 2; node <= 99; ++node) nodes += " " + std::to_string(node);
    // The 99 nodes read, but adding node 200 to net 5 would make 100 in one row, so the failure
    // comes from building destinations.
    expect_failure_at(fp::Site::seen_by_destinations, nodes + E, {{1, 5, {200}}});
    // 100 rows and a target net not among them.
    std::string rows = "SEEN-BY:";
    for (int net = 1; net <= 100; ++net) rows += " " + std::to_string(net) + "/1";
    // The 100 rows read, and the new net 300 would need a 101st row.
    expect_failure_at(fp::Site::seen_by_destinations, rows + E, {{1, 300, {1}}});
}

struct PathCase {
    const char* name;
    std::string path_in;   // after the SEEN-BY line
    std::string path_out;
};

TEST(SeenBy, PathRules) {
    const std::string long_line = PATH + "200/1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 2";  // 70
    const std::string own_net_long = PATH + "100/2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25";
    // Own 100/1 follows another net with no trailing space, while a bare 1 after a net-100 entry
    // gets one; an own node already last gains only the space, only the last PATH line is
    // extended, junk behind it is dropped, a missing line end is added, and a full line gets a
    // trailing space before a new PATH line with the whole 100/1.
    const PathCase cases[] = {
        {"none yet", "", PATH + "100/1" + E},
        {"other net", PATH + "200/5" + E, PATH + "200/5 100/1" + E},
        {"own net, other node", PATH + "200/5 100/7" + E, PATH + "200/5 100/7 1 " + E},
        {"own node already last", PATH + "200/5 100/1" + E, PATH + "200/5 100/1 " + E},
        {"own node as a bare node", PATH + "100/7 1 " + E, PATH + "100/7 1 " + E},
        {"only the last line counts", PATH + "100/1" + E + PATH + "200/5" + E,
         PATH + "100/1" + E + PATH + "200/5 100/1" + E},
        {"junk behind the last line is dropped", PATH + "200/5" + E + "tail",
         PATH + "200/5 100/1" + E},
        {"last line without its line end", PATH + "200/5", PATH + "200/5 100/1" + E},
        {"full line, other net", long_line + E, long_line + " " + E + PATH + "100/1" + E},
        {"full line, own net", own_net_long + E, own_net_long + " " + E + PATH + "100/1" + E},
    };
    for (const PathCase& c : cases) {
        // Target 400/1 is absent from SEEN-BY, so every case has a destination and PATH is
        // rebuilt.
        auto r = update("SEEN-BY: 300/1" + E + c.path_in, targets({{1, 400, {1}}}));
        EXPECT_EQ(r.path, c.path_out) << c.name;
    }
}

TEST(SeenBy, SelectedAkasJoinSeenByButNotPath) {
    fp::OwnIdentity own = own_100_1();
    own.in_use.push_back({1, 100, 2});
    own.in_use.push_back({1, 250, 3});
    auto r = update("SEEN-BY: 105/7" + E, targets({{1, 270, {1}}}), own);
    // Both extra addresses join SEEN-BY, 100/2 as a bare 2 in own net's row, while PATH names only
    // the main address.
    EXPECT_EQ(r.seen_by, "SEEN-BY: 100/1 2 105/7 250/3 270/1 " + E);
    EXPECT_EQ(r.path, PATH + "100/1" + E);
}

TEST(SeenBy, PointNetRemoval) {
    const std::string lines = "SEEN-BY: 100/1 2 31000/1 2 3 200/5 " + E + "SEEN-BY: 31000/7 8 " + E +
                              "SEEN-BY: 300/1 " + E;
    // Rows whose net text begins with the prefix go together with their bare nodes; the second
    // line, left empty, disappears.
    EXPECT_EQ(fp::remove_point_net(lines, "31000/"), "SEEN-BY: 100/1 2 200/5 " + E + "SEEN-BY: 300/1 " + E);
    // A lone first line emptied of all rows stays as a bare "SEEN-BY: " line; an empty prefix
    // removes nothing, and 131000/ stays because the prefix must begin an item.
    EXPECT_EQ(fp::remove_point_net("SEEN-BY: 31000/1 2 " + E, "31000/"), "SEEN-BY: " + E);
    EXPECT_EQ(fp::remove_point_net(lines, ""), lines);
    EXPECT_EQ(fp::remove_point_net("SEEN-BY: 131000/1 " + E, "31000/"), "SEEN-BY: 131000/1 " + E);
}

TEST(SeenBy, PointNetRemovalKeepsEveryOtherNet) {
    struct Case {
        const char* name;
        std::string lines;
        std::string sent;
    };
    const Case cases[] = {
        {"net behind the point net", "SEEN-BY: 100/1 31000/5 32000/1 " + E, "SEEN-BY: 100/1 32000/1 " + E},
        {"point net with bare nodes in the middle", "SEEN-BY: 100/1 31000/5 6 7 32000/1 2 " + E,
         "SEEN-BY: 100/1 32000/1 2 " + E},
        {"point net continued on the next line",
         "SEEN-BY: 100/1 31000/1 2 " + E + "SEEN-BY: 31000/3 4 32000/9 " + E + "SEEN-BY: 33000/1 " + E,
         "SEEN-BY: 100/1 " + E + "SEEN-BY: 32000/9 " + E + "SEEN-BY: 33000/1 " + E},
        {"continuation line of the point net alone", "SEEN-BY: 100/1 " + E + "SEEN-BY: 31000/3 " + E,
         "SEEN-BY: 100/1 " + E},
        {"no point net", "SEEN-BY: 100/1 310/5 " + E, "SEEN-BY: 100/1 310/5 " + E},
    };
    // Removal stops at the next item with a slash, so bare nodes behind 31000/ go while 32000/ and
    // later items stay.
    for (const Case& c : cases) EXPECT_EQ(fp::remove_point_net(c.lines, "31000/"), c.sent) << c.name;
}

// The gate line keeps the addresses with their zones as given and adds the trailing space and E.
TEST(SeenBy, GateLine) { EXPECT_EQ(fp::gate_seen_by_line("1:105/42 1:1/0"), "SEEN-BY: 1:105/42 1:1/0 " + E); }

}  // namespace

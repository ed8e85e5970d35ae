/*
 * Tests how fp::parse_address splits a text at its first colon and the first slash after it into
 * zone, net and node strings, and how fp::read_written_address accepts only the exact
 * zone:net/node.point form. The split helper seeds every field, so a test can see which fields a
 * call leaves untouched; the zone seed shows that a text with no zone keeps the caller's earlier
 * zone. Texts that cannot be split throw a Failure tagged with the site the caller sets through
 * fp::at_site.
 */
#include "fido/address.h"

#include <gtest/gtest.h>

#include "base/failure.h"
#include "base/text.h"

namespace {

struct Parts {
    // Each seed differs from any value the cases expect to be parsed, so a field left as "keep" or
    // "old" was never written.
    std::string zone = "keep", net = "old", node = "old";
};

// The text is taken by value because parse_address trims the caller's string in place, as
// TextIsLeftTrimmed shows.
Parts split(std::string text, Parts parts = {}) {
    fp::parse_address(text, parts.zone, parts.net, parts.node);
    return parts;
}

TEST(ParseAddress, Forms) {
    struct Case {
        std::string text, zone, net, node;
    } cases[] = {
        {"1:105/42", "1", "105", "42"},
        {"105/42", "keep", "105", "42"},
        {"1:105/42.6", "1", "105", "42.6"},
        {"1:/42", "1", "", "42"},
        {"  \t2:280/5 \r", "2", "280", "5"},
        {"/7", "keep", "", "7"},
        {"1:105/", "1", "105", ""},
        {"1:2:3/4", "1", "2:3", "4"},
        {"1:105/42/9", "1", "105", "42/9"},
    };
    for (const auto& c : cases) {
        Parts p = split(c.text);
        EXPECT_EQ(p.zone, c.zone) << c.text;
        EXPECT_EQ(p.net, c.net) << c.text;
        EXPECT_EQ(p.node, c.node) << c.text;
    }
}

TEST(ParseAddress, PointPartRoundsIntoTheNode) {
    // The point part rounds into the node: 42.6 reads as 43 and 42.5 stays 42. An empty net reads
    // as 0.
    EXPECT_EQ(fp::read_int16(split("1:105/42.6").node), 43);
    EXPECT_EQ(fp::read_int16(split("1:105/42.5").node), 42);
    EXPECT_EQ(fp::read_int16(split("1:/42").net), 0);
}

TEST(ParseAddress, TextIsLeftTrimmed) {
    std::string text = "  1:105/42  ";
    std::string zone, net, node;
    fp::parse_address(text, zone, net, node);
    // The caller's string is rewritten to the trimmed text, with the spaces on both ends gone.
    EXPECT_EQ(text, "1:105/42");
}

TEST(ParseAddress, ZoneCarriesOverBetweenCalls) {
    std::string zone, net, node;
    // The second text has no zone, so the zone from the first call stays, while net and node are
    // overwritten.
    for (std::string text : {"2:280/5", "281/7"}) fp::parse_address(text, zone, net, node);
    EXPECT_EQ(zone, "2");
    EXPECT_EQ(net, "281");
    EXPECT_EQ(node, "7");
}

TEST(ParseAddress, UnsplittableTextsFailAtTheCallersSite) {
    // A text with no slash, an empty or blank text, and a slash before the colon all count as
    // unsplittable.
    for (std::string text : {"1:105", "105", "", "5/3:1", "   "}) {
        std::string zone = "z", net = "n", node = "o";
        try {
            fp::at_site(fp::Site::scan_targets, [&] { fp::parse_address(text, zone, net, node); });
            ADD_FAILURE() << "[" << text << "] split";
        } catch (const fp::Failure& f) {
            EXPECT_EQ(f.site, fp::Site::scan_targets);
        }
        // The failing parse has left zone unwritten.
        EXPECT_EQ(zone, "z");
    }
}

// Only the exact written form is an address: nothing is read as another node.
TEST(WrittenAddress, OnlyTheExactFormIsAnAddress) {
    struct Case {
        const char* text;
        bool sound;
        int zone, net, node, point;
    } cases[] = {
        {"1:100/20", true, 1, 100, 20, 0},
        {"100/20", true, 0, 100, 20, 0},
        {"2:280/5.7", true, 2, 280, 5, 7},
        {"1:32767/0", true, 1, 32767, 0, 0},
        {"1:100:30", false, 0, 0, 0, 0},
        {"1:100.30", false, 0, 0, 0, 0},
        {"1.100.20", false, 0, 0, 0, 0},
        {"hub:20", false, 0, 0, 0, 0},
        {"1:100/20,1:100/30", false, 0, 0, 0, 0},
        {"0:100/20", false, 0, 0, 0, 0},
        {"1:100/32768", false, 0, 0, 0, 0},
        {"1:100/", false, 0, 0, 0, 0},
        {"1:/20", false, 0, 0, 0, 0},
        {" 1:100/20", false, 0, 0, 0, 0},
        {"1:100/2x", false, 0, 0, 0, 0},
        {"1:100/20.", false, 0, 0, 0, 0},
    };
    // Rejected forms include a zero zone, a node past 32767, a missing net or node, a leading
    // space, trailing junk and a trailing dot. A form with no zone is accepted and reports zone 0.
    for (const Case& c : cases) {
        const auto written = fp::read_written_address(c.text);
        ASSERT_EQ(written.has_value(), c.sound) << c.text;
        if (!written) continue;
        EXPECT_EQ(written->address.zone, c.zone) << c.text;
        EXPECT_EQ(written->address.net, c.net) << c.text;
        EXPECT_EQ(written->address.node, c.node) << c.text;
        EXPECT_EQ(written->point, c.point) << c.text;
    }
}

}  // namespace

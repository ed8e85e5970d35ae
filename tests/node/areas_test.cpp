/*
 * Tests reading the areas file. open_areas_file takes the first significant line, skipping blank,
 * ';' and '-' lines, as the origin text with an optional sysop name. Then read_area_list parses
 * the following lines into at most 500 areas, or read_areas_line hands the lines back raw until
 * the file is closed. find_area and first_malformed_target work on the parsed list and on target
 * text. Failures carry the site of the step that could not read.
 */
#include "node/areas.h"

#include <gtest/gtest.h>

#include "base/failure.h"
#include "node_support.h"

namespace {

using frametest::FrameScene;
using fptest::crlf;

// Writes the lines joined with CRLF and opens them into scene.run.areas. This leaves the file
// positioned after the origin line, ready for read_area_list or read_areas_line.
void open_areas(FrameScene& scene, const std::vector<std::string>& lines) {
    scene.write("AREAS.BBS", crlf(lines));
    fp::open_areas_file(scene.run.areas, "AREAS.BBS");
}

TEST(AreasFile, FirstSignificantLineGivesOriginAndSysop) {
    FrameScene scene;
    open_areas(scene, {";comment", "", "My Board ! John Smith", "C:\\RBBS\\MSGS general"});
    // The text before the " ! " marker is trimmed for the origin. The text after it is trimmed and
    // upper-cased for the sysop.
    EXPECT_EQ(scene.run.areas.origin_text, "My Board");
    EXPECT_EQ(scene.run.areas.sysop_name, "JOHN SMITH");
    fp::read_area_list(scene.run.areas);
    ASSERT_EQ(scene.run.areas.list.size(), 1u);
    EXPECT_EQ(scene.run.areas.list[0].area_tag, "GENERAL");
}

TEST(AreasFile, OriginWithoutSysopKeepsConfiguredName) {
    FrameScene scene;
    open_areas(scene, {"-dash comment", "  The Fern Board!  Anytown  ", "C:\\M TAG"});
    // The '!' here has no blank before it, so the whole line, with its outer blanks, stays the
    // origin and no sysop name is set.
    EXPECT_EQ(scene.run.areas.origin_text, "  The Fern Board!  Anytown  ");
    EXPECT_FALSE(scene.run.areas.sysop_name);  // the configured name stays
}

TEST(AreasFile, SysopAfterFirstMarkerIsTrimmedAndUpperCased) {
    FrameScene scene;
    open_areas(scene, {"Board ! \t joe ! two"});
    EXPECT_EQ(scene.run.areas.origin_text, "Board");
    // Only the first marker splits the line. The tab and blank after it are trimmed, and the later
    // " ! " stays in the name.
    EXPECT_EQ(scene.run.areas.sysop_name, "JOE ! TWO");
}

TEST(AreasFile, NoSignificantLineFails) {
    FrameScene scene;
    scene.write("AREAS.BBS", crlf({";only", "-comments", ""}));
    try {
        fp::open_areas_file(scene.run.areas, "AREAS.BBS");
        ADD_FAILURE() << "no failure";
    } catch (const fp::Failure& f) {
        // Skipping ';', '-' and empty lines leaves nothing, so opening fails at areas_first_line.
        EXPECT_EQ(f.site, fp::Site::areas_first_line);
    }
}

TEST(AreasFile, AreaLinesAndSuffixFlags) {
    FrameScene scene;
    open_areas(scene, {
                          "Origin",
                          "C:\\RBBS\\MSGECHO fido_sysop 1:105/42 *",
                          "x",
                          "C:\\RBBS\\MSGNET netmail ! *",
                          "; C:\\RBBS\\COMMENTED OUT",
                          "C:\\RBBS\\MSGNET2 netmail2 * !",
                          "C:\\RBBS\\MSGP   public   !",
                          " LEADING blank",
                      });
    fp::read_area_list(scene.run.areas);
    // Five areas are kept. "x", as a one-character line, and the ';' line are skipped.
    ASSERT_EQ(scene.run.areas.list.size(), 5u);
    EXPECT_EQ(scene.run.areas.list[0].area_path, "C:\\RBBS\\MSGECHO");
    EXPECT_EQ(scene.run.areas.list[0].area_tag, "FIDO_SYSOP");
    // A trailing '*' sets kill_private and a '!' sets area_public, in either order. The address
    // word between tag and flags is neither.
    EXPECT_TRUE(scene.run.areas.list[0].kill_private);
    EXPECT_FALSE(scene.run.areas.list[0].area_public);
    EXPECT_TRUE(scene.run.areas.list[1].kill_private);
    EXPECT_TRUE(scene.run.areas.list[1].area_public);
    EXPECT_EQ(scene.run.areas.list[1].area_tag, "NETMAIL");
    EXPECT_FALSE(scene.run.areas.list[2].kill_private);
    EXPECT_TRUE(scene.run.areas.list[2].area_public);
    EXPECT_EQ(scene.run.areas.list[2].area_tag, "NETMAIL2");
    EXPECT_EQ(scene.run.areas.list[3].area_tag, "PUBLIC");
    EXPECT_TRUE(scene.run.areas.list[3].area_public);
    // A leading blank ends the path at once, giving an empty path and the next word as tag.
    EXPECT_EQ(scene.run.areas.list[4].area_path, "");
    EXPECT_EQ(scene.run.areas.list[4].area_tag, "LEADING");
    // Areas start with a message count of zero.
    EXPECT_EQ(scene.run.areas.list[0].message_count, 0);
}

// 500 areas are read, and a 501st line makes read_area_list fail at area_list_read.
TEST(AreasFile, FiveHundredAreasFitAndTheNextFails) {
    std::vector<std::string> lines = {"Origin"};
    for (int i = 1; i <= 500; ++i) lines.push_back("C:\\M" + std::to_string(i) + " TAG" + std::to_string(i));
    {
        FrameScene scene;
        open_areas(scene, lines);
        fp::read_area_list(scene.run.areas);
        EXPECT_EQ(scene.run.areas.list.size(), 500u);
        EXPECT_EQ(scene.run.areas.list[499].area_tag, "TAG500");
    }
    lines.push_back("C:\\M501 TAG501");
    FrameScene scene;
    open_areas(scene, lines);
    try {
        fp::read_area_list(scene.run.areas);
        ADD_FAILURE() << "501 areas accepted";
    } catch (const fp::Failure& f) {
        EXPECT_EQ(f.site, fp::Site::area_list_read);
    }
}

TEST(AreasFile, OneWordLineFails) {
    // A line needs a path and a tag. A lone '*' does not count as a tag, and a line of blanks
    // fails as well.
    for (std::string bad : {"C:\\RBBS\\LONELY", "C:\\RBBS\\LONELY *", "   "}) {
        FrameScene scene;
        open_areas(scene, {"Origin", "C:\\M GOOD", bad});
        try {
            fp::read_area_list(scene.run.areas);
            ADD_FAILURE() << "[" << bad << "] accepted";
        } catch (const fp::Failure& f) {
            EXPECT_EQ(f.site, fp::Site::area_list_read);
        }
    }
}

TEST(AreasFile, ScanReadsTheRemainingLinesRaw) {
    FrameScene scene;
    open_areas(scene, {"Origin", "c:\\m  tag 1:2/3", "; kept for the caller"});
    std::string line;
    // Lines come back exactly as written, lower case and ';' comments included. After the last
    // line, and after close_areas_file, the read returns false.
    ASSERT_TRUE(fp::read_areas_line(scene.run.areas, line));
    EXPECT_EQ(line, "c:\\m  tag 1:2/3");
    ASSERT_TRUE(fp::read_areas_line(scene.run.areas, line));
    EXPECT_EQ(line, "; kept for the caller");
    EXPECT_FALSE(fp::read_areas_line(scene.run.areas, line));
    fp::close_areas_file(scene.run.areas);
    EXPECT_FALSE(fp::read_areas_line(scene.run.areas, line));
}

TEST(FindArea, ExactTagFirstMatch) {
    FrameScene scene;
    open_areas(scene, {"Origin", "C:\\A fido_sysop", "C:\\B OTHER", "C:\\C FIDO_SYSOP"});
    fp::read_area_list(scene.run.areas);
    // Stored tags are upper-cased, and the lookup compares exactly: the first of two equal tags
    // wins, and a lower-case query, a prefix or an empty tag finds nothing.
    EXPECT_EQ(fp::find_area(scene.run.areas, "FIDO_SYSOP"), std::optional<std::size_t>(0));
    EXPECT_EQ(fp::find_area(scene.run.areas, "OTHER"), std::optional<std::size_t>(1));
    EXPECT_FALSE(fp::find_area(scene.run.areas, "fido_sysop").has_value());
    EXPECT_FALSE(fp::find_area(scene.run.areas, "FIDO_SYSO").has_value());
    EXPECT_FALSE(fp::find_area(scene.run.areas, "").has_value());
}

// A target with a digit that is not exactly an address holds its area back;
// a word without one (a stray "*") is skipped with a warning as before.
TEST(AreaTargets, TheFirstMalformedTargetIsFound) {
    struct Case {
        const char* targets;
        const char* malformed;
    } cases[] = {
        {"1:100/20 1:100/30", ""},
        {"100/20 30 2:5/0 7", ""},
        {"1:100/20 * x", ""},
        {"0:100/20", ""},
        {"1:100/20.0", ""},
        {"1:100/20 1:100:30", "1:100:30"},
        {"1:100.30", "1:100.30"},
        {"1.100.20", "1.100.20"},
        {"hub:20", "hub:20"},
        {"1:100/20,1:100/30", "1:100/20,1:100/30"},
        {"30 1:100/20", "30"},
        {"1:100/20.5", "1:100/20.5"},
        {"1:100/20\t1:100/30", "1:100/20\t1:100/30"},
        {"1:100/99999", "1:100/99999"},
    };
    // Words without a digit ("*", "x") are skipped, and "" means every target is well formed. A
    // bare node ("30") is accepted only after an earlier net ("100/20 30"); as the first word it
    // is malformed. Point 0 is accepted but ".5" is not. A tab or comma does not split words, and
    // node 99999 is out of range.
    for (const Case& c : cases) EXPECT_EQ(fp::first_malformed_target(c.targets), c.malformed) << c.targets;
}

}  // namespace

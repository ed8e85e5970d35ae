/*
 * Tests read_configuration. Each significant line is split at its first blank into a
 * case-insensitive keyword and a value, with ';' starting a comment and one-character lines
 * ignored. Most keywords keep the value of their last line, while AKA, GATE and ROUTE lines add up
 * in order. A value that cannot be read throws fp::Failure at config_read and leaves a description
 * in run.trap.config_problem. Unknown keywords are reported on the console with their line number,
 * skipped, and leave the run's exit status as left_for_sysop.
 */
#include "node/config.h"

#include <gtest/gtest.h>

#include "base/failure.h"
#include "node_support.h"

namespace {

using frametest::FrameScene;
using fptest::crlf;

void read_config(FrameScene& scene, const std::vector<std::string>& lines) {
    scene.write("FERNPOST.CFG", crlf(lines));
    fp::read_configuration(scene.run, scene.settings.config, "FERNPOST.CFG");
}

TEST(Configuration, DefaultsWithoutKeywords) {
    FrameScene scene;
    read_config(scene, {"; nothing but a comment", "x"});
    // The mail, file and dups directories default to a lone backslash, while hold defaults to
    // empty.
    EXPECT_EQ(scene.settings.config.mail_dir, "\\");
    EXPECT_EQ(scene.settings.config.file_dir, "\\");
    EXPECT_EQ(scene.settings.config.dups_dir, "\\");
    EXPECT_EQ(scene.settings.config.hold_dir, "");
    EXPECT_EQ(scene.settings.config.size_limit, 0);
    EXPECT_EQ(scene.settings.config.aka_count, 0);
    EXPECT_TRUE(scene.settings.config.gates.empty());
    EXPECT_EQ(scene.settings.config.point_net_text, "");
    // Netmail stays as it was: nothing packed, no conference, type 2.
    EXPECT_FALSE(scene.settings.config.netmail);
    EXPECT_TRUE(scene.settings.config.routes.empty());
    EXPECT_EQ(scene.settings.config.net_area, "");
    EXPECT_FALSE(scene.settings.config.packet_2plus);
}

TEST(Configuration, KeywordsAndValues) {
    FrameScene scene;
    read_config(scene, {
                           "  MAIL C:\\FIDO\\IN    ; inbound",
                           "dups c:\\fido\\dups\\",
                           "Hold C:\\OUT\\",
                           "FILE C:\\FILES",
                           "SYSOP  john smith",
                           "sysalias Sysop Alias",
                           "NODE 1:105/42",
                           "POINT 31000",
                           "SIZE 20000",
                           "SECURITY 5",
                           "PACK arc a out.arc *.out",
                           "UNKNOWN whatever",
                           "\tSECURITY\t 7 ",
                       });
    // The trailing comment and blanks are cut from MAIL and a backslash is added. DUPS already
    // ends in one, which is not doubled. HOLD loses its trailing backslash, and directories keep
    // their case.
    EXPECT_EQ(scene.settings.config.mail_dir, "C:\\FIDO\\IN\\");
    EXPECT_EQ(scene.settings.config.dups_dir, "c:\\fido\\dups\\");
    EXPECT_EQ(scene.settings.config.hold_dir, "C:\\OUT");
    EXPECT_EQ(scene.settings.config.file_dir, "C:\\FILES\\");
    // Names are upper-cased.
    EXPECT_EQ(scene.settings.config.sysop_name, "JOHN SMITH");
    EXPECT_EQ(scene.settings.config.sys_alias, "SYSOP ALIAS");
    // NODE 1:105/42 also gives the text without its zone, "105/42", and the zone text "1".
    EXPECT_EQ(scene.settings.config.node_text, "1:105/42");
    EXPECT_EQ(scene.settings.config.node_net_node_text, "105/42");
    EXPECT_EQ(scene.settings.config.addresses[0].zone, 1);
    EXPECT_EQ(scene.settings.config.addresses[0].net, 105);
    EXPECT_EQ(scene.settings.config.addresses[0].node, 42);
    EXPECT_EQ(scene.settings.config.node_zone_text, "1");
    EXPECT_EQ(scene.settings.config.point_net, 31000);
    EXPECT_EQ(scene.settings.config.point_net_text, "31000/");
    // SIZE 20000 is held at 15000, while 9000 is kept as written.
    EXPECT_EQ(scene.settings.config.size_limit, 15000);
    // "SECURITY\t 7": the keyword ends at the first blank, so the tab stays
    // in it and the line is not SECURITY.
    EXPECT_EQ(scene.settings.config.security_level, 5);
    EXPECT_EQ(scene.settings.config.pack_command, "arc a out.arc *.out");
}

TEST(Configuration, HoldWithoutBackslashAndSmallSize) {
    FrameScene scene;
    read_config(scene, {"HOLD C:\\OUT", "SIZE 8000", "SIZE 9000"});
    EXPECT_EQ(scene.settings.config.hold_dir, "C:\\OUT");
    EXPECT_EQ(scene.settings.config.size_limit, 9000);  // a later line replaces the earlier
}

TEST(Configuration, AkaZonesCarryOverAndTenAreKept) {
    FrameScene scene;
    std::vector<std::string> lines = {"AKA 2:280/5", "AKA 281/7"};
    for (int i = 3; i <= 12; ++i) lines.push_back("AKA 3:" + std::to_string(i) + "/1");
    read_config(scene, lines);
    // Twelve AKA lines are read but only ten are kept, in addresses[1] to addresses[10], since
    // addresses[0] holds NODE. The tenth is "AKA 3:10/1", so addresses[10].net is 10.
    EXPECT_EQ(scene.settings.config.aka_count, 10);
    EXPECT_EQ(scene.settings.config.addresses[1].zone, 2);
    EXPECT_EQ(scene.settings.config.addresses[1].net, 280);
    EXPECT_EQ(scene.settings.config.addresses[1].node, 5);
    // "AKA 281/7" has no zone and takes zone 2 from the AKA before it.
    EXPECT_EQ(scene.settings.config.addresses[2].zone, 2);
    EXPECT_EQ(scene.settings.config.addresses[2].net, 281);
    EXPECT_EQ(scene.settings.config.addresses[2].node, 7);
    EXPECT_EQ(scene.settings.config.addresses[10].net, 10);
    // The texts kept for the later readers are those of the last AKA taken.
    EXPECT_EQ(scene.settings.config.aka_zone_text, "3");
    EXPECT_EQ(scene.settings.config.aka_net_text, "10");
}

// NODE needs its zone (without one the hub's packets went to OUT.001);
// an AKA may leave it out and takes the one of the AKA before, never NODE's.
TEST(Configuration, NodeAndAkaZonesAreSeparate) {
    FrameScene scene;
    read_config(scene, {"AKA 2:280/5", "NODE 3:105/42", "AKA 9/9"});
    EXPECT_EQ(scene.settings.config.addresses[0].zone, 3);
    EXPECT_EQ(scene.settings.config.addresses[0].net, 105);
    // "AKA 9/9" takes zone 2 from the earlier AKA, not zone 3 from the NODE line between them.
    EXPECT_EQ(scene.settings.config.addresses[2].zone, 2);
    EXPECT_EQ(scene.settings.config.node_zone_text, "3");
}

TEST(Configuration, Gates) {
    FrameScene scene;
    read_config(scene, {"GATE 1:105/42 1:105/42 1:1/0", "GATE 200/3     SEEN-BY text"});
    ASSERT_EQ(scene.settings.config.gates.size(), 2u);
    EXPECT_EQ(scene.settings.config.gates[0].net, 105);
    EXPECT_EQ(scene.settings.config.gates[0].node, 42);
    // The first word is the gate's net/node, with the zone optional. The rest, after the blanks,
    // is kept as text, even when it repeats the gate's address.
    EXPECT_EQ(scene.settings.config.gates[0].text, "1:105/42 1:1/0");
    EXPECT_EQ(scene.settings.config.gates[1].net, 200);
    EXPECT_EQ(scene.settings.config.gates[1].node, 3);
    EXPECT_EQ(scene.settings.config.gates[1].text, "SEEN-BY text");
}

TEST(Configuration, ReadingErrorsFailAtTheConfigurationSite) {
    std::vector<std::string> twenty_six_gates;
    // 26 GATE lines, one more than the 25 this test's case shows are accepted.
    for (int i = 0; i < 26; ++i) twenty_six_gates.push_back("GATE 1:" + std::to_string(i) + "/1 x");
    struct Case {
        const char* what;
        std::vector<std::string> lines;
    } cases[] = {
        {"keyword alone", {"NODE"}},
        {"no blank", {"MAIL\tC:\\IN"}},
        {"node without slash", {"NODE 1:105"}},
        {"aka slash before colon", {"AKA 105/1:3"}},
        {"gate without slash", {"GATE 1:105 text"}},
        {"gate without text", {"GATE 1:105/42"}},
        {"26 gates", twenty_six_gates},
        {"point beyond 16 bits", {"POINT 32768"}},
        {"security beyond 16 bits", {"SECURITY -40000"}},
        {"size beyond 32 bits", {"SIZE 3000000000"}},
        {"node number beyond 16 bits", {"NODE 1:105/99999"}},
        {"netmail neither yes nor no", {"NETMAIL MAYBE"}},
        {"route without pattern", {"ROUTE 1:100/20"}},
        {"route via without zone", {"ROUTE 100/20 *"}},
        {"route via a point", {"ROUTE 1:100/20.1 *"}},
        {"route pattern without node", {"ROUTE 1:100/20 1:100"}},
        {"route pattern with letters", {"ROUTE 1:100/20 1:100/2x"}},
        {"route pattern beyond 16 bits", {"ROUTE 1:100/20 1:40000/*"}},
        {"netarea of two words", {"NETAREA NET MAIL"}},
        {"packet type 3", {"PACKET 3"}},
        {"packet type 2.2", {"PACKET 2.2"}},
        {"node without zone", {"NODE 105/42"}},
        {"node with two colons", {"NODE 1:100:10"}},
        {"node with a point", {"NODE 1:100/10.5"}},
        {"node with letters", {"NODE 1:100/1O"}},
        {"aka with a comma", {"AKA 1:100/20,1:100/30"}},
        {"password without zone", {"PASSWORD 100/20 secret"}},
        {"password 9 characters", {"PASSWORD 1:100/20 123456789"}},
        {"password for a point", {"PASSWORD 1:100/20.1 secret"}},
    };
    for (const auto& c : cases) {
        FrameScene scene;
        try {
            read_config(scene, c.lines);
            ADD_FAILURE() << c.what << ": no failure";
        } catch (const fp::Failure& f) {
            EXPECT_EQ(f.site, fp::Site::config_read) << c.what;
        }
    }
}

TEST(Configuration, NetmailKeywords) {
    FrameScene scene;
    read_config(scene, {
                           "NETMAIL yes",
                           "ROUTE 1:100/20  2:*  1:100/*",
                           "ROUTE 1:100/30\t*",
                           "NETAREA NetMail",
                           "PACKET 2+",
                       });
    EXPECT_TRUE(scene.settings.config.netmail);
    EXPECT_EQ(scene.settings.config.net_area, "NetMail");  // a tag keeps its case, as in the areas file
    EXPECT_TRUE(scene.settings.config.packet_2plus);
    ASSERT_EQ(scene.settings.config.routes.size(), 2u);
    EXPECT_EQ(scene.settings.config.routes[0].via, (fp::NetAddress{1, 100, 20, 0}));
    ASSERT_EQ(scene.settings.config.routes[0].patterns.size(), 2u);
    EXPECT_EQ(scene.settings.config.routes[0].patterns[0].reach, fp::RoutePattern::Reach::zone);
    EXPECT_EQ(scene.settings.config.routes[0].patterns[1].reach, fp::RoutePattern::Reach::net);
    EXPECT_EQ(scene.settings.config.routes[1].via, (fp::NetAddress{1, 100, 30, 0}));  // a tab between the words
    EXPECT_EQ(scene.settings.config.routes[1].patterns[0].reach, fp::RoutePattern::Reach::everything);

    FrameScene later;
    read_config(later, {"NETMAIL YES", "NETMAIL NO", "PACKET 2+", "PACKET 2", "ROUTE 1:100/20 *", "ROUTE 2:2/2 2:*"});
    EXPECT_FALSE(later.settings.config.netmail);  // a later line replaces the earlier
    EXPECT_FALSE(later.settings.config.packet_2plus);
    ASSERT_EQ(later.settings.config.routes.size(), 2u);  // ROUTE lines add up, in their order
    EXPECT_EQ(later.settings.config.routes[1].via.zone, 2);
}

TEST(Configuration, OneCharacterLinesAndCommentsAreIgnored) {
    FrameScene scene;
    // "N" and "-" are one-character lines, so they are ignored. The ';' in "C:\\Y;comment" cuts
    // the value even without a blank before it.
    read_config(scene, {"N", ";MAIL C:\\X", "   ;", "", "MAIL C:\\Y;comment", "-"});
    EXPECT_EQ(scene.settings.config.mail_dir, "C:\\Y\\");
}

TEST(Configuration, UnknownKeywordsAreReportedWithTheirLineAndIgnored) {
    FrameScene scene;
    read_config(scene, {"; comment", "NODE 1:2/3", "INBOND IN\\", "SIZ 15000", "MAIL IN\\"});
    EXPECT_EQ(scene.console,
              "FERNPOST.CFG line 3: INBOND is not a keyword of FERNPOST, line ignored\r\n"
              "FERNPOST.CFG line 4: SIZ is not a keyword of FERNPOST, line ignored\r\n");
    EXPECT_EQ(scene.settings.config.size_limit, 0);
    EXPECT_EQ(scene.settings.config.inbound_dir, "");
    EXPECT_EQ(scene.settings.config.mail_dir, "IN\\");
    EXPECT_EQ(scene.settings.config.keyword_lines.at("MAIL"), 5);
    EXPECT_EQ(scene.run.outcome.status, fp::ExitStatus::left_for_sysop);
}

TEST(Configuration, ALineThatCannotBeReadIsNamedByFileLineAndForm) {
    FrameScene scene;
    try {
        read_config(scene, {"NODE 1:2/3", "; x", "PASSWORD 1:100 Secret"});
        ADD_FAILURE() << "no failure";
    } catch (const fp::Failure& f) {
        EXPECT_EQ(f.site, fp::Site::config_read);
    }
    // The problem text names the file, the line number and the line with its password shown as
    // asterisks, followed by the form expected.
    EXPECT_EQ(scene.run.trap.config_problem,
              "FERNPOST.CFG line 3: \"PASSWORD 1:100 ********\" cannot be read, expected PASSWORD zone:net/node "
              "password, the password one word of 1 to 8 characters");
}

TEST(Configuration, DebugModeReportsEachSignificantLine) {
    FrameScene scene;
    scene.settings.options.debug_mode = true;
    read_config(scene, {"  MAIL C:\\IN ; x", "X", "NODE 1:2/3"});
    // Each echoed line is trimmed and cut at its comment. The one-character "X" is not echoed.
    EXPECT_EQ(scene.console, "MAIL C:\\IN\r\nNODE 1:2/3\r\n");
}

TEST(Configuration, MissingFileReportsAndEndsTheRun) {
    FrameScene scene;
    // A missing file is reported on the console and ends the run with EndOfRun, not with a
    // Failure.
    EXPECT_THROW(fp::read_configuration(scene.run, scene.settings.config, "NOSUCH.CFG"), fp::EndOfRun);
    EXPECT_EQ(scene.console, "Configuration file NOSUCH.CFG not found!\r\n");
}

TEST(Configuration, NameIsMatchedIgnoringCase) {
    FrameScene scene;
    scene.write("fernpost.cfg", crlf({"MAIL C:\\LOWER"}));
    // The file written in lower case is found under the upper-case name.
    fp::read_configuration(scene.run, scene.settings.config, "FERNPOST.CFG");
    EXPECT_EQ(scene.settings.config.mail_dir, "C:\\LOWER\\");
}

TEST(Configuration, WildcardNameIsRefused) {
    FrameScene scene;
    scene.write("ONE.CFG", crlf({"MAIL C:\\ONE"}));
    scene.write("TWO.CFG", crlf({"MAIL C:\\TWO"}));
    try {
        // A wildcard fails with bad_file_name, even though it matches two files.
        fp::read_configuration(scene.run, scene.settings.config, "*.CFG");
        ADD_FAILURE() << "no failure";
    } catch (const fp::Failure& f) {
        EXPECT_EQ(f.site, fp::Site::config_read);
        EXPECT_EQ(f.kind, fp::FailureKind::bad_file_name);
    }
}

}  // namespace

// The program run as a whole: banner, usage screen, log, start-up failures.
#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace {

using fptest::crlf;
using fptest::run_fernpost;
using fptest::TempDir;

const std::string banner_prefix = "\n FERNPOST 17.2A";
constexpr const char* stamp = "05 Mar 89 14:07 ";

std::string usage_screen() {
    std::string s;
    for (const char* l : {
             "\r\nValid commands and options are:\n",
             " MARK:msg# AREA:areaname [-c:CFGFILE] [-f:AREASFILE] [-l]\n",
             " TOSS [-c:CFGFILE] [-f:AREASFILE] [-d] [-fp] [-ku|tu] [-l] [-md] [-s]\n",
             " SCAN [/c:CFGFILE] [-f:AREASFILE] [-aka:#] [-fp] [-l] [-m:#] [-o|oz] [-r]\n",
             " WRITE TO:name@zone:net/node SUBJ:subject [-c:CFGFILE]   (text from stdin)\n",
             " -aka: = put '#' number of AKA adress in SEEN-BY: line of outgoing msgs",
             " -c:   = use CFGFILE as alternate FERNPOST.CFG file",
             " -d    = put received mail WITHOUT an AREA: tag in AREA:GENERAL",
             " -f:   = use AREASFILE as alternate AREAS.BBS file",
             " -fp   = Force ALL incoming & outgoing msgs to be Public",
             " -ku   = Kill msgs with Unkown AREA: tag",
             " -l    = Log activities and statistics to FERNPOST.LOG",
             " -m:   = Shell to packer after '#' msgs exported",
             " -md   = Move (don't kill) duplicates to DUPS directory",
             " -o    = Build .OUT type packets in HOLD directory",
             " -oz   = Handle .OUT type packets in zone-aware mode",
             " -r    = Force a re-scan on all areas.",
             " -s    = Your node is a Cul-de-Sac. Never SCAN mail once it is TOSSed",
             " -tu   = Toss msgs with Unkown AREA: tag to AREA:UNKNOWN",
         }) {
        s += l;
        s += "\r\n";
    }
    return s;
}

// The banner line: line feed, name and notice, line feed, CR LF.
std::string banner_of(const std::string& out) {
    auto end = out.find("\n\r\n");
    return end == std::string::npos ? "" : out.substr(0, end + 3);
}

void expect_usage(const fptest::RunResult& r, const std::string& what) {
    EXPECT_EQ(r.status, 0) << what;
    ASSERT_EQ(r.out.rfind(banner_prefix, 0), 0u) << what;
    std::string banner = banner_of(r.out);
    ASSERT_FALSE(banner.empty()) << what;
    std::string after_banner = r.out.substr(banner.size());
    auto press = after_banner.find(" Press <spacebar>\r\n");
    ASSERT_NE(press, std::string::npos) << what;
    EXPECT_GT(press, 0u) << "a notice page comes first";
    EXPECT_EQ(after_banner.substr(press + 19), usage_screen()) << what;
    EXPECT_EQ(r.err, "") << what;
}

TEST(Entry, UsageScreenForShortOrQuestionTails) {
    TempDir dir;
    expect_usage(run_fernpost({}, dir.path()), "no arguments");
    expect_usage(run_fernpost({"x"}, dir.path()), "one character");
    expect_usage(run_fernpost({"?"}, dir.path()), "question mark");
    expect_usage(run_fernpost({"toss", "?"}, dir.path()), "TOSS ?");
    EXPECT_FALSE(fptest::exists(dir / "FERNPOST.LOG"));
}

TEST(Entry, LogOfARunWithoutCommandWord) {
    TempDir dir;
    fptest::write_file(dir / "FERNPOST.CFG", crlf({"NODE 1:105/42"}));
    fptest::write_file(dir / "AREAS.BBS", crlf({"My Board ! John Smith", "C:\\M TAG"}));
    fptest::write_file(dir / "FERNPOST.LOG", "before\r\n");
    auto r = run_fernpost({"-l"}, dir.path());
    EXPECT_EQ(r.status, 0);
    std::string banner = banner_of(r.out);
    EXPECT_EQ(r.out, banner + std::string("\r\n") + stamp + "- FERNPOST 17.2A run started\r\n" +
                         "Configuration file: FERNPOST.CFG, AREAS file: AREAS.BBS\r\n");
    EXPECT_EQ(fptest::read_file(dir / "FERNPOST.LOG"),
              std::string("before\r\n\r\n") + stamp + "- FERNPOST 17.2A run started\r\n\r\n");
}

TEST(Entry, DebugLogsTheModeAndEachConfigurationLine) {
    TempDir dir;
    fptest::write_file(dir / "FERNPOST.CFG", crlf({"; comment", "NODE 1:105/42  ; main"}));
    fptest::write_file(dir / "AREAS.BBS", crlf({"Origin"}));
    auto r = run_fernpost({"-debug"}, dir.path());
    EXPECT_EQ(fptest::read_file(dir / "FERNPOST.LOG"),
              std::string("\r\n") + stamp + "- FERNPOST 17.2A run started\r\n\r\n" +
                  "<<Running in DEBUG mode>>\r\n\r\n" + "NODE 1:105/42\r\n\r\n");
    EXPECT_EQ(r.out.substr(banner_of(r.out).size()),
              std::string("\r\n") + stamp + "- FERNPOST 17.2A run started\r\n" + "<<Running in DEBUG mode>>\r\n" +
                  "Configuration file: FERNPOST.CFG, AREAS file: AREAS.BBS\r\n" + "NODE 1:105/42\r\n");
}

TEST(Entry, MissingAreasFile) {
    TempDir dir;
    fptest::write_file(dir / "MY.CFG", crlf({"NODE 1:105/42"}));
    auto r = run_fernpost({"TOSS", "-c:my.cfg", "-f:c:/x/areas.bbs", "-l"}, dir.path(),
                          {{"FERNPOST_DRIVE_C", dir.path()}});
    EXPECT_EQ(r.status, 0);
    std::string tail = "Configuration file: MY.CFG, AREAS file: C:-X-AREAS.BBS\r\nCannot find C:-X-AREAS.BBS\r\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    EXPECT_EQ(fptest::read_file(dir / "FERNPOST.LOG"),
              std::string("\r\n") + stamp + "- FERNPOST 17.2A run started\r\n\r\n" + "Cannot find C:-X-AREAS.BBS\r\n\r\n");
}

TEST(Entry, MissingConfigurationFile) {
    TempDir dir;
    fptest::write_file(dir / "AREAS.BBS", crlf({"Origin"}));
    auto r = run_fernpost({"TOSS"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(banner_of(r.out).size()),
              "Configuration file: FERNPOST.CFG, AREAS file: AREAS.BBS\r\n"
              "Configuration file FERNPOST.CFG not found!\r\n");
}

TEST(Entry, BadConfigurationLineEndsTheRun) {
    TempDir dir;
    fptest::write_file(dir / "FERNPOST.CFG", crlf({"NODE"}));
    fptest::write_file(dir / "AREAS.BBS", crlf({"Origin"}));
    auto r = run_fernpost({"TOSS"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(banner_of(r.out).size()),
              std::string("Configuration file: FERNPOST.CFG, AREAS file: AREAS.BBS\r\n") + "\r\n" + stamp +
                  "Error reading FERNPOST.CFG\r\n");
}

TEST(Entry, StartUpFailuresWithoutMessageOfTheirOwn) {
    TempDir dir;
    fptest::write_file(dir / "FERNPOST.CFG", crlf({"NODE 1:105/42"}));
    fptest::write_file(dir / "AREAS.BBS", crlf({"; only a comment"}));
    auto r = run_fernpost({"TOSS"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(std::string("\r\n") + stamp + "UNTRAPPED ERROR  62 IN LINE  120\r\n"), std::string::npos)
        << r.out;

    fptest::write_file(dir / "AREAS.BBS", crlf({"Origin"}));
    r = run_fernpost({"SCAN", "-M:99999"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("UNTRAPPED ERROR  6 IN LINE  102\r\n"), std::string::npos) << r.out;
}

TEST(Entry, CommandTailWithoutCommandWordEndsQuietly) {
    TempDir dir;
    fptest::write_file(dir / "FERNPOST.CFG", crlf({"NODE 1:105/42"}));
    fptest::write_file(dir / "AREAS.BBS", crlf({"Origin", "only-one-word-lines-are-not-read"}));
    auto r = run_fernpost({"-fp", "-r"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(banner_of(r.out).size()),
              "Configuration file: FERNPOST.CFG, AREAS file: AREAS.BBS\r\n");
    EXPECT_EQ(r.err, "");
}

TEST(Entry, AreaListErrorForToss) {
    TempDir dir;
    fptest::write_file(dir / "FERNPOST.CFG", crlf({"NODE 1:105/42"}));
    fptest::write_file(dir / "AREAS.BBS", crlf({"Origin", "LONELY"}));
    auto r = run_fernpost({"TOSS", "-F:AREAS.BBS"}, dir.path());
    EXPECT_EQ(r.status, 0);
    std::string tail = std::string("\r\n") + stamp + "Error processing AREAS.BBS\r\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

}  // namespace

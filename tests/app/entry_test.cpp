// The program run as a whole: banner, usage screen, log, start-up failures.
#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace {

using fptest::crlf;
using fptest::run_fernpost;
using fptest::TempDir;

const std::string banner_prefix = "\n FERNPOST 17.2A";
constexpr const char* stamp = "05 Mar 89 14:07 ";

// Builds the usage text expected after the notice page: a leading CR LF, then each entry followed
// by CR LF. The command lines already end in "\n", so they end in "\n\r\n"; the option lines end
// in plain CR LF.
std::string usage_screen() {
    std::string s;
    for (const char* l : {
             "\r\nValid commands and options are:\n",
             " MARK:msg# AREA:areaname [-c:CFGFILE] [-f:AREASFILE] [-l]\n",
             " TOSS [-c:CFGFILE] [-f:AREASFILE] [-d] [-fp] [-ku|tu] [-l] [-md] [-s]\n",
             " SCAN [/c:CFGFILE] [-f:AREASFILE] [-aka:#] [-fp] [-l] [-m:#] [-o|oz] [-r]\n",
             " WRITE TO:name@zone:net/node SUBJ:subject [-c:CFGFILE]   (text from stdin)\n",
             " CHECK [-c:CFGFILE] [-f:AREASFILE] [-l]   (lists what a run would refuse)\n",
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
    // The banner ends at the first "\n\r\n", and adding 3 keeps those three characters in it. With
    // no such sequence the result is empty, so a caller taking substr(banner.size()) compares the
    // whole output.
    auto end = out.find("\n\r\n");
    return end == std::string::npos ? "" : out.substr(0, end + 3);
}

// Checks the whole usage answer: status 0, output starting with the banner, a non-empty notice
// page that ends in " Press <spacebar>" and CR LF, then exactly the usage screen, and nothing on
// stderr.
void expect_usage(const fptest::RunResult& r, const std::string& what) {
    EXPECT_EQ(r.status, 0) << what;
    ASSERT_EQ(r.out.rfind(banner_prefix, 0), 0u) << what;
    std::string banner = banner_of(r.out);
    ASSERT_FALSE(banner.empty()) << what;
    std::string after_banner = r.out.substr(banner.size());
    auto press = after_banner.find(" Press <spacebar>\r\n");
    ASSERT_NE(press, std::string::npos) << what;
    EXPECT_GT(press, 0u) << "a notice page comes first";
    // 19 is the length of " Press <spacebar>\r\n", so the comparison starts right after the
    // prompt.
    EXPECT_EQ(after_banner.substr(press + 19), usage_screen()) << what;
    EXPECT_EQ(r.err, "") << what;
}

// An empty tail, a one-character tail, a lone "?" and a command followed by "?" all give the usage
// screen with status 0. No log file is made, since -l is never given.
TEST(Entry, UsageScreenForShortOrQuestionTails) {
    TempDir dir;
    expect_usage(run_fernpost({}, dir.path()), "no arguments");
    expect_usage(run_fernpost({"x"}, dir.path()), "one character");
    expect_usage(run_fernpost({"?"}, dir.path()), "question mark");
    expect_usage(run_fernpost({"toss", "?"}, dir.path()), "TOSS ?");
    EXPECT_FALSE(fptest::exists(dir / "FERNPOST.LOG"));
}

// A run without a command word did nothing: it is refused with the usage
// lines and status 2 (it used to end quietly with status 0).  The log says
// the command line at its start and the status at its end.
TEST(Entry, LogOfARunWithoutCommandWord) {
    TempDir dir;
    fptest::write_file(dir / "FERNPOST.CFG", crlf({"NODE 1:105/42"}));
    fptest::write_file(dir / "AREAS.BBS", crlf({"My Board ! John Smith", "C:\\M TAG"}));
    // An existing log is appended to, not replaced, so "before" must stay as the first line.
    fptest::write_file(dir / "FERNPOST.LOG", "before\r\n");
    auto r = run_fernpost({"-l"}, dir.path());
    EXPECT_EQ(r.status, 2);
    std::string banner = banner_of(r.out);
    const std::string refusal = "No command given: SCAN, TOSS, MARK:msg#, WRITE or CHECK, nothing done.\r\n";
    // The console gets the "run started" line but not the Command line, while the log gets both.
    // In the log each stamped entry is preceded by a blank line.
    EXPECT_EQ(r.out, banner + std::string("\r\n") + stamp + "- FERNPOST 17.2A run started\r\n" + refusal +
                         usage_screen());
    // The Command line repeats the tail in upper case ("-l" becomes "-L").
    EXPECT_EQ(fptest::read_file(dir / "FERNPOST.LOG"),
              std::string("before\r\n\r\n") + stamp + "- FERNPOST 17.2A run started\r\n\r\n" + stamp +
                  "Command: fernpost -L\r\n" + refusal + "\r\n" + stamp + "Exit status 2: nothing done\r\n");
}

TEST(Entry, DebugLogsTheModeAndEachConfigurationLine) {
    TempDir dir;
    // The comment line is dropped, and so is the trailing "; main" on the NODE line, since neither
    // is echoed below.
    fptest::write_file(dir / "FERNPOST.CFG", crlf({"; comment", "NODE 1:105/42  ; main", "PASSWORD 1:105/1 secret"}));
    fptest::write_file(dir / "AREAS.BBS", crlf({"Origin"}));
    auto r = run_fernpost({"MARK:1", "AREA:X", "-debug"}, dir.path());
    // A password never reaches console or log, not even in debug lines.
    EXPECT_EQ(fptest::read_file(dir / "FERNPOST.LOG"),
              std::string("\r\n") + stamp + "- FERNPOST 17.2A run started\r\n\r\n" +
                  "<<Running in DEBUG mode>>\r\n\r\n" + stamp + "Command: fernpost MARK:1 AREA:X -DEBUG\r\n" +
                  "NODE 1:105/42\r\n\r\n" + "PASSWORD 1:105/1 ********\r\n\r\n" + stamp +
                  "Exit status 2: nothing done\r\n");
    // Everything after the banner is compared, so no output may come between the banner and the
    // run-start line.
    EXPECT_EQ(r.out.substr(banner_of(r.out).size()),
              std::string("\r\n") + stamp + "- FERNPOST 17.2A run started\r\n" + "<<Running in DEBUG mode>>\r\n" +
                  "Configuration file: FERNPOST.CFG, AREAS file: AREAS.BBS\r\n" + "NODE 1:105/42\r\n" +
                  "PASSWORD 1:105/1 ********\r\n" + "No such AREA:X\r\n");
    EXPECT_EQ(r.status, 2);
}

TEST(Entry, MissingAreasFile) {
    TempDir dir;
    fptest::write_file(dir / "MY.CFG", crlf({"NODE 1:105/42", "MAIL IN\\"}));
    fptest::make_dirs(dir / "IN");
    // The -c and -f values are given in lower case with a drive letter, and FERNPOST_DRIVE_C is
    // set to the scratch directory for this run.
    auto r = run_fernpost({"TOSS", "-c:my.cfg", "-f:c:/x/areas.bbs", "-l"}, dir.path(),
                          {{"FERNPOST_DRIVE_C", dir.path()}});
    EXPECT_EQ(r.status, 2);
    // The file names come out in upper case with each '/' shown as '-', e.g. "c:/x/areas.bbs"
    // becomes "C:-X-AREAS.BBS". Only the tail is compared, since other lines come first.
    std::string tail = "Configuration file: MY.CFG, AREAS file: C:-X-AREAS.BBS\r\nCannot find C:-X-AREAS.BBS\r\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    EXPECT_EQ(fptest::read_file(dir / "FERNPOST.LOG"),
              std::string("\r\n") + stamp + "- FERNPOST 17.2A run started\r\n\r\n" + stamp +
                  "Command: fernpost TOSS -C:MY.CFG -F:C:-X-AREAS.BBS -L\r\n" + "Cannot find C:-X-AREAS.BBS\r\n\r\n" +
                  stamp + "Exit status 2: nothing done\r\n");
}

TEST(Entry, MissingConfigurationFile) {
    TempDir dir;
    fptest::write_file(dir / "AREAS.BBS", crlf({"Origin"}));
    // Without -l only the console is checked. The file-names line still comes before the not-found
    // message.
    auto r = run_fernpost({"TOSS"}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out.substr(banner_of(r.out).size()),
              "Configuration file: FERNPOST.CFG, AREAS file: AREAS.BBS\r\n"
              "Configuration file FERNPOST.CFG not found!\r\n");
}

TEST(Entry, BadConfigurationLineEndsTheRun) {
    TempDir dir;
    // A keyword with no blank and value fails. Lines are counted from 1.
    fptest::write_file(dir / "FERNPOST.CFG", crlf({"NODE"}));
    fptest::write_file(dir / "AREAS.BBS", crlf({"Origin"}));
    auto r = run_fernpost({"TOSS"}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out.substr(banner_of(r.out).size()),
              std::string("Configuration file: FERNPOST.CFG, AREAS file: AREAS.BBS\r\n") + "\r\n" + stamp +
                  "Error reading FERNPOST.CFG\r\n" +
                  "FERNPOST.CFG line 1: \"NODE\" cannot be read, expected a keyword, a blank and its value\r\n");
}

TEST(Entry, StartUpFailuresWithoutMessageOfTheirOwn) {
    TempDir dir;
    fptest::write_file(dir / "FERNPOST.CFG", crlf({"NODE 1:105/42", "MAIL IN\\"}));
    fptest::make_dirs(dir / "IN");
    // An AREAS.BBS holding only a comment ends TOSS with an untrapped-error line rather than a
    // message of its own.
    fptest::write_file(dir / "AREAS.BBS", crlf({"; only a comment"}));
    auto r = run_fernpost({"TOSS"}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find(std::string("\r\n") + stamp + "UNTRAPPED ERROR  62 IN LINE  120\r\n"), std::string::npos)
        << r.out;

    // AREAS.BBS is rewritten with an origin line so that the second run fails for its own reason.
    // A packer count of 99999 after -M: then gives a different untrapped error.
    fptest::write_file(dir / "AREAS.BBS", crlf({"Origin"}));
    r = run_fernpost({"SCAN", "-M:99999"}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("UNTRAPPED ERROR  6 IN LINE  102\r\n"), std::string::npos) << r.out;
}

// Options without a command word did nothing: refused with the usage lines
// and status 2 before any file is read (the run used to end quietly).
TEST(Entry, CommandTailWithoutCommandWordIsRefused) {
    TempDir dir;
    fptest::write_file(dir / "FERNPOST.CFG", crlf({"NODE 1:105/42"}));
    // The one-word second line would be refused if AREAS.BBS were read (see AreaListErrorForToss).
    // The exact output below therefore shows the refusal comes before any file is read.
    fptest::write_file(dir / "AREAS.BBS", crlf({"Origin", "only-one-word-lines-are-not-read"}));
    auto r = run_fernpost({"-fp", "-r"}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out.substr(banner_of(r.out).size()),
              "No command given: SCAN, TOSS, MARK:msg#, WRITE or CHECK, nothing done.\r\n" + usage_screen());
    EXPECT_EQ(r.err, "");
}

TEST(Entry, AreaListErrorForToss) {
    TempDir dir;
    fptest::write_file(dir / "FERNPOST.CFG", crlf({"NODE 1:105/42", "MAIL IN\\"}));
    fptest::make_dirs(dir / "IN");
    fptest::write_file(dir / "AREAS.BBS", crlf({"Origin", "LONELY"}));
    auto r = run_fernpost({"TOSS", "-F:AREAS.BBS"}, dir.path());
    EXPECT_EQ(r.status, 2);
    std::string tail = std::string("\r\n") + stamp + "Error processing AREAS.BBS\r\n" +
                       "AREAS.BBS line 2: \"LONELY\" cannot be read, expected a message file, an area tag and the "
                       "systems it goes to\r\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

}  // namespace

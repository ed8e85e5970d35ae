// The operator's contract: a sysop's mistake is refused before it does harm,
// with the file, line and keyword, and every run tells in its exit status
// whether it did everything (0), left something (1), did nothing (2) or
// found the board busy (3).
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <unistd.h>

#include "platform/run_lock.h"
#include "support/fixtures.h"

namespace {

using fptest::crlf;

// What a FERNPOST run may leave at the file system's root: a missing
// directory keyword used to put packets and stored messages there.
std::set<std::string> root_mail_names() {
    // Names at the root that look like mail, packets or FERNPOST files. They are matched on an
    // upper-cased copy, so any case counts, but the real names are kept, so the sets from before
    // and after a run compare exactly.
    std::set<std::string> names;
    for (const std::string& name : fptest::list_dir("/")) {
        std::string upper = name;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (upper.ends_with(".OUT") || upper.ends_with(".MSG") || upper.ends_with(".PKT") ||
            upper.starts_with("FERNPOST") || upper.starts_with("OUT."))
            names.insert(name);
    }
    return names;
}

std::vector<std::string> base_config() {
    return {"SYSOP    Sam Sysop", "NODE     1:100/1", "MAIL     IN\\", "HOLD     OUT\\", "DUPS     DUPS\\",
            "SIZE     15000",     "PASSWORD 1:100/20 secret"};
}

// Sent from 1:100/20, the base PASSWORD node, to 1:100/1, the base NODE; its text opens with the
// AREA: line ended by a CR.
fptest::StoredMessage echo(const std::string& tag, const std::string& body) {
    fptest::StoredMessage m;
    m.dest_net = 100;
    m.dest_node = 1;
    m.orig_net = 100;
    m.orig_node = 20;
    m.text = "AREA:" + tag + "\r" + body;
    return m;
}

// A node in a directory of its own inside a scratch directory: whatever a
// run writes outside the node shows beside it.
class ContractNode {
public:
    // The four directories are those the base configuration names, plus MSGS for the message file.
    // The area's message file starts with one board message, so any change a run makes to it shows
    // in a byte compare.
    ContractNode() {
        fptest::make_dirs(node_);
        for (const char* d : {"IN", "OUT", "DUPS", "MSGS"}) fptest::make_dirs(path(d));
        config(base_config());
        areas({"MSGS\\ECHOM.DEF ECHO 1:100/20"});
        fptest::BoardMessage message;
        message.text = fptest::board_text("Hello\r");
        write("MSGS/ECHOM.DEF", fptest::message_file({message}, 40));
    }
    void config(const std::vector<std::string>& lines) { write("FERNPOST.CFG", crlf(lines)); }
    void areas(const std::vector<std::string>& lines) {
        std::vector<std::string> all{"Test Board ! Sam Sysop"};
        all.insert(all.end(), lines.begin(), lines.end());
        write("AREAS.BBS", crlf(all));
    }
    void write(const std::string& name, const std::string& bytes) const { fptest::write_file(path(name), bytes); }
    std::string read(const std::string& name) const { return fptest::read_file(path(name)); }
    std::string path(const std::string& name) const { return node_ + "/" + name; }
    const std::string& dir() const { return node_; }

    // Root names are taken before the run. Afterwards the scratch directory must hold only the
    // node and the root only its earlier names. EXPECT rather than ASSERT, so the result is still
    // returned for the caller's own checks.
    fptest::RunResult run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
        const std::set<std::string> root_before = root_mail_names();
        // WRITE is given a line of text: one without any is refused.
        fptest::RunResult result = !args.empty() && args.front() == "WRITE"
                                       ? fptest::run_fernpost_with_text(args, node_, "Hello.\n", env)
                                       : fptest::run_fernpost(args, node_, env);
        EXPECT_EQ(fptest::list_dir(outer_.path()), std::vector<std::string>{"node"}) << "written beside the node";
        EXPECT_EQ(root_mail_names(), root_before) << "written into the root";
        return result;
    }

private:
    // Declared before node_ because members are initialised in declaration order, and node_ is
    // built from outer_'s path.
    fptest::TempDir outer_;
    std::string node_ = outer_ / "node";
};

// A substring of the console output, so an expected line may be given whole with CR LF or only by
// its start.
bool has(const fptest::RunResult& r, const std::string& line) { return r.out.find(line) != std::string::npos; }

// One refused mistake: the exit status, what the console must show, and what it must not.
struct Mistake {
    const char* what;
    std::vector<std::string> config;  // empty: the base configuration
    std::vector<std::string> areas;   // empty: the base areas file
    std::vector<std::string> args;
    int status;
    std::vector<std::string> lines;   // each shown on the console
    std::vector<std::string> never;   // none of these shown
};

// An empty drop removes nothing; without that guard every line would go, since each one starts
// with the empty string. Added lines go at the end.
std::vector<std::string> with(std::vector<std::string> lines, const std::string& drop, std::vector<std::string> add) {
    std::erase_if(lines, [&](const std::string& l) { return !drop.empty() && l.starts_with(drop); });
    lines.insert(lines.end(), add.begin(), add.end());
    return lines;
}

TEST(Contract, EachMistakeIsRefusedWithFileLineAndKeyword) {
    const auto cfg = base_config();
    const Mistake mistakes[] = {
        {"HOLD left out, SCAN -OZ", with(cfg, "HOLD", {}), {}, {"SCAN", "-OZ"}, 2,
         {"HOLD is not set in FERNPOST.CFG: SCAN -O needs that directory, nothing done.\r\n"}, {"Exporting"}},
        {"HOLDD mistyped, SCAN -OZ", with(cfg, "HOLD", {"HOLDD OUT\\"}), {}, {"SCAN", "-OZ"}, 2,
         {"FERNPOST.CFG line 7: HOLDD is not a keyword of FERNPOST, line ignored\r\n",
          "HOLD is not set in FERNPOST.CFG: SCAN -O needs that directory, nothing done.\r\n"},
         {"Exporting"}},
        {"MAIL left out, TOSS", with(cfg, "MAIL", {}), {}, {"TOSS"}, 2,
         {"MAIL is not set in FERNPOST.CFG: TOSS needs that directory, nothing done.\r\n"}, {"Importing"}},
        {"MAIL a file, SCAN", with(cfg, "MAIL", {"MAIL AREAS.BBS"}), {}, {"SCAN"}, 2,
         {"MAIL AREAS.BBS\\ (FERNPOST.CFG line 7) is not a directory, nothing done.\r\n"}, {"Exporting"}},
        {"INBOND for INBOUND", with(cfg, "", {"INBOND IN\\"}), {}, {"TOSS"}, 1,
         {"FERNPOST.CFG line 8: INBOND is not a keyword of FERNPOST, line ignored\r\n"}, {}},
        {"SIZ for SIZE", with(cfg, "SIZE", {"SIZ 15000"}), {}, {"TOSS"}, 1,
         {"FERNPOST.CFG line 7: SIZ is not a keyword of FERNPOST, line ignored\r\n",
          "SIZE is not set in FERNPOST.CFG: every stored message counts as too large and stays in IN\\\r\n",
          " larger than 0,  skipped.\r\n"},
         {}},
        {"NODE 1:100:10", with(cfg, "NODE", {"NODE 1:100:10"}), {}, {"TOSS"}, 2,
         {"Error reading FERNPOST.CFG\r\n",
          "FERNPOST.CFG line 7: \"NODE 1:100:10\" cannot be read, expected NODE zone:net/node, the zone written"},
         {"Importing"}},
        {"NODE without a zone", with(cfg, "NODE", {"NODE 100/10"}), {}, {"SCAN", "-O"}, 2,
         {"FERNPOST.CFG line 7: \"NODE 100/10\" cannot be read, expected NODE zone:net/node"}, {"Exporting"}},
        {"PASSWORD without a zone", with(cfg, "PASSWORD", {"PASSWORD 100/20 secret"}), {}, {"TOSS"}, 2,
         {"FERNPOST.CFG line 7: \"PASSWORD 100/20 ********\" cannot be read, expected PASSWORD zone:net/node"},
         {"secret"}},
        {"16-character password", with(cfg, "PASSWORD", {"PASSWORD 1:100/20 sixteencharacte"}), {}, {"TOSS"}, 2,
         {"FERNPOST.CFG line 7: \"PASSWORD 1:100/20 ********\" cannot be read"}, {"sixteen"}},
        {"AKA 1:100/5.7", with(cfg, "", {"AKA 1:100/5.7"}), {}, {"TOSS"}, 2,
         {"FERNPOST.CFG line 8: \"AKA 1:100/5.7\" cannot be read"}, {}},
        {"unknown command word", {}, {}, {"TOS"}, 2, {"Unknown command TOS, nothing done.\r\n", " SCAN [/c:CFGFILE]"},
         {"Configuration file:"}},
        {"SCAN -x", {}, {}, {"SCAN", "-x"}, 2, {"Option -X is not one of SCAN's options, nothing done.\r\n"},
         {"Exporting"}},
        {"SCAN -0Z", {}, {}, {"SCAN", "-0Z"}, 2, {"Option -0Z is not one of SCAN's options, nothing done.\r\n"},
         {"Exporting"}},
        {"TOSS with a SCAN option", {}, {}, {"TOSS", "-r"}, 2, {"Option -R is not one of TOSS's options"}, {}},
        {"two commands", {}, {}, {"SCAN", "TOSS"}, 2, {"More than one command: SCAN and TOSS, nothing done."}, {}},
    };
    // Each mistake gets a fresh node holding one stored echo message, and the message file's bytes
    // are kept for the comparison below.
    for (const Mistake& m : mistakes) {
        SCOPED_TRACE(m.what);
        ContractNode node;
        if (!m.config.empty()) node.config(m.config);
        node.write("IN/1.MSG", fptest::stored_message(echo("ECHO", "Hi\r")));
        const std::string board = node.read("MSGS/ECHOM.DEF");
        const auto r = node.run(m.args);
        EXPECT_EQ(r.status, m.status) << r.out;
        for (const std::string& line : m.lines) EXPECT_TRUE(has(r, line)) << line << "\n" << r.out;
        for (const std::string& line : m.never) EXPECT_FALSE(has(r, line)) << line << "\n" << r.out;
        // Status 2 is the nothing-done promise: no packet in OUT, the message file unchanged byte
        // for byte and the stored message still in IN.
        if (m.status == 2) {
            EXPECT_EQ(fptest::list_dir(node.path("OUT")), std::vector<std::string>{});
            EXPECT_EQ(node.read("MSGS/ECHOM.DEF"), board);
            EXPECT_TRUE(fptest::exists(node.path("IN/1.MSG")));
        }
    }
}

// Each target is written some way other than zone:net/node, including a comma-joined pair and a
// bare number. The area then exports nothing, so OUT stays empty, the message file stays unmarked
// and the run ends with 1.
TEST(Contract, AnExportTargetThatIsNoAddressHoldsItsAreaBack) {
    for (const std::string target : {"1:100:30", "1:100.30", "1.100.20", "hub:20", "1:100/20,1:100/30", "30"}) {
        SCOPED_TRACE(target);
        ContractNode node;
        node.areas({"MSGS\\ECHOM.DEF ECHO " + target + " 1:100/20"});
        const std::string board = node.read("MSGS/ECHOM.DEF");
        const auto r = node.run({"SCAN", "-O"});
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(has(r, "AREAS.BBS line 2: target " + target +
                               " of AREA:ECHO is not a FidoNet address (zone:net/node), the area waits unexported "
                               "until it is mended\r\n"))
            << r.out;
        EXPECT_EQ(fptest::list_dir(node.path("OUT")), std::vector<std::string>{});
        EXPECT_EQ(node.read("MSGS/ECHOM.DEF"), board) << "its messages stay unmarked";
    }
}

// Help and version end with 0 and never wait for a key; the version output is compared whole.
TEST(Contract, HelpVersionAndUsageAskNoKey) {
    ContractNode node;
    for (const std::string word : {"--help", "-h"}) {
        const auto r = node.run({word});
        EXPECT_EQ(r.status, 0) << word;
        EXPECT_TRUE(has(r, "Valid commands and options are:")) << word;
        EXPECT_TRUE(has(r, " CHECK [-c:CFGFILE]")) << word;
        EXPECT_FALSE(has(r, "Press <spacebar>")) << word;
    }
    for (const std::string word : {"--version", "-v"}) {
        const auto r = node.run({word});
        EXPECT_EQ(r.status, 0) << word;
        EXPECT_EQ(r.out, "\n FERNPOST 17.2A of 06-01-89, FidoNet echomail for RBBS-PC, free for all\n\r\n") << word;
    }
}

// Both files given by POSIX path must be found. The banner shows the configuration path with its
// slashes turned into backslashes, and the echo is filed with status 0.
TEST(Contract, PosixPathsForTheConfigurationAndAreasFiles) {
    ContractNode node;
    node.write("IN/1.MSG", fptest::stored_message(echo("ECHO", "Hi\r")));
    const auto r = node.run({"TOSS", "-c:" + node.path("FERNPOST.CFG"), "-f:" + node.path("AREAS.BBS")});
    EXPECT_EQ(r.status, 0) << r.out;
    std::string dos = node.path("FERNPOST.CFG");
    std::replace(dos.begin(), dos.end(), '/', '\\');
    EXPECT_TRUE(has(r, "Configuration file: " + dos + ", AREAS file: ")) << r.out;
    EXPECT_FALSE(has(r, "not found")) << r.out;
    EXPECT_TRUE(has(r, "of AREA:ECHO")) << r.out;
}

// The first -l comes before any TO: or SUBJ: and is dropped. Once SUBJ: has begun, is, -l and ?
// join the subject with one blank each, giving "What is -l ?". IN holds only the written netmail,
// since this node was given no stored message. The log keeps the command line upper-cased.
TEST(Contract, WriteTakesTheSubjectAsWritten) {
    ContractNode node;
    node.config(with(base_config(), "", {"NETMAIL YES"}));
    const auto r = node.run({"WRITE", "-l", "TO:Hub@1:100/20", "SUBJ:What", "is", "-l", "?"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(has(r, "Valid commands")) << r.out;
    const auto names = fptest::list_dir(node.path("IN"));
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(fptest::parse_stored_message(node.read("IN/" + names[0])).subject, "What is -l ?");
    EXPECT_NE(node.read("FERNPOST.LOG").find("Command: fernpost WRITE -L"), std::string::npos);
}

// The exit status of each command: did all, left something, did nothing,
// board busy.
struct StatusCase {
    // config_extra is appended after the base lines; stored_for_unknown_area tags the stored
    // message ELSEWHERE, an area the areas file does not name.
    const char* what;
    std::vector<std::string> config_extra;
    std::vector<std::string> areas;  // empty: the base areas file
    std::vector<std::string> args;
    bool stored_for_unknown_area = false;
    int status;
};

// The cases cover 0, 1 and 2 for each command. TOSS leaving the ELSEWHERE message ends with 1, and
// a missing INBOUND directory ends with 2. A second area whose message file is missing gives SCAN
// 1, and NODE 1:100 gives CHECK 2. WRITE without NETMAIL YES still writes but ends with 1.
TEST(Contract, ExitStatusOfEachCommand) {
    const StatusCase cases[] = {
        {"TOSS files all", {}, {}, {"TOSS"}, false, 0},
        {"TOSS leaves a message of an unknown area", {}, {}, {"TOSS"}, true, 1},
        {"TOSS without its inbound", {"INBOUND NOWHERE\\"}, {}, {"TOSS"}, false, 2},
        {"SCAN sends all", {}, {}, {"SCAN", "-O"}, false, 0},
        {"SCAN finds a message file missing", {}, {"MSGS\\ECHOM.DEF ECHO 1:100/20", "MSGS\\GONEM.DEF GONE 1:100/20"},
         {"SCAN", "-O"}, false, 1},
        {"SCAN with an unknown option", {}, {}, {"SCAN", "-Q"}, false, 2},
        {"MARK marks", {}, {}, {"MARK:1", "AREA:ECHO"}, false, 0},
        {"MARK of no area", {}, {}, {"MARK:1", "AREA:NONE"}, false, 2},
        {"WRITE writes", {"NETMAIL YES"}, {}, {"WRITE", "TO:Hub@1:100/20", "SUBJ:hi"}, false, 0},
        {"WRITE without NETMAIL YES", {}, {}, {"WRITE", "TO:Hub@1:100/20", "SUBJ:hi"}, false, 1},
        {"WRITE to no address", {}, {}, {"WRITE", "TO:Hub", "SUBJ:hi"}, false, 2},
        {"CHECK of a sound node", {}, {}, {"CHECK"}, false, 0},
        {"CHECK finds a warning", {}, {"MSGS\\ECHOM.DEF ECHO 1:100/20 1:100/30"}, {"CHECK"}, false, 1},
        {"CHECK finds an error", {"NODE 1:100"}, {}, {"CHECK"}, false, 2},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.what);
        ContractNode node;
        node.config(with(base_config(), "", c.config_extra));
        if (!c.areas.empty()) node.areas(c.areas);
        // Every case gets a stored message, so TOSS always has something to take.
        node.write("IN/1.MSG", fptest::stored_message(echo(c.stored_for_unknown_area ? "ELSEWHERE" : "ECHO", "Hi\r")));
        const auto r = node.run(c.args);
        EXPECT_EQ(r.status, c.status) << r.out;
    }
}

// With LOCKWAIT 0 set, the test takes the lock file itself through the T: name, with
// FERNPOST_DRIVE_T set to the node directory, and records its holder text. The run must then end
// with 3 and name this process's id and that text.
TEST(Contract, ABusyBoardIsStatusThreeAndNamesItsHolder) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"TOSS"}, {"SCAN", "-O"}, {"MARK:1", "AREA:ECHO"}, {"WRITE", "TO:Hub@1:100/20", "SUBJ:x"}}) {
        SCOPED_TRACE(args.front());
        ContractNode node;
        node.config(with(base_config(), "", {"LOCKWAIT 0"}));
        setenv("FERNPOST_DRIVE_T", node.dir().c_str(), 1);
        auto lock = fp::platform::try_lock_file("T:\\FERNPOST.LCK");
        ASSERT_TRUE(lock);
        fp::platform::tell_lock_holder(*lock, "fernpost SCAN -O");
        const auto r = node.run(args);
        EXPECT_EQ(r.status, 3) << r.out;
        EXPECT_TRUE(has(r, "Another FERNPOST run is still working on this node, nothing done.\r\n")) << r.out;
        EXPECT_TRUE(has(r, "The board is held by process " + std::to_string(::getpid()) +
                               ": fernpost SCAN -O (FERNPOST.LCK)\r\n"))
            << r.out;
        // Cleared so the variable does not reach later runs of this process.
        unsetenv("FERNPOST_DRIVE_T");
    }
}

// Netmail is in the totals, and a node no PASSWORD line or ROUTE reaches is
// named: its packet would sit in the outbound unsaid.
TEST(Contract, NetmailIsCountedAndAnUnreachableNodeNamed) {
    // The message file is emptied, so SCAN has no echomail. The netmail written to 1:200/5, which
    // no ROUTE or PASSWORD line names, must still be packed and counted, and its waiting packet
    // named, with status 0.
    ContractNode node;
    node.config(with(base_config(), "", {"NETMAIL YES"}));
    node.write("MSGS/ECHOM.DEF", fptest::message_file({}, 40));
    ASSERT_EQ(node.run({"WRITE", "TO:Pat@1:200/5", "SUBJ:hi"}).status, 0);
    const auto r = node.run({"SCAN", "-O", "-L"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r, ": no ROUTE and no PASSWORD line names 1:200/5, its packet waits in the outbound until a "
                       "mailer calls that node\r\n"))
        << r.out;
    EXPECT_TRUE(has(r, " NETMAIL, packed 1\r\n")) << r.out;
    EXPECT_FALSE(has(r, "No new messages, nothing send out.")) << r.out;
    EXPECT_TRUE(has(r, "No new echomail messages.\r\n Total # netmail packed........ 1\r\n")) << r.out;
    const std::string log = node.read("FERNPOST.LOG");
    EXPECT_NE(log.find("Command: fernpost SCAN -O -L\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Exit status 0: everything done\r\n"), std::string::npos) << log;
}

// A SCAN that finishes the export a killed run left says what it finished,
// not "No new messages, nothing send out.".
TEST(Contract, AScanThatFinishesAKilledRunsExportSaysSo) {
    // A clean run counts its operations through FERNPOST_TEST_COUNT_FILE. Each kill point from the
    // last down is then tried on a fresh node until one leaves FERNPOST.EXJ behind for the rerun
    // to finish and report.
    ContractNode counted;
    const std::string count_file = counted.path("count");
    ASSERT_EQ(counted.run({"SCAN", "-O"}, {{"FERNPOST_TEST_COUNT_FILE", count_file}}).status, 0);
    const long operations = std::stol(fptest::read_file(count_file));
    bool finished_seen = false;
    for (long k = operations; k > 0 && !finished_seen; --k) {
        ContractNode node;
        const auto killed = node.run({"SCAN", "-O"}, {{"FERNPOST_TEST_KILL_AT", std::to_string(k)}});
        // A kill point that leaves no FERNPOST.EXJ gives the rerun nothing to finish and is passed
        // over.
        if (!fptest::exists(node.path("FERNPOST.EXJ"))) continue;
        const auto again = node.run({"SCAN", "-O"});
        EXPECT_EQ(again.status, 0) << again.out;
        EXPECT_TRUE(has(again, "Finished the export of MSGS\\ECHOM.DEF left by an earlier run: 1 msgs marked as sent"))
            << again.out;
        EXPECT_FALSE(has(again, "No new messages, nothing send out.")) << again.out;
        EXPECT_TRUE(has(again, "No new echomail messages.\r\n Total # msgs of an earlier run marked 1\r\n"))
            << again.out;
        finished_seen = true;
    }
    // Fails when no kill point left the file, so the test cannot pass without checking a rerun.
    EXPECT_TRUE(finished_seen) << "no kill point left an export to finish";
}

// CHECK lists what a run would refuse or leave, each with its file and line,
// and the node as the run reads it; it writes nothing.
TEST(Contract, CheckListsEveryProblemWithFileAndLine) {
    ContractNode node;
    node.config(with(base_config(), "HOLD", {"INBOND IN\\", "ROUTE 1:100/40 *", "NETMAIL YES"}));
    node.areas({"MSGS\\ECHOM.DEF ECHO 1:100/20", "MSGS\\GONEM.DEF GONE 1:100/30", "MSGS\\ECHOM.DEF BAD hub:20",
                "LONELY"});
    const auto r = node.run({"CHECK"});
    EXPECT_EQ(r.status, 2) << r.out;
    for (const std::string line : {
             " NODE 1:100/1 (FERNPOST.CFG line 2)\r\n",
             " MAIL IN\\ (FERNPOST.CFG line 3): a directory FERNPOST may write in\r\n",
             " AREA:GONE MSGS\\GONEM.DEF (AREAS.BBS line 3) --> 1:100/30\r\n",
             "Warning: FERNPOST.CFG line 7: INBOND is not a keyword of FERNPOST, line ignored\r\n",
             "Warning: HOLD is not set in FERNPOST.CFG: SCAN -O writes its packets there\r\n",
             " ROUTE via 1:100/40 (FERNPOST.CFG line 8)\r\n",
             "Warning: FERNPOST.CFG line 8: ROUTE via 1:100/40 has no PASSWORD line naming it",
             "Warning: AREAS.BBS line 3: message file MSGS\\GONEM.DEF of AREA:GONE is missing\r\n",
             "Warning: AREAS.BBS line 3: target 1:100/30 of AREA:GONE has no PASSWORD line",
             "Warning: AREAS.BBS line 4: target hub:20 of AREA:BAD is not a FidoNet address",
             "Error: AREAS.BBS line 5: \"LONELY\" cannot be read",
             "CHECK found 1 error(s) and 6 warning(s)",
         })
        EXPECT_TRUE(has(r, line)) << line << "\n" << r.out;
    // The password stays off the listing, and no lock file is left behind.
    EXPECT_FALSE(has(r, "secret")) << r.out;
    EXPECT_FALSE(fptest::exists(node.path("FERNPOST.LCK")));
}

}  // namespace

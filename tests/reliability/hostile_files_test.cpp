// Board files written in ways the program does not write them itself: the
// commands must still leave every message file walkable.  Cases found by the
// message-file fuzz target are kept here as end-to-end tests.
//
// Links planted at the names the node writes: each is refused with a
// message naming it, nothing outside the node changes, and once the link is
// gone the next run loses nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "reliability/boards.h"
#include "reliability/invariants.h"
#include "support/fixtures.h"

namespace fprel {
namespace {

namespace fs = std::filesystem;

// FINDING (open, found by fuzz/msgbase_walk_fuzz.cpp): the import writes the
// new next free record N into checkpoint positions 75-81 as a blank and the
// digits, leaving the positions behind them as they were.  A checkpoint whose
// N field holds its number further right (blanks first, then the digits)
// keeps old digits behind the new ones, so N reads as a much larger number:
// the file no longer walks from F to N and the board reads garbage records
// as messages.  The same holds for the highest number in positions 1-8.
TEST(HostileFiles, FindingTossKeepsFileWalkableWhenCheckpointNumbersStandFurtherRight) {
    fptest::TempDir dir;
    Scenario sc = build_scenario(ScenarioKind::toss_kill_unknown, dir.path());
    std::string& fido = sc.board.start["MSGS/FIDOM.DEF"];
    fptest::ParsedFile before = fptest::parse_message_file(fido);
    auto right_aligned = [](int value, std::size_t width) {
        std::string digits = std::to_string(value);
        return std::string(width - digits.size(), ' ') + digits;
    };
    fido.replace(0, 8, right_aligned(fptest::decimal(fido.substr(0, 8)), 8));
    fido.replace(74, 7, right_aligned(before.next_free, 7));
    fptest::write_file(dir / "MSGS/FIDOM.DEF", fido);

    fptest::RunResult run = fptest::run_fernpost(sc.args, dir.path());
    Findings f = check_run(run, false, false);
    Tree end = snapshot(dir.path());
    f.merge(check_board(sc.board, end, {1, true, false}), "");
    EXPECT_TRUE(f.ok()) << f.summary() << run.out;
    fptest::ParsedFile after = fptest::parse_message_file(end["MSGS/FIDOM.DEF"]);
    EXPECT_TRUE(after.walk_ok);
    EXPECT_LE(after.next_free, after.last);
}

struct PlantedLink {
    const char* what;
    ScenarioKind kind;
    const char* name;     // the link, below the board
    const char* target;   // below the outside directory; copied from the board when it names a board file
    const char* message;  // what the console (and the log) must say
    const char* config;   // a line more for the configuration, or ""
    bool busy = false;    // node 100/21 busy in a call meanwhile
};

const PlantedLink planted_links[] = {
    {"a node's packet", ScenarioKind::scan_packets, "OUT/00640015.OUT", "victim",
     "OUT\\00640015.OUT is a symbolic link the node did not make", ""},
    {"a kept packet", ScenarioKind::scan_packets, "OUT/KEPT/00640015.000", "victim",
     "OUT\\KEPT\\00640015.000 is a symbolic link the node did not make", ""},
    {"the kept packets' directory", ScenarioKind::scan_packets, "OUT/KEPT", "dir",
     "OUT\\KEPT is a symbolic link the node did not make", "BUSYWAIT 0", true},
    {"a duplicate (dangling)", ScenarioKind::toss_move_dups, "DUPS/2.MSG", "would-be",
     "cannot copy to DUPS\\2.MSG", ""},
    {"a history", ScenarioKind::toss_kill_unknown, "MSGS/FIDO.EID", "FIDO.EID",
     "FIDO.EID is a symbolic link the node did not make", ""},
    {"a users file", ScenarioKind::toss_kill_unknown, "MSGS/FIDOU.DEF", "FIDOU.DEF",
     "FIDOU.DEF is a symbolic link the node did not make", ""},
    {"the log", ScenarioKind::scan_packets, "FERNPOST.LOG", "victim",
     "FERNPOST.LOG is a symbolic link the node did not make", ""},
    {"the lock file", ScenarioKind::toss_kill_unknown, "FERNPOST.LCK", "victim",
     "FERNPOST.LCK is a symbolic link the node did not make", ""},
};

TEST(HostileFiles, APlantedLinkIsRefusedNamedAndNothingIsLostOnceItIsGone) {
    for (const PlantedLink& c : planted_links) {
        SCOPED_TRACE(c.what);
        fptest::TempDir root;
        const std::string board = root / "board";
        const std::string outside = root / "outside";
        fs::create_directories(board);
        fs::create_directories(outside + "/dir");
        fptest::write_file(outside + "/victim", "precious");
        Scenario sc = build_scenario(c.kind, board);
        if (*c.config) {
            const std::string cfg = board + "/FERNPOST.CFG";
            fptest::write_file(cfg, fptest::read_file(cfg) + c.config + "\r\n");
            sc.board.start["FERNPOST.CFG"] = fptest::read_file(cfg);
        }
        const std::string link = board + "/" + c.name;
        fs::create_directories(fs::path(link).parent_path());
        const bool replaces = fs::exists(fs::symlink_status(link));
        if (replaces) fs::rename(link, root / "original");
        if (replaces) fs::copy_file(root / "original", outside + "/" + c.target);
        const std::string busy = board + "/OUT/00640015.bsy";
        if (c.busy) fptest::write_file(busy, std::to_string(::getpid()) + "\n");
        ASSERT_EQ(::symlink((outside + "/" + c.target).c_str(), link.c_str()), 0);
        const Tree outside_before = snapshot(outside);

        const fptest::RunResult refused = fptest::run_fernpost(sc.args, board);
        // Refused and said: left for the sysop, or nothing done when the
        // refusal came before the command began (the log, the lock file).
        EXPECT_TRUE(refused.status == 1 || refused.status == 2) << refused.status << "\n" << refused.out;
        EXPECT_NE(refused.out.find(c.message), std::string::npos) << refused.out;
        EXPECT_EQ(refused.out.find("UNTRAPPED"), std::string::npos) << refused.out;
        const std::string log = board + "/FERNPOST.LOG";
        if (std::string(c.name) != "FERNPOST.LOG" && fptest::exists(log)) {
            EXPECT_NE(fptest::read_file(log).find(c.message), std::string::npos);
        }
        EXPECT_EQ(snapshot(outside), outside_before) << tree_difference(snapshot(outside), outside_before);
        EXPECT_EQ(fs::directory_iterator(outside + "/dir"), fs::directory_iterator());

        // The cause removed, the next run finishes the work.
        fs::remove(link);
        if (replaces) fs::rename(root / "original", link);
        if (c.busy) fs::remove(busy);
        const fptest::RunResult again = fptest::run_fernpost(sc.args, board);
        EXPECT_EQ(again.out.find("symbolic link"), std::string::npos) << again.out;
        Tree end = snapshot(board);
        end.erase("FERNPOST.LOG");
        end.erase("FERNPOST.LCK");
        const Findings f = check_board(sc.board, end, {1, true, false});
        EXPECT_TRUE(f.ok()) << f.summary() << refused.out << "\n----\n" << again.out;
    }
}

// Names the node writes that hold an entry of the wrong kind: refused with
// the name and the reason, never "UNTRAPPED".
TEST(HostileFiles, AnEntryOfTheWrongKindIsNamedWithTheReason) {
    fptest::TempDir root;
    const std::string board = root / "board";
    fs::create_directories(board);
    Scenario sc = build_scenario(ScenarioKind::toss_kill_unknown, board);
    fs::create_directories(board + "/FERNPOST.LOG");
    const fptest::RunResult r = fptest::run_fernpost({"TOSS", "-L"}, board);
    EXPECT_NE(r.out.find("FERNPOST.LOG is a directory, not a file"), std::string::npos) << r.out;
    fs::remove(board + "/FERNPOST.LOG");
    EXPECT_EQ(r.out.find("UNTRAPPED"), std::string::npos) << r.out;

    fs::remove_all(board + "/FERNPOST.LCK");
    fs::create_directories(board + "/FERNPOST.LCK");
    const fptest::RunResult locked = fptest::run_fernpost(sc.args, board);
    EXPECT_NE(locked.out.find("FERNPOST.LCK is a directory, not a file"), std::string::npos) << locked.out;
    EXPECT_EQ(locked.out.find("UNTRAPPED"), std::string::npos) << locked.out;
}

// Runs the test build as an ordinary user: the super-user passes every
// permission, so a test run by it lets the program run as "nobody".
fptest::RunResult run_as_user(const std::vector<std::string>& args, const std::string& cwd) {
    if (::geteuid() != 0) return fptest::run_fernpost(args, cwd);
    std::vector<std::string> all = {"--reuid=65534", "--regid=65534", "--clear-groups", FERNPOST_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    return fptest::run_binary("/usr/bin/setpriv", all, cwd);
}

// Permissions: a directory the node must write to is read-only.  The file
// is named with the reason, nothing is lost, and once the directory may be
// written again the next run finishes the work.
TEST(HostileFiles, AReadOnlyDirectoryIsNamedWithTheReason) {
    if (::geteuid() == 0 && !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "no way to run as an ordinary user";
    struct Case {
        const char* what;
        const char* directory;  // below the board, "" for the board itself
        bool log;
        const char* message;
    } cases[] = {
        {"working directory (lock file)", "", false, "FERNPOST.LCK may not be used: permission denied"},
        {"working directory (log)", "", true, "FERNPOST.LOG may not be used: permission denied"},
        {"message files' directory", "MSGS", true, "may not be used: permission denied"},
        {"mail directory", "IN", true, "may not be used: permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fptest::TempDir root;
        const std::string board = root / "board";
        fs::create_directories(board);
        Scenario sc = build_scenario(ScenarioKind::toss_kill_unknown, board);
        std::vector<std::string> args;
        for (const std::string& a : sc.args)
            if (a != "-L") args.push_back(a);
        if (c.log) args.push_back("-L");
        const std::string locked = std::string(c.directory).empty() ? board : board + "/" + c.directory;
        for (const auto& e : fs::recursive_directory_iterator(root.path()))
            fs::permissions(e.path(), fs::perms::all, fs::perm_options::add);
        fs::permissions(root.path(), fs::perms::all, fs::perm_options::add);
        fs::permissions(locked, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        const fptest::RunResult r = run_as_user(args, board);
        fs::permissions(locked, fs::perms::all, fs::perm_options::add);
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("UNTRAPPED"), std::string::npos) << r.out;
        const fptest::RunResult again = run_as_user(args, board);
        EXPECT_EQ(again.out.find("permission denied"), std::string::npos) << again.out;
        Tree end = snapshot(board);
        end.erase("FERNPOST.LCK");
        end.erase("FERNPOST.LOG");
        const Findings f = check_board(sc.board, end, {1, true, false});
        EXPECT_TRUE(f.ok()) << f.summary() << r.out << "\n----\n" << again.out;
    }
}

// Inbound entries no packet or bundle can be: named on the console and in
// the log, and left exactly as they are.  A bundle of too many members is
// refused by name.
TEST(HostileFiles, InboundEntriesThatAreNoMailAreNamedAndLeftAlone) {
    fptest::TempDir root;
    const std::string node = root.path();
    fs::create_directories(node + "/IN");
    fs::create_directories(node + "/MAIL");
    fs::create_directories(node + "/MSGS");
    fptest::write_file(node + "/FERNPOST.CFG",
                       fptest::crlf({"SYSOP    Sam Sysop", "NODE     1:100/10", "MAIL     MAIL\\", "INBOUND  IN\\"}));
    fptest::write_file(node + "/AREAS.BBS", fptest::crlf({"Board ! Sam Sysop", "MSGS\\FIDOM.DEF FIDO 100/20"}));
    fptest::write_file(root / "outside", "precious");
    fs::create_directories(node + "/IN/SUB.PKT");
    fptest::write_file(node + "/IN/.pkt", "x");
    fptest::write_file(node + "/IN/X.PKT.", "x");
    fptest::write_file(node + "/IN/README.TXT", "the mailer's");
    ASSERT_EQ(::mkfifo((node + "/IN/F.PKT").c_str(), 0644), 0);
    ASSERT_EQ(::symlink((root / "outside").c_str(), (node + "/IN/L.PKT").c_str()), 0);
    const Tree before = snapshot(node + "/IN");

    const fptest::RunResult r = fptest::run_fernpost({"TOSS", "-L"}, node);
    const std::string log = fptest::read_file(node + "/FERNPOST.LOG");
    for (const std::string line : {" IN\\.pkt: not a packet or bundle name, left alone.",
                                   " IN\\F.PKT: not a regular file, left alone.",
                                   " IN\\L.PKT: a symbolic link, left alone.",
                                   " IN\\SUB.PKT: a directory, left alone.",
                                   " IN\\X.PKT.: not a packet or bundle name, left alone."}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(r.out.find("README.TXT"), std::string::npos) << r.out;  // the mailer's own files pass quietly
    EXPECT_EQ(snapshot(node + "/IN"), before);
    EXPECT_TRUE(fs::is_fifo(node + "/IN/F.PKT"));
    EXPECT_TRUE(fs::is_symlink(node + "/IN/L.PKT"));
    EXPECT_EQ(fptest::read_file(root / "outside"), "precious");
}

}  // namespace
}  // namespace fprel

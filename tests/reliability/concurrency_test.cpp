// Two runs on one node at once.  The node's run lock makes the second wait
// for the first, so whatever two runs started together leave must be what
// the same two runs leave one after the other, in one order or the other:
// nothing lost, nothing doubled, nothing damaged.  A run that waits longer
// than LOCKWAIT ends without touching anything.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "platform/run_lock.h"
#include "reliability/boards.h"
#include "reliability/invariants.h"
#include "support/fixtures.h"
#include "support/loop_points.h"

namespace fprel {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A run started in the background; its output goes beside the board.
struct Started {
    pid_t pid = -1;
    std::string out_path;
};

Started start_run(const std::vector<std::string>& args, const std::string& cwd, const std::string& out_path) {
    Started s;
    s.out_path = out_path;
    s.pid = fork();
    if (s.pid < 0) throw std::runtime_error("fork failed");
    if (s.pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(127);
        int in = open("/dev/null", O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        setenv("FERNPOST_TEST_CLOCK", "1989-03-05 14:07:09", 1);
        std::vector<std::string> copies = args;
        std::string binary = FERNPOST_BINARY;
        std::vector<char*> argv{binary.data()};
        for (auto& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    return s;
}

// Waits for the run, at most a minute; a run still going then is killed.
fptest::RunResult finish(const Started& s) {
    fptest::RunResult r;
    int status = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    for (;;) {
        pid_t done = waitpid(s.pid, &status, WNOHANG);
        if (done == s.pid) break;
        if (done < 0 && errno != EINTR) break;
        if (Clock::now() > deadline) {
            kill(s.pid, SIGKILL);
            waitpid(s.pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    r.out = fptest::read_file(s.out_path);
    if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) r.status = 128 + WTERMSIG(status);
    return r;
}

// The board without the log (the waiting run says so there), the lock,
// SCAN's notes (they name inodes and times, and a run that waited long
// enough leaves some) and the statistics (they hold how long each run took).
Tree board_files(const std::string& dir) {
    Tree t = snapshot(dir);
    for (auto it = t.begin(); it != t.end();) {
        if (it->first == "FERNPOST.LOG" || it->first == "FERNPOST.LCK" || it->first == "FERNPOST.SCN" ||
            it->first == "FERNPOST.STA")
            it = t.erase(it);
        else ++it;
    }
    return t;
}

void fresh_copy(const std::string& from, const std::string& to) {
    fs::remove_all(to);
    fs::copy(from, to, fs::copy_options::recursive);
}

void add_config_line(const std::string& dir, const std::string& line) {
    const std::string path = dir + "/FERNPOST.CFG";
    fptest::write_file(path, fptest::read_file(path) + line + "\r\n");
}

void replace_config_line(const std::string& dir, const std::string& from, const std::string& to) {
    const std::string path = dir + "/FERNPOST.CFG";
    std::string text = fptest::read_file(path);
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, from.size(), to);
    fptest::write_file(path, text);
}

// The lock as a run holds it, held by this test.
std::optional<fp::platform::RunLock> hold_lock(const std::string& dir) {
    std::string dos = dir + "/FERNPOST.LCK";
    std::replace(dos.begin(), dos.end(), '/', '\\');
    return fp::platform::try_lock_file(dos);
}

struct CommandLine {
    const char* name;
    std::vector<std::string> args;
};

const CommandLine commands[] = {
    {"TOSS", {"TOSS", "-L"}},
    {"SCAN", {"SCAN", "-L"}},
    {"SCAN -O", {"SCAN", "-O", "-L"}},
    {"MARK", {"MARK:4", "AREA:FIDO", "-L"}},
};

class ConcurrencyFaultLoops : public ::testing::Test {
protected:
    void SetUp() override {
        template_dir = root / "template";
        fptest::make_dirs(template_dir);
        scenario = build_scenario(ScenarioKind::scan_packets, template_dir);
    }

    // The board after the runs one after the other.
    Tree one_after_other(const std::vector<std::vector<std::string>>& runs) {
        const std::string dir = root / "sequential";
        fresh_copy(template_dir, dir);
        for (const auto& args : runs) fptest::run_fernpost(args, dir);
        return board_files(dir);
    }

    fptest::TempDir root;
    std::string template_dir;
    Scenario scenario;
};

TEST_F(ConcurrencyFaultLoops, EveryPairOfCommandsStartedTogetherEndsAsOneAfterTheOther) {
    // 10 rounds a pair; fewer where FERNPOST_LOOP_STRIDE thins the loops.
    const int rounds = static_cast<int>(fptest::loop_points(10).size());
    const std::string dir = root / "run";
    for (std::size_t a = 0; a < std::size(commands); ++a) {
        for (std::size_t b = a; b < std::size(commands); ++b) {
            const Tree ab = one_after_other({commands[a].args, commands[b].args});
            const Tree ba = one_after_other({commands[b].args, commands[a].args});
            const std::string pair = std::string(commands[a].name) + " + " + commands[b].name;
            int waited = 0;
            for (int round = 0; round < rounds; ++round) {
                fresh_copy(template_dir, dir);
                Started first = start_run(commands[a].args, dir, root / "first.out");
                Started second = start_run(commands[b].args, dir, root / "second.out");
                const fptest::RunResult r1 = finish(first);
                const fptest::RunResult r2 = finish(second);
                // Both ran (the board's own refusals may leave something: 1).
                ASSERT_LE(r1.status, 1) << pair << "\n" << r1.out;
                // Both ran (the board's own refusals may leave something: 1).
                ASSERT_LE(r2.status, 1) << pair << "\n" << r2.out;
                for (const auto* r : {&r1, &r2})
                    if (r->out.find("Another FERNPOST run is working on this node") != std::string::npos) ++waited;
                EXPECT_EQ(r1.out.find("nothing done"), std::string::npos) << pair << "\n" << r1.out;
                EXPECT_EQ(r2.out.find("nothing done"), std::string::npos) << pair << "\n" << r2.out;
                const Tree end = board_files(dir);
                EXPECT_TRUE(end == ab || end == ba)
                    << pair << ", round " << round << ": the board is neither what " << commands[a].name << " then "
                    << commands[b].name << " leave (differs in " << tree_difference(end, ab) << ") nor the other "
                    << "order (differs in " << tree_difference(end, ba) << ")\n"
                    << r1.out << "\n----\n" << r2.out;
                if (end == ab && std::string(commands[a].name) == commands[b].name &&
                    scenario.board.command == Command::scan && commands[a].args.size() == 3) {
                    // SCAN -O twice: the checker's view as well.
                    Findings f = check_board(scenario.board, snapshot(dir), {1, true, false});
                    EXPECT_TRUE(f.ok()) << pair << ":\n" << f.summary();
                }
            }
            std::cout << pair << ": " << rounds << " rounds, " << waited << " runs waited for the other\n";
        }
    }
}

// The same board reached from elsewhere: a second working directory whose
// configuration and areas file name the board's files by absolute paths,
// and a third whose configuration and areas file lie in yet another
// directory (-C:, -F:).  Two runs that share the board never work at once,
// whatever their working directory or configuration file.
struct Site {
    std::string dir;                // holds board/, other/, elsewhere/ and conf/
    std::string board() const { return dir + "/board"; }
};

// The board directory as a DOS path ending in "\\".
std::string dos_directory(std::string dir) {
    std::replace(dir.begin(), dir.end(), '/', '\\');
    return dir + "\\";
}

std::string absolute_config(const std::string& board_dir) {
    std::string text = fptest::read_file(board_dir + "/FERNPOST.CFG");
    for (const std::string key : {"MAIL     ", "DUPS     ", "HOLD     "}) {
        const std::size_t at = text.find(key);
        if (at != std::string::npos) text.insert(at + key.size(), dos_directory(board_dir));
    }
    return text;
}

std::string absolute_areas(const std::string& board_dir) {
    std::string text = fptest::read_file(board_dir + "/AREAS.BBS");
    const std::string prefix = dos_directory(board_dir);
    for (std::size_t at = text.find("\nMSGS\\"); at != std::string::npos; at = text.find("\nMSGS\\", at + 1))
        text.insert(at + 1, prefix);
    return text;
}

void make_site(const std::string& board_template, const std::string& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy(board_template, dir + "/board", fs::copy_options::recursive);
    for (const char* sub : {"/other", "/elsewhere", "/conf"}) fs::create_directories(dir + sub);
    const std::string config = absolute_config(dir + "/board");
    const std::string areas = absolute_areas(dir + "/board");
    fptest::write_file(dir + "/other/FERNPOST.CFG", config);
    fptest::write_file(dir + "/other/AREAS.BBS", areas);
    fptest::write_file(dir + "/conf/ALT.CFG", config);
    fptest::write_file(dir + "/conf/ALT.BBS", areas);
    // The MSGID counter lives beside the configuration: each place starts
    // from the board's seed, so the serials do not depend on the clock.
    if (fs::exists(dir + "/board/FERNPOST.MID"))
        for (const char* sub : {"/other", "/elsewhere", "/conf"}) fs::copy_file(dir + "/board/FERNPOST.MID", dir + sub + "/FERNPOST.MID");
}

// Every file of the site but the logs, the working directories' lock files
// and SCAN's notes.
Tree site_files(const std::string& dir) {
    Tree t = snapshot(dir);
    for (auto it = t.begin(); it != t.end();) {
        const std::string& name = it->first;
        const bool skip =
            name.ends_with("FERNPOST.LOG") || name.ends_with("FERNPOST.LCK") || name.ends_with("FERNPOST.SCN") ||
            name.ends_with("FERNPOST.STA");
        it = skip ? t.erase(it) : std::next(it);
    }
    return t;
}

struct Placement {
    const char* name;
    const char* cwd;                  // below the site
    std::vector<std::string> extra;   // options naming the configuration
};

const Placement second_places[] = {
    {"another working directory", "other", {}},
    {"another configuration file", "elsewhere", {"-C:..\\CONF\\ALT.CFG", "-F:..\\CONF\\ALT.BBS"}},
};

std::vector<std::string> with_extra(std::vector<std::string> args, const std::vector<std::string>& extra) {
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

TEST_F(ConcurrencyFaultLoops, TwoRunsOnOneBoardFromTwoPlacesEndAsOneAfterTheOther) {
    const int rounds = 3;
    // The runs one after the other are made in the same place, so that the
    // configurations name the same paths.
    const std::string site = root / "site";
    const std::string& sequential = site;
    for (const Placement& place : second_places) {
        for (std::size_t a = 0; a < std::size(commands); ++a) {
            for (std::size_t b = 0; b < std::size(commands); ++b) {
                const std::vector<std::string> first_args = commands[a].args;
                const std::vector<std::string> second_args = with_extra(commands[b].args, place.extra);
                auto run_in_order = [&](bool first_first) {
                    make_site(template_dir, sequential);
                    if (first_first) fptest::run_fernpost(first_args, sequential + "/board");
                    fptest::run_fernpost(second_args, sequential + "/" + place.cwd);
                    if (!first_first) fptest::run_fernpost(first_args, sequential + "/board");
                    return site_files(sequential);
                };
                const Tree ab = run_in_order(true);
                const Tree ba = run_in_order(false);
                const std::string pair =
                    std::string(commands[a].name) + " + " + commands[b].name + " from " + place.name;
                for (int round = 0; round < rounds; ++round) {
                    make_site(template_dir, site);
                    Started first = start_run(first_args, site + "/board", root / "first.out");
                    Started second = start_run(second_args, site + "/" + place.cwd, root / "second.out");
                    const fptest::RunResult r1 = finish(first);
                    const fptest::RunResult r2 = finish(second);
                    // Both ran (the board's own refusals may leave something: 1).
                ASSERT_LE(r1.status, 1) << pair << "\n" << r1.out;
                    // Both ran (the board's own refusals may leave something: 1).
                ASSERT_LE(r2.status, 1) << pair << "\n" << r2.out;
                    EXPECT_EQ(r1.out.find("nothing done"), std::string::npos) << pair << "\n" << r1.out;
                    EXPECT_EQ(r2.out.find("nothing done"), std::string::npos) << pair << "\n" << r2.out;
                    const Tree end = site_files(site);
                    ASSERT_TRUE(end == ab || end == ba)
                        << pair << ", round " << round << ": neither order (differs from the one in "
                        << tree_difference(end, ab) << ", from the other in " << tree_difference(end, ba) << ")\n"
                        << r1.out << "\n----\n" << r2.out;
                }
            }
        }
    }
}

// A lock another run holds on one board directory alone (the hold
// directory, reached here by another path) keeps a run off the whole board.
TEST_F(ConcurrencyFaultLoops, ALockOnOneBoardDirectoryKeepsTheRunOff) {
    add_config_line(template_dir, "LOCKWAIT 1");
    const std::string site = root / "site";
    make_site(template_dir, site);
    const Tree before = site_files(site);
    std::string hold = site + "/other/../board/OUT";
    std::replace(hold.begin(), hold.end(), '/', '\\');
    auto lock = fp::platform::try_lock_board("", {hold}, {});
    ASSERT_TRUE(lock.has_value());
    const fptest::RunResult r = fptest::run_fernpost({"SCAN", "-O", "-L"}, site + "/other");
    EXPECT_NE(r.out.find("Another FERNPOST run is still working on this node, nothing done."), std::string::npos)
        << r.out;
    EXPECT_EQ(site_files(site), before) << tree_difference(site_files(site), before);
    lock.reset();
    const fptest::RunResult again = fptest::run_fernpost({"SCAN", "-O", "-L"}, site + "/other");
    EXPECT_EQ(again.out.find("nothing done"), std::string::npos) << again.out;
    EXPECT_NE(site_files(site), before);
}

// A packer that takes long, and a second SCAN -O started meanwhile: the
// second waits, and the board ends as after two runs one after the other.
TEST_F(ConcurrencyFaultLoops, SecondScanWhileThePackerRunsWaits) {
    // The packer changes no file: the runs one after the other are timed
    // with one that takes no time.
    replace_config_line(template_dir, "PACK     touch PACKED.FLG", "PACK     true");
    const std::vector<std::string> args = {"SCAN", "-O", "-M:0"};
    Tree sequential = one_after_other({args, args});
    replace_config_line(template_dir, "PACK     true", "PACK     sleep 2");
    sequential["FERNPOST.CFG"] = fptest::read_file(template_dir + "/FERNPOST.CFG");
    scenario.board.start = snapshot(template_dir);
    const std::string dir = root / "run";
    fresh_copy(template_dir, dir);
    Started first = start_run(args, dir, root / "first.out");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Started second = start_run(args, dir, root / "second.out");
    const fptest::RunResult r1 = finish(first);
    const fptest::RunResult r2 = finish(second);
    EXPECT_NE(r2.out.find("Another FERNPOST run is working on this node, waiting up to 60 seconds..."),
              std::string::npos)
        << r2.out;
    EXPECT_EQ(r2.out.find("nothing done"), std::string::npos) << r2.out;
    EXPECT_EQ(board_files(dir), sequential) << tree_difference(board_files(dir), sequential);
    Findings f = check_board(scenario.board, snapshot(dir), {1, true, false});
    EXPECT_TRUE(f.ok()) << f.summary() << r1.out << r2.out;
}

TEST_F(ConcurrencyFaultLoops, ARunThatWaitsInVainTouchesNothing) {
    add_config_line(template_dir, "LOCKWAIT 1");
    const std::string dir = root / "run";
    fresh_copy(template_dir, dir);
    const Tree before = board_files(dir);
    auto lock = hold_lock(dir);
    ASSERT_TRUE(lock.has_value());
    const auto started = Clock::now();
    const fptest::RunResult r = fptest::run_fernpost({"SCAN", "-O", "-L"}, dir);
    const auto waited = Clock::now() - started;
    EXPECT_GE(waited, std::chrono::milliseconds(950));
    EXPECT_LT(waited, std::chrono::seconds(10));
    for (const std::string text : {"Another FERNPOST run is working on this node, waiting up to 1 seconds...",
                                   "Another FERNPOST run is still working on this node, nothing done."}) {
        EXPECT_NE(r.out.find(text), std::string::npos) << r.out;
        EXPECT_NE(fptest::read_file(dir + "/FERNPOST.LOG").find(text), std::string::npos);
    }
    EXPECT_EQ(r.out.find("Scanning"), std::string::npos) << r.out;
    EXPECT_EQ(board_files(dir), before) << tree_difference(board_files(dir), before);
}

TEST_F(ConcurrencyFaultLoops, ARunWaitsForTheLockAndThenWorks) {
    add_config_line(template_dir, "LOCKWAIT 5");
    const std::vector<std::string> args = {"SCAN", "-O"};
    const Tree alone = one_after_other({args});
    const std::string dir = root / "run";
    fresh_copy(template_dir, dir);
    auto lock = hold_lock(dir);
    ASSERT_TRUE(lock.has_value());
    Started run = start_run(args, dir, root / "run.out");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(board_files(dir), board_files(template_dir)) << "the waiting run touched the board";
    lock.reset();
    const fptest::RunResult r = finish(run);
    EXPECT_NE(r.out.find("waiting up to 5 seconds..."), std::string::npos) << r.out;
    EXPECT_EQ(board_files(dir), alone) << tree_difference(board_files(dir), alone);
}

// The usage screen and a command line that ends the run early leave no lock file.
TEST_F(ConcurrencyFaultLoops, NoLockFileBeforeTheConfigurationIsRead) {
    const std::string dir = root / "run";
    fresh_copy(template_dir, dir);
    fs::remove(dir + "/FERNPOST.CFG");
    fptest::run_fernpost({"SCAN"}, dir);
    fptest::run_fernpost({"?"}, dir);
    EXPECT_FALSE(fptest::exists(dir + "/FERNPOST.LCK"));
}

}  // namespace
}  // namespace fprel

// The fixture boards run once without faults: the loops are only worth their
// figures if the clean run reaches the paths they are meant to break.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "reliability/boards.h"
#include "reliability/invariants.h"
#include "support/fixtures.h"

namespace fprel {
namespace {

// Builds one scenario in a fresh directory, runs it once with no faults, and keeps the result and
// the snapshot of the board afterwards for the tests to inspect.
struct Ran {
    fptest::TempDir dir;
    Scenario sc;
    fptest::RunResult run;
    Tree end;
    explicit Ran(ScenarioKind kind) {
        sc = build_scenario(kind, dir.path());
        // For a look at a fixture board by hand: a copy before the run.
        if (const char* keep = std::getenv("FERNPOST_RELIABILITY_KEEP"))
            std::filesystem::copy(dir.path(), std::string(keep) + "/" + scenario_id(kind),
                                  std::filesystem::copy_options::recursive);
        run = fptest::run_fernpost(sc.args, dir.path());
        end = snapshot(dir.path());
    }
    // Counts files in the end snapshot whose names start with `prefix`, end with `ext` and were
    // absent at the start. For example, DUPS/2.MSG created by the run counts for ("DUPS/",
    // ".MSG").
    int new_files(const std::string& prefix, const std::string& ext) const {
        int n = 0;
        for (const auto& [name, bytes] : end)
            if (name.rfind(prefix, 0) == 0 && name.size() > ext.size() &&
                name.compare(name.size() - ext.size(), ext.size(), ext) == 0 && !sc.board.start.count(name))
                ++n;
        return n;
    }
};

// Combines the console check with the board check for a completed run. Notes must also be empty;
// `notes.front()` is only evaluated when that expectation fails, so never on an empty list.
void expect_whole(const Ran& r) {
    Findings f = check_run(r.run, false, false);
    f.merge(check_board(r.sc.board, r.end, {1, true, false}), "");
    EXPECT_TRUE(f.ok()) << f.summary() << "\nconsole:\n" << r.run.out;
    EXPECT_TRUE(f.notes.empty()) << f.notes.front();
}

TEST(CleanRun, TossFilesMovesAndFlags) {
    Ran r(ScenarioKind::toss_move_dups);
    expect_whole(r);
    EXPECT_EQ(r.new_files("DUPS/", ".MSG"), 2) << "two duplicates moved";
    for (const char* history : {"MSGS/FIDO.EID", "MSGS/TECH.EID", "MSGS/UNKNOWN.EID"})
        EXPECT_EQ(r.end.count(history), 1u) << history;
    // These stored messages must still be in IN/ after the run.
    for (const char* stays : {"IN/6.MSG", "IN/7.MSG", "IN/13.MSG"}) EXPECT_EQ(r.end.count(stays), 1u) << stays;
    EXPECT_EQ(r.end.count("FERNPOST.LOG"), 1u);
}

TEST(CleanRun, TossKillsUnknown) {
    Ran r(ScenarioKind::toss_kill_unknown);
    expect_whole(r);
    EXPECT_EQ(r.new_files("DUPS/", ".MSG"), 0);
    EXPECT_EQ(r.end.count("IN/5.MSG"), 0u);
}

TEST(CleanRun, ScanWritesStoredMessagesAndGrowsTheFile) {
    Ran r(ScenarioKind::scan_stored);
    expect_whole(r);
    // The message file must also have grown, shown both by the console line and by a higher last
    // number.
    EXPECT_GE(r.new_files("IN/", ".MSG"), 5);
    EXPECT_NE(r.run.out.find("full, file expanded"), std::string::npos) << r.run.out;
    auto tech = fptest::parse_message_file(r.end.at("MSGS/TECHM.DEF"));
    auto tech_before = fptest::parse_message_file(r.sc.board.start.at("MSGS/TECHM.DEF"));
    EXPECT_GT(tech.last, tech_before.last);
    EXPECT_EQ(r.end.at("MSGS/FIDOM.DEF").find("<<S3>>"), std::string::npos) << "killed message dropped";
}

TEST(CleanRun, ScanPacksAndRunsThePacker) {
    Ran r(ScenarioKind::scan_packets);
    expect_whole(r);
    EXPECT_GE(r.new_files("OUT/", ".OUT"), 1);
    EXPECT_EQ(r.end.count("PACKED.FLG"), 1u) << "the packer ran";
    // The held packet must hold more than one body, so copies were appended to it rather than
    // written to a new packet.
    PacketCheck held = check_packet(r.end.at("OUT/00640014.OUT"));
    EXPECT_GT(held.bodies.size(), 1u) << "copies appended to the packet on hold";
}

TEST(CleanRun, MarkSetsTheMarks) {
    Ran r(ScenarioKind::mark);
    expect_whole(r);
}

}  // namespace
}  // namespace fprel

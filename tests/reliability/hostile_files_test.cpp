// Board files written in ways the program does not write them itself: the
// commands must still leave every message file walkable.  Cases found by the
// message-file fuzz target are kept here as end-to-end tests.
#include <gtest/gtest.h>

#include "reliability/boards.h"
#include "reliability/invariants.h"
#include "support/fixtures.h"

namespace fprel {
namespace {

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

}  // namespace
}  // namespace fprel

// Fault and crash loops: every file operation of a clean run is failed (EIO,
// ENOSPC, ENOSPC from then on), or the process is killed there, or the power
// is cut there (only synced bytes and synced directory entries stay, the
// unsynced writes lost or torn), one at a time, on a fresh copy of a fixture board; the checker then looks at what is
// on disk, the command is run again to completion, and the checker looks
// again.  No message may be lost, no file left damaged.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <vector>
#include <iterator>

#include "reliability/boards.h"
#include "reliability/figures.h"
#include "reliability/invariants.h"
#include "support/fixtures.h"
#include "support/loop_points.h"

namespace fprel {
namespace {

namespace fs = std::filesystem;

struct FaultMode {
    const char* id;
    const char* label;
    int error;
    bool persist;
    bool kill;
    int power_cut;  // 0: none, 1: unsynced writes lost, 2: torn
};

const FaultMode modes[] = {
    {"Eio", "EIO", EIO, false, false, 0},
    {"Enospc", "ENOSPC", ENOSPC, false, false, 0},
    {"EnospcPersisting", "ENOSPC persisting", ENOSPC, true, false, 0},
    {"Kill", "SIGKILL", 0, false, true, 0},
    {"PowerCut", "power cut", 0, false, true, 1},
    {"PowerCutTorn", "power cut torn", 0, false, true, 2},
};
constexpr int mode_count = static_cast<int>(std::size(modes));

long operation_count(const std::string& path) {
    if (!fptest::exists(path)) return -1;
    return std::atol(fptest::read_file(path).c_str());
}

void fresh_copy(const std::string& from, const std::string& to) {
    fs::remove_all(to);
    fs::copy(from, to, fs::copy_options::recursive);
}

struct Prepared {
    fptest::TempDir root;
    Scenario scenario;
    std::string template_dir;
    long operations = -1;
    Tree clean_end;  // the board after a clean run
};

// Builds the board, runs it once cleanly and counts its file operations.
void prepare(ScenarioKind kind, Prepared& p) {
    p.template_dir = p.root / "template";
    fptest::make_dirs(p.template_dir);
    p.scenario = build_scenario(kind, p.template_dir);
    std::string run_dir = p.root / "clean";
    fresh_copy(p.template_dir, run_dir);
    std::string count_file = p.root / "count";
    fptest::RunResult r =
        fptest::run_fernpost(p.scenario.args, run_dir, {{"FERNPOST_TEST_COUNT_FILE", count_file}});
    p.operations = operation_count(count_file);
    p.clean_end = snapshot(run_dir);
    Findings f = check_run(r, false, false);
    // What a clean run sends where: the copies every later run must make.
    for (const auto& [marker, destinations] : outbound_copies(p.scenario.board, p.clean_end))
        p.scenario.board.expected_copies[marker].insert(destinations.begin(), destinations.end());
    f.merge(check_board(p.scenario.board, p.clean_end, {1, true, false}), "");
    EXPECT_TRUE(f.ok() && f.notes.empty()) << p.scenario.name << " clean run:\n" << f.summary() << r.out;
}

// Findings a known gap of the outbound writer still causes: kept apart and
// shown, not counted, until the gap is mended (then the entry goes).
struct KnownGap {
    ScenarioKind kind;
    const char* mode_id;
    const char* finding;  // part of the finding's text
    const char* why;
};
// Findings of a fault the program is known to have, set apart from the
// damage with the reason until it is mended.  None at present.
const std::vector<KnownGap> known_gaps;

// Takes the findings of known gaps out of the damage list; returns them.
std::vector<std::string> set_known_gaps_apart(ScenarioKind kind, const FaultMode& mode, Findings& total) {
    std::vector<std::string> apart;
    for (const KnownGap& gap : known_gaps) {
        if (gap.kind != kind || std::string(gap.mode_id) != mode.id) continue;
        auto& damage = total.damage;
        for (auto it = damage.begin(); it != damage.end();) {
            if (it->find(gap.finding) == std::string::npos) {
                ++it;
                continue;
            }
            apart.push_back(*it + " (known gap: " + gap.why + ")");
            it = damage.erase(it);
        }
    }
    return apart;
}

struct LoopCase {
    ScenarioKind kind;
    int mode_index;
};

// Shown in test listings in place of the raw bytes.
void PrintTo(const LoopCase& c, std::ostream* out) {
    *out << scenario_id(c.kind) << " " << modes[c.mode_index].label;
}

std::vector<LoopCase> all_cases() {
    std::vector<LoopCase> cases;
    for (ScenarioKind kind : all_scenarios())
        for (int m = 0; m < mode_count; ++m) cases.push_back({kind, m});
    return cases;
}

class FaultLoops : public ::testing::TestWithParam<LoopCase> {};

TEST_P(FaultLoops, NothingLostNothingDamaged) {
    auto [kind, mode_index] = GetParam();
    const FaultMode& mode = modes[mode_index];
    Prepared p;
    prepare(kind, p);
    ASSERT_GT(p.operations, 0) << "the run wrote no operation count (FERNPOST_TEST_COUNT_FILE)";
    const Scenario& sc = p.scenario;
    // Shifted per mode: under a stride the modes together visit more operations.
    const long stride = fptest::loop_stride();
    const std::vector<long> ks = fptest::loop_points(p.operations, mode_index);
    const std::string run_dir = p.root / "run";
    const std::string count_file = p.root / "count";

    Findings total;
    for (long k : ks) {
        fresh_copy(p.template_dir, run_dir);
        fs::remove(count_file);
        std::map<std::string, std::string> env = {{"FERNPOST_TEST_COUNT_FILE", count_file}};
        if (mode.power_cut) {
            env["FERNPOST_TEST_POWER_CUT_AT"] = std::to_string(k);
            if (mode.power_cut == 2) env["FERNPOST_TEST_POWER_CUT_TORN"] = "1";
        } else if (mode.kill) {
            env["FERNPOST_TEST_KILL_AT"] = std::to_string(k);
        } else {
            env["FERNPOST_TEST_FAULT_AT"] = std::to_string(k);
            env["FERNPOST_TEST_FAULT_ERRNO"] = std::to_string(mode.error);
            if (mode.persist) env["FERNPOST_TEST_FAULT_PERSIST"] = "1";
        }
        fptest::RunResult r = fptest::run_fernpost(sc.args, run_dir, env);
        const bool killed = mode.kill && r.status == 128 + 9;
        const bool fired = mode.kill ? killed : operation_count(count_file) >= k;
        // A disk that stays full can leave a message filed whose stored
        // message could not be deleted nor its key saved: the next run files
        // it again.  A single failure must not; nor, for TOSS, a kill.
        // TOSS files every message exactly once even after a kill or a
        // power cut: its journal tells the rerun what was filed.
        const bool toss = sc.board.command == Command::toss;
        const int max_copies = (killed && !toss) || (mode.persist && fired) ? 2 : 1;
        // A single failure may file a message twice in one case only: closing
        // the message file failed after the message and record 1 were written.
        // The data may not have reached the disk, so TOSS keeps the stored
        // message (never lose one) and reports the append as failed; the next
        // run files it again.  Allowed when, and only when, the run reported
        // that append; counted apart in the figures.
        const std::vector<FailedAppend> failed_appends = reported_failed_appends(r.out);

        const Tree after = snapshot(run_dir);
        // The statistics hold how long the run took: never the same twice.
        const auto without_statistics = [](Tree tree) {
            tree.erase("FERNPOST.STA");
            return tree;
        };
        const std::string difference =
            fired ? tree_difference(without_statistics(after), without_statistics(p.clean_end)) : "";
        Findings f = check_run(r, !difference.empty(), mode.kill);
        if (!f.unreported.empty()) f.unreported.back() += " (differs from a clean run in: " + difference + ")";
        // SCAN: a copy that failed leaves its message unmarked, and the next
        // run sends it again to every destination (the same MSGID); a crash
        // or a power cut never sends anything twice.
        const bool repeats = !mode.kill && fired;
        f.merge(check_board(sc.board, after, {max_copies, false, killed, repeats}, failed_appends), "");
        // The operator runs the command again; now everything must be done.
        fptest::RunResult again = fptest::run_fernpost(sc.args, run_dir);
        f.merge(check_run(again, false, false), "run again: ");
        f.merge(check_board(sc.board, snapshot(run_dir), {max_copies, true, killed, repeats}, failed_appends),
                "run again: ");
        total.merge(f, std::string(mode.label) + " at operation " + std::to_string(k) + ": ");
    }

    const std::vector<std::string> gaps = set_known_gaps_apart(kind, mode, total);
    if (!gaps.empty()) {
        std::cout << sc.name << " / " << mode.label << ": " << gaps.size() << " findings of known gaps, e.g.\n";
        for (std::size_t i = 0; i < gaps.size() && i < 5; ++i) std::cout << "  " << gaps[i] << "\n";
    }

    LoopFigures fig;
    fig.scenario = sc.name;
    fig.mode = mode.label;
    fig.operations = p.operations;
    fig.points = static_cast<long>(ks.size());
    fig.stride = stride;
    fig.lost = total.lost_messages;
    fig.lost_copies = total.lost_copies;
    fig.sent_twice = total.sent_twice;
    fig.damaged = static_cast<int>(total.damage.size());
    fig.duplicated = static_cast<int>(total.duplicates.size());
    fig.unreported = static_cast<int>(total.unreported.size());
    fig.degraded = static_cast<int>(total.notes.size());
    fig.refiled = static_cast<int>(total.refiled.size());
    record_figures(fig);

    if (!total.refiled.empty()) {
        std::cout << sc.name << " / " << mode.label << ": " << total.refiled.size()
                  << " messages filed twice after a failed close, e.g.\n";
        for (std::size_t i = 0; i < total.refiled.size() && i < 5; ++i) std::cout << "  " << total.refiled[i] << "\n";
    }

    if (!total.notes.empty()) {
        std::cout << sc.name << " / " << mode.label << ": " << total.notes.size() << " allowed degradations, e.g.\n";
        for (std::size_t i = 0; i < total.notes.size() && i < 5; ++i) std::cout << "  " << total.notes[i] << "\n";
    }
    EXPECT_EQ(total.lost_messages, 0);
    EXPECT_EQ(total.lost_copies, 0);
    EXPECT_TRUE(total.ok()) << sc.name << " / " << mode.label << " (" << ks.size() << " points of " << p.operations
                            << " operations):\n"
                            << total.summary();
}

std::string loop_name(const ::testing::TestParamInfo<LoopCase>& info) {
    return scenario_id(info.param.kind) + modes[info.param.mode_index].id;
}

INSTANTIATE_TEST_SUITE_P(Commands, FaultLoops, ::testing::ValuesIn(all_cases()), loop_name);

}  // namespace
}  // namespace fprel

namespace fprel {
namespace {

// An area sent to many nodes: its copies are made durable with one flush of
// the file system instead of a sync each; sent to a few nodes, one by one
// where the host holds much unwritten data, with one flush where it is
// quiet.  Power cut at every operation, for stored messages and for packets.
TEST(ManyCopiesFaultLoops, PowerCutAtEveryOperationLosesNoCopy) {
    struct Case {
        const char* name;
        bool packets;
        const char* nodes;      // the FIDO area's nodes of net 100
        const char* unwritten;  // FERNPOST_TEST_UNWRITTEN_BYTES
        std::size_t fewest_copies;
    };
    const Case cases[] = {
        {"SCAN, many nodes", false, "20 21 22 23 24 25 26 27 28 29 30 31 32", "0", 33},
        {"SCAN -O, many nodes", true, "20 21 22 23 24 25 26 27 28 29 30 31 32", "0", 33},
        {"SCAN -O, eight nodes, busy host", true, "20 21 22 23 24 25 26", "1000000000", 8},
        {"SCAN -O, eight nodes, quiet host", true, "20 21 22 23 24 25 26", "0", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool packets = c.packets;
        fptest::TempDir root;
        const std::string template_dir = root / "template";
        fptest::make_dirs(template_dir);
        Scenario sc = build_scenario(packets ? ScenarioKind::scan_packets : ScenarioKind::scan_stored, template_dir);
        std::string areas = fptest::read_file(template_dir + "/AREAS.BBS");
        const std::string fido = "FIDO 1:100/20 21 1:200/5";
        areas.replace(areas.find(fido), fido.size(), std::string("FIDO 1:100/") + c.nodes + " 1:200/5");
        fptest::write_file(template_dir + "/AREAS.BBS", areas);
        sc.board.start = snapshot(template_dir);
        const std::vector<std::string> args = packets ? std::vector<std::string>{"SCAN", "-O"}
                                                      : std::vector<std::string>{"SCAN"};
        const std::map<std::string, std::string> host{{"FERNPOST_TEST_UNWRITTEN_BYTES", c.unwritten}};
        auto with_host = [&](std::map<std::string, std::string> env) {
            env.insert(host.begin(), host.end());
            return env;
        };

        const std::string run_dir = root / "run";
        const std::string count_file = root / "count";
        fresh_copy(template_dir, run_dir);
        fptest::run_fernpost(args, run_dir, with_host({{"FERNPOST_TEST_COUNT_FILE", count_file}}));
        const long operations = operation_count(count_file);
        ASSERT_GT(operations, 0);
        const Tree clean = snapshot(run_dir);
        for (const auto& [marker, destinations] : outbound_copies(sc.board, clean))
            sc.board.expected_copies[marker].insert(destinations.begin(), destinations.end());
        std::size_t copies = 0;
        for (const auto& [marker, destinations] : sc.board.expected_copies) copies += destinations.size();
        ASSERT_GE(copies, c.fewest_copies);

        Findings total;
        for (long k : fptest::loop_points(operations, packets)) {
            fresh_copy(template_dir, run_dir);
            fptest::RunResult r =
                fptest::run_fernpost(args, run_dir, with_host({{"FERNPOST_TEST_POWER_CUT_AT", std::to_string(k)}}));
            const bool cut = r.status == 128 + 9;
            Findings f = check_board(sc.board, snapshot(run_dir), {2, false, cut});
            fptest::run_fernpost(args, run_dir, host);
            f.merge(check_board(sc.board, snapshot(run_dir), {2, true, cut}), "run again: ");
            total.merge(f, "power cut at operation " + std::to_string(k) + ": ");
        }
        EXPECT_EQ(total.lost_messages, 0);
        EXPECT_EQ(total.lost_copies, 0);
        EXPECT_TRUE(total.ok()) << total.summary();
    }
}

}  // namespace
}  // namespace fprel

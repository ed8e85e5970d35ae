/*
 * Collects per-loop reliability figures into one Markdown summary table. Each call to
 * record_figures writes one loop's counts as key=value lines into its own part file under the
 * summary path plus ".d", then rebuilds the whole summary from every part file found there. A part
 * file is named from its scenario and mode, so rerunning a loop overwrites its earlier part.
 * Parallel test processes serialise the write-and-rebuild step through an exclusive flock on a
 * lock file in that directory.
 */
#include "reliability/figures.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "support/fixtures.h"

namespace fprel {

namespace fs = std::filesystem;

namespace {

std::string part_dir() { return figures_path() + ".d"; }

// Keeps ASCII letters and digits and turns every other byte into '_', e.g. scenario "TOSS -L" and
// mode "EIO" give "TOSS__L__EIO".
std::string file_id(const std::string& text) {
    std::string id;
    for (char c : text) id += ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) ? c : '_';
    return id;
}

// Splits each line at its first '=', so a value may itself contain '='; lines without '=' are
// skipped and a repeated key keeps its last value.
std::map<std::string, std::string> read_keys(const std::string& path) {
    std::map<std::string, std::string> keys;
    std::istringstream in(fptest::read_file(path));
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
}

// A missing key reads as 0, and so does a value atol cannot parse.
long number(const std::map<std::string, std::string>& keys, const std::string& key) {
    auto it = keys.find(key);
    return it == keys.end() ? 0 : std::atol(it->second.c_str());
}

// Atomically, so a reader never sees half of it.
void replace_file(const std::string& path, const std::string& text) {
    // The temporary name carries the process id so parallel processes never share it; renaming
    // within the same directory replaces the target in one step.
    std::string temp = path + ".tmp" + std::to_string(::getpid());
    fptest::write_file(temp, text);
    fs::rename(temp, path);
}

void rebuild_summary() {
    struct Row {
        long operations = 0;
        std::map<std::string, long> points;
        std::map<std::string, long> strides;
        long lost = 0, lost_copies = 0, sent_twice = 0, damaged = 0, duplicated = 0, refiled = 0, unreported = 0, degraded = 0;
    };
    // Rows are found through the map, while order keeps each scenario's first appearance so table
    // rows follow the sorted part-file names.
    std::map<std::string, Row> rows;
    std::vector<std::string> order;
    std::vector<fs::path> parts;
    for (const auto& e : fs::directory_iterator(part_dir()))
        if (e.path().extension() == ".txt") parts.push_back(e.path());
    // Sorting makes the table identical however the directory lists its entries.
    std::sort(parts.begin(), parts.end());
    for (const auto& p : parts) {
        auto keys = read_keys(p.string());
        const std::string& scenario = keys["scenario"];
        if (!rows.count(scenario)) order.push_back(scenario);
        Row& r = rows[scenario];
        // Operations and the per-mode points and stride are overwritten by the last part file of
        // that scenario and mode, while the failure counts add up across all its modes.
        r.operations = number(keys, "operations");
        r.points[keys["mode"]] = number(keys, "points");
        r.strides[keys["mode"]] = number(keys, "stride");
        r.lost += number(keys, "lost");
        r.lost_copies += number(keys, "lost_copies");
        r.sent_twice += number(keys, "sent_twice");
        r.damaged += number(keys, "damaged");
        r.duplicated += number(keys, "duplicated");
        r.refiled += number(keys, "refiled");
        r.unreported += number(keys, "unreported");
        r.degraded += number(keys, "degraded");
    }
    std::ostringstream out;
    out << "| command | file operations in a clean run | fault points (EIO / ENOSPC / ENOSPC persisting) | "
           "crash points (SIGKILL) | power-cut points (kept / torn) | messages lost | outbound copies lost | "
           "outbound copies sent twice | damage findings | messages filed twice | filed twice after a failed close | unreported failures |\n";
    out << "|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    long total_fault = 0, total_crash = 0, total_cut = 0, total_lost = 0, total_lost_copies = 0;
    for (const auto& name : order) {
        Row& r = rows[name];
        auto pts = [&](const char* mode) {
            return r.points.count(mode) ? std::to_string(r.points[mode]) : std::string("-");
        };
        // Fault points add the three injected-error modes; crash and power-cut points are totalled
        // separately below.
        long fault = r.points["EIO"] + r.points["ENOSPC"] + r.points["ENOSPC persisting"];
        total_fault += fault;
        total_crash += r.points["SIGKILL"];
        total_cut += r.points["power cut"] + r.points["power cut torn"];
        total_lost += r.lost;
        total_lost_copies += r.lost_copies;
        out << "| `" << name << "` | " << r.operations << " | " << pts("EIO") << " / " << pts("ENOSPC") << " / "
            << pts("ENOSPC persisting") << " | " << pts("SIGKILL") << " | " << pts("power cut") << " / "
            << pts("power cut torn") << " | " << r.lost << " | " << r.lost_copies << " | " << r.sent_twice << " | " << r.damaged << " | "
            << r.duplicated << " | " << r.refiled << " | " << r.unreported << " |\n";
    }
    out << "\nFault points: " << total_fault << ", crash points: " << total_crash << ", power-cut points: " << total_cut
        << ", messages lost: " << total_lost << ", outbound copies lost: " << total_lost_copies << ".\n";
    // A stride above 1 means a loop tested only some operations, which the summary notes in a
    // trailing sentence.
    bool strided = false;
    for (const auto& name : order)
        for (const auto& [mode, stride] : rows[name].strides)
            if (stride > 1) strided = true;
    if (strided) out << "Some loops stepped through the operations with a stride (sanitizer build).\n";
    replace_file(figures_path(), out.str());
}

}  // namespace

// The environment variable, when set, overrides the default file beside the test binary.
std::string figures_path() {
    if (const char* env = std::getenv("FERNPOST_RELIABILITY_FIGURES")) return env;
    return (fs::path(FERNPOST_BINARY).parent_path() / "reliability-figures.txt").string();
}

void record_figures(const LoopFigures& f) {
    fs::create_directories(part_dir());
    std::ostringstream out;
    out << "scenario=" << f.scenario << "\nmode=" << f.mode << "\noperations=" << f.operations << "\npoints=" << f.points
        << "\nstride=" << f.stride << "\nlost=" << f.lost << "\nlost_copies=" << f.lost_copies << "\nsent_twice=" << f.sent_twice << "\ndamaged=" << f.damaged << "\nduplicated=" << f.duplicated
        << "\nrefiled=" << f.refiled << "\nunreported=" << f.unreported << "\ndegraded=" << f.degraded << "\n";
    // Tests run in parallel processes: one at a time rebuilds the summary.
    int lock = ::open((part_dir() + "/.lock").c_str(), O_CREAT | O_RDWR, 0644);
    // If the lock file cannot be opened, the part is still written and the summary rebuilt,
    // without the lock.
    if (lock >= 0) ::flock(lock, LOCK_EX);
    replace_file(part_dir() + "/" + file_id(f.scenario + "__" + f.mode) + ".txt", out.str());
    // Rebuilding while still holding the lock means the summary always includes this part; closing
    // the descriptor releases the flock.
    rebuild_summary();
    if (lock >= 0) ::close(lock);
}

}  // namespace fprel

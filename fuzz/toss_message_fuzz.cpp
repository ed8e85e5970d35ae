// Feeds the bytes as one stored message through reading, routing, the
// duplicate check, the header building and the append of one import.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <string>
#include <vector>

#include "node/areas.h"
#include "node/config.h"
#include "node/error_trap.h"
#include "base/failure.h"
#include "node/options.h"
#include "node/run.h"
#include "node/settings.h"
#include "msgbase/message_file.h"
#include "fido/history.h"
#include "toss/import.h"
#include "toss/toss_run.h"

namespace {

namespace fs = std::filesystem;

// Set once by set_up_once so that the exit handler can find the per-process scratch directory.
fs::path scratch_dir;

// Runs at exit. It first leaves the scratch directory, because that is the current directory, and
// then removes it. Errors are dropped because nothing is left to report them to.
void remove_scratch_dir() {
    std::error_code ignored;
    fs::current_path(fs::temp_directory_path(), ignored);
    fs::remove_all(scratch_dir, ignored);
}

// Truncates, so each input fully replaces what an earlier input wrote at that path.
void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Record 1 with F = 3, N = 3, L = 200, M = 500, then blank records.
std::string empty_message_file() {
    // The lambda takes the 1-based positions of the record layout: put(68, " 3") writes from index
    // 67.
    std::string file(200 * 128, ' ');
    auto put = [&file](std::size_t position, const std::string& text) { file.replace(position - 1, text.size(), text); };
    put(1, " 0");
    put(68, " 3");
    put(75, " 3");
    put(82, " 200");
    put(89, " 500");
    return file;
}

// What start-up would read: the configuration once, the options per input.
fp::Settings& settings() {
    static fp::Settings fixed;
    return fixed;
}

// The static flag makes this run only for the first input. scratch_dir is set before the exit
// handler is registered. The process then moves into the scratch directory, so the relative paths
// used below ("IN/1.MSG", "MSGS/...") land there.
void set_up_once() {
    static bool done = false;
    if (done) return;
    done = true;
    // tmpfs where there is one: every import syncs its history file.
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    const fs::path dir = base / ("toss-message-fuzz-" + std::to_string(::getpid()));
    scratch_dir = dir;
    std::atexit(remove_scratch_dir);
    fs::create_directories(dir / "IN");
    fs::create_directories(dir / "DUPS");
    fs::create_directories(dir / "MSGS");
    fs::current_path(dir);
    setenv("FERNPOST_TEST_CLOCK", "1989-03-05 14:07:09", 1);
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();

    // The settings name the directories in DOS form, and they are the same relative directories
    // created above.
    settings().config.mail_dir = "IN\\";
    settings().config.dups_dir = "DUPS\\";
    settings().config.size_limit = 15000;
    settings().config.sysop_name = "SAM SYSOP";
    settings().config.sys_alias = "SAM ALIAS";
    settings().config.point_net = 31000;
    settings().config.addresses[0] = fp::Address{1, 100, 1};
    settings().config.addresses[1] = fp::Address{1, 200, 5};
    settings().config.aka_count = 1;
}

// Each area's message file is MSGS plus its tag plus "M.DEF", and the loop below creates it.
std::vector<fp::Area> fuzz_areas() {
    std::vector<fp::Area> areas;
    for (const char* tag : {"ECHO", "UNKNOWN", "GENERAL", "PRIVATE"}) {
        fp::Area area;
        area.area_tag = tag;
        area.area_path = std::string("MSGS\\") + tag + "M.DEF";
        areas.push_back(area);
    }
    return areas;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    set_up_once();
    if (size == 0) return 0;
    // The first byte picks the options, the rest is the stored message.
    const std::uint8_t choice = data[0];
    // The options are reset for each input so that no bit from an earlier input survives.
    settings().options = fp::Options{};
    settings().options.toss_unknown = choice & 1;
    settings().options.kill_unknown = choice & 2;
    settings().options.no_area_to_general = choice & 4;
    settings().options.force_public = choice & 8;
    settings().options.move_dups = choice & 16;
    settings().options.cul_de_sac = choice & 32;
    fp::Run run(settings());
    run.areas.list = fuzz_areas();
    for (std::size_t i = 0; i < run.areas.list.size(); ++i) {
        fp::Area& area = run.areas.list[i];
        area.message_count = 0;
        area.area_skipped = false;
        area.imported_count = 0;
        // Bits 64 and 128 set kill_private and area_public on the first area (ECHO) only.
        area.kill_private = (choice & 64) && i == 0;
        area.area_public = (choice & 128) && i == 0;
        // Every input starts with empty message files and no .EID file. Without this, messages and
        // keys left by an earlier input would change how this one is filed or judged a duplicate.
        write_bytes(fs::path("MSGS") / (area.area_tag + "M.DEF"), empty_message_file());
        fs::remove(fs::path("MSGS") / (area.area_tag + ".EID"));
    }
    fp::TossRun toss(run);

    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    write_bytes("IN/1.MSG", bytes);
    // The same message twice: the second meets the first's key.
    for (int pass = 0; pass < 2; ++pass) {
        // Failures go through trap_failure as they do in a real run. EndOfRun is how a run ends,
        // so it is swallowed here.
        try {
            fp::import_message(toss, 1);
        } catch (const fp::Failure& failure) {
            try {
                fp::trap_failure(run, failure);
            } catch (const fp::EndOfRun&) {
            }
        } catch (const fp::EndOfRun&) {
        }
        // An import may leave no file behind. Writing the bytes back lets the second pass read the
        // same message again.
        if (!fs::exists("IN/1.MSG")) write_bytes("IN/1.MSG", bytes);
    }
    return 0;
}

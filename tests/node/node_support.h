// In-process helpers for the node tests: a scratch working directory, a fresh
// run with its console captured, and fresh settings the run holds.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "node/areas.h"
#include "node/config.h"
#include "node/error_trap.h"
#include "node/options.h"
#include "node/output.h"
#include "node/run.h"
#include "node/settings.h"
#include "support/fixtures.h"

namespace frametest {

// Runs the test inside a fresh directory with the console captured and the
// clock fixed at 5 March 1989, 14:07:09.
class FrameScene {
public:
    FrameScene() : old_dir_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir.path());
        setenv("FERNPOST_TEST_CLOCK", "1989-03-05 14:07:09", 1);
        run.output.console_sink = [this](std::string_view b) { console.append(b); };
    }
    ~FrameScene() {
        fp::close_log(run);
        std::filesystem::current_path(old_dir_);
    }
    FrameScene(const FrameScene&) = delete;
    FrameScene& operator=(const FrameScene&) = delete;

    std::string file(const std::string& name) const { return fptest::read_file(dir / name); }
    void write(const std::string& name, const std::string& bytes) const { fptest::write_file(dir / name, bytes); }
    std::string log() const { return fptest::exists(dir / "FERNPOST.LOG") ? file("FERNPOST.LOG") : ""; }

    fptest::TempDir dir;
    std::string console;
    fp::Settings settings;    // start-up's part: what a scene sets before the run reads it
    fp::Run run{settings};  // a fresh run for every scene

private:
    std::filesystem::path old_dir_;
};

}  // namespace frametest

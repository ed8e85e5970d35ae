// The one scratch-board fixture of the in-process tests: a fresh directory as
// the working directory, the clock fixed at 5 March 1989, 14:07:09, default
// options and the fault seam cleared.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "node/options.h"
#include "platform/fault.h"
#include "support/fixtures.h"

namespace fptest {

class ScratchBoard : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
        setenv("FERNPOST_TEST_CLOCK", "1989-03-05 14:07:09", 1);
        fp::options = fp::Options{};
        fp::platform::clear_fault();
    }
    void TearDown() override {
        fp::platform::clear_fault();
        unsetenv("FERNPOST_TEST_CLOCK");
        std::filesystem::current_path(saved_);
    }
    std::string host(const std::string& name) const { return dir_ / name; }
    void write(const std::string& name, const std::string& bytes) const { write_file(host(name), bytes); }
    std::string read(const std::string& name) const { return read_file(host(name)); }
    bool exists(const std::string& name) const { return fptest::exists(host(name)); }

    TempDir dir_;

private:
    std::filesystem::path saved_;
};

}  // namespace fptest

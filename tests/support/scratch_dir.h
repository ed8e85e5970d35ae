// A scratch directory for tests that run in-process: it is the working
// directory and drive T: for the test's length, the fault seam is cleared
// and the clock fixed.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/fault.h"
#include "support/fixtures.h"

namespace fptest {

class ScratchDir : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
        ::setenv("FERNPOST_DRIVE_T", dir_.path().c_str(), 1);
        ::setenv("FERNPOST_TEST_CLOCK", "1989-03-05 14:07:09", 1);
        fp::platform::clear_fault();
        fp::platform::reset_file_operation_count();
    }
    void TearDown() override {
        fp::platform::clear_fault();
        ::unsetenv("FERNPOST_TEST_CLOCK");
        ::unsetenv("FERNPOST_DRIVE_T");
        std::filesystem::current_path(saved_);
    }
    const std::string& root() const { return dir_.path(); }
    std::string at(const std::string& relative) const { return dir_ / relative; }
    std::string host(const std::string& name) const { return dir_ / name; }
    void write(const std::string& name, const std::string& bytes) const { write_file(host(name), bytes); }
    std::string read(const std::string& name) const { return read_file(host(name)); }

    TempDir dir_;

private:
    std::filesystem::path saved_;
};

}  // namespace fptest

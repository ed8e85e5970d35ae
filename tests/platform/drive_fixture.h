// A scratch directory mapped as drive T:, with the fault seam cleared.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <optional>
#include <string>

#include "base/failure.h"
#include "platform/fault.h"
#include "support/fixtures.h"

namespace fptest {

class DriveT : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("FERNPOST_DRIVE_T", root().c_str(), 1);
        fp::platform::clear_fault();
        fp::platform::reset_file_operation_count();
    }
    void TearDown() override {
        ::unsetenv("FERNPOST_DRIVE_T");
        fp::platform::clear_fault();
    }
    const std::string& root() const { return dir_.path(); }
    std::string at(const std::string& relative) const { return dir_ / relative; }

private:
    TempDir dir_;
};

// The failure an action throws, if it throws one.
inline std::optional<fp::Failure> failure_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const fp::Failure& failure) {
        return failure;
    }
    return std::nullopt;
}

}  // namespace fptest

// The scratch directory as drive T:, and what platform tests share.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <optional>
#include <string>

#include "base/failure.h"
#include "platform/fault.h"
#include "support/fixtures.h"
#include "support/scratch_dir.h"

namespace fptest {

// Platform tests address the scratch directory as drive T:.
using DriveT = ScratchDir;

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

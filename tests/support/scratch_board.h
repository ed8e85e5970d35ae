// The one scratch-board fixture of the in-process tests: the shared scratch
// directory (working directory and drive T:, clock fixed at 5 March 1989,
// 14:07:09, fault seam cleared) with the options as a fresh run has them.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "node/options.h"
#include "support/fixtures.h"
#include "support/scratch_dir.h"

namespace fptest {

class ScratchBoard : public ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        fp::options = fp::Options{};
    }
    bool exists(const std::string& name) const { return fptest::exists(host(name)); }
};

}  // namespace fptest

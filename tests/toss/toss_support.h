// A scratch directory as the working directory for in-process import tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "node/options.h"
#include "platform/fault.h"
#include "support/fixtures.h"
#include "support/scratch_dir.h"

namespace tosstest {

// The shared scratch directory, with the options as a fresh run has them.
class ScratchDir : public fptest::ScratchDir {
protected:
    void SetUp() override {
        fptest::ScratchDir::SetUp();
        fp::options = fp::Options{};
    }
    bool exists(const std::string& name) const { return fptest::exists(host(name)); }
};

}  // namespace tosstest

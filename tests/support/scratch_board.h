// The one scratch-board fixture of the in-process tests: the shared scratch
// directory (working directory and drive T:, clock fixed at 5 March 1989,
// 14:07:09, fault seam cleared).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/fixtures.h"
#include "support/scratch_dir.h"

namespace fptest {

class ScratchBoard : public ScratchDir {
protected:
    bool exists(const std::string& name) const { return fptest::exists(host(name)); }
};

}  // namespace fptest

// The settings of a run: the configuration and the options, complete before
// any command runs and only read afterwards.  Start-up fills them; the run
// holds them read-only and hands them to whatever reads them.
#pragma once

#include "node/config.h"
#include "node/options.h"

namespace fp {

struct Settings {
    Config config;
    Options options;
};

}  // namespace fp

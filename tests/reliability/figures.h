// The reliability figures the loops produce, for the README.  Each test
// writes its own line; the summary file is rebuilt from all of them, so the
// tests may run in any order or in parallel.
#pragma once

#include <string>

namespace fprel {

struct LoopFigures {
    std::string scenario;    // command line
    std::string mode;        // "EIO", "ENOSPC", "ENOSPC persisting", "SIGKILL", "power cut", "power cut torn"
    long operations = 0;     // file operations of a clean run
    long points = 0;         // operations failed (or killed at) one by one
    long stride = 1;
    int lost = 0;            // messages lost
    int lost_copies = 0;     // outbound copies missing for messages marked echoed
    int sent_twice = 0;      // outbound copies beyond one per message and destination
    int damaged = 0;         // damaged files
    int duplicated = 0;      // messages filed more often than allowed
    int refiled = 0;         // messages filed twice after a reported failed close (allowed)
    int unreported = 0;      // failures without an error-trap message
    int degraded = 0;        // allowed degradations (a flag not set, a duplicate filed)
};

// ${build}/reliability-figures.txt, or $FERNPOST_RELIABILITY_FIGURES.
std::string figures_path();
void record_figures(const LoopFigures& figures);

}  // namespace fprel

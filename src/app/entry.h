// Program entry: start-up, command line, dispatch and end of run.
#pragma once

#include <string>

namespace fp {

// Runs one invocation with the given command tail; returns the exit status:
// 0 done, 1 something left for the sysop, 2 nothing done, 3 board busy
// (node/run_outcome.h).
int run_program(const std::string& command_tail);

}  // namespace fp

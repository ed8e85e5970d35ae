// Program entry: start-up, command line, dispatch and end of run.
#pragma once

#include <string>

namespace fp {

// Runs one invocation with the given command tail; returns the exit status
// (always 0).
int run_program(const std::string& command_tail);

}  // namespace fp

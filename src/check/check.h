// CHECK: reads the configuration and the areas file as a run would and
// lists what a run would refuse or leave, with file and line, before the
// sysop's first poll.  Touches nothing.
#pragma once

namespace fp {

struct Run;

// Lists the node's addresses, directories and areas with their targets and
// every problem found.  Errors are what would make a run do nothing (exit
// status 2 for CHECK too), warnings what would make a run leave something
// for the sysop (status 1); a clean node is status 0.
void check_command(Run& run);

}  // namespace fp

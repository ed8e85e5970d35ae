#pragma once

namespace fp {

// The TOSS command.
struct Run;
void toss_command(Run& run);

}  // namespace fp

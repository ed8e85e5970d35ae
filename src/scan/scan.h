#pragma once

namespace fp {

// The SCAN command.
struct Run;
void scan_command(Run& run);

}  // namespace fp

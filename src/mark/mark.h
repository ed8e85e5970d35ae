#pragma once

namespace fp {

// The MARK command.
struct Run;
void mark_command(Run& run);

}  // namespace fp

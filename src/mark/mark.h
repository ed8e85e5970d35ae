#pragma once

namespace fp {

// The MARK command.
void mark_command();

}  // namespace fp

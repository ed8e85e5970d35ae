#pragma once

namespace fp {

// The SCAN command.
void scan_command();

}  // namespace fp

#pragma once

namespace fp {

// The TOSS command.
void toss_command();

}  // namespace fp

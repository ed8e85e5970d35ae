// The TOSS command: imports the stored messages of the mail directory.
#include "toss/toss.h"

namespace fp {

void toss_command() {}

}  // namespace fp

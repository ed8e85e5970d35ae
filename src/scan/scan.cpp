// The SCAN command: exports unechoed board messages to FidoNet.
#include "scan/scan.h"

namespace fp {

void scan_command() {}

}  // namespace fp

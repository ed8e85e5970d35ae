// The MARK command: sets or clears the echoed mark of one message.
#include "msgbase/mark.h"

namespace fp {

void mark_command() {}

}  // namespace fp

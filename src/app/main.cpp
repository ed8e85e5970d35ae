/*
 * Claims the standard streams, runs one invocation on the command tail, flushes leftover console
 * output and returns the exit status.
 */
#include "app/entry.h"
#include "platform/standard_input.h"
#include "platform/system.h"

int main(int argc, char** argv) {
    fp::platform::claim_standard_streams();
    const int status = fp::run_program(fp::platform::command_tail(argc, argv));
    try {
        fp::platform::flush_console();  // whatever end_run could not write
    } catch (...) {
    }
    return status;
}

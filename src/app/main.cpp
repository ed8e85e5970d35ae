#include "app/entry.h"
#include "platform/system.h"

int main(int argc, char** argv) {
    const int status = fp::run_program(fp::platform::command_tail(argc, argv));
    try {
        fp::platform::flush_console();  // whatever end_run could not write
    } catch (...) {
    }
    return status;
}

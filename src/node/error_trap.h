// The one error trap: site -> message, report operation and continuation.
#pragma once

#include <string>

#include "base/failure.h"

namespace fp {

// Where the interrupted command goes on after the trap reported a failure.
enum class Continuation {
    end_of_run,            // never returned: the trap ends the run itself
    next_stored_message,   // TOSS loop
    next_area,             // SCAN: statistics line, then next area
    next_message,          // SCAN export walk
    next_destination,      // one outbound copy
    next_step,             // the failing step is left out, the caller goes on
};

// Values of the interrupted command that the trap's messages name.  Commands
// keep them current in their run as they go.
struct TrapContext {
    std::string message_file_path;
    std::string stored_message_path;
    std::string header_label;      // header positions 1-5
    std::string header_label6;     // header positions 1-6
    std::string packet_name;
    std::string outbound_msg_name;
    std::string users_path;
};
struct Run;

// Reports the failure as its site says and returns where to continue; for a
// failure that ends the run it throws EndOfRun after reporting.
Continuation trap_failure(Run& run, const Failure& failure);

// Closes every file the run may hold open and throws EndOfRun.
[[noreturn]] void end_run(Run& run);

}  // namespace fp

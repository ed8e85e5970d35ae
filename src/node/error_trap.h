// The one error trap: site -> message, report operation and continuation.
#pragma once

#include <optional>
#include <string>

#include "base/failure.h"

namespace fp {

// Where the interrupted command goes on after the trap reported a failure,
// from the widest to the narrowest.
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
    std::string config_problem;    // the configuration line that cannot be read, and why
};
struct Run;

// Reports the failure as its site says and returns where to continue; for a
// failure that ends the run it throws EndOfRun after reporting.
Continuation trap_failure(Run& run, const Failure& failure);

// Closes every file the run may hold open and throws EndOfRun.
[[noreturn]] void end_run(Run& run);

// True when going on at `then` leaves more than a step at `level` covers.
bool wider_than(Continuation then, Continuation level);

// Carries a continuation the trap chose, already reported, past the guarded
// steps narrower than it to the one of its level.
struct GoOnAt {
    Continuation then;
};

// Runs one step of a command at the given level.  A failure the step raises
// goes to the trap, and the trap's table alone says where the command goes
// on: a continuation at this level or a narrower one ends the step here and
// is returned (the caller leaves out what the step would have done); a wider
// one leaves for the guarded step of its level; end_of_run ends the run.
// Nothing is returned when the step completed.  The trap's row follows the
// failure's site: a step whose body is not inside an at_site block of its
// own wraps itself in one, or a failure the host raised reaches the trap
// with no site.
template <typename Step>
std::optional<Continuation> guarded_step(Run& run, Continuation level, Step&& step) {
    try {
        step();
        return std::nullopt;
    } catch (const GoOnAt& go_on) {
        if (wider_than(go_on.then, level)) throw;
        return go_on.then;
    } catch (const Failure& failure) {
        const Continuation then = trap_failure(run, failure);
        if (wider_than(then, level)) throw GoOnAt{then};
        return then;
    }
}

}  // namespace fp

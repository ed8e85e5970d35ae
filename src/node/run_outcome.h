// How a run ended, as its exit status tells the sysop's scripts.
//
//   0  done            the run did everything it was asked
//   1  left_for_sysop  it ran, but left something for the sysop: a message
//                      skipped or left in place, a copy not written, a packet
//                      or bundle refused, a journal it could not finish
//   2  nothing_done    it did nothing: usage error, unknown command or
//                      option, configuration or areas error, a directory it
//                      needs missing
//   3  board_busy      another run holds the board
//
// Whatever says such a thing on the console raises the outcome beside it:
//
//   note_left_for_sysop(run);   // next to the line that says what was left
//   note_nothing_done(run);     // next to a refusal before the command works
//
// (both in node/run.h, on the run).  The error trap raises it for every row
// whose report leaves something undone, so a new trap row only needs its
// `leaves` column filled in.  The outcome only ever rises: a later "done"
// never hides an earlier refusal, and the highest status wins.
#pragma once

namespace fp {

enum class ExitStatus : int {
    done = 0,
    left_for_sysop = 1,
    nothing_done = 2,
    board_busy = 3,
};

struct RunOutcome {
    ExitStatus status = ExitStatus::done;
    // Set when a command starts its work: a failure that ends the run before
    // it is "nothing done", one after it "left for the sysop".
    bool command_begun = false;

    void raise(ExitStatus to) {
        if (static_cast<int>(to) > static_cast<int>(status)) status = to;
    }
};

// The number the process exits with.
inline int exit_status_of(const RunOutcome& outcome) { return static_cast<int>(outcome.status); }

// The words the log's last line gives the status.
inline const char* exit_status_words(ExitStatus status) {
    switch (status) {
        case ExitStatus::done: return "everything done";
        case ExitStatus::left_for_sysop: return "something left for the sysop";
        case ExitStatus::nothing_done: return "nothing done";
        case ExitStatus::board_busy: return "the board is busy";
    }
    return "";
}

}  // namespace fp

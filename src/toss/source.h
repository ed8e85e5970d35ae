// Where an incoming message comes from.  TOSS takes messages from two kinds
// of source: stored messages of the mail directory and messages of the
// packets in the inbound (bundles are unpacked into packets first).  Both go
// through the same rules (import.h); what the rules decide, each source acts
// on in its own way.
#pragma once

#include <cstdint>
#include <string>

namespace fp {

struct TossRun;

// What became of an incoming message: nothing yet (it stays where it is, or
// a packet's message is written to the mail directory), deleted by a rule,
// or filed in its area.
enum class Outcome { left, disposed, filed };

class IncomingSource {
public:
    virtual ~IncomingSource() = default;

    // Deleted by a rule: empty, private in a kill-private area, an unknown
    // area with -KU, a duplicate.
    void dispose(TossRun& toss) {
        outcome_ = Outcome::disposed;
        on_dispose(toss);
    }
    // A duplicate kept with -MD as stored message number of the duplicates
    // directory; false when it could not be written (the source then stays).
    bool keep_duplicate(TossRun& toss, std::int32_t number) { return on_keep_duplicate(toss, number); }
    // Filed: the source may go once the filing is on the disk.
    void filed(TossRun& toss) {
        outcome_ = Outcome::filed;
        on_filed(toss);
    }
    Outcome outcome() const { return outcome_; }
    // The stored message's file in the mail directory; empty for a packet's.
    virtual std::string stored_path() const { return {}; }

protected:
    virtual void on_dispose(TossRun& toss) = 0;
    virtual bool on_keep_duplicate(TossRun& toss, std::int32_t number) = 0;
    virtual void on_filed(TossRun& toss) = 0;

private:
    Outcome outcome_ = Outcome::left;
};

}  // namespace fp

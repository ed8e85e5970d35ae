// An independent checker of what a run leaves on disk.  It knows the file
// formats from the test side only (support/fixtures.h and its own parsers)
// and never calls the program's code: a board is compared before and after a
// run, and every message must still be there, whole, or gone for a reason.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace fprel {

// Relative path ("/" separators) -> bytes of every file below a directory.
using Tree = std::map<std::string, std::string>;
Tree snapshot(const std::string& dir);

// What a clean run does with one stored message of the mail directory.
enum class Fate {
    filed,           // into expect.area_file, text as expect.filed_text
    stays,           // left in the mail directory unchanged
    null_killed,     // empty text, deleted
    private_killed,  // private in a kill-private area, deleted
    duplicate,       // deleted, or moved into the duplicates directory with -MD
    unknown_killed,  // unknown area with -KU, deleted
};

struct StoredExpectation {
    std::string name;        // "IN/3.MSG"
    std::string marker;      // unique text in its body
    Fate fate = Fate::filed;
    std::string area_file;   // relative path of the message file it goes (or would go) into
    std::string filed_text;  // board text it is filed with (lines end in 227)
};

// One message of a board message file, known by the marker in its text.
struct BoardExpectation {
    std::string file;     // relative path of the message file
    std::string marker;
    bool active = true;   // killed ones may disappear
    int number = 0;
    // MARK: the echoed mark the command gives it (0 = no expectation).
    char final_mark = 0;
};

enum class Command { toss, scan, mark };

struct Board {
    Command command = Command::toss;
    std::string mail_dir = "IN";
    std::string dups_dir = "DUPS";
    std::string hold_dir = "OUT";
    bool move_dups = false;  // -MD: a duplicate goes into dups_dir, never just away
    std::vector<std::string> message_files;  // relative paths
    std::vector<std::string> users_files;    // relative paths
    std::vector<std::string> area_tags;      // tags that may start an outbound body
    std::vector<StoredExpectation> stored;   // TOSS: the mail directory at the start
    std::vector<BoardExpectation> messages;  // SCAN, MARK: the messages at the start
    // Users-file records (relative path, 1-based record) a clean run flags.
    std::vector<std::pair<std::string, int>> flagged_users;
    Tree start;
    // SCAN: marker -> destinations ("net/node") a clean run writes copies
    // for.  Every message the run marks echoed must have a copy for each.
    std::map<std::string, std::set<std::string>> expected_copies;
};

struct Findings {
    std::vector<std::string> losses;      // a message gone for no reason
    std::vector<std::string> damage;      // a file not whole or changed where it must not be
    std::vector<std::string> duplicates;  // a message filed more often than allowed
    std::vector<std::string> sent_again;  // a second outbound copy of a message for one destination
    std::vector<std::string> unreported;  // a failure the error trap did not report
    std::vector<std::string> notes;       // allowed degradations worth counting
    // Messages filed a second time after the append that filed them was
    // reported as failed (see FailedAppend): allowed, but counted apart.
    std::vector<std::string> refiled;
    int lost_messages = 0;
    int lost_copies = 0;  // outbound copies missing for a message marked echoed
    int sent_twice = 0;   // outbound copies more than one per message and destination
    bool ok() const {
        return losses.empty() && damage.empty() && duplicates.empty() && sent_again.empty() && unreported.empty();
    }
    void merge(const Findings& other, const std::string& context);
    std::string summary(std::size_t max_lines = 40) const;
};

// An append the error trap reported as failed ("Error writing msg " + label
// + " to " + message file path).  When closing the message file fails after
// its records and record 1 were written, the data may or may not be on the
// disk; TOSS keeps the stored message rather than risk losing it, so the next
// run may file it a second time.  That copy is allowed, and only that one:
// the message whose header carries the reported label in the reported file.
struct FailedAppend {
    std::string file;   // relative path ("/" separators)
    std::string label;  // header positions 1-6 of the message being appended
};
std::vector<FailedAppend> reported_failed_appends(const std::string& console);

struct CheckRules {
    // 1 after a failure; 2 after a crash (the work done again after a kill).
    int max_copies = 1;
    // After the command was run again to completion: every message must have
    // met the fate of a clean run, not just be safe.
    bool completed = false;
    // The run was killed: a left-over work file is not a finding then.
    bool crashed = false;
    // SCAN: a failure the run reported left a message unmarked whose other
    // copies were written; the next run sends it again, with the same MSGID.
    // Without this, a second copy for one destination is a duplicate.
    bool repeated_copies_allowed = false;
};

// The outbound copies written since the start (new packed messages and
// stored messages): marker -> destination ("net/node") of each copy, once
// per copy.
std::map<std::string, std::multiset<std::string>> outbound_copies(const Board& board, const Tree& end);
// marker -> the MSGIDs ("zone:net/node serial", "" for none) its copies carry.
std::map<std::string, std::set<std::string>> outbound_msgids(const Board& board, const Tree& end);
// The MSGID a text carries ("" when none).
std::string msgid_of(const std::string& text);

// Checks the board after a run against the board before it.  Each failed
// append allows one copy more of the message it names.
Findings check_board(const Board& board, const Tree& end, const CheckRules& rules,
                     const std::vector<FailedAppend>& failed_appends = {});

// Exit status, sanitizer reports and, when a fault fired and left the board
// other than a clean run leaves it, that the error trap reported it (a failure
// that changed nothing, such as closing a file only read, may pass quietly).
Findings check_run(const fptest::RunResult& run, bool fault_fired, bool killed);
// Names of the files that differ between two trees ("" when none).
std::string tree_difference(const Tree& a, const Tree& b);
bool has_trap_message(const std::string& console);

// Outbound formats, parsed independently.
struct PacketCheck {
    bool ok = false;
    std::string why;
    // Bytes behind the end marker: what an interrupted append leaves.  A
    // reader stops at the marker, so the packet still reads whole.
    std::size_t trailing = 0;
    std::vector<std::string> bodies;  // text of each packed message
};
PacketCheck check_packet(const std::string& bytes);
// A stored message as the export writes it: 190-byte header, body, CR, three
// NULs, CR LF.  Returns an empty text when it is complete, else why not.
std::string check_outbound_stored(const std::string& bytes);

// The text a board message has after export, compared with the text it had:
// unchanged, or completed/forwarded (EID line in front, the body kept, then
// only tear, origin, SEEN-BY and PATH lines).  Empty when acceptable.
std::string compare_exported_text(const std::string& before, const std::string& after);

// Record positions (1-based) of a board header that a command may change.
bool header_change_allowed(Command command, std::size_t position);

}  // namespace fprel

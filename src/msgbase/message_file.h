// Opening, counting, appending to and rewriting the board's message files.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "msgbase/record.h"
#include "platform/files.h"

namespace fp {

// Records read ahead of a walk, so that a walk over the file reads it in
// large pieces: records first_record onwards, whole records only.
struct ReadAhead {
    std::string bytes;
    long first_record = 0;
};

// The one open message file and what its checkpoint record said.
struct OpenMessageFile {
    platform::File file;
    ReadAhead ahead;  // dropped whenever the file is opened, closed or walked anew
    std::string path;          // DOS path as given in the areas file
    Record checkpoint;         // record 1 as read
    std::string highest_text;  // checkpoint positions 1-8
    std::int16_t first = 0;    // F
    std::int16_t next_free = 0;  // N
    std::int16_t last = 0;     // L
    std::int16_t max_messages = 0;  // M
    std::int16_t cursor = 0;
    // The file holds every record below this one (an append wrote up to it).
    long reached_record = 0;
};

struct MessageBase;

// Closes a still open message file, opens path (Site::message_file_open),
// reads record 1 (M in message_file.max_messages).  The caller names the path
// in its run's trap context first.
void open_message_file(MessageBase& base, const std::string& path);
void close_message_file(MessageBase& base);

Record read_record(platform::File& file, long record_number);  // short read -> read_past_end
void write_record(platform::File& file, long record_number, const Record& record);

// The checkpoint of the open file divides it soundly: 2 <= F <= N <= L.
// Walks over a file that fails this are treated as walks over a corrupt file.
bool checkpoint_is_sound(const OpenMessageFile& message_file);

// The one walk over the headers of the open message file, from F while below
// N, and the one rule for a corrupt file: an unsound checkpoint, a header
// behind the end of the file, a record count that is no number, below 1 or
// jumping past N.  message_file.cursor is the header's record number during
// the calls, and where the walk ended afterwards.
enum class WalkStep { go_on, stop };
enum class WalkEnd { reached_next_free, stopped, corrupt };
struct HeaderVisits {
    // Each header as read, before its record count is judged; may stop the walk.
    std::function<WalkStep(Record& header)> on_header;
    // Each header whose record count is sound.
    std::function<WalkStep(Record& header, int record_count)> on_message;
    // The count's fault seam expects a header behind the end of the file to
    // fail the read (Site of the caller) rather than call the file corrupt.
    bool file_end_fails = false;
};
WalkEnd walk_headers(MessageBase& base, const HeaderVisits& visits);

// Reads the text records of the message whose header is at header_record
// (read ahead with the walk's headers).
std::string read_message_text(OpenMessageFile& message_file, long header_record, int record_count);

// TOSS: counts the messages of the open file into message_count.  A
// corrupt file (unsound checkpoint, a record count that does not move on, or
// a walk that jumps past N) gets 32767 and " File ... may be corrupted!".
// Read failures leave with Site::message_count for the caller's trap.
void count_messages(MessageBase& base, std::int16_t& message_count);

// Pads text with blanks to a multiple of 128; returns the record count C.
int pack_text(std::string& text);

// TOSS: writes header and text at N and then record 1; false when the message
// does not fit (area refused, nothing written, the message file closed).  The
// file stays open for the next append otherwise.
// new_highest_text (decimal_text of the new number) goes over positions 1-8 of
// record 1 and N + C over 75-81, the positions behind them left as they were
// unless they would make the field read as another number; then the rest of
// that field is blanked.
// Records are written before record 1, so record 1 never counts a message
// that is not all there.  An unsound checkpoint, or a next free record behind
// the end of the file, refuses the message as well.
bool append_message(MessageBase& base, Record header, std::string text,
                    const std::string& new_highest_text);
// The same, the records made in text's own bytes and left there.
bool append_message_in_place(MessageBase& base, Record header, std::string& text,
                             const std::string& new_highest_text);
// The records append_message writes for header and text: the header with its
// record count, then the text padded.
std::string message_records(Record header, std::string text);

// SCAN rewrite into FERNPOST.$$$.
struct WorkFile {
    platform::File file;
    std::int16_t write_position = 0;  // W
    std::int16_t last = 0;            // L, grown as needed
    // Copied messages not yet written, gathered into large writes: they
    // belong at record_offset(pending_record).  Nothing reads the work file
    // before it is complete, and a work file that fails is never used.
    std::string pending;
    long pending_record = 0;
    // The work file has taken the message file's place: the message file's
    // old record numbers no longer hold.
    bool replaced = false;
};

// What one command has open in the message base: the message file and,
// during a rewrite, the work file.  Made by the command, handed down.
// The lines the message base has for the sysop; the command decides where
// they go.  note: the console and the log (a corrupt file, a file expanded);
// progress: the console only (the clean-up of a rewrite).
struct BaseNotes {
    std::function<void(const std::string&)> note;
    // A note that says something was left for the sysop (a corrupt file).
    std::function<void(const std::string&)> left;
    std::function<void(const std::string&)> progress;
};

struct MessageBase {
    explicit MessageBase(BaseNotes base_notes) : notes(std::move(base_notes)) {}

    BaseNotes notes;
    OpenMessageFile message_file;
    WorkFile work_file;
};

extern const char* const work_file_name;  // "FERNPOST.$$$"
void delete_stale_work_file(MessageBase& base);
void open_work_file(MessageBase& base);
void copy_reserved_records(MessageBase& base);
void copy_message_to_work_file(MessageBase& base, Record header, std::string text);
// The SCAN rewrite walk over F..N of the open message file: killed messages
// are dropped; handle_active is called for every active message with its
// header (handle writes it back / reads its text / copies it to the work
// file); message_file.cursor is the header's record number during the call.
// A record count below 1 stops the walk: the rewrite is abandoned,
// the message file stays unchanged, and false is returned.
bool rewrite_walk(MessageBase& base, const std::function<void(Record& header, int record_count)>& handle_active);
// (An unsound checkpoint or a message whose records jump past N abandons the
// walk the same way.  The walk reports " File <path> may be corrupted!" with
// report_line itself; the caller only goes on with the next area.)
// Blanks the free records, writes the new record 1, and replaces the message
// file with the complete work file (never losing the old file first): the
// work file is synced and renamed over the message file; across file systems
// it is first copied beside the message file under a temporary name.  Runs
// under the caller's site.
void replace_message_file(MessageBase& base);
// The two halves of it: the work file made complete and synced (the message
// file closed), and the complete work file put in the message file's place
// (also what a later run does with a work file left complete).  With
// synced false the caller brings the work file to the disk, together with
// other files it flushes.
void complete_work_file(MessageBase& base, bool synced = true);
// replaced (when given) is set as soon as the message file is the work file.
void put_work_file_in_place(const std::string& message_file_path, bool* replaced = nullptr);
// Closes the work file and the message file and deletes the work file after
// an abandoned rewrite; never fails.
void abandon_rewrite(MessageBase& base);

}  // namespace fp

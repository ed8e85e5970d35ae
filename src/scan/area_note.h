// What SCAN last found in the message files that held nothing new, so that
// an idle SCAN answers without reading them again.  One file per board,
// FERNPOST.SCN in the working directory, with one line per such message
// file: what identified the file when it was searched (size, device, inode,
// modification and change times to the nanosecond) and hashes of the
// records anything that adds or moves a message rewrites (record 1 with its
// next free record, and the last message's header).  A note is trusted only
// while all of it still matches the open file; otherwise the file is read
// whole as without a note.  Losing the file costs one full read of each
// message file, nothing else.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "msgbase/message_file.h"
#include "platform/files.h"

namespace fp {

struct AreaNote {
    platform::FileState state;
    std::uint64_t checkpoint_hash = 0;
    std::int32_t last_header = 0;  // record of the last message's header; 0 when the file holds none
    std::uint64_t last_header_hash = 0;
};
bool same_note(const AreaNote& a, const AreaNote& b);

// The notes by message file path, as the areas file names the file.
using AreaNotes = std::map<std::string, AreaNote>;

// "FERNPOST.SCN" in the working directory.
extern const char* const area_notes_name;

// The notes of the last run; none when there is no file, or one that is
// damaged, not whole or not a notes file.  Never fails.
std::optional<AreaNotes> read_area_notes();
// Replaces the file the safe way (an exclusive temporary, synced, renamed
// over it, the directory synced); a symbolic link at its name is refused
// (Failure symbolic_link naming it).  Other failures are passed on.
void write_area_notes(const AreaNotes& notes);

// The text and its reading, for tests.
std::string area_notes_text(const AreaNotes& notes);
std::optional<AreaNotes> parse_area_notes(std::string_view text);

// Where the search for the first unechoed message ended and how the open
// file stood when it began.
struct SearchedFile {
    platform::FileState state;          // taken before the search
    platform::FileTime clock;           // the host clock before the file was opened
    std::int32_t last_header = 0;       // the last header the search read (0: none)
    std::uint64_t last_header_hash = 0;
};

// Whether the note tells for certain that the open message file still holds
// nothing new: its state (taken before the search would start) and its
// record 1 as the note has them, and its last message's header unchanged.
// A file the note cannot be checked against (a read that fails) is not
// trusted.
bool note_holds(const AreaNote& note, OpenMessageFile& message_file, const platform::FileState& state);

// The note for an open file whose search found nothing new, when it may be
// trusted later: the file last written and last changed well before the
// search began (a write in the same tick of the file system's clock would
// leave its times as they were), unchanged since the search began, and synced, so that the
// note speaks only of what is on the disk.  Empty otherwise; failures of
// the host count as doubt.
std::optional<AreaNote> note_for(OpenMessageFile& message_file, const SearchedFile& searched);

// How much older than the search the file's last write must be: more than
// the coarsest file time (two seconds on FAT) and a clock apart.
constexpr std::int64_t note_margin_seconds = 10;

}  // namespace fp

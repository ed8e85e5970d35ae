// The record that an area's export is complete, written to the disk before
// any of its copies becomes visible.  Until it is written nothing of the
// area is published: a crash leaves the copies unseen and the area is
// exported again.  Once it is written the area is done: what it lists is
// put in place (packets' end markers overwritten, stored copies given their
// numbers, the work file renamed over the message file or the marks set in
// place), by this run or, after a crash, by the next one before it exports
// anything.  Each step can be done again without harm, so the next run may
// finish whatever the crash left half done: every copy is seen exactly once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace fp {

// One held packet's copies, written behind the end marker at `at` that
// readers still see; the packet is `size` bytes long with them.
struct JournalPacket {
    std::string name;
    std::uint64_t at = 0;
    std::uint64_t size = 0;
    // The node its copies go to (net 0 when the journal does not say).
    std::int16_t net = 0;
    std::int16_t node = 0;
};

// A message whose copies are among the packets': its record as the walk
// read it, its record in the work file, a hash of its header with the mark
// and the record count left out (copy_header_hash), and the packets holding
// its copies.  Should a packet go or change before its copies are seen,
// the message is unmarked and that node taken out of its SEEN-BY lines, so
// that it goes to that node again with the same MSGID.
struct JournalCopy {
    std::int16_t record = 0;
    std::int16_t work_record = 0;
    std::uint32_t header_hash = 0;
    std::vector<std::size_t> packets;  // indexes into AreaJournal::packets
    bool operator==(const JournalCopy&) const = default;
};

// A message to be marked in place: its record and a hash of its header
// with the mark left out, so that a record that no longer holds that
// message (another file in its place) is never marked.
struct MarkedRecord {
    std::int16_t record = 0;
    std::uint32_t header_hash = 0;
    bool operator==(const MarkedRecord&) const = default;
};
// FNV-1a over the bytes, the byte at skip counted as a blank.
std::uint32_t bytes_hash(std::string_view bytes, std::size_t skip = std::string_view::npos);

// What a message file was when the walk ended: its size and a hash of its
// first record (which holds its next free record).  Identities of files do
// not outlast every crash (a name put back may come with a copy), these do.
struct FileMark {
    std::uint64_t size = 0;
    std::uint32_t head_hash = 0;
    bool operator==(const FileMark&) const = default;
};
// The mark of the file at the DOS path (Site of the caller).
FileMark file_mark_of(const std::string& path);

// A stored netmail whose copy is among the journal's: once that is
// published it is deleted (Kill/Sent) or gets its Sent bit, if its file still
// holds that message (its header's names, subject and date hashed).
struct SentNetmail {
    std::string path;  // DOS path
    bool delete_message = false;
    std::uint32_t header_hash = 0;
    bool operator==(const SentNetmail&) const = default;
};

struct AreaJournal {
    // DOS path as in the areas file; empty for kept mail moved into place
    // before any area (no marks then).
    std::string message_file;
    FileMark message_file_mark;  // when the walk ended
    // A complete work file ("FERNPOST.$$$") that takes the message file's
    // place (gone once it has: only this program makes it); without one the
    // marks below are set in place.
    bool work_file = false;
    // What the complete work file is: the message file is it once it has
    // taken its place.
    FileMark work_file_mark;
    std::vector<MarkedRecord> marked_records;
    std::vector<JournalPacket> packets;
    std::string mail_directory;               // where the stored copies go
    std::vector<std::string> stored_copies;   // DOS paths, in the order of their numbers
    // Kept packets whose messages are among the packets' copies: removed
    // once those are published.
    std::vector<std::string> kept_moved;
    std::vector<SentNetmail> sent_netmail;
    std::vector<JournalCopy> copies;
    // Appended once the packets are settled (note_packets_settled): every
    // packet was published but these, whose copies were lost (gone or
    // changed before they were seen).  Without it a packet that went may
    // have been published or not.
    std::optional<std::vector<std::size_t>> lost_packets;
};

// The hash JournalCopy keeps of a header.
std::uint32_t copy_header_hash(std::string_view header);

// "FERNPOST.EXJ" in the working directory.
extern const char* const area_journal_name;

// Written whole to an exclusive temporary, synced, renamed into place and
// the directory synced: after it returns the journal outlasts a power cut.
void write_area_journal(const AreaJournal& journal);
// The journal a run left, when there is a whole one (a torn one cannot
// have been renamed into place).  Anything at its name that cannot be read
// as one (damaged, unreadable, not a file, larger than any journal) throws,
// refusal then saying what is wrong with it; memory stays bounded.
std::optional<AreaJournal> read_area_journal(std::string& refusal);
// Far more than the journal of any area takes (a line per marked message,
// held packet and stored copy).
constexpr std::uint64_t largest_area_journal = 4u << 20;
// Appends the record that the packets are settled, synced.
void note_packets_settled(const std::vector<std::size_t>& lost);
// Removes it, the directory synced after.
void remove_area_journal();

// The text and its reading, for tests.
std::string area_journal_text(const AreaJournal& journal);
std::optional<AreaJournal> parse_area_journal(const std::string& text);

}  // namespace fp

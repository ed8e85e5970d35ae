#include "scan/area_note.h"

#include <sstream>

#include "base/failure.h"
#include "base/text.h"
#include "platform/file_helpers.h"

namespace fp {

const char* const area_notes_name = "FERNPOST.SCN";

namespace {

constexpr const char* first_line = "FERNPOST SCAN NOTES 1";
// Far more than any board's areas take; a file beyond it is none of ours.
constexpr std::uint64_t largest_notes_file = 4u << 20;

bool same_time(const platform::FileTime& a, const platform::FileTime& b) {
    return a.seconds == b.seconds && a.nanoseconds == b.nanoseconds;
}

bool same_state(const platform::FileState& a, const platform::FileState& b) {
    return a.size == b.size && a.device == b.device && a.inode == b.inode && same_time(a.modified, b.modified) &&
           same_time(a.changed, b.changed);
}

std::string hash_text(std::uint64_t hash) {
    return hex_text(static_cast<std::uint32_t>(hash >> 32), 8, false) +
           hex_text(static_cast<std::uint32_t>(hash), 8, false);
}

bool read_hash(std::istringstream& in, std::uint64_t& hash) {
    std::string word;
    if (!(in >> word) || word.size() != 16) return false;
    hash = 0;
    for (char c : word) {
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return false;
        hash = hash << 4 | static_cast<std::uint64_t>(digit);
    }
    return true;
}

bool read_time(std::istringstream& in, platform::FileTime& time) {
    return static_cast<bool>(in >> time.seconds >> time.nanoseconds) && time.nanoseconds >= 0 &&
           time.nanoseconds < 1000000000;
}

std::string time_text(const platform::FileTime& time) {
    return std::to_string(time.seconds) + " " + std::to_string(time.nanoseconds);
}

}  // namespace

bool same_note(const AreaNote& a, const AreaNote& b) {
    return same_state(a.state, b.state) && a.checkpoint_hash == b.checkpoint_hash &&
           a.last_header == b.last_header && a.last_header_hash == b.last_header_hash;
}

std::string area_notes_text(const AreaNotes& notes) {
    std::string text = std::string(first_line) + "\n";
    for (const auto& [path, note] : notes) {
        text += "AREA " + std::to_string(note.state.size) + " " + std::to_string(note.state.device) + " " +
                std::to_string(note.state.inode) + " " + time_text(note.state.modified) + " " +
                time_text(note.state.changed) + " " + hash_text(note.checkpoint_hash) + " " +
                std::to_string(note.last_header) + " " + hash_text(note.last_header_hash) + " " + path + "\n";
    }
    // The end line carries a hash of everything before it: a note damaged
    // anywhere is no note.
    text += "END " + hash_text(fnv1a_64(text)) + "\n";
    return text;
}

std::optional<AreaNotes> parse_area_notes(std::string_view text) {
    const std::size_t end = text.rfind("END ");
    if (end == std::string_view::npos || (end > 0 && text[end - 1] != '\n')) return std::nullopt;
    if (text.substr(end) != "END " + hash_text(fnv1a_64(text.substr(0, end))) + "\n") return std::nullopt;
    std::istringstream lines{std::string(text.substr(0, end))};
    std::string line;
    if (!std::getline(lines, line) || line != first_line) return std::nullopt;
    AreaNotes notes;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string word;
        AreaNote note;
        if (!(in >> word) || word != "AREA") return std::nullopt;
        if (!(in >> note.state.size >> note.state.device >> note.state.inode) ||
            !read_time(in, note.state.modified) || !read_time(in, note.state.changed) ||
            !read_hash(in, note.checkpoint_hash) || !(in >> note.last_header) || note.last_header < 0 ||
            !read_hash(in, note.last_header_hash))
            return std::nullopt;
        std::string path;
        std::getline(in, path);
        if (path.size() < 2 || path.front() != ' ') return std::nullopt;
        notes[path.substr(1)] = note;
    }
    return notes;
}

std::optional<AreaNotes> read_area_notes() {
    try {
        if (!platform::file_exists(area_notes_name)) return std::nullopt;
        platform::File file = platform::File::open_read(area_notes_name);
        const std::uint64_t size = file.size();
        if (size > largest_notes_file) {
            close_quietly(file);
            return std::nullopt;
        }
        std::string text(static_cast<std::size_t>(size), '\0');
        const std::size_t got = text.empty() ? 0 : file.read(text.data(), text.size());
        file.close();
        text.resize(got);
        return parse_area_notes(text);
    } catch (const Failure&) {
        // Without the notes every file is simply read whole.
        return std::nullopt;
    }
}

void write_area_notes(const AreaNotes& notes) {
    const std::string text = area_notes_text(notes);
    if (!write_file_block(area_notes_name, text.size(), text.data(), platform::Durability::synced))
        raise_failure(FailureKind::io_error);
}

bool note_holds(const AreaNote& note, OpenMessageFile& message_file, const platform::FileState& state) {
    if (!same_state(note.state, state) || note.checkpoint_hash != fnv1a_64(message_file.checkpoint)) return false;
    if (note.last_header == 0) return message_file.first == message_file.next_free;
    if (note.last_header < message_file.first || note.last_header >= message_file.next_free) return false;
    try {
        return fnv1a_64(read_record(message_file.file, note.last_header)) == note.last_header_hash;
    } catch (const Failure&) {
        return false;
    }
}

std::optional<AreaNote> note_for(OpenMessageFile& message_file, const SearchedFile& searched) {
    // Both times must be old: a change after the search then sets the
    // change time to the clock of that moment, past the note's, even where
    // the file system keeps times to the second only (or coarser) and even
    // when the writer set the modification time back (a message unmarked in
    // place with its date kept).  With a time within the margin a change in
    // the same tick could leave both times as the note has them.  A clock
    // set back since only makes the note wait for a later run.
    const platform::FileTime latest{searched.clock.seconds - note_margin_seconds, searched.clock.nanoseconds};
    if (!(searched.state.modified < latest) || !(searched.state.changed < latest)) return std::nullopt;
    try {
        message_file.file.sync();
        if (!same_state(message_file.file.state(), searched.state)) return std::nullopt;
    } catch (const Failure&) {
        return std::nullopt;
    }
    return AreaNote{searched.state, fnv1a_64(message_file.checkpoint), searched.last_header,
                    searched.last_header_hash};
}

}  // namespace fp

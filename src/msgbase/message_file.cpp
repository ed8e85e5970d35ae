#include "msgbase/message_file.h"

#include <algorithm>
#include <cerrno>

#include "base/failure.h"
#include "base/text.h"
#include "platform/file_helpers.h"
#include "platform/files.h"

namespace fp {

const char* const work_file_name = "FERNPOST.$$$";

namespace {

constexpr long highest_record_number = 32767;

std::uint64_t record_offset(long record_number) {
    return static_cast<std::uint64_t>(record_number - 1) * record_size;
}

void require_record_number(long record_number) {
    if (record_number < 1 || record_number > highest_record_number) raise_failure(FailureKind::bad_value);
}

void report_corrupt_file(MessageBase& base) {
    const std::string line = " File " + base.message_file.path + " may be corrupted!";
    if (base.notes.left) base.notes.left(line);
    else base.notes.note(line);
}

// Writes a number's text over a checkpoint field from its first position,
// keeping the bytes behind it as the board does.  Where a file holds the
// number further right, old digits behind the new ones would make the field
// read as another number (a next free record that no walk reaches); then the
// rest of the field is blanked.
void put_checkpoint_number(Record& checkpoint, std::size_t position, std::size_t width, std::string_view text) {
    text = text.substr(0, width);
    put_text_at(checkpoint, position, text);
    // Blanks behind the digits read as nothing: the common case, seen
    // without reading the number twice.
    const std::size_t behind = position - 1 + text.size();
    const std::size_t field_end = std::min(position - 1 + width, checkpoint.size());
    bool only_blanks_behind = true;
    for (std::size_t at = behind; at < field_end && only_blanks_behind; ++at) only_blanks_behind = checkpoint[at] == ' ';
    if (!only_blanks_behind && leading_number(field(checkpoint, position, width)) != leading_number(text))
        put_field(checkpoint, position, width, text);
}

}  // namespace

Record read_record(platform::File& file, long record_number) {
    require_record_number(record_number);
    Record record(record_size, ' ');
    if (file.read_at(record_offset(record_number), record.data(), record_size) != record_size)
        raise_failure(FailureKind::read_past_end);
    return record;
}

void write_record(platform::File& file, long record_number, const Record& record) {
    require_record_number(record_number);
    if (record.size() != record_size) raise_failure(FailureKind::bad_value);
    file.write_at(record_offset(record_number), record.data(), record_size);
}

namespace {

constexpr std::size_t read_ahead_size = 64 * 1024;

// The records first .. first + count - 1 of the open file, from what was
// read ahead or from a new read of at least read_ahead_size bytes there.
std::string_view read_records(OpenMessageFile& message_file, long first, long count) {
    require_record_number(first);
    require_record_number(first + count - 1);
    ReadAhead& ahead = message_file.ahead;
    const long held = static_cast<long>(ahead.bytes.size() / record_size);
    const auto length = static_cast<std::size_t>(count) * record_size;
    if (first < ahead.first_record || first + count > ahead.first_record + held) {
        ahead.bytes.resize(std::max(read_ahead_size, length));
        std::size_t got = 0;
        try {
            got = message_file.file.read_at(record_offset(first), ahead.bytes.data(), ahead.bytes.size());
        } catch (const Failure&) {
            ahead.bytes.clear();
            throw;
        }
        ahead.bytes.resize(got - got % record_size);
        ahead.first_record = first;
        if (ahead.bytes.size() < length) raise_failure(FailureKind::read_past_end);
    }
    return std::string_view(ahead.bytes).substr(static_cast<std::size_t>(first - ahead.first_record) * record_size,
                                                length);
}

}  // namespace

std::string read_message_text(OpenMessageFile& message_file, long header_record, int record_count) {
    if (record_count <= 1) return {};
    return std::string(read_records(message_file, header_record + 1, record_count - 1));
}

void open_message_file(MessageBase& base, const std::string& path) {
    OpenMessageFile& message_file = base.message_file;
    at_site(Site::message_file_open, [&] {
        close_message_file(base);
        message_file.path = path;
        message_file.file = platform::File::open_read_write(path, platform::Links::follow);
        message_file.ahead = ReadAhead{};
        message_file.checkpoint = read_record(message_file.file, 1);
        const Record& cp = message_file.checkpoint;
        message_file.highest_text = field(cp, cp_highest_pos, cp_highest_width);
        message_file.first = read_decimal_field(cp, cp_first_pos, cp_first_width);
        message_file.next_free = read_decimal_field(cp, cp_next_free_pos, cp_next_free_width);
        message_file.last = read_decimal_field(cp, cp_last_pos, cp_last_width);
        message_file.max_messages = read_decimal_field(cp, cp_max_msgs_pos, cp_max_msgs_width);
        message_file.cursor = message_file.first;
        message_file.reached_record = 0;
    });
}

void close_message_file(MessageBase& base) {
    OpenMessageFile& message_file = base.message_file;
    message_file.ahead = ReadAhead{};
    if (message_file.file.is_open()) message_file.file.close();
}

bool checkpoint_is_sound(const OpenMessageFile& message_file) {
    return message_file.first >= 2 && message_file.first <= message_file.next_free &&
           message_file.next_free <= message_file.last;
}

WalkEnd walk_headers(MessageBase& base, const HeaderVisits& visits) {
    OpenMessageFile& message_file = base.message_file;
    if (!checkpoint_is_sound(message_file)) return WalkEnd::corrupt;
    const long next_free = message_file.next_free;
    long cursor = message_file.first;
    // Records written in place since the last walk are read afresh.
    message_file.ahead = ReadAhead{};
    while (cursor < next_free) {
        message_file.cursor = static_cast<std::int16_t>(cursor);
        Record header;
        long count = 0;
        try {
            header = Record(read_records(message_file, cursor, 1));
        } catch (const Failure& failure) {
            if (visits.file_end_fails || failure.kind != FailureKind::read_past_end) throw;
            return WalkEnd::corrupt;
        }
        if (visits.on_header && visits.on_header(header) == WalkStep::stop) return WalkEnd::stopped;
        try {
            count = read_decimal_field(header, hd_count_pos, hd_count_width);
        } catch (const Failure& failure) {
            if (failure.kind != FailureKind::overflow) throw;
            return WalkEnd::corrupt;
        }
        // A count that does not move on, or one that jumps past N, leaves a
        // walk that an append at N would break further.
        if (count < 1 || cursor + count > next_free) return WalkEnd::corrupt;
        if (visits.on_message && visits.on_message(header, static_cast<int>(count)) == WalkStep::stop)
            return WalkEnd::stopped;
        cursor += count;
    }
    message_file.cursor = static_cast<std::int16_t>(cursor);
    return WalkEnd::reached_next_free;
}

void count_messages(MessageBase& base, std::int16_t& message_count) {
    at_site(Site::message_count, [&] {
        message_count = 0;
        HeaderVisits visits;
        visits.file_end_fails = true;
        visits.on_header = [&message_count](Record& header) {
            if (field(header, hd_label_pos, hd_label_width) == "     ") return WalkStep::stop;
            message_count = static_cast<std::int16_t>(message_count + 1);
            return WalkStep::go_on;
        };
        if (walk_headers(base, visits) == WalkEnd::corrupt) {
            message_count = 32767;
            report_corrupt_file(base);
        }
    });
}

namespace {

// A text's size padded with blanks to whole records.
std::size_t padded_text_size(std::size_t size) { return (size + record_size - 1) / record_size * record_size; }

}  // namespace

int pack_text(std::string& text) {
    text.resize(padded_text_size(text.size()), ' ');
    return static_cast<int>(text.size() / record_size) + 1;
}

namespace {

// The records made in the text's own bytes: a text read with room behind it
// (as a stored message is) is neither copied nor allocated again.
void make_records(Record& header, std::string& text) {
    const std::size_t padded = padded_text_size(text.size());
    write_decimal_field(header, hd_count_pos, hd_count_width, static_cast<long>(padded / record_size) + 1);
    text.resize(padded, ' ');
    text.insert(0, header);
}

}  // namespace

std::string message_records(Record header, std::string text) {
    make_records(header, text);
    return text;
}

bool append_message(MessageBase& base, Record header, std::string text,
                    const std::string& new_highest_text) {
    return append_message_in_place(base, std::move(header), text, new_highest_text);
}

bool append_message_in_place(MessageBase& base, Record header, std::string& text,
                             const std::string& new_highest_text) {
    OpenMessageFile& message_file = base.message_file;
    return at_site(Site::message_append, [&] {
        make_records(header, text);
        const std::string& records = text;
        const long count = static_cast<long>(records.size() / record_size);
        const long next_free = message_file.next_free;
        const long new_next_free = next_free + count;
        // A next free record behind the end of the file would leave a hole of
        // zeros that no walk can pass.
        // Once an append reached N, the file is known to be long enough.
        bool fits = checkpoint_is_sound(message_file) && new_next_free <= message_file.last &&
                    header.size() == record_size &&
                    (next_free <= message_file.reached_record ||
                     record_offset(next_free) <= message_file.file.size());
        if (!fits) {
            close_message_file(base);
            return false;
        }

        Record checkpoint = message_file.checkpoint;
        put_checkpoint_number(checkpoint, cp_highest_pos, cp_highest_width, new_highest_text);
        put_checkpoint_number(checkpoint, cp_next_free_pos, cp_next_free_width, decimal_text(new_next_free));

        // The message first, record 1 last: until record 1 is written the new
        // records lie in free space that nothing counts.
        message_file.file.write_at(record_offset(next_free), records.data(), records.size());
        write_record(message_file.file, 1, checkpoint);

        message_file.checkpoint = checkpoint;
        message_file.highest_text = field(checkpoint, cp_highest_pos, cp_highest_width);
        message_file.next_free = static_cast<std::int16_t>(new_next_free);
        message_file.reached_record = new_next_free;
        // Records read ahead before may be the free ones just written.
        if (!message_file.ahead.bytes.empty()) message_file.ahead = ReadAhead{};
        return true;
    });
}

void delete_stale_work_file(MessageBase& base) {
    WorkFile& work_file = base.work_file;
    close_quietly(work_file.file);
    if (platform::file_exists(work_file_name)) platform::delete_file(work_file_name);
}

namespace {

// A work file that could not be created or prepared is closed and deleted
// before the failure goes on to the trap, which ends the run.
template <typename Step>
void on_work_file(WorkFile& work_file, Step step) {
    at_site(Site::work_file_open, [&] {
        try {
            step();
        } catch (const Failure&) {
            close_quietly(work_file.file);
            delete_quietly(work_file_name);
            throw;
        }
    });
}

}  // namespace

void open_work_file(MessageBase& base) {
    OpenMessageFile& message_file = base.message_file;
    WorkFile& work_file = base.work_file;
    on_work_file(work_file, [&] {
        close_quietly(work_file.file);
        work_file.file = platform::File::create(work_file_name);
        work_file.pending.clear();
        work_file.replaced = false;
        work_file.write_position = 0;
        work_file.last = message_file.last;
    });
}

void copy_reserved_records(MessageBase& base) {
    OpenMessageFile& message_file = base.message_file;
    WorkFile& work_file = base.work_file;
    on_work_file(work_file, [&] {
        for (long r = 1; r < message_file.first; ++r)
            write_record(work_file.file, r, read_record(message_file.file, r));
        work_file.write_position = message_file.first;
        work_file.last = message_file.last;
        message_file.cursor = message_file.first;
    });
}

namespace {

constexpr std::size_t work_file_write_size = 64 * 1024;

void write_pending_records(WorkFile& work_file) {
    if (work_file.pending.empty()) return;
    at_site(Site::work_file_write, [&] {
        work_file.file.write_at(record_offset(work_file.pending_record), work_file.pending.data(),
                                work_file.pending.size());
        work_file.file.start_writeback(record_offset(work_file.pending_record), work_file.pending.size());
        work_file.pending.clear();
    });
}

}  // namespace

void copy_message_to_work_file(MessageBase& base, Record header, std::string text) {
    OpenMessageFile& message_file = base.message_file;
    WorkFile& work_file = base.work_file;
    long count = 0;
    long write_position = work_file.write_position;
    at_site(Site::work_file_prepare, [&] {
        count = pack_text(text);
        if (header.size() != record_size) raise_failure(FailureKind::bad_value);
        if (write_position + count > work_file.last) {
            // Record numbers are 16-bit: the file cannot grow beyond 32767.
            if (write_position + count > highest_record_number) raise_failure(FailureKind::overflow);
            work_file.last = static_cast<std::int16_t>(write_position + count);
            base.notes.note(message_file.path + " full, file expanded");
        }
        write_decimal_field(header, hd_count_pos, hd_count_width, count);
    });
    at_site(Site::work_file_write, [&] {
        if (work_file.pending.empty()) work_file.pending_record = write_position;
        if (work_file.pending_record + static_cast<long>(work_file.pending.size() / record_size) != write_position)
            raise_failure(FailureKind::bad_value);  // the walk writes in order
        work_file.pending += header;
        work_file.pending += text;
        work_file.write_position = static_cast<std::int16_t>(write_position + count);
        if (work_file.pending.size() >= work_file_write_size) write_pending_records(work_file);
    });
}

bool rewrite_walk(MessageBase& base, const std::function<void(Record& header, int record_count)>& handle_active) {
    HeaderVisits visits;
    visits.on_message = [&handle_active](Record& header, int record_count) {
        if (at(header, hd_active_pos) == active_flag) handle_active(header, record_count);
        return WalkStep::go_on;
    };
    if (walk_headers(base, visits) == WalkEnd::corrupt) {
        report_corrupt_file(base);
        abandon_rewrite(base);
        return false;
    }
    return true;
}

namespace {

// Copies the complete work file to target (a new file), synced.
void copy_work_file_to(const std::string& target, std::uint64_t length) {
    platform::File source = platform::File::open_read(work_file_name);
    platform::File copy = platform::File::create(target);
    std::string buffer(64 * record_size, ' ');
    std::uint64_t done = 0;
    while (done < length) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - done));
        if (source.read_at(done, buffer.data(), want) != want) raise_failure(FailureKind::read_past_end);
        copy.write_at(done, buffer.data(), want);
        done += want;
    }
    if (copy.size() != length) raise_failure(FailureKind::io_error);
    copy.sync();
    copy.close();
    source.close();
}

}  // namespace

void complete_work_file(MessageBase& base, bool synced) {
    WorkFile& work_file = base.work_file;
    close_message_file(base);
    base.notes.progress("Cleaning up message file.....");

    write_pending_records(work_file);
    const long write_position = work_file.write_position;
    const long last = work_file.last;
    if (write_position < 2 || write_position > last) raise_failure(FailureKind::bad_value);

    // The free records W..L, blank.
    const long chunk_records = 256;
    std::string blanks(chunk_records * record_size, ' ');
    for (long r = write_position; r <= last; r += chunk_records) {
        long n = std::min(chunk_records, last - r + 1);
        work_file.file.write_at(record_offset(r), blanks.data(), static_cast<std::size_t>(n) * record_size);
    }

    Record checkpoint = read_record(work_file.file, 1);
    write_decimal_field(checkpoint, cp_next_free_pos, cp_next_free_width, write_position);
    write_decimal_field(checkpoint, cp_last_pos, cp_last_width, last);
    write_record(work_file.file, 1, checkpoint);

    // Only a complete work file may take the message file's place.
    const std::uint64_t length = static_cast<std::uint64_t>(last) * record_size;
    if (work_file.file.size() != length) raise_failure(FailureKind::io_error);
    if (synced) work_file.file.sync();
    work_file.file.close();
}

void put_work_file_in_place(const std::string& path, bool* replaced) {
    if (platform::same_file_system(work_file_name, path)) {
        try {
            platform::rename_file_over_large(work_file_name, path, platform::Links::follow);
            if (replaced) *replaced = true;
            platform::sync_directory_of(path);
            return;
        } catch (const Failure& failure) {
            // Two mounts of one file system still refuse the rename.
            if (failure.host_error != EXDEV) throw;
        }
    }
    // Another file system: a rename cannot move the file there, so it is
    // copied beside the message file first and renamed over it there.
    const std::string beside = directory_of(path) + "FERNPOST.$$N";
    std::uint64_t length = 0;
    {
        platform::File work = platform::File::open_read(work_file_name);
        length = work.size();
        work.close();
    }
    try {
        copy_work_file_to(beside, length);
        platform::rename_file(beside, path, platform::Links::follow);
        if (replaced) *replaced = true;
    } catch (const Failure&) {
        delete_quietly(beside);
        throw;
    }
    platform::sync_directory_of(path);
    platform::delete_file(work_file_name);
}

void replace_message_file(MessageBase& base) {
    complete_work_file(base);
    put_work_file_in_place(base.message_file.path, &base.work_file.replaced);
}

void abandon_rewrite(MessageBase& base) {
    OpenMessageFile& message_file = base.message_file;
    WorkFile& work_file = base.work_file;
    work_file.pending.clear();
    close_quietly(work_file.file);
    delete_quietly(work_file_name);
    close_quietly(message_file.file);
}

}  // namespace fp

/*
 * Writes and reads the export journal as line text. area_journal_text writes a fixed first line,
 * then keyword lines (FILE, STATE, WORK, MARK, PACKET, MAIL, STORED, KEPT, SENT, NODE, COPY), then
 * an END line holding an FNV-1a hash of every byte before it. parse_area_journal accepts only that
 * shape and refuses the whole text over any line it cannot read completely. write_area_journal
 * hands the full text to replace_file_synced, and note_packets_settled later appends a PUBLISHED
 * line behind END. read_area_journal loads and parses the file, setting a refusal text before it
 * throws. copy_header_hash and file_mark_of compute the hashes the journal keeps to recognise
 * headers and files.
 */
#include "scan/area_journal.h"

#include <sstream>

#include "base/failure.h"
#include "base/text.h"
#include "msgbase/record.h"
#include "platform/file_helpers.h"

namespace fp {

const char* const area_journal_name = "FERNPOST.EXJ";

namespace {

constexpr const char* first_line = "FERNPOST EXPORT JOURNAL 1";

// This is the byte offset where the second line starts: the first line plus its newline, so 25 + 1
// = 26. The parser counts on from here so that END can hash exactly the bytes before its own line.
std::size_t first_line_size() { return std::string_view(first_line).size() + 1; }

// This gives the size, then the head hash, separated by one blank, which is the same order
// read_mark reads them back in.
std::string mark_text(const FileMark& mark) { return std::to_string(mark.size) + " " + std::to_string(mark.head_hash); }

bool read_mark(std::istringstream& in, FileMark& mark) { return static_cast<bool>(in >> mark.size >> mark.head_hash); }

// The rest of the line after one blank (paths may hold blanks).
std::string rest_of(std::istringstream& in) {
    std::string rest;
    std::getline(in, rest);
    // Only the one separating blank is dropped, so any further leading blanks stay part of the
    // path. getline also runs to the end of the line, which leaves the stream at eof and lets the
    // trailing-text check pass.
    if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
    return rest;
}

}  // namespace

std::string area_journal_text(const AreaJournal& journal) {
    std::string text = std::string(first_line) + "\n";
    text += "FILE " + journal.message_file + "\n";
    text += "STATE " + mark_text(journal.message_file_mark) + "\n";
    // WORK is written only for a work file, so the line's presence alone sets work_file when it is
    // parsed.
    if (journal.work_file) text += "WORK " + mark_text(journal.work_file_mark) + "\n";
    // A line for every message exported: each number appended in place,
    // after its blank.
    const auto number = [&text](auto value) {
        text += ' ';
        append_decimal(text, static_cast<long>(value));
    };
    // This is only a capacity hint of about 24 bytes per MARK line and 40 per COPY line; the text
    // still grows past it when it needs to.
    text.reserve(text.size() + 24 * journal.marked_records.size() + 40 * journal.copies.size());
    for (const MarkedRecord& marked : journal.marked_records) {
        text += "MARK";
        number(marked.record);
        number(marked.header_hash);
        text += '\n';
    }
    // The name comes last because the parser takes it as the rest of the line, and it may hold
    // blanks.
    for (const JournalPacket& packet : journal.packets)
        text += "PACKET " + std::to_string(packet.at) + " " + std::to_string(packet.size) + " " + packet.name + "\n";
    // MAIL is written only when there are stored copies to place.
    if (!journal.stored_copies.empty()) text += "MAIL " + journal.mail_directory + "\n";
    for (const std::string& copy : journal.stored_copies) {
        text += "STORED ";
        text += copy;
        text += '\n';
    }
    for (const std::string& kept : journal.kept_moved) text += "KEPT " + kept + "\n";
    for (const SentNetmail& sent : journal.sent_netmail)
        text += std::string("SENT ") + (sent.delete_message ? "1 " : "0 ") + std::to_string(sent.header_hash) + " " +
                sent.path + "\n";
    // NODE lines follow every PACKET line and name a packet by its index. The parser accepts an
    // index only if that packet has already been read, so this order is required. Packets with net
    // 0 are skipped because the parser refuses net 0. For example, packets [A with net 0, B with
    // net 250 node 12] give the single line "NODE 1 250 12".
    for (std::size_t i = 0; i < journal.packets.size(); ++i)
        if (journal.packets[i].net != 0)
            text += "NODE " + std::to_string(i) + " " + std::to_string(journal.packets[i].net) + " " +
                    std::to_string(journal.packets[i].node) + "\n";
    // A COPY line holds record, work record, header hash, then one or more packet indexes; the
    // parser refuses a COPY with no packet.
    for (const JournalCopy& copy : journal.copies) {
        text += "COPY";
        number(copy.record);
        number(copy.work_record);
        number(copy.header_hash);
        for (std::size_t packet : copy.packets) number(packet);
        text += '\n';
    }
    // The end line carries a hash of everything before it: a journal
    // damaged anywhere is refused, not finished wrongly.
    text += "END " + std::to_string(bytes_hash(text)) + "\n";
    return text;
}

std::optional<AreaJournal> parse_area_journal(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    // A text whose first line is not exactly the expected one is not a journal.
    if (!std::getline(lines, line) || line != first_line) return std::nullopt;
    AreaJournal journal;
    bool ended = false;
    // this_line records where each line starts, assuming one '\n' per line. For example, after the
    // 26-byte first line, "FILE A.MSG" starts at 26 and the next line starts at 37.
    std::size_t line_start = first_line_size();
    while (!ended && std::getline(lines, line)) {
        const std::size_t this_line = line_start;
        line_start += line.size() + 1;
        std::istringstream in(line);
        std::string word;
        in >> word;
        bool ok = true;
        if (word == "FILE") {
            journal.message_file = rest_of(in);
        } else if (word == "STATE") {
            ok = read_mark(in, journal.message_file_mark);
        } else if (word == "WORK") {
            journal.work_file = true;
            ok = read_mark(in, journal.work_file_mark);
        } else if (word == "MARK") {
            long record = 0;
            std::uint32_t hash = 0;
            // Record numbers must be between 1 and INT16_MAX. An entry pushed while ok is false
            // never escapes, because the whole journal is refused below.
            ok = static_cast<bool>(in >> record >> hash) && record > 0 && record <= INT16_MAX;
            journal.marked_records.push_back(MarkedRecord{static_cast<std::int16_t>(record), hash});
        } else if (word == "PACKET") {
            JournalPacket packet;
            ok = static_cast<bool>(in >> packet.at >> packet.size);
            packet.name = rest_of(in);
            // The packet must have a name, and its marker position must lie at least two bytes
            // before its size.
            ok = ok && !packet.name.empty() && packet.at + 2 <= packet.size;
            journal.packets.push_back(packet);
        } else if (word == "MAIL") {
            journal.mail_directory = rest_of(in);
        } else if (word == "STORED") {
            journal.stored_copies.push_back(rest_of(in));
        } else if (word == "KEPT") {
            journal.kept_moved.push_back(rest_of(in));
        } else if (word == "SENT") {
            SentNetmail sent;
            int remove = 0;
            // The delete flag must be exactly 0 or 1; any other number refuses the line.
            ok = static_cast<bool>(in >> remove >> sent.header_hash) && (remove == 0 || remove == 1);
            sent.delete_message = remove == 1;
            sent.path = rest_of(in);
            ok = ok && !sent.path.empty();
            journal.sent_netmail.push_back(sent);
        } else if (word == "NODE") {
            std::size_t index = 0;
            long net = 0, node = 0;
            // The index must name a packet already read, with net from 1 to INT16_MAX and node
            // from 0 to INT16_MAX. The packet's fields are set only when all of these hold.
            ok = static_cast<bool>(in >> index >> net >> node) && index < journal.packets.size() && net > 0 &&
                 net <= INT16_MAX && node >= 0 && node <= INT16_MAX;
            if (ok) {
                journal.packets[index].net = static_cast<std::int16_t>(net);
                journal.packets[index].node = static_cast<std::int16_t>(node);
            }
        } else if (word == "COPY") {
            JournalCopy copy;
            long record = 0, work_record = 0;
            ok = static_cast<bool>(in >> record >> work_record >> copy.header_hash) && record > 0 &&
                 record <= INT16_MAX && work_record >= 0 && work_record <= INT16_MAX;
            copy.record = static_cast<std::int16_t>(record);
            copy.work_record = static_cast<std::int16_t>(work_record);
            std::size_t packet = 0;
            // Indexes are read until extraction fails, and each one must name a packet already
            // read.
            while (ok && in >> packet) {
                ok = packet < journal.packets.size();
                copy.packets.push_back(packet);
            }
            // If the loop stopped before the end, a non-number followed the indexes, so "COPY 3 0
            // 123 0 x" is refused here.
            if (ok && !in.eof()) ok = false;
            ok = ok && !copy.packets.empty();
            journal.copies.push_back(std::move(copy));
        } else if (word == "END") {
            ended = true;
            // "END" alone: a journal of an earlier version, without a hash.
            std::string hash;
            // The hash is compared as decimal text with the hash of the text up to this line's
            // start, so one changed byte anywhere earlier refuses the journal. An END line with no
            // word after it passes unchecked.
            if (in >> hash) ok = hash == std::to_string(bytes_hash(std::string_view(text).substr(0, this_line)));
        } else {
            ok = false;
        }
        // Nothing may follow what a line holds (paths take the rest of
        // theirs).
        if (ok && !in.eof()) ok = static_cast<bool>(in >> std::ws) && in.eof();
        // One bad line refuses the whole journal, and the entries already collected are dropped
        // with it.
        if (!ok) return std::nullopt;
    }
    // A text that runs out before END, such as a torn or cut-short file, is refused.
    if (!ended) return std::nullopt;
    // Behind the end line: the record that the packets are settled, when
    // it reached the disk whole (a torn one is no record).
    while (std::getline(lines, line) && !lines.eof()) {
        std::istringstream in(line);
        std::string word;
        // Lines that are not PUBLISHED lines are passed over.
        if (!(in >> word) || word != "PUBLISHED") continue;
        std::vector<std::size_t> lost;
        std::size_t packet = 0;
        bool ok = true;
        while (ok && in >> packet) {
            ok = packet < journal.packets.size();
            lost.push_back(packet);
        }
        // The first PUBLISHED line whose every index is valid is taken. A bare "PUBLISHED" gives
        // an empty list, meaning every packet was published; with no valid line, lost_packets
        // stays unset.
        if (ok && in.eof()) {
            journal.lost_packets = std::move(lost);
            break;
        }
    }
    // Without a message file there can be no work file and no marks to set.
    if (journal.message_file.empty() && (journal.work_file || !journal.marked_records.empty())) return std::nullopt;
    return journal;
}

namespace {

constexpr std::uint32_t fnv_offset = 2166136261u;
constexpr std::uint32_t fnv_prime = 16777619u;

// FNV-1a carried on over the bytes.
std::uint32_t hash_on(std::uint32_t hash, std::string_view bytes) {
    // Each byte is taken as unsigned, so bytes above 0x7F enter the hash as 128 to 255, not as
    // negative values.
    for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * fnv_prime;
    return hash;
}

// FNV-1a over the bytes, those from blank_from (blank_count of them, as
// far as the bytes go) counted as blanks.  Position by position it is the
// plain loop; taken in runs, the loop has no test for every byte.
std::uint32_t hash_on_blanked(std::uint32_t hash, std::string_view bytes, std::size_t blank_from,
                              std::size_t blank_count) {
    // For example, bytes "ABCD" with blank_from 1 and count 1 hash the same as "A CD". A start at
    // or past the end blanks nothing.
    if (blank_from >= bytes.size()) return hash_on(hash, bytes);
    hash = hash_on(hash, bytes.substr(0, blank_from));
    const std::size_t blanks = std::min(blank_count, bytes.size() - blank_from);
    for (std::size_t i = 0; i < blanks; ++i) hash = (hash ^ 0x20u) * fnv_prime;
    return hash_on(hash, bytes.substr(blank_from + blanks));
}

}  // namespace

// With the default npos nothing is blanked, which gives plain FNV-1a over the bytes.
std::uint32_t bytes_hash(std::string_view bytes, std::size_t skip) {
    return hash_on_blanked(fnv_offset, bytes, skip, 1);
}

// The positions are 1-based, hence the -1. The byte at hd_echoed_pos and hd_count_width bytes from
// hd_count_pos are hashed as blanks. The hash of the first part carries straight on into the rest,
// giving the same result as hashing a blanked copy. A header too short to hold the whole count has
// only its echoed byte blanked.
std::uint32_t copy_header_hash(std::string_view header) {
    // The record count blanked too (when the header holds it), without a copy.
    const bool has_count = header.size() >= hd_count_pos - 1 + hd_count_width;
    static_assert(hd_echoed_pos < hd_count_pos);
    if (!has_count) return hash_on_blanked(fnv_offset, header, hd_echoed_pos - 1, 1);
    const std::uint32_t before_count = hash_on_blanked(fnv_offset, header.substr(0, hd_count_pos - 1), hd_echoed_pos - 1, 1);
    return hash_on_blanked(before_count, header.substr(hd_count_pos - 1), 0, hd_count_width);
}

// This takes the size plus a hash of up to the first 128 bytes; a shorter file hashes only the
// bytes it has.
FileMark file_mark_of(const std::string& path) {
    platform::File file = platform::File::open_read(path);
    FileMark mark;
    mark.size = file.size();
    char head[128];
    const std::size_t got = file.read_at(0, head, sizeof head);
    file.close();
    mark.head_hash = bytes_hash(std::string_view(head, got));
    return mark;
}

void write_area_journal(const AreaJournal& journal) {
    replace_file_synced(area_journal_name, area_journal_text(journal));
}

// refusal is cleared first. Nothing at the name gives an empty result; any other problem fills
// refusal and throws.
std::optional<AreaJournal> read_area_journal(std::string& refusal) {
    refusal.clear();
    if (!platform::file_exists(area_journal_name)) {
        // Something else at its name (a directory, a device, a dangling
        // link) is no journal the run may pass over.
        if (platform::name_in_use(area_journal_name)) {
            refusal = "is not a file SCAN wrote (a directory, a device or a link)";
            raise_failure_on(FailureKind::bad_value, area_journal_name);
        }
        return std::nullopt;
    }
    platform::File file;
    try {
        platform::refuse_symbolic_link(area_journal_name);
        file = platform::File::open_read(area_journal_name);
    } catch (const Failure& failure) {
        refusal = failure.kind == FailureKind::symbolic_link ? "is a symbolic link the node did not make"
                                                             : "cannot be read";
        throw;
    }
    const std::uint64_t size = file.size();
    // The size is checked before the buffer is allocated, so a huge file costs no memory.
    if (size > largest_area_journal) {
        close_quietly(file);
        refusal = "is " + std::to_string(size) + " bytes, more than any export journal holds";
        raise_failure_on(FailureKind::bad_value, area_journal_name);
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    std::size_t got = 0;
    try {
        got = text.empty() ? 0 : file.read(text.data(), text.size());
        file.close();
    } catch (const Failure&) {
        refusal = "cannot be read";
        throw;
    }
    // This trims the text to the bytes actually read, should the read return fewer.
    text.resize(got);
    std::optional<AreaJournal> journal = parse_area_journal(text);
    // Not ours or not whole: nothing can be finished from it.
    if (!journal) {
        refusal = "is damaged (not a whole export journal)";
        raise_failure_on(FailureKind::bad_value, area_journal_name);
    }
    return journal;
}

// The line goes after END, so the END hash still covers only what write_area_journal wrote. For
// example, lost {2} appends "PUBLISHED 2\n", and an empty list appends "PUBLISHED\n".
void note_packets_settled(const std::vector<std::size_t>& lost) {
    std::string line = "PUBLISHED";
    for (std::size_t packet : lost) line += " " + std::to_string(packet);
    line += "\n";
    platform::File file = platform::File::open_read_write(area_journal_name);
    file.write_at(file.size(), line.data(), line.size());
    file.sync();
    file.close();
}

// The directory is synced after the delete so that the removal itself reaches the disk.
void remove_area_journal() {
    platform::delete_file(area_journal_name);
    platform::sync_directory_of(area_journal_name);
}

}  // namespace fp

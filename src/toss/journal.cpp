#include "toss/journal.h"

#include <algorithm>

#include "base/failure.h"
#include "msgbase/message_file.h"
#include "msgbase/record.h"
#include "platform/files.h"

namespace fp {

namespace {

std::string journal_path() { return std::string(filing_journal_name); }



std::optional<std::size_t> area_of(const TossRun& toss, const std::string& path) {
    const std::vector<Area>& areas = toss.run.areas.list;
    for (std::size_t index = 0; index < areas.size(); ++index)
        if (areas[index].area_path == path) return index;
    return std::nullopt;
}

void append_line(TossRun& toss, const std::string& line) {
    FilingJournal& journal = toss.journal;
    if (!journal.file.is_open()) {
        // Opened afresh, never through what another program put there.
        if (platform::file_exists(journal_path())) platform::delete_file(journal_path());
        journal.file = platform::File::create_new(journal_path());
        journal.size = 0;
        journal.new_entry = true;
    }
    journal.file.write_at(journal.size, line.data(), line.size());
    journal.size += line.size();
}

// The line reaches the disk before the append it stands for can; a new
// journal's name does too.
void sync_journal(TossRun& toss) {
    FilingJournal& journal = toss.journal;
    journal.file.sync();
    if (journal.new_entry) {
        platform::sync_directory_of(journal_path());
        journal.new_entry = false;
    }
}

bool same_apart_from_number_and_date(const std::string& a, const std::string& b) {
    // Header positions 2-5 (number), 59-66 (time), 68-75 (date): a message
    // filed again gets the number of its turn, and a date that cannot be
    // read the clock's.
    for (std::size_t i = 0; i < record_size; ++i) {
        const std::size_t position = i + 1;
        if (position >= hd_number_pos && position < hd_number_pos + hd_number_width) continue;
        if (position >= hd_time_pos && position < hd_time_pos + hd_time_width) continue;
        if (position >= hd_date_pos && position < hd_date_pos + hd_date_width) continue;
        if (a[i] != b[i]) return false;
    }
    return true;
}

}  // namespace

void recover_filing_journal(TossRun& toss) {
    at_site(Site::history_save, [&] {
        if (!platform::file_exists(journal_path())) return;
        const std::vector<FilingJournalLine> lines = filing_journal_lines(read_filing_journal());
        FilingJournal& journal = toss.journal;
        for (const FilingJournalLine& line : lines) {
            const auto index = area_of(toss, line.area_path);
            if (!index || journal.tails.count(*index)) continue;
            toss.run.trap.message_file_path = line.area_path;
            if (!platform::file_exists(line.area_path)) continue;
            long next_free = 0;
            try {
                open_message_file(toss.base, line.area_path);
                next_free = toss.base.message_file.next_free;
                close_message_file(toss.base);
            } catch (const Failure&) {
                // A message file that cannot be read now takes no filing either.
                continue;
            }
            if (next_free > line.first_record) journal.tails[*index] = FilingTail{line.first_record, next_free, {}, line.first_record};
        }
        // The tails found stay named until they are matched or the run ends:
        // a journal written afresh with only them.
        reset_filing_journal(toss);
    });
}

void journal_area(TossRun& toss, std::size_t index) {
    FilingJournal& journal = toss.journal;
    if (journal.journaled.size() <= index) journal.journaled.resize(std::max(index + 1, toss.run.areas.list.size()));
    journal.unsettled = true;
    if (journal.journaled[index]) return;
    at_site(Site::history_save, [&] {
        std::vector<std::size_t> named{index};
        std::string lines = filing_journal_line(toss.base.message_file.next_free, toss.run.areas.list[index].area_path);
        if (!journal.kept_areas_named) {
            // The batch's first area names with it every area whose message
            // file the run keeps open, at its next free record: areas that
            // take mail in turn then cost one sync of the journal a batch, not
            // one each.  An area named and not filed into has an empty tail.
            const KeptFiles& kept = toss.kept;
            for (std::size_t area = 0; area < kept.slot_of_area.size(); ++area) {
                const int slot = kept.slot_of_area[area];
                if (area == index || slot < 0 || journal.journaled[area]) continue;
                if (kept.current && static_cast<int>(*kept.current) == slot) continue;  // in the message base
                const OpenMessageFile& file = kept.slots[static_cast<std::size_t>(slot)].file;
                if (!file.file.is_open()) continue;
                lines += filing_journal_line(file.next_free, toss.run.areas.list[area].area_path);
                named.push_back(area);
            }
            journal.kept_areas_named = true;
        }
        append_line(toss, lines);
        sync_journal(toss);
        for (std::size_t area : named) journal.journaled[area] = true;
        journal.areas_named += named.size();
    });
}

bool filed_by_stopped_run(TossRun& toss, std::size_t index, const std::string& records) {
    const auto found = toss.journal.tails.find(index);
    if (found == toss.journal.tails.end()) return false;
    FilingTail& tail = found->second;
    platform::File& file = toss.base.message_file.file;
    const long wanted = static_cast<long>(records.size() / record_size);
    if (tail.matched.empty()) tail.matched.assign(static_cast<std::size_t>(tail.end - tail.first), false);
    bool any_left = false;
    // From the last match to the end of the tail, then from its start up to
    // the last match: messages filed again in their old order are found at
    // the first look.
    for (const auto& [from, to] : {std::pair{tail.resume, tail.end}, std::pair{tail.first, tail.resume}}) {
        for (long r = from; r < to;) {
            const Record header = read_record(file, r);
            const long count = read_decimal_field(header, hd_count_pos, hd_count_width);
            if (count < 1) break;  // not a message: nothing further is read as one
            const auto at = static_cast<std::size_t>(r - tail.first);
            if (!tail.matched[at] && count == wanted && same_apart_from_number_and_date(header, records)) {
                std::string text(records.size() - record_size, '\0');
                const std::size_t got = file.read_at(static_cast<std::uint64_t>(r) * record_size, text.data(), text.size());
                if (got == text.size() && text == std::string_view(records).substr(record_size)) {
                    tail.matched[at] = true;
                    tail.resume = r + count < tail.end ? r + count : tail.first;
                    toss.journal.unsettled = true;
                    return true;
                }
            }
            any_left = any_left || !tail.matched[at];
            r += count;
        }
    }
    // Everything in the tail matched, or nothing more can be: it closes.
    if (!any_left) toss.journal.tails.erase(found);
    return false;
}

void reset_filing_journal(TossRun& toss) {
    FilingJournal& journal = toss.journal;
    std::fill(journal.journaled.begin(), journal.journaled.end(), false);
    journal.areas_named = 0;
    journal.kept_areas_named = false;
    if (!journal.file.is_open() && !platform::file_exists(journal_path())) return;
    at_site(Site::history_save, [&] {
        if (!journal.file.is_open()) {
            journal.file = platform::File::open_read_write(journal_path());
            journal.size = journal.file.size();
        }
        std::string bytes;
        for (const auto& [index, tail] : journal.tails) {
            bytes += filing_journal_line(tail.first, toss.run.areas.list[index].area_path);
            if (journal.journaled.size() <= index) journal.journaled.resize(index + 1);
            journal.journaled[index] = true;
            ++journal.areas_named;
        }
        if (bytes.empty() && journal.size == 0) {
            journal.unsettled = false;
            return;
        }
        journal.file.truncate(0);
        if (!bytes.empty()) journal.file.write_at(0, bytes.data(), bytes.size());
        journal.size = bytes.size();
        sync_journal(toss);
        journal.unsettled = false;
    });
}

void close_filing_journal(TossRun& toss) {
    FilingJournal& journal = toss.journal;
    // A filing whose settle failed keeps the journal for the next run.
    if (journal.unsettled || journal.keep_tails) return;
    journal.tails.clear();
    journal.journaled.clear();
    if (journal.file.is_open()) journal.file.close();
    if (!platform::file_exists(journal_path())) return;
    at_site(Site::history_save, [&] {
        platform::delete_file(journal_path());
        platform::sync_directory_of(journal_path());
    });
}

}  // namespace fp

// The lines of TOSS's filing journal (FERNPOST.TOJ in the working
// directory): each names a message file a stopped TOSS may have filed into
// and the record its filings there start at.  TOSS writes and finishes the
// journal; SCAN reads it to leave those message files alone until TOSS has
// run again (a rewrite would move the records the journal names).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fp {

constexpr std::string_view filing_journal_name = "FERNPOST.TOJ";

struct FilingJournalLine {
    long first_record = 0;
    std::string area_path;
};

// One line as the journal holds it.
std::string filing_journal_line(long first_record, const std::string& area_path);

// The journal is a line per area: no journal of a real board comes near this.
constexpr std::uint64_t filing_journal_limit = 4 * 1024 * 1024;

// The lines of the journal's bytes; a line a torn write cut short (no line
// end) or that does not read is passed over (counted in unreadable).
std::vector<FilingJournalLine> filing_journal_lines(const std::string& bytes, std::size_t* unreadable = nullptr);

// The journal's bytes; empty without one.  One past filing_journal_limit
// fails (bad_value, naming it) without being read.
std::string read_filing_journal();

// Why the journal a stopped TOSS left cannot be read for what it filed: not
// a regular file, unreadable, past its limit, or no line a journal holds.
// Empty when it can, or when there is none.
std::string filing_journal_problem();

// The message files the journal a stopped TOSS left names; none without one.
std::vector<std::string> message_files_of_stopped_toss();

}  // namespace fp

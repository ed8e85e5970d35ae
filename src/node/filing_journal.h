// The lines of TOSS's filing journal (FERNPOST.TOJ in the working
// directory): each names a message file a stopped TOSS may have filed into
// and the record its filings there start at.  TOSS writes and finishes the
// journal; SCAN reads it to leave those message files alone until TOSS has
// run again (a rewrite would move the records the journal names).
#pragma once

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

// The lines of the journal's bytes; a line a torn write cut short (no line
// end) or that does not read is passed over.
std::vector<FilingJournalLine> filing_journal_lines(const std::string& bytes);

// The journal's bytes; empty without one.
std::string read_filing_journal();

// The message files the journal a stopped TOSS left names; none without one.
std::vector<std::string> message_files_of_stopped_toss();

}  // namespace fp

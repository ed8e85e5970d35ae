/*
 * Writes and reads TOSS's filing journal, one CRLF-terminated line per area: "AREA", the first
 * record number and the message file path. read_filing_journal loads the file under a size cap,
 * filing_journal_lines parses it, and filing_journal_problem checks the entry's kind, readability
 * and parseability before SCAN trusts message_files_of_stopped_toss.
 */
#include "node/filing_journal.h"

#include "base/failure.h"
#include "platform/files.h"

namespace fp {

std::string filing_journal_line(long first_record, const std::string& area_path) {
    // Example: 42 and "MAIL\\FIDO" give "AREA 42 MAIL\\FIDO\r\n", the form filing_journal_lines
    // reads back.
    return "AREA " + std::to_string(first_record) + " " + area_path + "\r\n";
}

std::vector<FilingJournalLine> filing_journal_lines(const std::string& bytes, std::size_t* unreadable) {
    std::vector<FilingJournalLine> lines;
    std::size_t at = 0;
    std::size_t bad = 0;
    for (;;) {
        const auto end = bytes.find("\r\n", at);
        if (end == std::string::npos) break;
        const std::string line = bytes.substr(at, end - at);
        at = end + 2;
        // Every complete line counts as unreadable until it parses; bytes after the last CRLF are
        // neither returned nor counted.
        ++bad;
        if (!line.starts_with("AREA ")) continue;
        const auto blank = line.find(' ', 5);
        // blank at 5 means an empty record number; blank at the end means an empty path.
        if (blank == std::string::npos || blank == 5 || blank + 1 >= line.size()) continue;
        const std::string digits = line.substr(5, blank - 5);
        // Nine digits at most keep std::stol within a 32-bit long (999999999 is below 2^31) and
        // keep signs out.
        if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
        lines.push_back(FilingJournalLine{std::stol(digits), line.substr(blank + 1)});
        --bad;
    }
    if (unreadable) *unreadable = bad;
    return lines;
}

std::string read_filing_journal() {
    const std::string name(filing_journal_name);
    if (!platform::file_exists(name)) return {};
    platform::File file = platform::File::open_read(name);
    // Checked before reading any bytes, and again while reading because the file may grow in
    // between.
    if (file.size() > filing_journal_limit) {
        file.close();
        raise_failure_on(FailureKind::bad_value, name);
    }
    std::string bytes;
    char block[4096];
    for (std::uint64_t at = 0;;) {
        const std::size_t got = file.read_at(at, block, sizeof block);
        // The loop ends when read_at returns 0; each block is appended at the offset reached so
        // far.
        if (got == 0) break;
        bytes.append(block, got);
        at += got;
        if (bytes.size() > filing_journal_limit) {
            file.close();
            raise_failure_on(FailureKind::bad_value, name);
        }
    }
    file.close();
    return bytes;
}

std::string filing_journal_problem() {
    const std::string name(filing_journal_name);
    const auto kind = platform::entry_kind(name);
    // No entry at all is not a problem: there is no journal to read.
    if (!kind) return {};
    if (*kind == platform::EntryKind::directory) return "is a directory";
    if (*kind == platform::EntryKind::symbolic_link) return "is a symbolic link the node did not make";
    if (*kind == platform::EntryKind::other) return "is not a regular file";
    std::string bytes;
    try {
        bytes = read_filing_journal();
    } catch (const Failure& failure) {
        // read_filing_journal uses bad_value only for the size limit, so any other failure is a
        // read failure.
        if (failure.kind == FailureKind::bad_value) return "is larger than any filing journal";
        return "cannot be read";
    }
    // A torn rewrite may splice a line; a journal none of whose lines reads
    // is something else.
    std::size_t unreadable = 0;
    // An empty journal, or one holding only an unterminated tail, reports no problem because
    // nothing was counted unreadable.
    if (filing_journal_lines(bytes, &unreadable).empty() && unreadable > 0)
        return "holds no line a filing journal holds";
    return {};
}

std::vector<std::string> message_files_of_stopped_toss() {
    std::vector<std::string> files;
    // A read failure propagates to the caller instead of being turned into an empty list.
    for (const FilingJournalLine& line : filing_journal_lines(read_filing_journal())) files.push_back(line.area_path);
    return files;
}

}  // namespace fp

// The WRITE command: a netmail from the sysop's shell.  The text comes from
// standard input and is written as a Local stored message (Private,
// Kill/Sent, with INTL, TOPT/FMPT and a MSGID) into the mail directory,
// where the next SCAN with NETMAIL YES packs and sends it.
#pragma once

#include <string>
#include <string_view>

namespace fp {

// Whether the normalised command line asks for WRITE: its first word.
bool is_write_command(std::string_view normalised_line);

// TO: and SUBJ: as typed (case and "/" kept).  Words of the tail: a word
// beginning with "TO:" or "SUBJ:" (any case) starts that value; a word
// beginning with "-" or "/" and a letter is an option and ends a value;
// any other word goes on with the value begun last, one blank between.
struct WriteRequest {
    std::string to;
    std::string subject;
};
WriteRequest read_write_request(std::string_view command_tail);

// Longest text taken from standard input, and longest subject (a packed
// message's subject field holds 71 bytes and its NUL).
constexpr std::size_t write_text_limit = 60000;
constexpr std::size_t write_subject_limit = 71;

// The text as a netmail carries it: CR LF and lone LF become CR, NUL bytes
// go (a NUL ends a packed message's text), and the last line ends with CR.
std::string netmail_body(std::string_view input);
// Whether the input holds anything besides NULs, blanks, tabs, line ends
// and an end-of-file byte: a netmail without text is refused.
bool has_visible_text(std::string_view input);

struct Run;
// command_tail: the program's arguments as typed, joined with blanks.
void write_command(Run& run, std::string_view command_tail);

}  // namespace fp

// The POST command: a message into a board area from the sysop's shell.
// The text comes from standard input and is filed at the end of the area's
// message file as a board user's message is: public, not yet echoed, with
// no echo lines, so the next SCAN completes it (echo identifier, tear and
// origin line of the area, SEEN-BY) and sends it out once.
#pragma once

#include <string>
#include <string_view>

namespace fp {

// Whether the normalised command line asks for POST: its first word.
bool is_post_command(std::string_view normalised_line);

// AREA:, TO:, SUBJ: and FROM: as typed.  A word beginning with one of them
// (any case) starts that value; a word beginning with "-" or "/" and a
// letter is an option and ends a value; any other word goes on with the
// value begun last, one blank between.
struct PostRequest {
    std::string area;
    std::string to;
    std::string subject;
    std::string from;
};
PostRequest read_post_request(std::string_view command_tail);

// Longest text taken from standard input; the board's header holds 31
// characters of the sender, 22 of the addressee and 25 of the subject.
constexpr std::size_t post_text_limit = 60000;
constexpr std::size_t post_from_limit = 31;
constexpr std::size_t post_to_limit = 22;
constexpr std::size_t post_subject_limit = 25;

// The text as the board keeps it: lines end with byte 227 (CR LF, LF and a
// lone CR become one), NUL bytes go, lines longer than 76 are broken at a
// blank, and trailing empty lines go.  Empty when nothing is left.
std::string board_text(std::string_view input);

struct Run;
// command_tail: the program's arguments as typed, joined with blanks.
void post_command(Run& run, std::string_view command_tail);

}  // namespace fp

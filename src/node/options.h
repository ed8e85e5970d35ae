// Option flags and values, set once at start-up from the command line and
// only read afterwards (held by the run's settings).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fp {

struct Options {
    bool debug_mode = false;
    bool logging = false;
    bool force_public = false;
    bool rescan = false;
    bool pack_after = false;
    bool out_packets = false;
    bool zone_aware = false;
    bool no_area_to_general = false;
    bool cul_de_sac = false;
    bool move_dups = false;
    bool kill_unknown = false;
    bool toss_unknown = false;
    std::int16_t pack_count = 0;
    std::int16_t aka_select = 0;
    std::string command_line;       // normalised: upper case, "/" -> "-", two blanks appended;
                                    // for WRITE only the words before its TO:/SUBJ:
    std::string config_file_name = "FERNPOST.CFG";
    std::string areas_file_name = "AREAS.BBS";
};

// Options are whole words of the normalised command line: "-L" is the word
// -L, never a part of a file name.  An option text ending in ":" takes the
// rest of its word as its value ("-C:" in -C:NODE.CFG); a trailing blank of
// the option text is only the end of the word.  Empty value when absent.
bool has_option(const Options& options, std::string_view option_text);
std::string option_value(const Options& options, std::string_view option_text);

// The command word found in the normalised line, tested in this order.
enum class CommandWord { none, scan, toss, mark, check };

// The steps of start-up that read the command line, in the order the
// program runs them.  Values read as numbers fail at Site::option_value.
void normalise_command_line(Options& options, std::string_view command_tail);  // sets command_line
bool wants_usage(const Options& options);         // fewer than two characters typed, or "?"
// What the first word of the raw command tail asks outside any command.
enum class ProgramQuestion { none, help, version };
ProgramQuestion program_question(std::string_view command_tail);  // --help, -h, --version, -v
// Why the normalised line cannot run: a word that is no command, a second
// command, an option the command does not take, or no command at all.  Empty
// when the line is sound.
std::string command_line_refusal(const Options& options);
// -c: and -f: read again from the raw tail: a value written as a POSIX path
// (a "/" and no drive) keeps its spelling, with "\" for "/" as the node's
// paths are written; a DOS path keeps the normalised form.
void set_file_names_from_tail(Options& options, std::string_view command_tail);
void set_general_options(Options& options); // debug_mode, logging, force_public, file names
CommandWord command_word(const Options& options);  // the command word of the line
void set_scan_options(Options& options, int aka_count);  // rescan, pack, packets, aka_select
void set_toss_options(Options& options);

// All of the above on fresh options, as a start-up with aka_count configured
// AKA lines would set them (the log is not opened).
CommandWord set_options_from_command_line(Options& options, std::string_view command_tail, int aka_count = 0);

}  // namespace fp

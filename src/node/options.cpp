/*
 * Turns the command tail into Options. normalise_command_line upper-cases the tail, turns "/" into
 * "-" and appends two blanks, and every later test reads that normalised line by whole words.
 * command_line_refusal checks the words against the commands and each command's option lists.
 * command_word picks the command, and the set_*_options functions fill the flags and values.
 * set_options_from_command_line runs normalisation, the general options and the command's own
 * options in that order on fresh Options.
 */
#include "node/options.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/failure.h"
#include "base/text.h"

namespace fp {

namespace {

// Splits on blanks only and skips runs of them, so "SCAN  -O  " gives SCAN and -O with no empty
// words; an empty or all-blank line gives no words.
std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t start = line.find_first_not_of(' ', at);
        if (start == std::string_view::npos) break;
        std::size_t end = line.find(' ', start);
        if (end == std::string_view::npos) end = line.size();
        words.push_back(line.substr(start, end - start));
        at = end;
    }
    return words;
}

std::string_view without_trailing_blank(std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// The word of the line that is the option, if any.
std::optional<std::string_view> option_word(const Options& options, std::string_view option_text) {
    // A trailing blank only marks the end of the word, so "-D " and "-D" both ask for the exact
    // word -D; a text ending in ":" matches any word it begins, as "-M:" matches -M:25, and the
    // first such word wins.
    const std::string_view text = without_trailing_blank(option_text);
    const bool takes_value = !text.empty() && text.back() == ':';
    for (const std::string_view word : words_of(options.command_line)) {
        if (takes_value ? word.starts_with(text) : word == text) return word;
    }
    return std::nullopt;
}

bool is_write_line(std::string_view line) { return line.starts_with("WRITE "); }

// The options each command takes besides the ones every command takes.
struct CommandOptions {
    CommandWord word;
    std::vector<std::string_view> flags;
    std::vector<std::string_view> valued;
};

const std::vector<std::string_view> general_flags = {"-L", "-DEBUG", "-FP"};
const std::vector<std::string_view> general_valued = {"-C:", "-F:"};

// A flag must equal the word; a valued option must begin the word and have at least one character
// after it, so a bare -C: is not listed.
bool is_listed(std::string_view word, const std::vector<std::string_view>& flags,
               const std::vector<std::string_view>& valued) {
    for (const std::string_view flag : flags)
        if (word == flag) return true;
    for (const std::string_view option : valued)
        if (word.starts_with(option) && word.size() > option.size()) return true;
    return false;
}

// WRITE takes only the general options, and MARK, CHECK and none take nothing beyond them; -OZ is
// a word of its own, so SCAN's list names it apart from -O.
bool command_takes(CommandWord word, bool write, std::string_view option) {
    if (is_listed(option, general_flags, general_valued)) return true;
    if (write) return false;
    switch (word) {
        case CommandWord::scan: return is_listed(option, {"-O", "-OZ", "-R"}, {"-AKA:", "-M:"});
        case CommandWord::toss: return is_listed(option, {"-D", "-KU", "-TU", "-MD", "-S"}, {});
        case CommandWord::mark:
        case CommandWord::check:
        case CommandWord::none: return false;
    }
    return false;
}

// MARK carries its message number in the same word, as MARK:15, so only its prefix is tested.
std::optional<CommandWord> command_of_word(std::string_view word) {
    if (word == "SCAN") return CommandWord::scan;
    if (word == "TOSS") return CommandWord::toss;
    if (word.starts_with("MARK:")) return CommandWord::mark;
    if (word == "CHECK") return CommandWord::check;
    return std::nullopt;
}

}  // namespace

bool has_option(const Options& options, std::string_view option_text) {
    return option_word(options, option_text).has_value();
}

std::string option_value(const Options& options, std::string_view option_text) {
    const std::optional<std::string_view> word = option_word(options, option_text);
    if (!word) return {};
    const std::string_view text = without_trailing_blank(option_text);
    // Cuts the option text off the word: "-C:" with -C:NODE.CFG gives NODE.CFG, and a flag, which
    // equals its word, gives an empty string; min keeps substr inside the word.
    return std::string(word->substr(std::min(text.size(), word->size())));
}

void normalise_command_line(Options& options, std::string_view command_tail) {
    std::size_t start = 0;
    while (start < command_tail.size() && command_tail[start] == ' ') ++start;
    std::string line(command_tail.substr(start));
    upper_case(line);
    // The appended blanks make an empty tail a line of two characters, so wants_usage can count
    // the typed characters as its size minus two.
    line += "  ";
    upper_case(line);
    // WRITE's words from TO: or SUBJ: on are the message's own: no option
    // and no question mark is read from them.
    if (is_write_line(line)) {
        std::size_t cut = line.size();
        // The earliest of the two keys marks the cut; when neither is there, npos leaves cut at
        // the line's size, and a cut line gets its two blanks back.
        for (const std::string_view key : {" TO:", " SUBJ:"}) cut = std::min(cut, line.find(key));
        if (cut < line.size()) line = line.substr(0, cut) + "  ";
    }
    replace_char(line, "/", "-");
    options.command_line = std::move(line);
}

bool wants_usage(const Options& options) {
    // The size counts the two appended blanks: "X" becomes "X  ", size 3, below 4, so a single
    // typed character asks for usage, as does any "?" left after WRITE's cut.
    return options.command_line.size() < 4 || options.command_line.find('?') != std::string::npos;
}

ProgramQuestion program_question(std::string_view command_tail) {
    // Works on the raw tail, before upper-casing, so -h and -H are listed apart, and only a tail
    // of exactly one word is a question.
    const std::vector<std::string_view> words = words_of(command_tail);
    if (words.size() != 1) return ProgramQuestion::none;
    if (words[0] == "--help" || words[0] == "-h" || words[0] == "-H") return ProgramQuestion::help;
    if (words[0] == "--version" || words[0] == "-v" || words[0] == "-V") return ProgramQuestion::version;
    return ProgramQuestion::none;
}

std::string command_line_refusal(const Options& options) {
    const std::vector<std::string_view> words = words_of(options.command_line);
    const bool write = is_write_line(options.command_line);
    std::optional<CommandWord> command;
    std::string_view command_text;
    // WRITE is a command by its first word, which the loop then skips; its other words still
    // count, so a second command after it is refused.
    if (write) {
        command = CommandWord::none;
        command_text = "WRITE";
    }
    std::vector<std::string_view> options_given;
    bool area_given = false;
    // Options are only collected here and checked after the loop, because an option may come
    // before the command word that decides whether it is taken.
    for (std::size_t i = write ? 1 : 0; i < words.size(); ++i) {
        const std::string_view word = words[i];
        if (word.starts_with("-")) {
            options_given.push_back(word);
            continue;
        }
        if (const std::optional<CommandWord> of = command_of_word(word)) {
            if (command) return "More than one command: " + std::string(command_text) + " and " + std::string(word);
            command = of;
            command_text = word;
            continue;
        }
        // A second AREA: word falls through to the unknown-command refusal.
        if (word.starts_with("AREA:") && !area_given) {
            area_given = true;
            continue;
        }
        return "Unknown command " + std::string(word);
    }
    if (!command) return "No command given: SCAN, TOSS, MARK:msg#, WRITE or CHECK";
    if (area_given && *command != CommandWord::mark) return "AREA: is an option of MARK alone";
    for (const std::string_view option : options_given) {
        if (!command_takes(*command, write, option)) {
            const std::string name = write ? std::string("WRITE") : std::string(command_text);
            return "Option " + std::string(option) + " is not one of " + name + "'s options";
        }
    }
    return {};
}

void set_file_names_from_tail(Options& options, std::string_view command_tail) {
    for (const std::string_view word : words_of(command_tail)) {
        // Only -X:value or /X:value words with at least one character of value are read, in either
        // case of the letter, because this tail is not upper-cased.
        if (word.size() < 4 || (word[0] != '-' && word[0] != '/') || word[2] != ':') continue;
        const char letter = word[1];
        std::string* name = nullptr;
        if (letter == 'c' || letter == 'C') name = &options.config_file_name;
        if (letter == 'f' || letter == 'F') name = &options.areas_file_name;
        if (!name) continue;
        const std::string_view value = word.substr(3);
        // After normalisation -c:/home/node.cfg reads as -C:-HOME-NODE.CFG; a value with a "/" and
        // no drive colon or backslash is taken from the raw word instead, giving \home\node.cfg
        // with its case kept.
        if (value.find('/') == std::string_view::npos || value.find(':') != std::string_view::npos ||
            value.find('\\') != std::string_view::npos)
            continue;  // a DOS path: the normalised form stands
        std::string path(value);
        for (char& c : path)
            if (c == '/') c = '\\';
        *name = std::move(path);
    }
}

void set_general_options(Options& options) {
    options.debug_mode = has_option(options, "-DEBUG ");
    // -DEBUG turns logging on as well; "-L" matches only the whole word -L, not -LX.
    options.logging = has_option(options, "-L") || options.debug_mode;
    options.force_public = has_option(options, "-FP ");
    if (has_option(options, "-C:")) options.config_file_name = option_value(options, "-C:");
    if (has_option(options, "-F:")) options.areas_file_name = option_value(options, "-F:");
}

CommandWord command_word(const Options& options) {
    if (is_write_line(options.command_line)) return CommandWord::none;
    for (const std::string_view word : words_of(options.command_line))
        if (const std::optional<CommandWord> of = command_of_word(word)) return *of;
    return CommandWord::none;
}

void set_scan_options(Options& options, int aka_count) {
    at_site(Site::option_value, [&] {
        int aka = has_option(options, "-AKA:") ? read_int16(option_value(options, "-AKA:")) : 0;
        // The chosen AKA is held to the configured count and to 0..10: -AKA:12 with 3 AKAs gives
        // 3, and -AKA:-2 gives 0.
        aka = std::clamp(std::min(aka, aka_count), 0, 10);
        options.aka_select = static_cast<std::int16_t>(aka);
        options.rescan = has_option(options, "-R");
        if (has_option(options, "-M:")) {
            options.pack_after = true;
            options.pack_count = read_int16(option_value(options, "-M:"));
        }
        // -OZ alone also turns on outbound packets; because both are whole words, -O never matches
        // -OZ.
        if (has_option(options, "-O") || has_option(options, "-OZ")) {
            options.out_packets = true;
            options.zone_aware = has_option(options, "-OZ");
        }
    });
}

void set_toss_options(Options& options) {
    options.no_area_to_general = has_option(options, "-D ");
    options.cul_de_sac = has_option(options, "-S ");
    options.move_dups = has_option(options, "-MD");
    options.kill_unknown = has_option(options, "-KU");
    // -KU wins over -TU: toss_unknown is set only when -KU is absent.
    options.toss_unknown = !options.kill_unknown && has_option(options, "-TU");
}

CommandWord set_options_from_command_line(Options& options, std::string_view command_tail, int aka_count) {
    // Resets every field first, so nothing from an earlier call survives; MARK, CHECK and WRITE
    // get only the general options.
    options = Options{};
    normalise_command_line(options, command_tail);
    set_general_options(options);
    CommandWord word = command_word(options);
    if (word == CommandWord::scan) set_scan_options(options, aka_count);
    if (word == CommandWord::toss) set_toss_options(options);
    return word;
}

}  // namespace fp

#include "node/options.h"

#include <algorithm>

#include "base/failure.h"
#include "base/text.h"

namespace fp {

bool has_option(const Options& options, std::string_view option_text) {
    return options.command_line.find(option_text) != std::string::npos;
}

std::string option_value(const Options& options, std::string_view option_text) {
    const std::string& line = options.command_line;
    std::size_t at = line.find(option_text);
    if (at == std::string::npos) return {};
    std::size_t start = at + option_text.size();
    std::size_t end = line.find(' ', at);
    if (end == std::string::npos) end = line.size();
    if (end <= start) return {};
    return line.substr(start, end - start);
}

void normalise_command_line(Options& options, std::string_view command_tail) {
    std::size_t start = 0;
    while (start < command_tail.size() && command_tail[start] == ' ') ++start;
    std::string line(command_tail.substr(start));
    upper_case(line);
    line += "  ";
    upper_case(line);
    replace_char(line, "/", "-");
    options.command_line = std::move(line);
}

bool wants_usage(const Options& options) { return options.command_line.size() < 4 || has_option(options, "?"); }

void set_general_options(Options& options) {
    options.debug_mode = has_option(options, "-DEBUG ");
    options.logging = has_option(options, "-L") || options.debug_mode;
    options.force_public = has_option(options, "-FP ");
    if (has_option(options, "-C:")) options.config_file_name = option_value(options, "-C:");
    if (has_option(options, "-F:")) options.areas_file_name = option_value(options, "-F:");
}

CommandWord command_word(const Options& options) {
    if (has_option(options, "SCAN")) return CommandWord::scan;
    if (has_option(options, "TOSS")) return CommandWord::toss;
    if (has_option(options, "MARK:")) return CommandWord::mark;
    return CommandWord::none;
}

void set_scan_options(Options& options, int aka_count) {
    at_site(Site::option_value, [&] {
        int aka = has_option(options, "-AKA:") ? read_int16(option_value(options, "-AKA:")) : 0;
        aka = std::clamp(std::min(aka, aka_count), 0, 10);
        options.aka_select = static_cast<std::int16_t>(aka);
        options.rescan = has_option(options, "-R");
        if (has_option(options, "-M:")) {
            options.pack_after = true;
            options.pack_count = read_int16(option_value(options, "-M:"));
        }
        if (has_option(options, "-O")) {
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
    options.toss_unknown = !options.kill_unknown && has_option(options, "-TU");
}

CommandWord set_options_from_command_line(Options& options, std::string_view command_tail, int aka_count) {
    options = Options{};
    normalise_command_line(options, command_tail);
    set_general_options(options);
    CommandWord word = command_word(options);
    if (word == CommandWord::scan) set_scan_options(options, aka_count);
    if (word == CommandWord::toss) set_toss_options(options);
    return word;
}

}  // namespace fp

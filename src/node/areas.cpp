/*
 * Reads the areas file in two steps over one open reader. open_areas_file takes the first
 * significant line as the origin text and an optional sysop name; read_area_list then turns each
 * remaining non-comment line into an Area with its path, tag, flags and target text. The reader
 * and a running line number stay in AreasFile between the calls, and the line number is what
 * failure reports quote. first_malformed_target checks a target text word by word, and find_area
 * looks areas up by tag.
 */
#include "node/areas.h"

#include <memory>
#include <string_view>

#include "base/failure.h"
#include "base/text.h"
#include "platform/files.h"

namespace fp {

namespace {

constexpr std::size_t area_capacity = 500;

bool is_comment_start(char c) { return c == ';' || c == '-'; }

void take_origin_line(AreasFile& areas, const std::string& line) {
    // Without " ! " the whole line is the origin. With it, e.g. "Board ! sys op", origin_text
    // becomes "Board" and sysop_name "SYS OP": upper-cased and trimmed on the left only.
    std::size_t marker = line.find(" ! ");
    if (marker == std::string::npos) {
        areas.origin_text = line;
        return;
    }
    std::string name = line.substr(marker + 3);
    upper_case(name);
    areas.sysop_name = trim_left(name);
    areas.origin_text = line.substr(0, marker);
}

void drop_trailing_blank_like(std::string& line) { line = trim_right(line); }

void add_area_line(AreasFile& areas, std::string line) {
    // The check comes before the area is built, so the list holds at most 500 areas and the 501st
    // line raises table_full, which read_area_list words as one area too many.
    if (areas.list.size() >= area_capacity) raise_failure(FailureKind::table_full);
    Area area;
    // The "*" is taken before the "!", so a line ending "! *" sets both flags, while one ending "*
    // !" sets only area_public and leaves the "*" in the targets.
    if (!line.empty() && line.back() == '*') {
        area.kill_private = true;
        line.pop_back();
        drop_trailing_blank_like(line);
    }
    if (!line.empty() && line.back() == '!') {
        area.area_public = true;
        line.pop_back();
        drop_trailing_blank_like(line);
    }
    // The added blank makes find(' ') always succeed. For example, "C:\MSG\GEN GENERAL" gives path
    // "C:\MSG\GEN", tag "GENERAL" and empty targets.
    line += ' ';
    std::size_t blank = line.find(' ');
    area.area_path = line.substr(0, blank);
    std::string rest = trim_left(std::string_view(line).substr(blank));
    std::size_t tag_end = rest.find(' ');
    // A line of one word leaves nothing to take the tag from.
    if (tag_end == std::string::npos) raise_failure(FailureKind::bad_value);
    area.area_tag = rest.substr(0, tag_end);
    area.targets = trim_both(std::string_view(rest).substr(tag_end));
    areas.list.push_back(std::move(area));
}

}  // namespace

void open_areas_file(AreasFile& areas, const std::string& file_name) {
    // Closing first lets the same AreasFile be opened again without keeping the earlier reader.
    close_areas_file(areas);
    at_site(Site::areas_first_line, [&] {
        if (file_name.find_first_of("*?") != std::string::npos) raise_failure(FailureKind::bad_file_name);
        areas.reader = std::make_unique<platform::LineReader>(file_name);
        areas.file_name = file_name;
        areas.line_number = 0;
        std::string line;
        // Empty lines and lines starting with ";" or "-" are skipped but still counted in
        // line_number; a file with nothing else fails with read_past_end.
        for (;;) {
            if (!areas.reader->next_line(line)) raise_failure(FailureKind::read_past_end);
            ++areas.line_number;
            if (!line.empty() && !is_comment_start(line[0])) break;
        }
        take_origin_line(areas, line);
    });
}

bool read_areas_line(AreasFile& areas, std::string& line) {
    // Returns false when no file is open, as after close_areas_file, so callers may read without
    // checking first.
    if (!areas.reader) return false;
    if (!areas.reader->next_line(line)) return false;
    ++areas.line_number;
    return true;
}

void close_areas_file(AreasFile& areas) {
    if (!areas.reader) return;
    try {
        areas.reader->close();
    } catch (const Failure&) {
        // Read-only: nothing is lost when its close fails.
    }
    // The reader is dropped even when its close failed, so a second close does nothing.
    areas.reader.reset();
}

void read_area_list(AreasFile& areas) {
    at_site(Site::area_list_read, [&] {
        // The list is rebuilt from scratch from the lines after the origin line, since the reader
        // goes on where open_areas_file stopped.
        areas.list.clear();
        std::string line;
        while (read_areas_line(areas, line)) {
            upper_case(line);
            // Lines are upper-cased first, so paths and tags are stored in upper case. Lines
            // shorter than two characters are skipped like comments.
            if (line.size() < 2 || is_comment_start(line[0])) continue;
            try {
                add_area_line(areas, line);
            } catch (const Failure& failure) {
                // The report quotes the upper-cased line with its number and is kept for the error
                // trap; the same failure is then passed on, ending the read.
                areas.line_problem =
                    areas.file_name + " line " + std::to_string(areas.line_number) + ": \"" + trim_both(line) +
                    (failure.kind == FailureKind::table_full
                         ? "\" is one area more than the 500 FERNPOST takes"
                         : "\" cannot be read, expected a message file, an area tag and the systems it goes to");
                throw;
            }
        }
    });
}

namespace {

bool digits_within_16_bits(std::string_view text) {
    // Returns true only for one to five digits with a value up to 32767: "32767" passes, while
    // "32768", a sign or an empty text fail.
    if (text.empty() || text.size() > 5) return false;
    long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value <= 32767;
}

// A node part, with a point part only as ".0".
bool node_part(std::string_view text) {
    const std::size_t dot = text.find('.');
    if (dot == std::string_view::npos) return digits_within_16_bits(text);
    // After the dot only one or more zeros may follow: "20.0" and "20.00" pass, "20." and "20.5"
    // fail.
    return digits_within_16_bits(text.substr(0, dot)) && text.substr(dot + 1).find_first_not_of('0') == std::string_view::npos &&
           dot + 1 < text.size();
}

}  // namespace

std::string first_malformed_target(const std::string& targets) {
    std::string found;
    bool net_given = false;
    // Words as SCAN reads them: a tab does not part two addresses.
    for_each_word(targets, [&](std::string_view rest) {
        // A word without a digit names no system: said and skipped on its own.
        if (rest.find_first_of("0123456789") == std::string_view::npos) return true;
        // With a slash, the part before it must be a net or zone:net, each within 16 bits. For
        // example, "2:250/1" and "250/1" pass, while "2:250:1/1" fails because "250:1" is not all
        // digits.
        bool sound = false;
        const std::size_t slash = rest.find('/');
        if (slash != std::string_view::npos) {
            std::string_view zone_net = rest.substr(0, slash);
            const std::size_t colon = zone_net.find(':');
            sound = (colon == std::string_view::npos ||
                     digits_within_16_bits(zone_net.substr(0, colon))) &&
                    digits_within_16_bits(colon == std::string_view::npos ? zone_net : zone_net.substr(colon + 1)) &&
                    node_part(rest.substr(slash + 1));
            // Only a sound address with a net lets later bare nodes pass: in "250/1 2" the "2" is
            // sound, while a bare "2" before any such address is returned.
            net_given = net_given || sound;
        } else {
            sound = net_given && node_part(rest);
        }
        if (sound) return true;
        // The unsound word is kept, and returning false ends the walk there, so only the first one
        // is reported.
        found = rest;
        return false;
    });
    return found;
}

// Linear scan; the index refers to list, which keeps file order.
std::optional<std::size_t> find_area(const AreasFile& areas, const std::string& tag) {
    for (std::size_t i = 0; i < areas.list.size(); ++i) {
        if (areas.list[i].area_tag == tag) return i;
    }
    return std::nullopt;
}

}  // namespace fp

/*
 * Keeps the areas file as raw bytes and finds its area lines by reading them again, so every edit
 * is a byte splice followed by a full re-read. add_area_target and remove_area_target build
 * candidate texts in order of preference. They keep the first one whose re-read passes
 * only_change, which demands that every line but the edited one still names the same targets.
 * Words carry their zone from line to line, so re-reading the whole file is the check that a
 * splice did not shift a later line's meaning. Point links never touch the bytes and live in each
 * AreaText's points.
 */
#include "areafix/areas_text.h"

#include <algorithm>
#include <tuple>

#include "base/failure.h"
#include "base/text.h"
#include "fido/address.h"

namespace fp {

namespace {

// A line's first byte and its length within the file's bytes, its line end excluded.
struct LineSpan {
    std::size_t start = 0;
    std::size_t length = 0;
};

// Lines as the line reader gives them: CR LF, LF or a lone CR ends one; a
// byte 26 at the very end is not part of the file's text.
std::vector<LineSpan> line_spans(const std::string& bytes) {
    std::size_t end = bytes.size();
    if (end > 0 && bytes[end - 1] == '\x1A') --end;
    std::vector<LineSpan> spans;
    std::size_t i = 0;
    // Example: "A\r\nB\rC\n" gives spans A at 0, B at 3 and C at 5, each of length 1. Two line
    // ends in a row give an empty span, which split_line later drops.
    while (i < end) {
        std::size_t stop = i;
        while (stop < end && bytes[stop] != '\r' && bytes[stop] != '\n') ++stop;
        spans.push_back(LineSpan{i, stop - i});
        // A CR only swallows the LF right behind it, so CR LF counts as one line end while LF CR
        // counts as two.
        if (stop < end && bytes[stop] == '\r' && stop + 1 < end && bytes[stop + 1] == '\n') ++stop;
        i = stop + 1;
    }
    return spans;
}

// Lines starting with ; or - are comments and never area lines.
bool comment_start(char c) { return c == ';' || c == '-'; }

// One target word of a line: where it stands and what it names.
struct TargetWord {
    std::size_t at = 0;   // offset in the line
    std::size_t size = 0;
    bool has_slash = false;
    // has_colon marks a zone written on this word; once any word of a line has one,
    // add_area_target offers only the full form.
    bool has_colon = false;
    NetAddress address;
};

// The area part of a line: where its targets stand, the markers left out.
struct LineParts {
    std::string path, tag;
    std::size_t tag_end = 0;     // offset just behind the tag
    std::size_t body_end = 0;    // offset behind the last target byte, markers left out
    // True when a byte above blank stands between the tag and body_end.
    bool has_targets = false;
};

// Returns nothing for comments, for lines of one byte and for lines without a tag. The path ends
// at the first space only, while the tag's start skips any byte up to 32. Example: MAIL\FIDO FIDO
// 5/1 2 ! gives path MAIL\FIDO, tag FIDO, tag_end 14 and body_end 20 (the marker and its blank
// left out), with has_targets true.
std::optional<LineParts> split_line(const std::string& line) {
    if (line.size() <= 1 || comment_start(line[0])) return std::nullopt;
    std::string body = line;
    // "*" first, then "!", each trimmed away as SCAN reads them.
    if (!body.empty() && body.back() == '*') body = trim_right(std::string_view(body).substr(0, body.size() - 1));
    if (!body.empty() && body.back() == '!') body = trim_right(std::string_view(body).substr(0, body.size() - 1));
    LineParts parts;
    parts.body_end = body.size();
    // The appended space makes find(' ') always succeed, so a line of path and tag alone still
    // splits; tag_end is clamped back to body_end.
    body += ' ';
    const std::size_t blank = body.find(' ');
    parts.path = body.substr(0, blank);
    std::size_t tag_at = blank;
    while (tag_at < body.size() && static_cast<unsigned char>(body[tag_at]) <= 32) ++tag_at;
    // Only blanks after the path: no tag, so not an area line.
    if (tag_at >= parts.body_end) return std::nullopt;
    std::size_t tag_end = body.find(' ', tag_at);
    parts.tag = body.substr(tag_at, tag_end - tag_at);
    parts.tag_end = std::min(tag_end, parts.body_end);
    for (std::size_t i = parts.tag_end; i < parts.body_end; ++i)
        if (static_cast<unsigned char>(body[i]) > 32) parts.has_targets = true;
    return parts;
}

// Reads the words between tag_end and body_end, split on spaces only. zone_text is the caller's
// running zone, updated in place, so whatever parse_address leaves there carries into the words
// and lines after it. Words with no digit, and bare numbers before any net/node word, are passed
// over unrecorded. A bare number takes the zone and net of the address before it: "5/1 2" with
// zone 2 carried gives 2:5/1 and 2:5/2.
std::vector<TargetWord> target_words(const std::string& line, const LineParts& parts, std::string& zone_text,
                                     const std::string& node_zone, bool& readable) {
    std::vector<TargetWord> words;
    readable = true;
    std::size_t i = parts.tag_end;
    bool have_group = false;
    NetAddress last;
    while (i < parts.body_end) {
        if (line[i] == ' ') {
            ++i;
            continue;
        }
        std::size_t end = line.find(' ', i);
        // A word running into the trimmed markers is cut at body_end.
        if (end == std::string::npos || end > parts.body_end) end = parts.body_end;
        std::string word = line.substr(i, end - i);
        TargetWord target{i, end - i, word.find('/') != std::string::npos, word.find(':') != std::string::npos, {}};
        i = end;
        if (word.find_first_of("0123456789") == std::string::npos) continue;
        try {
            if (target.has_slash) {
                std::string net_text, node_text;
                parse_address(word, zone_text, net_text, node_text);
                if (zone_text == "0") zone_text = node_zone;
                // No zone written anywhere before (no AKA either): the NODE zone.
                const std::string& zone = zone_text.empty() ? node_zone : zone_text;
                last = NetAddress{read_int16(zone), read_int16(net_text), read_int16(node_text), 0};
                have_group = true;
            } else if (have_group) {
                last.node = read_int16(word);
            } else {
                continue;
            }
        } catch (const Failure&) {
            readable = false;
            continue;
        }
        target.address = last;
        words.push_back(target);
    }
    return words;
}

// One area line together with the word positions the edit functions splice at, which AreaText does
// not keep.
struct ReadLine {
    AreaText area;
    std::vector<TargetWord> words;
    std::string zone_in;   // the zone an address without one takes at the line's start
};

// The first non-empty line that is not a comment is passed over and never read as an area line;
// area lines are looked for only after it. zone_text runs through all lines in file order, which
// is why an edit on one line can change what a later line means.
std::vector<ReadLine> read_lines(const std::string& bytes, const std::string& first_zone, const std::string& node_zone) {
    std::vector<ReadLine> lines;
    bool origin_seen = false;
    std::string zone_text = first_zone;
    for (const LineSpan& span : line_spans(bytes)) {
        const std::string line = bytes.substr(span.start, span.length);
        if (!origin_seen) {
            if (!line.empty() && !comment_start(line[0])) origin_seen = true;
            continue;
        }
        const std::optional<LineParts> parts = split_line(line);
        if (!parts) continue;
        ReadLine read;
        read.area.start = span.start;
        read.area.length = span.length;
        read.area.path = parts->path;
        read.area.tag = parts->tag;
        read.area.upper_tag = parts->tag;
        upper_case(read.area.upper_tag);
        // Recorded before this line's words move it, so add_area_target knows which zone a
        // net/node at the line's start would take.
        read.zone_in = zone_text;
        if (parts->has_targets) read.words = target_words(line, *parts, zone_text, node_zone, read.area.readable);
        for (const TargetWord& word : read.words) read.area.targets.push_back(word.address);
        lines.push_back(std::move(read));
    }
    return lines;
}

std::string line_of(const AreasText& areas, std::size_t index) {
    const AreaText& area = areas.areas[index];
    return areas.bytes.substr(area.start, area.length);
}

// Orders by zone, net, node and point, so target lists compare as multisets whatever order their
// words stand in.
std::vector<NetAddress> sorted(std::vector<NetAddress> list) {
    std::sort(list.begin(), list.end(), [](const NetAddress& a, const NetAddress& b) {
        return std::tie(a.zone, a.net, a.node, a.point) < std::tie(b.zone, b.net, b.node, b.point);
    });
    return list;
}

// The new file means what the old one did, but for the one address on the
// one line: every other line names the same targets.
bool only_change(const AreasText& before, const AreasText& after, std::size_t index, const NetAddress& address, bool added) {
    if (before.areas.size() != after.areas.size()) return false;
    for (std::size_t i = 0; i < before.areas.size(); ++i) {
        const AreaText& old_area = before.areas[i];
        const AreaText& new_area = after.areas[i];
        if (old_area.upper_tag != new_area.upper_tag || old_area.path != new_area.path) return false;
        // A line may become readable but never newly unreadable.
        if (!new_area.readable && old_area.readable) return false;
        std::vector<NetAddress> expected = old_area.targets;
        if (i == index) {
            if (added) {
                expected.push_back(address);
            } else {
                std::erase(expected, address);
            }
        }
        if (sorted(expected) != sorted(new_area.targets)) return false;
    }
    return true;
}

std::string full_form(const NetAddress& a) {
    return std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node);
}
std::string net_form(const NetAddress& a) { return std::to_string(a.net) + "/" + std::to_string(a.node); }

// Adopts bytes only when they pass only_change; otherwise areas is left as it was and false tells
// the caller to try its next form.
bool try_bytes(AreasText& areas, std::string bytes, std::size_t index, const NetAddress& address, bool added) {
    AreasText next = read_areas_text(std::move(bytes), areas.first_zone, areas.node_zone);
    if (!only_change(areas, next, index, address, added)) return false;
    // An edit of one line keeps every area in its place, and its points.
    for (std::size_t i = 0; i < areas.areas.size() && i < next.areas.size(); ++i)
        next.areas[i].points = std::move(areas.areas[i].points);
    next.points_changed = areas.points_changed;
    areas = std::move(next);
    return true;
}

// Zone "0" and no zone both mean the NODE zone, as target_words reads them.
std::string zone_number_text(const std::string& zone_text, const std::string& node_zone) {
    return zone_text == "0" || zone_text.empty() ? node_zone : zone_text;
}

}  // namespace

// Every area's points start empty here.
AreasText read_areas_text(std::string bytes, const std::string& first_zone, const std::string& node_zone) {
    AreasText areas;
    areas.bytes = std::move(bytes);
    areas.first_zone = first_zone;
    areas.node_zone = node_zone;
    for (ReadLine& line : read_lines(areas.bytes, first_zone, node_zone)) areas.areas.push_back(std::move(line.area));
    return areas;
}

// upper_tag must already be upper case; the comparison is exact.
std::optional<std::size_t> find_area_text(const AreasText& areas, const std::string& upper_tag) {
    for (std::size_t i = 0; i < areas.areas.size(); ++i)
        if (areas.areas[i].upper_tag == upper_tag) return i;
    return std::nullopt;
}

// A point is looked up in the points list and any other address in the line's targets, since
// points never stand on the line.
bool area_has_target(const AreaText& area, const NetAddress& address) {
    if (address.point != 0) return std::find(area.points.begin(), area.points.end(), address) != area.points.end();
    return std::find(area.targets.begin(), area.targets.end(), address) != area.targets.end();
}

bool add_area_target(AreasText& areas, std::size_t index, const NetAddress& address) {
    // A point never touches the bytes: it is added once, points_changed is set even when it was
    // there already, and the call cannot fail.
    if (address.point != 0) {
        if (!area_has_target(areas.areas[index], address)) areas.areas[index].points.push_back(address);
        areas.points_changed = true;
        return true;
    }
    if (!areas.areas[index].readable) return false;
    // Lines are read again for word offsets and for the zone at the line's start; lines[index]
    // matches areas.areas[index] because both come from the same bytes.
    const std::vector<ReadLine> lines = read_lines(areas.bytes, areas.first_zone, areas.node_zone);
    const ReadLine& read = lines[index];
    const std::string line = line_of(areas, index);
    const std::optional<LineParts> parts = split_line(line);
    if (!parts) return false;
    const std::size_t line_start = areas.areas[index].start;
    bool zones_written = false;
    for (const TargetWord& word : read.words) zones_written = zones_written || word.has_colon;

    // Behind the last target: a bare node after a target of the same net,
    // else net/node within the zone carried so far, else the whole address.
    std::vector<std::string> forms;
    // body_end lies in front of the trailing markers, so they stay at the line's end. Example: on
    // "AREA FIDO 5/1" with zone 2 carried, adding 2:5/7 first tries " 7", giving "5/1 7".
    const std::size_t insert_at = parts->has_targets ? parts->body_end : parts->tag_end;
    if (!read.words.empty()) {
        const NetAddress& last = read.words.back().address;
        if (last.zone == address.zone && last.net == address.net && !zones_written) forms.push_back(std::to_string(address.node));
        if (last.zone == address.zone && !zones_written) forms.push_back(net_form(address));
    } else if (!zones_written && zone_number_text(read.zone_in, areas.node_zone) == std::to_string(address.zone)) {
        forms.push_back(net_form(address));
    }
    // The full form always comes last, for when a shorter one reads back differently.
    forms.push_back(full_form(address));
    for (const std::string& form : forms) {
        std::string bytes = areas.bytes;
        bytes.insert(line_start + insert_at, " " + form);
        if (try_bytes(areas, std::move(bytes), index, address, true)) return true;
    }
    // In front of the first target, the word that followed given its zone.
    if (!read.words.empty()) {
        const TargetWord& first = read.words.front();
        std::string bytes = areas.bytes;
        std::string replaced = full_form(first.address);
        bytes.replace(line_start + first.at, first.size, full_form(address) + " " + replaced);
        if (try_bytes(areas, std::move(bytes), index, address, true)) return true;
    }
    return false;
}

bool remove_area_target(AreasText& areas, std::size_t index, const NetAddress& address) {
    if (address.point != 0) {
        std::erase(areas.areas[index].points, address);
        areas.points_changed = true;
        return true;
    }
    if (!areas.areas[index].readable) return false;
    // Each pass removes one copy of the address from the line; the guard caps the passes at 100.
    for (int guard = 0; area_has_target(areas.areas[index], address) && guard < 100; ++guard) {
        const std::vector<ReadLine> lines = read_lines(areas.bytes, areas.first_zone, areas.node_zone);
        const ReadLine& read = lines[index];
        const std::size_t line_start = areas.areas[index].start;
        std::size_t w = 0;
        while (w < read.words.size() && !(read.words[w].address == address)) ++w;
        if (w == read.words.size()) return false;
        const TargetWord& word = read.words[w];
        // The word and the blanks in front of it go; a bare node that leaned
        // on it for its net (or zone) is written out whole.
        std::size_t from = word.at;
        while (from > 0 && areas.bytes[line_start + from - 1] == ' ') --from;
        std::string bytes = areas.bytes;
        bool done = false;
        std::vector<std::string> next_forms;
        if (w + 1 < read.words.size()) {
            const TargetWord& next = read.words[w + 1];
            // Tried in order: the next word unchanged, then as net/node, then in full. Example:
            // removing 2:5/1 from "AREA FIDO 5/1 2" first leaves "AREA FIDO 2", where the bare 2
            // has no net and is dropped, so the second try writes "AREA FIDO 5/2".
            next_forms = {"", net_form(next.address), full_form(next.address)};
            for (const std::string& form : next_forms) {
                std::string attempt = bytes;
                // The next word lies behind the removed one, so replacing it first keeps the erase
                // offsets valid.
                if (!form.empty()) attempt.replace(line_start + next.at, next.size, form);
                attempt.erase(line_start + from, word.at + word.size - from);
                AreasText next_areas = read_areas_text(attempt, areas.first_zone, areas.node_zone);
                // Exactly one copy is taken out of the expected targets. Passing an index past the
                // last line to only_change then asks for no further change, so any second copy
                // must survive this pass.
                std::vector<NetAddress> one_less = areas.areas[index].targets;
                auto at = std::find(one_less.begin(), one_less.end(), address);
                one_less.erase(at);
                AreasText expected = areas;
                expected.areas[index].targets = one_less;
                if (only_change(expected, next_areas, areas.areas.size(), address, false)) {
                    areas = std::move(next_areas);
                    done = true;
                    break;
                }
            }
        } else {
            bytes.erase(line_start + from, word.at + word.size - from);
            AreasText next_areas = read_areas_text(bytes, areas.first_zone, areas.node_zone);
            std::vector<NetAddress> one_less = areas.areas[index].targets;
            one_less.erase(std::find(one_less.begin(), one_less.end(), address));
            AreasText expected = areas;
            expected.areas[index].targets = one_less;
            if (only_change(expected, next_areas, areas.areas.size(), address, false)) {
                areas = std::move(next_areas);
                done = true;
            }
        }
        if (!done) return false;
    }
    // True only when no copy of the address is left on the line.
    return !area_has_target(areas.areas[index], address);
}

void append_area_line(AreasText& areas, const std::string& path, const std::string& tag, const std::string& targets) {
    // The file's first line end decides the new line's: CR LF, or else the lone CR or LF found
    // first; a file with none gets CR LF.
    std::string line_end = "\r\n";
    if (const auto at = areas.bytes.find_first_of("\r\n"); at != std::string::npos)
        line_end = areas.bytes.compare(at, 2, "\r\n") == 0 ? "\r\n" : areas.bytes.substr(at, 1);
    std::string bytes = areas.bytes;
    std::string trailer;
    // A trailing byte 26 is taken off and put back behind the new line, so it stays the file's
    // last byte.
    if (!bytes.empty() && bytes.back() == '\x1A') {
        trailer = "\x1A";
        bytes.pop_back();
    }
    // An unterminated last line is ended first so the new line starts on its own.
    if (!bytes.empty() && bytes.back() != '\n' && bytes.back() != '\r') bytes += line_end;
    bytes += path + " " + tag + (targets.empty() ? "" : " " + targets) + line_end + trailer;
    areas = read_areas_text(std::move(bytes), areas.first_zone, areas.node_zone);
}

}  // namespace fp

#include "node/areas.h"

#include <memory>

#include "base/failure.h"
#include "base/text.h"
#include "platform/files.h"

namespace fp {

namespace {

constexpr std::size_t area_capacity = 500;

bool is_comment_start(char c) { return c == ';' || c == '-'; }

void take_origin_line(AreasFile& areas, const std::string& line) {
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
    if (areas.list.size() >= area_capacity) raise_failure(FailureKind::table_full);
    Area area;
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
    close_areas_file(areas);
    at_site(Site::areas_first_line, [&] {
        if (file_name.find_first_of("*?") != std::string::npos) raise_failure(FailureKind::bad_file_name);
        areas.reader = std::make_unique<platform::LineReader>(file_name);
        std::string line;
        for (;;) {
            if (!areas.reader->next_line(line)) raise_failure(FailureKind::read_past_end);
            if (!line.empty() && !is_comment_start(line[0])) break;
        }
        take_origin_line(areas, line);
    });
}

bool read_areas_line(AreasFile& areas, std::string& line) {
    if (!areas.reader) return false;
    return areas.reader->next_line(line);
}

void close_areas_file(AreasFile& areas) {
    if (!areas.reader) return;
    try {
        areas.reader->close();
    } catch (const Failure&) {
        // Read-only: nothing is lost when its close fails.
    }
    areas.reader.reset();
}

void read_area_list(AreasFile& areas) {
    at_site(Site::area_list_read, [&] {
        areas.list.clear();
        std::string line;
        while (read_areas_line(areas, line)) {
            upper_case(line);
            if (line.size() < 2 || is_comment_start(line[0])) continue;
            add_area_line(areas, line);
        }
    });
}

std::optional<std::size_t> find_area(const AreasFile& areas, const std::string& tag) {
    for (std::size_t i = 0; i < areas.list.size(); ++i) {
        if (areas.list[i].area_tag == tag) return i;
    }
    return std::nullopt;
}

}  // namespace fp

#include "areafix/area_add.h"

#include <algorithm>
#include <vector>

#include "areafix/areas_text.h"
#include "areafix/request.h"
#include "areafix/state_files.h"
#include "base/failure.h"
#include "base/text.h"
#include "fido/net_address.h"
#include "node/areas.h"
#include "node/config.h"
#include "node/options.h"
#include "node/output.h"
#include "platform/file_helpers.h"
#include "platform/files.h"

namespace fp {

namespace {

// These values go into the header record of each new message file, which has new_file_records
// records of 128 bytes.
constexpr int new_file_records = 120;
constexpr int new_file_first = 3;
constexpr int new_file_max_messages = 400;
// read_whole refuses any file larger than this (4 MiB) with table_full.
constexpr std::size_t largest_areas_file = 4 * 1024 * 1024;

// The value gets a leading space and is cut to width, and the same count is replaced, so the
// record keeps its length. For example, 400 at position 89 becomes " 400" at indexes 88 to 91; 123
// with width 2 becomes " 1".
void put_decimal(std::string& record, std::size_t position, std::size_t width, int value) {
    const std::string text = " " + std::to_string(value);
    record.replace(position - 1, std::min(width, text.size()), text.substr(0, width));
}

// Runs of spaces and tabs separate words and never yield an empty word: "AREA  ADD\tX" gives AREA,
// ADD, X.
std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ' || text[i] == '\t') {
            ++i;
            continue;
        }
        std::size_t end = text.find_first_of(" \t", i);
        if (end == std::string_view::npos) end = text.size();
        words.emplace_back(text.substr(i, end - i));
        i = end;
    }
    return words;
}

// The string is shrunk to what read_at returned, so a short read gives a shorter string rather
// than trailing zeros.
std::string read_whole(const std::string& path) {
    platform::File file = platform::File::open_read(path);
    const std::uint64_t size = file.size();
    if (size > largest_areas_file) raise_failure(FailureKind::table_full);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    bytes.resize(file.read_at(0, bytes.data(), bytes.size()));
    file.close();
    return bytes;
}

}  // namespace

// Case-sensitive and exact: the line must already be normalised.
bool is_area_add_command(std::string_view normalised_line) { return normalised_line.starts_with("AREA ADD "); }

// One header record plus 119 blank records, 15360 bytes in all. add_area and autocreate_area also
// use it as the test for "still empty".
std::string empty_message_file_bytes() {
    std::string record(128, ' ');
    put_decimal(record, 1, 8, 0);
    put_decimal(record, 68, 7, new_file_first);
    put_decimal(record, 75, 7, new_file_first);
    put_decimal(record, 82, 7, new_file_records);
    put_decimal(record, 89, 7, new_file_max_messages);
    return record + std::string(static_cast<std::size_t>(new_file_records - 1) * 128, ' ');
}

bool acceptable_new_tag(std::string_view tag) {
    if (tag.empty() || tag.size() > 60) return false;
    for (const char c : tag) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 32 || byte >= 127 || c == ',' || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' ||
            c == ';')
            return false;
    }
    return tag[0] != '-' && tag[0] != '+' && tag[0] != '=' && tag[0] != '%';
}

// On refusal it returns false with why set and has written nothing. Every check comes before the
// first write.
bool add_area(Run& run, const std::string& tag, const std::string& file_name, const std::string& targets,
              std::string& why) {
    // Upper case, as the board's own files are named.
    std::string message_file = file_name;
    upper_case(message_file);
    const Config& config = run.settings.config;
    const std::string& areas_path = run.settings.options.areas_file_name;
    std::string upper_tag = tag;
    upper_case(upper_tag);
    // This check runs on the tag as given, not on its upper-case form.
    if (!acceptable_new_tag(tag)) {
        why = "\"" + tag + "\" cannot be an area tag";
        return false;
    }
    if (message_file.find_first_of("*? \t") != std::string::npos || message_file.empty() ||
        message_file.find('.') == std::string::npos) {
        why = "\"" + message_file + "\" cannot be a message file name (DOS path with a dot, no wildcard)";
        return false;
    }
    AreasText areas = read_areas_text(read_whole(areas_path), config.aka_zone_text, config.node_zone_text);
    if (find_area_text(areas, upper_tag)) {
        why = "AREA:" + upper_tag + " is in " + areas_path + " already";
        return false;
    }
    std::string upper_file = message_file;
    upper_case(upper_file);
    // Both sides are upper-cased, so a file differing only in case counts as taken.
    for (const AreaText& area : areas.areas) {
        std::string path = area.path;
        upper_case(path);
        if (path == upper_file) {
            why = message_file + " is the message file of AREA:" + area.upper_tag + " already";
            return false;
        }
    }
    // The line is appended to a copy and read back. Targets that do not parse are refused before
    // any file is touched.
    AreasText added = areas;
    append_area_line(added, message_file, upper_tag, targets);
    const std::optional<std::size_t> index = find_area_text(added, upper_tag);
    if (!index || !added.areas[*index].readable) {
        why = "the targets \"" + targets + "\" cannot be read";
        return false;
    }
    const std::string bytes = empty_message_file_bytes();
    // It reads one byte more than the empty file's size, so a longer file with the same start
    // counts as different.
    if (platform::file_exists(message_file)) {
        // Taken only when it is still the empty file this makes.
        platform::File file = platform::File::open_read(message_file);
        std::string found(bytes.size() + 1, '\0');
        found.resize(file.read_at(0, found.data(), found.size()));
        file.close();
        if (found != bytes) {
            why = message_file + " exists already";
            return false;
        }
    } else {
        // The new file and its directory entry are synced before the areas file names it.
        platform::File file = platform::File::create_new(message_file);
        file.write(bytes);
        file.sync();
        file.close();
        platform::sync_directory_of(message_file);
    }
    replace_file_synced(areas_path, added.bytes);
    return true;
}

// Returns the index of the new Area in run.areas.list, or nullopt when no area is made.
std::optional<std::size_t> autocreate_area(Run& run, std::int16_t orig_net, std::int16_t orig_node,
                                           const std::string& tag) {
    const AreafixSettings& settings = run.settings.config.areafix;
    if (settings.autocreate_dir.empty() || !acceptable_new_tag(tag)) return std::nullopt;
    std::string upper_tag = tag;
    upper_case(upper_tag);
    // Only a tag that is upper case as sent may be created.
    if (upper_tag != tag) return std::nullopt;
    const AreafixLink* sender = nullptr;
    // Only point-0 links match, and the last matching link wins.
    for (const AreafixLink& link : settings.links)
        if (link.address.net == orig_net && link.address.node == orig_node && link.address.point == 0) sender = &link;
    // An echo asked of the FORWARD uplink for our links comes from it.
    const bool from_uplink = settings.forward && settings.forward->address.net == orig_net &&
                             settings.forward->address.node == orig_node && settings.forward->address.point == 0;
    PendingForwards pending = from_uplink || (sender && sender->may_create) ? pending_forwards(run) : PendingForwards{};
    const bool asked = std::any_of(pending.begin(), pending.end(), [&](const auto& entry) { return entry.second == tag; });
    // A link with may_create can create any tag. The uplink can create only a tag that some link
    // has a pending forward for. Past this line, sender is non-null whenever from_uplink is false.
    if (!(sender && sender->may_create) && !(from_uplink && asked)) return std::nullopt;
    const NetAddress from = from_uplink ? settings.forward->address : sender->address;
    // The targets are the sender first, then every other address with a pending forward for this
    // tag. linked_for lists those others for the log.
    std::string targets = net_address_text(from);
    std::string linked_for;
    for (const auto& [address, wanted] : pending)
        if (wanted == tag && !(address == from)) {
            targets += " " + net_address_text(address);
            linked_for += " " + net_address_text(address);
        }

    // A file name from the tag's letters and digits: at most 7, then "M.DEF";
    // one taken already gets two digits at its end.
    std::string stem;
    // "COMP.LANG.C" gives "COMPLAN"; later tries are "COMPL01" to "COMPL99". A tag with no letters
    // or digits gives "AREA", then "AREA01".
    for (const char c : tag)
        if (((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) && stem.size() < 7) stem += c;
    if (stem.empty()) stem = "AREA";
    return at_site(Site::area_add, [&]() -> std::optional<std::size_t> {
        for (int n = 0; n < 100; ++n) {
            const std::string name = n == 0 ? stem : stem.substr(0, 5) + (n < 10 ? "0" : "") + std::to_string(n);
            const std::string path = settings.autocreate_dir + name + "M.DEF";
            std::string why;
            // A name whose file exists and is not the empty file is skipped. An existing empty
            // file may be taken.
            if (platform::file_exists(path) && read_whole(path) != empty_message_file_bytes()) continue;
            // A refusal stops the search instead of trying the next name.
            if (!add_area(run, tag, path, targets, why)) {
                log_line(run, "AREA:" + tag + " not created: " + why);
                note_left_for_sysop(run);
                return std::nullopt;
            }
            // The Area is added to the list so the current run can file into it at once.
            Area area;
            area.area_path = path;
            upper_case(area.area_path);
            area.area_tag = tag;
            area.targets = targets;
            run.areas.list.push_back(std::move(area));
            show_partial(run, " AREA:" + tag + " created (" + path + "),");
            log_line(run, "AREA:" + tag + " created: " + path + ", linked with " + targets);
            if (!linked_for.empty()) {
                // The links that asked for it have it now; a stop before this
                // leaves entries for an area that exists, which count no more.
                std::erase_if(pending, [&](const auto& entry) { return entry.second == tag; });
                replace_file_synced(areafix_file_path(run, std::string(forward_file_name)), pending_forwards_bytes(pending));
                log_line(run, "AREA:" + tag + " linked for" + linked_for + ", who asked for it");
            }
            return run.areas.list.size() - 1;
        }
        // Reached when all 100 names are taken; nothing is logged.
        return std::nullopt;
    });
}

void area_add_command(Run& run, std::string_view command_tail) {
    std::vector<std::string> words = words_of(command_tail);
    // "AREA ADD <tag> <file> [<targets>]": options (-c:, -f:, -l) are the start-up's.
    std::erase_if(words, [](const std::string& word) {
        return word.size() >= 2 && (word[0] == '-' || word[0] == '/') &&
               (starts_with_word(word.substr(1), "C:") || starts_with_word(word.substr(1), "F:") ||
                starts_with_word(word.substr(1), "L"));
    });
    if (words.size() < 4 || !starts_with_word(words[0], "AREA") || !starts_with_word(words[1], "ADD")) {
        show_line(run, "AREA ADD needs a tag and a message file: AREA ADD <tag> <message file> [<targets>]");
        note_nothing_done(run);
        return;
    }
    std::string targets;
    // Words after the file name are joined with single spaces into the targets.
    for (std::size_t i = 4; i < words.size(); ++i) targets += (targets.empty() ? "" : " ") + words[i];
    std::string why;
    std::string tag = words[2];
    upper_case(tag);
    // add_area gets the tag as typed; the upper-case copy is only for the report.
    const bool made = at_site(Site::area_add, [&] { return add_area(run, words[2], words[3], targets, why); });
    if (!made) {
        report_line(run, "AREA:" + tag + " not added: " + why);
        note_nothing_done(run);
        return;
    }
    std::string file = words[3];
    upper_case(file);
    report_line(run, "AREA:" + tag + " added: " + file + " created, line added to " +
                         run.settings.options.areas_file_name);
}

}  // namespace fp

/*
 * Reads and rebuilds the robot's state files beside the areas file. Each file is read through
 * state_lines as "<address> <word>" pairs. The *_bytes functions return a file's whole new
 * contents as CRLF lines, which the request's commit writes; nothing is written here. A link's
 * paused state joins its LINK line's PAUSED flag with the entries of AREAFIX.PAU.
 */
#include "areafix/state_files.h"

#include <algorithm>

#include "areafix/request.h"
#include "base/failure.h"
#include "node/config.h"
#include "platform/files.h"

namespace fp {

namespace {

// Counted over the line bytes without their ends. Reading stops once the sum passes 1 MiB, and the
// lines before that are kept.
constexpr std::size_t largest_state_file = 1024 * 1024;

// The file's lines as "<address> <word>" pairs; lines that do not read so
// are passed over (the sysop may have edited the file).
std::vector<std::pair<NetAddress, std::string>> state_lines(const Run& run, std::string_view name) {
    std::vector<std::pair<NetAddress, std::string>> lines;
    const std::string path = areafix_file_path(run, std::string(name));
    // A missing file reads as no lines.
    if (!platform::file_exists(path)) return lines;
    platform::LineReader reader(path);
    std::string line;
    std::size_t total = 0;
    while (reader.next_line(line)) {
        total += line.size();
        if (total > largest_state_file) break;
        // Split at the first blank; the word is the rest and may hold blanks. "2:5020/50 paused"
        // gives 2:5020/50 and "paused". Lines with no blank, an unreadable address or an empty
        // word are skipped.
        const std::size_t blank = line.find(' ');
        if (blank == std::string::npos) continue;
        const std::optional<NetAddress> address = read_net_address(std::string_view(line).substr(0, blank));
        std::string word = line.substr(blank + 1);
        if (!address || word.empty()) continue;
        lines.emplace_back(*address, std::move(word));
    }
    reader.close();
    return lines;
}

}  // namespace

// Both can be true for one address when the file holds both lines for it.
bool PausedLinks::paused(const NetAddress& address) const {
    return std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.first == address && e.second; });
}
bool PausedLinks::resumed(const NetAddress& address) const {
    return std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.first == address && !e.second; });
}

// Words other than "paused" and "resumed" are dropped.
PausedLinks read_paused_links(const Run& run) {
    PausedLinks links;
    for (auto& [address, word] : state_lines(run, paused_file_name)) {
        if (word == "paused" || word == "resumed") links.entries.emplace_back(address, word == "paused");
    }
    return links;
}

// Every entry of the address is dropped and the others are rewritten in order. A line for the
// address is added only when its state differs from its LINK default. For a LINK ... PAUSED link,
// a resume writes "resumed", and pausing again removes the line.
std::string paused_links_bytes(const PausedLinks& links, const NetAddress& address, bool paused, bool paused_by_default) {
    std::string bytes;
    for (const auto& [known, state] : links.entries) {
        if (known == address) continue;
        bytes += net_address_text(known) + (state ? " paused\r\n" : " resumed\r\n");
    }
    if (paused != paused_by_default) bytes += net_address_text(address) + (paused ? " paused\r\n" : " resumed\r\n");
    return bytes;
}

std::vector<NetAddress> paused_links_now(const Run& run) {
    std::vector<NetAddress> now;
    const AreafixSettings& settings = run.settings.config.areafix;
    if (!areafix_on(settings)) return now;
    const PausedLinks links = read_paused_links(run);
    for (const AreafixLink& link : settings.links) {
        // A PAUSED link stays paused unless resumed by request; any other link is paused only by a
        // "paused" entry.
        const bool paused = link.paused ? !links.resumed(link.address) : links.paused(link.address);
        if (paused) now.push_back(link.address);
    }
    return now;
}

// Entries without a point are passed over.
PointLinks point_links(const Run& run) {
    PointLinks links;
    if (!areafix_on(run.settings.config.areafix)) return links;
    for (auto& [address, tag] : state_lines(run, point_links_file_name))
        if (address.point != 0) links.emplace_back(address, std::move(tag));
    return links;
}

// Same line format as AREAFIX.FWD.
std::string point_links_bytes(const PointLinks& links) { return pending_forwards_bytes(links); }

PendingForwards pending_forwards(const Run& run) { return state_lines(run, forward_file_name); }

std::string pending_forwards_bytes(const PendingForwards& pending) {
    std::string bytes;
    for (const auto& [address, tag] : pending) bytes += net_address_text(address) + " " + tag + "\r\n";
    return bytes;
}

// The last matching line wins.
std::optional<std::string> changed_password(const Run& run, const NetAddress& address) {
    std::optional<std::string> found;
    for (auto& [known, word] : state_lines(run, password_file_name))
        if (known == address) found = word;
    return found;
}

// The file is read again; every line of the address is dropped, and the new password goes last.
std::string changed_passwords_bytes(const Run& run, const NetAddress& address, const std::string& password) {
    std::string bytes;
    for (const auto& [known, word] : state_lines(run, password_file_name))
        if (!(known == address)) bytes += net_address_text(known) + " " + word + "\r\n";
    return bytes + net_address_text(address) + " " + password + "\r\n";
}

}  // namespace fp

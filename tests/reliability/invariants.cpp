/*
 * Checks what a reliability test expects after one run of the TOSS, SCAN or MARK command over a
 * board directory. snapshot turns a directory into a Tree of relative path to bytes. check_run
 * judges the process's exit status and console output. check_board compares the Board's start tree
 * with the end tree file by file, then checks the message files, stored messages, outbound copies
 * and users files. Findings gather the results by kind, can be merged under a context prefix, and
 * summary groups them into lines. The helpers that parse packets, stored outbound messages,
 * exported text and console error lines are shared through outbound_copies and outbound_msgids.
 */
#include "reliability/invariants.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>

namespace fprel {

namespace fs = std::filesystem;
using fptest::le16;

namespace {

// The byte that separates lines of a message's text as the board keeps it. compare_exported_text
// splits text on it, and printable shows it as "|".
const char line_end = static_cast<char>(227);

// True when tail is a suffix of s. An empty tail matches any string.
bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// If s is shorter than head, compare sees fewer bytes and returns nonzero, so the result is false.
// An empty head matches any string.
bool starts_with(const std::string& s, const std::string& head) { return s.compare(0, head.size(), head) == 0; }

// Upper-cases ASCII a–z only, without any locale. Every other byte passes through unchanged,
// including bytes above 127.
std::string upper(std::string s) {
    for (auto& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Case-insensitive suffix test, but only path is upper-cased, so ext must be given in upper case.
// For example, "net/0064000a.out" matches ".OUT".
bool has_extension(const std::string& path, const std::string& ext) { return ends_with(upper(path), ext); }

// True when path lies directly in dir, compared case-insensitively. No further '/' may follow the
// "dir/" prefix, so "MAIL/1.MSG" is in "mail" but "MAIL/X/1.MSG" is not.
bool in_dir(const std::string& path, const std::string& dir) {
    return upper(path).compare(0, dir.size() + 1, upper(dir) + "/") == 0 &&
           path.find('/', dir.size() + 1) == std::string::npos;
}

// Drops trailing bytes whose unsigned value is at most up_to. With 32 that removes trailing
// blanks, control bytes, NULs and line separators.
std::string strip_trailing(std::string s, unsigned char up_to) {
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= up_to) s.pop_back();
    return s;
}

// Removes only trailing spaces. Trailing CR or separator bytes stay, unlike strip_trailing.
std::string strip_blanks(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Renders at most max bytes of s for a finding. The line separator becomes "|", other bytes
// outside 32–126 become \x plus two lower-case hex digits, and "..." marks a cut. For example,
// byte 1 becomes "\x01".
std::string printable(const std::string& s, std::size_t max = 60) {
    std::string out;
    for (unsigned char c : s.substr(0, max)) {
        if (c == 227) out += "|";
        else if (c < 32 || c > 126) out += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
        else out += static_cast<char>(c);
    }
    if (s.size() > max) out += "...";
    return out;
}

// Accepts lower-case hex digits only, so an EID line written with upper-case digits fails the
// check in compare_exported_text.
bool is_hex_lower(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The board's files that the checker knows by role.
struct Roles {
    // Paths of the files with a role of their own. The per-file loop in check_board skips them,
    // because they are checked in their own sections.
    std::set<std::string> message_files, users_files;
};

// Names the bookkeeping files a run may create or change at the board's top level. Only the whole
// path is upper-cased and compared, so a file in a subdirectory never matches.
bool is_known_new_file(const std::string& path) {
    std::string u = upper(path);
    // FERNPOST.MID: the MSGID serial counter, moved on by every SCAN.
    // FERNPOST.SCN: SCAN's notes of the quiet message files, and its temporary.
    // FERNPOST.STA: the statistics of TOSS and SCAN, and its temporary.
    // FERNPOST.DUP: TOSS's duplicate database.
    return u == "FERNPOST.LOG" || u == "PACKED.FLG" || u == "FERNPOST.LCK" || u == "FERNPOST.MID" ||
           u == "FERNPOST.SCN" || u == "FERNPOST.SCN.$$$" || u == "FERNPOST.STA" || u == "FERNPOST.ST$" ||
           u == "FERNPOST.DUP";
}

// ---- message files ----

struct FileCheck {
    fptest::ParsedFile parsed;
    bool present = false;
};

// Checks one message file's end state a against its start state b and appends damage to f. Records
// are 128 bytes, and record r starts at (r-1)*128, so record 1 is the checkpoint and records 2 to
// F-1 are reserved. Each loop stops at its first finding, so each kind of fault is reported at
// most once per file.
void check_message_file_shape(const std::string& name, const std::string& before, const std::string& after,
                              const fptest::ParsedFile& b, const fptest::ParsedFile& a, Findings& f) {
    if (!a.walk_ok) f.damage.push_back(name + ": the messages no longer walk from F to N");
    if (a.next_free > a.last) f.damage.push_back(name + ": N " + std::to_string(a.next_free) + " beyond L " +
                                                 std::to_string(a.last));
    if (a.first != b.first) f.damage.push_back(name + ": F changed");
    // Short files are only blamed if the start file reached its own L. With L = 10, a file that
    // held 1280 bytes before must hold at least 1280 bytes after.
    if (static_cast<long>(after.size()) < static_cast<long>(a.last) * 128 &&
        static_cast<long>(before.size()) >= static_cast<long>(b.last) * 128)
        f.damage.push_back(name + ": shorter than its last record L");
    // Reserved records are the board's and travel unchanged.
    for (int r = 2; r < b.first; ++r) {
        // Record r starts at byte (r-1)*128, so record 2 starts at byte 128. A file cut short
        // before a reserved record also counts as a change.
        std::size_t off = static_cast<std::size_t>(r - 1) * 128;
        if (after.size() < off + 128 || after.compare(off, 128, before, off, 128) != 0) {
            f.damage.push_back(name + ": reserved record " + std::to_string(r) + " changed");
            break;
        }
    }
    // Record 1: only highest number, N and L are ever written.
    for (std::size_t pos = 1; pos <= 128 && !a.checkpoint.empty(); ++pos) {
        bool writable = pos <= 8 || (pos >= 75 && pos <= 88);
        if (!writable && a.checkpoint[pos - 1] != b.checkpoint[pos - 1]) {
            f.damage.push_back(name + ": checkpoint position " + std::to_string(pos) + " changed");
            break;
        }
    }
    // The first 8 bytes of record 1 are read as a decimal highest number. Header bytes at indices
    // 1–4 give each message's number, and no message may carry a number above the highest.
    int highest = fptest::decimal(a.checkpoint.substr(0, 8));
    for (const auto& m : a.messages) {
        int number = fptest::decimal(m.header.substr(1, 4));
        if (number > highest) {
            f.damage.push_back(name + ": header number " + std::to_string(number) + " above the highest number " +
                               std::to_string(highest) + " of record 1");
            break;
        }
    }
}

// No fixture adds 1364 keys, so every key a history held must still be in it.
void check_history_keys(const std::string& name, const std::string& before, const std::string& after, Findings& f) {
    // After a 6-byte head, the history holds 6-byte key slots. Every end slot goes into a set,
    // then each filled start slot must appear somewhere in it. Keys may change place but not
    // vanish, and the first missing key ends the check.
    std::set<std::string> keys;
    for (std::size_t off = 6; off + 6 <= after.size(); off += 6) keys.insert(after.substr(off, 6));
    for (std::size_t off = 6; off + 6 <= before.size(); off += 6) {
        std::string key = before.substr(off, 6);
        if (key != std::string(6, '\0') && !keys.count(key)) {
            f.damage.push_back(name + ": the history lost a key it held");
            return;
        }
    }
}

// Returns the first 1-based position where two 128-byte headers differ and the command may not
// write that position, or "" when every difference is allowed. Both headers must hold at least 128
// bytes.
std::string first_header_difference(Command command, const std::string& before, const std::string& after) {
    for (std::size_t pos = 1; pos <= 128; ++pos)
        if (before[pos - 1] != after[pos - 1] && !header_change_allowed(command, pos))
            return "header position " + std::to_string(pos) + " changed";
    return "";
}

}  // namespace

// A missing directory gives an empty tree. generic_string makes relative paths use '/', which
// in_dir and the "INB/" prefix tests rely on. The captured stdout and stderr files are left out,
// so they never count as files left behind.
Tree snapshot(const std::string& dir) {
    Tree tree;
    if (!fs::exists(dir)) return tree;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        std::string rel = fs::relative(e.path(), dir).generic_string();
        if (rel == ".fernpost-stdout" || rel == ".fernpost-stderr") continue;
        tree[rel] = fptest::read_file(e.path().string());
    }
    return tree;
}

// Appends each of other's lists with context put in front of every text, and adds the three
// counters. Notes and refiled are merged too, although summary prints neither.
void Findings::merge(const Findings& other, const std::string& context) {
    for (const auto& s : other.losses) losses.push_back(context + s);
    for (const auto& s : other.damage) damage.push_back(context + s);
    for (const auto& s : other.duplicates) duplicates.push_back(context + s);
    for (const auto& s : other.sent_again) sent_again.push_back(context + s);
    for (const auto& s : other.unreported) unreported.push_back(context + s);
    for (const auto& s : other.notes) notes.push_back(context + s);
    for (const auto& s : other.refiled) refiled.push_back(context + s);
    lost_messages += other.lost_messages;
    lost_copies += other.lost_copies;
    sent_twice += other.sent_twice;
}

// Prints losses, damage, duplicates, sent-again and unreported lines, in that order. " at
// operation <n>" is cut out of a text (the 14 characters plus the digits up to ": "), and texts
// that are then equal share one line. For example, "A at operation 7: X" and "A at operation 9: X"
// in damage print as "DAMAGE: A: X   [operations 7,9]". Lines past max_lines are only counted.
std::string Findings::summary(std::size_t max_lines) const {
    // Findings that differ only in the operation they happened at are one
    // line, with the operations listed.
    std::vector<std::pair<std::string, std::string>> lines;  // text, operations
    auto list = [&](const char* what, const std::vector<std::string>& items) {
        for (const auto& s : items) {
            std::string text = std::string(what) + ": " + s, ops;
            std::size_t at = text.find(" at operation ");
            if (at != std::string::npos) {
                std::size_t digits = at + 14, colon = text.find(": ", digits);
                if (colon != std::string::npos) {
                    ops = text.substr(digits, colon - digits);
                    text = text.substr(0, at) + text.substr(colon);
                }
            }
            bool merged = false;
            for (auto& [t, o] : lines)
                if (t == text) {
                    o += (o.empty() ? "" : ",") + ops;
                    merged = true;
                }
            if (!merged) lines.emplace_back(text, ops);
        }
    };
    list("LOSS", losses);
    list("DAMAGE", damage);
    list("DUPLICATE", duplicates);
    list("SENT AGAIN", sent_again);
    list("UNREPORTED", unreported);
    std::ostringstream out;
    for (std::size_t i = 0; i < lines.size() && i < max_lines; ++i)
        out << lines[i].first << (lines[i].second.empty() ? "" : "   [operations " + lines[i].second + "]") << "\n";
    if (lines.size() > max_lines) out << "... and " << (lines.size() - max_lines) << " more\n";
    return out.str();
}

// Positions are 1-based header bytes. MARK may write position 64, and SCAN may also write 117–120.
// TOSS may write none. The return after the switch covers values outside the enum.
bool header_change_allowed(Command command, std::size_t position) {
    switch (command) {
        case Command::mark: return position == 64;
        case Command::scan: return position == 64 || (position >= 117 && position <= 120);
        case Command::toss: return false;
    }
    return false;
}

// A plain substring search over the whole console output: any one of the texts anywhere counts as
// reported.
bool has_trap_message(const std::string& console) {
    // The trap's messages, and the one line the import gives a duplicate it
    // could not move (the message stays for the next run).
    for (const char* text : {"Disk full!", "Error ", "UNTRAPPED ERROR", "Cannot ", "Unable to figure out", " too big,",
                             "Out of stringspace", " cannot copy to ", "No MSGID serial",
                             // TOSS's lines for a state file it cannot use, and an area that waits.
                             " cannot be used (", " and is started again", " waits: "})
        if (console.find(text) != std::string::npos) return true;
    return false;
}

// Collects each "Error writing msg <label> to <path>" line, where the label is exactly 6
// characters. For example, "Error writing msg ABCDEF to X\Y.DAT\r\n" yields label "ABCDEF" and
// file "X/Y.DAT". Backslashes become '/' so the file can be matched with tree paths.
std::vector<FailedAppend> reported_failed_appends(const std::string& console) {
    const std::string head = "Error writing msg ", to = " to ";
    const std::size_t label_width = 6;
    std::vector<FailedAppend> found;
    for (std::size_t at = console.find(head); at != std::string::npos; at = console.find(head, at + 1)) {
        const std::size_t label_at = at + head.size(), path_at = label_at + label_width + to.size();
        // Other failures share the opening words: "Error writing msg to <path>"
        // (the work file) and "Error writing msg <name>, msg skipped." (outbound).
        if (console.compare(label_at + label_width, to.size(), to) != 0) continue;
        // The path runs to the first CR or LF, or to the end of the console output when the line
        // has no ending.
        std::size_t end = console.find_first_of("\r\n", path_at);
        if (end == std::string::npos) end = console.size();
        std::string file = console.substr(path_at, end - path_at);
        std::replace(file.begin(), file.end(), '\\', '/');
        found.push_back({file, console.substr(label_at, label_width)});
    }
    return found;
}

// Builds findings about the process alone, not the files. Status 1 counts as a reported failure,
// and so does status 2 when a fault fired. A killed run may also end with 0 or 128 + 9, the status
// of a process ended by signal 9. A fired fault in a run that was not killed must leave one of the
// trap's messages on stdout.
Findings check_run(const fptest::RunResult& run, bool fault_fired, bool killed) {
    Findings f;
    // A run that reports a failure leaves something for the sysop (1), or
    // did nothing when it came before the command began (2); a run that was
    // not hurt has at most something left to say (a refused file: 1).
    const bool reported = run.status == 1 || (fault_fired && run.status == 2);
    if (killed) {
        if (run.status != 0 && run.status != 128 + 9 && !reported)
            f.damage.push_back("exit status " + std::to_string(run.status) + " (expected a kill, 0 or 1)");
    } else if (run.status != 0 && !reported) {
        f.damage.push_back("exit status " + std::to_string(run.status));
    }
    // Crash markers are searched in both streams, and one finding is enough. The quote starts at
    // the marker in stderr, or is the start of stdout when the marker is only there.
    for (const char* text : {"Sanitizer", "runtime error:", "terminate called", "Assertion"})
        if (run.err.find(text) != std::string::npos || run.out.find(text) != std::string::npos) {
            std::size_t at = run.err.find(text);
            f.damage.push_back(std::string("crash report: ") +
                               printable(at == std::string::npos ? run.out : run.err.substr(at), 200));
            break;
        }
    // Quotes the last 160 bytes of stdout, where the trap's message would be expected.
    if (fault_fired && !killed && !has_trap_message(run.out))
        f.unreported.push_back("the failure was not reported by the error trap; console ends: " +
                               printable(run.out.size() > 160 ? run.out.substr(run.out.size() - 160) : run.out, 160));
    return f;
}

// Returns comma-separated names that are in a but missing from b or different in b, followed by
// names only in b. The result is "" when both trees match.
std::string tree_difference(const Tree& a, const Tree& b) {
    std::string names;
    auto add = [&](const std::string& name) { names += (names.empty() ? "" : ", ") + name; };
    for (const auto& [name, bytes] : a) {
        auto it = b.find(name);
        if (it == b.end() || it->second != bytes) add(name);
    }
    for (const auto& [name, bytes] : b)
        if (!a.count(name)) add(name);
    return names;
}

// Walks a packet: a 58-byte header with the word 2 at byte 18, then packed messages, each starting
// with the word 2, up to a 0 word that ends it. Each packed message has a 34-byte fixed part whose
// date-time, from byte 14, must hold a NUL inside it. Four NUL-terminated strings follow, and the
// last one is the text. ok stays false with a reason in why on the first fault, and bodies keeps
// the texts read before it.
PacketCheck check_packet(const std::string& bytes) {
    PacketCheck r;
    // 60 bytes is the 58-byte header plus the 2-byte end marker.
    if (bytes.size() < 60) { r.why = "shorter than header and end marker"; return r; }
    if (le16(bytes, 18) != 2) { r.why = "packet type is not 2"; return r; }
    std::size_t pos = 58;
    for (;;) {
        if (pos + 2 > bytes.size()) { r.why = "no end marker"; return r; }
        std::uint16_t type = le16(bytes, pos);
        if (type == 0) {
            // Bytes after the end marker are only counted; check_board turns them into a note.
            r.trailing = bytes.size() - (pos + 2);
            r.ok = true;
            return r;
        }
        if (type != 2) { r.why = "packed message of type " + std::to_string(type) + " at " + std::to_string(pos); return r; }
        if (pos + 34 > bytes.size()) { r.why = "packed message header cut short"; return r; }
        // If no NUL is found at all, find returns npos, which is also at least pos + 34, so that
        // case fails too.
        if (bytes.find('\0', pos + 14) >= pos + 34) { r.why = "date-time without NUL"; return r; }
        pos += 34;
        std::string text;
        for (int field = 0; field < 4; ++field) {
            std::size_t nul = bytes.find('\0', pos);
            if (nul == std::string::npos) { r.why = "packed message cut short"; return r; }
            if (field == 3) text = bytes.substr(pos, nul - pos);
            pos = nul + 1;
        }
        // Each text must begin with "AREA:" and end with CR before it is accepted as a body.
        if (text.empty() || text.back() != '\r') { r.why = "packed message text does not end with CR"; return r; }
        if (!starts_with(text, "AREA:")) { r.why = "packed message text does not begin with AREA:"; return r; }
        r.bodies.push_back(text);
    }
}

// Returns "" for a whole outbound stored message, else the first reason it is not whole. The
// header is 190 bytes and the text starts at byte 190. The attribute word at 186 must be 0x80 or
// 0x81, and the byte at 163 (144 + 19) must be NUL.
std::string check_outbound_stored(const std::string& bytes) {
    if (bytes.size() < 190 + 7) return "shorter than a complete stored message";
    if (!ends_with(bytes, std::string("\r\0\0\0\r\n", 6))) return "does not end as the export ends it (CR, 3 NUL, CR LF)";
    if (!starts_with(bytes.substr(190), "AREA:")) return "text does not begin with AREA:";
    std::uint16_t attr = le16(bytes, 186);
    if (attr != 0x80 && attr != 0x81) return "attribute " + std::to_string(attr);
    if (bytes[144 + 19] != '\0') return "date-time not NUL-terminated";
    return "";
}

// Decides whether SCAN's rewrite of a message text is allowed. Trailing blanks and controls are
// ignored. The part before the first SEEN-BY line must survive as a prefix, after a newly added
// EID line and, right behind it, a MSGID line. What follows the prefix may only be tear, Origin,
// SEEN-BY and PATH lines, plus one other line directly after an Origin line. Returns "" when
// allowed, else the reason.
std::string compare_exported_text(const std::string& before_raw, const std::string& after_raw) {
    std::string before = strip_trailing(before_raw, 32);
    std::string after = strip_trailing(after_raw, 32);
    if (before == after) return "";
    // The search looks for a SEEN-BY that follows a line separator, so a SEEN-BY on the very first
    // line is not taken as the cut.
    std::size_t seen = before.find(std::string(1, line_end) + "SEEN-BY: ");
    if (seen == std::string::npos) seen = before.find(std::string(1, line_end) + "\x01SEEN-BY: ");
    std::string body = strip_trailing(seen == std::string::npos ? before : before.substr(0, seen), 32);
    std::string rest = after;
    if (!starts_with(before, "\x01" "EID:") && starts_with(rest, "\x01" "EID:")) {
        // ^AEID: + 4 hex + blank + 8 hex + line end
        bool ok = rest.size() >= 19 && rest[9] == ' ' && rest[18] == line_end;
        for (std::size_t i = 5; ok && i < 18; ++i)
            if (i != 9 && !is_hex_lower(rest[i])) ok = false;
        if (!ok) return "malformed EID line: " + printable(rest.substr(0, 24));
        rest = rest.substr(19);
        // MSGID YES: "^AMSGID: zone:net/node serial" right behind it.
        if (!starts_with(before, "\x01MSGID: ") && starts_with(rest, "\x01MSGID: ")) {
            const std::size_t end = rest.find(line_end);
            if (end == std::string::npos) return "MSGID line without a line end";
            rest = rest.substr(end + 1);
        }
    }
    if (!starts_with(rest, body))
        return "text changed: was '" + printable(body) + "', now '" + printable(rest) + "'";
    std::string tail = rest.substr(body.size());
    bool after_origin = false;
    std::size_t start = 0;
    // Splits the added tail on the separator, and empty pieces are skipped. after_origin is reset
    // by every non-empty piece, so only the single line right after an Origin line is exempt.
    while (start <= tail.size()) {
        std::size_t end = tail.find(line_end, start);
        std::string piece = tail.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!piece.empty()) {
            bool control = starts_with(piece, "---") || starts_with(piece, " * Origin: ") ||
                           starts_with(piece, "SEEN-BY: ") || starts_with(piece, "\x01PATH: ") ||
                           starts_with(piece, "\x01SEEN-BY: ");
            if (!control && !after_origin) return "unexpected line added: '" + printable(piece) + "'";
            after_origin = starts_with(piece, " * Origin: ");
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return "";
}

namespace {

// Every outbound copy written since the start: its text and destination.
void each_outbound_copy(const Board& board, const Tree& end,
                        const std::function<void(const std::string& text, const std::string& destination)>& count) {
    // Reads a little-endian 16-bit word at offset at.
    auto word = [](const std::string& bytes, std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) |
               static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8;
    };
    for (const auto& [name, bytes] : end) {
        auto was = board.start.find(name);
        if (has_extension(name, ".OUT")) {
            // 0064000A.OUT: net and node in hexadecimal.
            const std::string base = name.substr(name.rfind('/') + 1);
            if (base.size() < 8) continue;
            const std::string destination = std::to_string(std::stoul(base.substr(0, 4), nullptr, 16)) + "/" +
                                            std::to_string(std::stoul(base.substr(4, 4), nullptr, 16));
            PacketCheck p = check_packet(bytes);
            // A packet that does not parse still counts the bodies read before its fault, both at
            // the start and at the end.
            std::size_t old_bodies = was == board.start.end() ? 0 : check_packet(was->second).bodies.size();
            for (std::size_t i = old_bodies; i < p.bodies.size(); ++i) count(p.bodies[i], destination);
        } else if (has_extension(name, ".MSG") && in_dir(name, board.mail_dir) && was == board.start.end() &&
                   bytes.size() > 190) {
            // For stored messages, the destination is the word at 174, then "/", then the word at
            // 166, and the text starts at byte 190.
            count(bytes.substr(190), std::to_string(word(bytes, 174)) + "/" + std::to_string(word(bytes, 166)));
        }
    }
}

}  // namespace

// Returns the MSGID line without its leading ^A, up to the first CR, LF or line-separator byte, or
// to the end of text. Text without a MSGID line gives "".
std::string msgid_of(const std::string& text) {
    const std::size_t at = text.find("\x01MSGID: ");
    if (at == std::string::npos) return "";
    const std::size_t end = text.find_first_of(std::string("\r\n\xE3", 3), at);
    return text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

// Maps each board marker to the destinations of its outbound copies, one entry per copy, so two
// copies to one node give a count of 2. A text that holds several markers counts for each of them.
std::map<std::string, std::multiset<std::string>> outbound_copies(const Board& board, const Tree& end) {
    std::map<std::string, std::multiset<std::string>> copies;
    each_outbound_copy(board, end, [&](const std::string& text, const std::string& destination) {
        for (const auto& e : board.messages)
            if (text.find(e.marker) != std::string::npos) copies[e.marker].insert(destination);
    });
    return copies;
}

// Maps each board marker to the distinct MSGID lines found among its outbound copies. A copy
// without a MSGID adds "".
std::map<std::string, std::set<std::string>> outbound_msgids(const Board& board, const Tree& end) {
    std::map<std::string, std::set<std::string>> msgids;
    each_outbound_copy(board, end, [&](const std::string& text, const std::string&) {
        for (const auto& e : board.messages)
            if (text.find(e.marker) != std::string::npos) msgids[e.marker].insert(msgid_of(text));
    });
    return msgids;
}

// Compares the board's start tree with the end tree after one command and returns every finding.
// First each file is judged by its role and removals are checked. Then the message files' shape is
// checked, then either TOSS's filing rules or SCAN and MARK's per-message rules, and last the
// users files. failed_appends are the appends the console reported as failed; they make extra
// filed copies count as refiled rather than duplicates.
Findings check_board(const Board& board, const Tree& end, const CheckRules& rules,
                     const std::vector<FailedAppend>& failed_appends) {
    Findings f;
    Roles roles;
    for (const auto& m : board.message_files) roles.message_files.insert(m);
    for (const auto& u : board.users_files) roles.users_files.insert(u);

    // Contents of the mail directory's stored messages at the start, so a new file in the
    // duplicates directory can be recognised as a byte-for-byte copy of one.
    std::set<std::string> start_stored_bytes;
    for (const auto& [name, bytes] : board.start)
        if (in_dir(name, board.mail_dir) && has_extension(name, ".MSG")) start_stored_bytes.insert(bytes);

    // An outbound copy carries the text of a message of the board.
    auto known_body = [&](const std::string& text) {
        for (const auto& e : board.messages)
            if (text.find(e.marker) != std::string::npos) return true;
        return false;
    };

    // A duplicate of a packet's message goes into the duplicates directory
    // as a stored message of its own.
    // A packet's message that cannot be filed now (a failure) is written
    // into the mail directory as a stored message for the next run, as a
    // stored message would stay there; one taken for a duplicate is kept
    // there likewise.
    auto packed_copy = [&](const std::string& bytes) {
        for (const auto& s : board.stored)
            if (s.name.starts_with("INB/") && bytes.find(s.marker) != std::string::npos) return true;
        return false;
    };

    // ---- every file by its role ----
    for (const auto& [name, bytes] : end) {
        // The branches below are tried in order and the first match ends the file's check. During
        // TOSS, for example, every file under INB/ is handled as inbound, whatever its extension.
        auto was = board.start.find(name);
        bool is_new = was == board.start.end();
        if (roles.message_files.count(name) || roles.users_files.count(name)) continue;
        // TOSS's inbound: packets unpacked from bundles, tossed and removed
        // (the messages are checked below), and the progress through them.
        if (board.command == Command::toss && name.starts_with("INB/")) {
            // Inbound files may appear or be removed during TOSS, but one present at the start
            // must not change while it is still there.
            if (!is_new && bytes != was->second) f.damage.push_back(name + ": inbound file changed");
            continue;
        }
        if (upper(name) == "FERNPOST.TOS" || upper(name) == "FERNPOST.TOJ") {
            // Only a note, and only for a run that neither crashed nor completed. For a completed
            // TOSS, the section below reports progress files as damage.
            if (!rules.crashed && !rules.completed) f.notes.push_back("progress file left behind: " + name);
            continue;
        }
        if (has_extension(name, ".EID")) {
            // The history size is fixed at 8190 bytes, which is a 6-byte head plus 1364 slots of 6
            // bytes.
            if (bytes.size() != 8190)
                f.damage.push_back(name + ": history file of " + std::to_string(bytes.size()) + " bytes");
            else if (!is_new)
                check_history_keys(name, was->second, bytes, f);
            continue;
        }
        if (has_extension(name, ".OUT")) {
            PacketCheck p = check_packet(bytes);
            if (!p.ok) f.damage.push_back(name + ": packet not whole: " + p.why);
            std::size_t old_bodies = is_new ? 0 : check_packet(was->second).bodies.size();
            for (std::size_t i = old_bodies; i < p.bodies.size(); ++i)
                if (!known_body(p.bodies[i])) {
                    f.damage.push_back(name + ": packed message " + std::to_string(i + 1) + " is no board message");
                    break;
                }
            if (p.trailing)
                f.notes.push_back(name + ": " + std::to_string(p.trailing) + " bytes behind the end marker");
            // Appending overwrites the old end marker, so the start packet without its last 2
            // bytes must be a prefix of the end packet.
            if (!is_new && (bytes.size() < was->second.size() ||
                            bytes.compare(0, was->second.size() - 2, was->second, 0, was->second.size() - 2) != 0))
                f.damage.push_back(name + ": packed messages already in the packet were changed");
            continue;
        }
        if (has_extension(name, ".MSG")) {
            if (in_dir(name, board.mail_dir)) {
                // During TOSS, a file holding a packet's message is accepted as a message left for
                // the next run, even when it reuses the path of a start file.
                if (board.command == Command::toss && packed_copy(bytes)) {
                    // A packet's message left for the next run (its number may be one a filed message had).
                } else if (!is_new) {
                    if (bytes != was->second) f.damage.push_back(name + ": stored message changed");
                } else if (board.command == Command::scan) {
                    std::string why = check_outbound_stored(bytes);
                    if (why.empty() && !known_body(bytes.substr(190))) why = "its text is no board message";
                    if (!why.empty()) f.damage.push_back(name + ": outbound stored message not whole: " + why);
                } else {
                    f.damage.push_back(name + ": new stored message in the mail directory");
                }
            } else if (in_dir(name, board.dups_dir)) {
                if (!is_new) {
                    if (bytes != was->second) f.damage.push_back(name + ": stored duplicate changed");
                } else if (!start_stored_bytes.count(bytes) && !packed_copy(bytes)) {
                    f.damage.push_back(name + ": moved duplicate is not a whole copy of a stored message");
                }
            } else if (is_new || bytes != was->second) {
                f.damage.push_back(name + ": stored message written outside mail and duplicates directories");
            }
            continue;
        }
        // New files: work files are only noted, and only when the run did not crash. The lock must
        // be empty, or hold the holder line after a crash. Any other name not in is_known_new_file
        // is noted as left behind.
        if (is_new) {
            if (upper(name) == "FERNPOST.$$$" || upper(name) == "FERNPOST.DUP.NEW") {
                if (!rules.crashed) f.notes.push_back("work file " + name + " left behind");
            } else if (upper(name) == "FERNPOST.LCK") {
                // Empty, or (after a run that was stopped) the one line that
                // named its holder: "<pid> fernpost <command line>".
                const bool holder_line = rules.crashed && !bytes.empty() && bytes.back() == '\n' &&
                                         bytes.find('\n') == bytes.size() - 1 &&
                                         bytes.find(" fernpost ") != std::string::npos &&
                                         std::isdigit(static_cast<unsigned char>(bytes[0]));
                // holder_line needs a crashed run and a single line that ends in '\n', starts with
                // a digit and contains " fernpost ".
                if (!bytes.empty() && !holder_line) f.damage.push_back(name + ": the run lock holds bytes");
            } else if (!is_known_new_file(name)) {
                f.notes.push_back("file left behind: " + name);
            }
            continue;
        }
        // Files that existed at the start: the work file and the bookkeeping files may change
        // freely, and every other file must be byte-identical.
        if (upper(name) == "FERNPOST.$$$" || is_known_new_file(name)) continue;
        if (bytes != was->second) f.damage.push_back(name + ": changed, though no command writes it");
    }
    // Files gone at the end. TOSS may remove stored messages of the mail directory and inbound
    // files, and the work file may vanish after any command.
    for (const auto& [name, bytes] : board.start) {
        if (end.count(name)) continue;
        if (in_dir(name, board.mail_dir) && has_extension(name, ".MSG") && board.command == Command::toss) continue;
        if (name.starts_with("INB/") && board.command == Command::toss) continue;
        if (upper(name) == "FERNPOST.$$$") continue;
        f.damage.push_back(name + ": removed");
    }

    // ---- message files ----
    std::map<std::string, fptest::ParsedFile> after_files, before_files;
    // Parses each message file that existed at the start. A file with no start copy is skipped,
    // and one with no end copy is damage.
    for (const auto& name : board.message_files) {
        auto b = board.start.find(name);
        auto a = end.find(name);
        if (b == board.start.end()) continue;
        before_files[name] = fptest::parse_message_file(b->second);
        if (a == end.end()) {
            f.damage.push_back(name + ": message file gone");
            continue;
        }
        after_files[name] = fptest::parse_message_file(a->second);
        check_message_file_shape(name, b->second, a->second, before_files[name], after_files[name], f);
    }

    if (board.command == Command::toss) {
        // Board messages of the start stay as they were, in front of the new ones.
        for (const auto& [name, before] : before_files) {
            auto it = after_files.find(name);
            if (it == after_files.end()) {
                // Each start message of a vanished file counts as one lost message.
                for (std::size_t i = 0; i < before.messages.size(); ++i) ++f.lost_messages;
                if (!before.messages.empty())
                    f.losses.push_back(name + ": " + std::to_string(before.messages.size()) + " board messages gone");
                continue;
            }
            const auto& after = it->second;
            // Matched by index: the start's messages must stay first, in order, with identical
            // header and text.
            for (std::size_t i = 0; i < before.messages.size(); ++i) {
                if (i >= after.messages.size()) {
                    f.losses.push_back(name + ": board message " + std::to_string(i + 1) + " gone");
                    ++f.lost_messages;
                    continue;
                }
                if (after.messages[i].header != before.messages[i].header ||
                    after.messages[i].text != before.messages[i].text)
                    f.damage.push_back(name + ": board message " + std::to_string(i + 1) + " changed");
            }
            for (std::size_t i = before.messages.size(); i < after.messages.size(); ++i) {
                const auto& m = after.messages[i];
                // Every message TOSS appended must carry the byte 225 at header index 115, which
                // this check calls active, and must hold a stored message's marker.
                if (static_cast<unsigned char>(m.header[115]) != 225)
                    f.damage.push_back(name + ": imported message " + std::to_string(i + 1) + " not active");
                bool known = false;
                for (const auto& s : board.stored)
                    if (m.text.find(s.marker) != std::string::npos) known = true;
                if (!known) f.damage.push_back(name + ": message " + std::to_string(i + 1) + " of unknown origin");
            }
        }
        // ---- stored messages: every one filed, still there, or gone for a reason ----
        // Messages that share a marker are one message that arrived twice
        // (a duplicate by its key): filing either copy files the message.
        std::set<std::string> dup_copies;
        for (const auto& [name, bytes] : end)
            if (in_dir(name, board.dups_dir) && !board.start.count(name)) dup_copies.insert(bytes);
        std::map<std::string, int> copies_of, meant_to_file;
        std::map<std::string, std::string> filed_text_of;
        std::map<std::string, int> refile_allowed;  // copies allowed by reported failed appends
        // Stored entries that share a marker are one message: only the first counts its filed
        // copies, and later ones only raise meant_to_file. Two filed entries with one marker give
        // meant_to_file 2.
        for (const auto& s : board.stored) {
            if (copies_of.count(s.marker)) {
                if (s.fate == Fate::filed) ++meant_to_file[s.marker];
                continue;
            }
            meant_to_file[s.marker] = s.fate == Fate::filed ? 1 : 0;
            int copies = 0;
            for (const auto& [file, parsed] : after_files) {
                for (const auto& m : parsed.messages) {
                    if (m.text.find(s.marker) == std::string::npos) continue;
                    // A copy in the wrong area file is damage and is not counted among the copies.
                    if (file != s.area_file) {
                        f.damage.push_back(s.name + ": filed into " + file + " instead of " + s.area_file);
                        continue;
                    }
                    ++copies;
                    // A copy whose header begins with the label of a reported failed append into
                    // the same file raises the refile allowance for that marker.
                    for (const auto& failed : failed_appends)
                        if (failed.file == file && failed.label == m.header.substr(0, failed.label.size()))
                            ++refile_allowed[s.marker];
                    // The filed text is compared with trailing spaces removed from both sides.
                    if (!s.filed_text.empty() && strip_blanks(m.text) != strip_blanks(s.filed_text))
                        f.damage.push_back(s.name + ": filed text differs: '" + printable(strip_blanks(m.text), 200) +
                                           "' instead of '" + printable(s.filed_text, 200) + "'");
                }
            }
            copies_of[s.marker] = copies;
        }
        for (const auto& [marker, copies] : copies_of) {
            // With max_copies 1 and meant_to_file 2, two copies are allowed. With one refile
            // allowance, three copies are reported as refiled and four as duplicates. An extra
            // copy with no allowance is only a note.
            const int allowed = rules.max_copies * std::max(1, meant_to_file[marker]);
            if (copies > allowed + refile_allowed[marker])
                f.duplicates.push_back(marker + ": filed " + std::to_string(copies) + " times");
            else if (copies > meant_to_file[marker] && refile_allowed[marker] > 0)
                f.refiled.push_back(marker + ": filed " + std::to_string(copies) + " times after a failed close");
            else if (copies > meant_to_file[marker])
                f.notes.push_back(marker + ": a duplicate was filed");
        }
        // Messages of packets and bundles in the inbound: filed once, or
        // still to come from a packet or bundle there.
        bool inbound_left = false;
        std::string inbound_names;
        // Any file still under INB/ means messages may still come on a later run.
        for (const auto& [name, bytes] : end)
            if (name.starts_with("INB/")) {
                inbound_left = true;
                inbound_names += " " + name;
            }
        auto in_mail_directory = [&](const std::string& marker) {
            for (const auto& [name, bytes] : end)
                if (in_dir(name, board.mail_dir) && has_extension(name, ".MSG") &&
                    bytes.find(marker) != std::string::npos)
                    return true;
            return false;
        };
        for (const auto& s : board.stored) {
            if (!s.name.starts_with("INB/")) continue;
            // An inbound message meant to be filed is not lost if it was filed, waits in the mail
            // directory, or the inbound still holds files, unless the run completed.
            if (s.fate != Fate::filed || copies_of[s.marker] > 0 || in_mail_directory(s.marker)) continue;
            if (rules.completed || !inbound_left) {
                f.losses.push_back(s.marker + " of " + s.name + ": not filed, and nothing left in the inbound");
                ++f.lost_messages;
            }
        }
        // A packet's message that stays (netmail not ours to file) becomes
        // one stored message of the mail directory: never two, never none.
        for (const auto& s : board.stored) {
            if (!s.name.starts_with("INB/") || s.fate != Fate::stays) continue;
            int written = 0;
            for (const auto& [name, bytes] : end)
                if (in_dir(name, board.mail_dir) && has_extension(name, ".MSG") && bytes.find(s.marker) != std::string::npos)
                    ++written;
            if (written > 1)
                f.duplicates.push_back(s.marker + " of " + s.name + ": written " + std::to_string(written) +
                                       " times into the mail directory");
            // A packet's message that must stay may not be filed. If it never reached the mail
            // directory, it is lost once nothing is left to toss.
            if (copies_of[s.marker] > 0) f.damage.push_back(s.marker + " of " + s.name + ": filed, though it must stay");
            if (written == 0 && (rules.completed || !inbound_left)) {
                f.losses.push_back(s.marker + " of " + s.name + ": not in the mail directory, and nothing left in the inbound");
                ++f.lost_messages;
            }
        }
        // After a completed TOSS, the inbound must be empty and the progress files gone. The
        // progress names are looked up exactly as written, in upper case.
        if (rules.completed) {
            if (inbound_left)
                f.damage.push_back("the inbound still holds files after the command ran to completion:" + inbound_names);
            for (const char* progress : {"FERNPOST.TOS", "FERNPOST.TOJ"})
                if (end.count(progress)) f.damage.push_back(std::string(progress) + " left after a complete run");
        }
        // Each mail-directory message of the start, including entries whose file TOSS removed. A
        // changed file was already reported, so it is skipped here.
        for (const auto& s : board.stored) {
            if (s.name.starts_with("INB/")) continue;
            auto start_bytes = board.start.find(s.name);
            if (start_bytes == board.start.end()) continue;
            auto now = end.find(s.name);
            bool in_mail = now != end.end();
            if (in_mail && now->second != start_bytes->second) continue;  // reported as damage above
            bool in_dups = dup_copies.count(start_bytes->second) > 0;
            const int copies = copies_of[s.marker];
            // Fates that allow deletion. A duplicate may be deleted only when the board does not
            // move duplicates; otherwise it must reach the duplicates directory.
            bool deletable = s.fate == Fate::null_killed || s.fate == Fate::private_killed ||
                             (s.fate == Fate::duplicate && !board.move_dups) || s.fate == Fate::unknown_killed;
            // Lost means gone from the mail directory, not filed, not moved to the duplicates
            // directory, and not allowed to be deleted.
            if (!in_mail && copies == 0 && !in_dups && !deletable) {
                f.losses.push_back(s.name + ": gone from the mail directory and not filed");
                ++f.lost_messages;
            }
            if (s.fate == Fate::stays) {
                if (!in_mail) f.damage.push_back(s.name + ": removed, though it must stay");
                if (copies > 0) f.damage.push_back(s.name + ": filed, though it must stay");
            } else if (s.fate == Fate::filed) {
                if (rules.completed && in_mail && copies == 0)
                    f.damage.push_back(s.name + ": still not filed after the command ran to completion");
                // After a completed run, a message meant to be filed once must not both be filed
                // and still wait in the mail directory.
                if (rules.completed && in_mail && copies > 0 && meant_to_file[s.marker] == 1)
                    f.duplicates.push_back(s.name + ": filed, yet still in the mail directory to be filed again");
            } else if (s.fate == Fate::duplicate) {
                if (rules.completed && in_mail) f.damage.push_back(s.name + ": duplicate still in the mail directory");
            } else {
                if (copies > 0 && meant_to_file[s.marker] == 0)
                    f.damage.push_back(s.name + ": filed, though it is to be deleted");
                if (rules.completed && in_mail) f.damage.push_back(s.name + ": still in the mail directory");
            }
        }
    } else {
        // ---- SCAN and MARK: every message once, in order, text whole ----
        std::map<std::string, std::multiset<std::string>> sent = outbound_copies(board, end);
        std::map<std::string, std::set<std::string>> msgids = outbound_msgids(board, end);
        for (const auto& [name, before] : before_files) {
            auto it = after_files.find(name);
            std::vector<std::size_t> order;
            for (const auto& e : board.messages) {
                if (e.file != name) continue;
                const fptest::ParsedMessage* was = nullptr;
                for (const auto& m : before.messages)
                    if (m.text.find(e.marker) != std::string::npos) was = &m;
                if (!was) continue;
                int copies = 0;
                std::size_t at = 0;
                if (it != after_files.end()) {
                    for (std::size_t i = 0; i < it->second.messages.size(); ++i) {
                        const auto& m = it->second.messages[i];
                        if (m.text.find(e.marker) == std::string::npos) continue;
                        ++copies;
                        at = i;
                        std::string why = first_header_difference(board.command, was->header, m.header);
                        if (why.empty()) {
                            // SCAN may rewrite the text within compare_exported_text's rules,
                            // while MARK must leave it identical.
                            why = board.command == Command::scan ? compare_exported_text(was->text, m.text)
                                  : (was->text == m.text ? "" : std::string("text changed"));
                        }
                        if (!why.empty()) f.damage.push_back(name + " " + e.marker + ": " + why);
                        // header[63] is position 64, the one MARK and SCAN may write. After a
                        // completed run it must equal final_mark whenever final_mark is nonzero.
                        if (rules.completed && e.final_mark && m.header[63] != e.final_mark)
                            f.damage.push_back(name + " " + e.marker + ": echoed mark '" + std::string(1, m.header[63]) +
                                               "' instead of '" + std::string(1, e.final_mark) + "'");
                    }
                }
                if (copies == 0 && e.active) {
                    f.losses.push_back(name + " " + e.marker + ": message gone");
                    ++f.lost_messages;
                }
                if (copies > 1) f.duplicates.push_back(name + " " + e.marker + ": " + std::to_string(copies) + " copies");
                // Only messages with exactly one copy enter order, and is_sorted then checks that
                // they kept their relative order.
                if (copies == 1) order.push_back(at);
                // Marked echoed by the run: every copy must be out.
                auto expected = board.expected_copies.find(e.marker);
                // A mark at index 63 that went from anything else to '.' during SCAN means the
                // message was echoed, so every expected destination must hold a copy.
                if (board.command == Command::scan && copies == 1 && expected != board.expected_copies.end() &&
                    was->header[63] != '.' && it->second.messages[at].header[63] == '.') {
                    for (const std::string& destination : expected->second) {
                        if (sent[e.marker].count(destination) == 0) {
                            f.losses.push_back(name + " " + e.marker + ": marked echoed, no copy for " + destination);
                            ++f.lost_copies;
                        }
                    }
                }
                if (board.command != Command::scan) continue;
                // One copy per destination, whatever the mark says.
                const auto& made = sent[e.marker];
                // upper_bound moves to the next distinct destination, so each destination is
                // counted once.
                for (auto d = made.begin(); d != made.end(); d = made.upper_bound(*d)) {
                    const std::size_t n = made.count(*d);
                    if (n < 2) continue;
                    const std::string what = name + " " + e.marker + ": " + std::to_string(n) + " copies for " + *d;
                    // With repeated copies allowed, they are only notes. Otherwise the extras
                    // count toward sent_twice: three copies to one node add 2.
                    if (rules.repeated_copies_allowed) {
                        f.notes.push_back(what + " after a reported failure");
                    } else {
                        f.sent_again.push_back(what);
                        f.sent_twice += static_cast<int>(n - 1);
                    }
                }
                // Every copy, and the board's copy, carry one MSGID.
                std::set<std::string> ids = msgids[e.marker];
                if (copies == 1 && !ids.empty()) {
                    const std::string board_id = msgid_of(it->second.messages[at].text);
                    if (!board_id.empty()) ids.insert(board_id);
                }
                if (ids.size() > 1) {
                    std::string list;
                    for (const std::string& id : ids) list += " [" + id + "]";
                    f.damage.push_back(name + " " + e.marker + ": copies carry different MSGIDs:" + list);
                }
            }
            if (!std::is_sorted(order.begin(), order.end())) f.damage.push_back(name + ": messages out of order");
            // Only the first end message that carries none of this file's markers is reported.
            if (it != after_files.end()) {
                for (const auto& m : it->second.messages) {
                    bool known = false;
                    for (const auto& e : board.messages)
                        if (e.file == name && m.text.find(e.marker) != std::string::npos) known = true;
                    if (!known) {
                        f.damage.push_back(name + ": a message of unknown origin: " + printable(m.text));
                        break;
                    }
                }
            }
        }
        // MARK may create no file besides the log and the lock, whose names are compared in upper
        // case.
        if (board.command == Command::mark) {
            for (const auto& [name, bytes] : end)
                if (board.start.count(name) == 0 && upper(name) != "FERNPOST.LOG" && upper(name) != "FERNPOST.LCK")
                    f.damage.push_back(name + ": written by MARK");
        }
    }

    // ---- users files: only the mail-waiting bit may be set ----
    for (const auto& name : board.users_files) {
        auto b = board.start.find(name);
        auto a = end.find(name);
        if (b == board.start.end()) continue;
        if (a == end.end()) { f.damage.push_back(name + ": users file gone"); continue; }
        if (a->second.size() != b->second.size()) { f.damage.push_back(name + ": users file changed length"); continue; }
        for (std::size_t i = 0; i < b->second.size(); ++i) {
            unsigned char was = static_cast<unsigned char>(b->second[i]);
            unsigned char now = static_cast<unsigned char>(a->second[i]);
            if (was == now) continue;
            if (i % 128 == 57 && now == (was | 2)) continue;
            f.damage.push_back(name + ": users file byte " + std::to_string(i) + " changed");
            break;
        }
    }
    // flagged_users records are 1-based: record 3 is checked at byte 2*128 + 57 = 313. A flag that
    // was not set is only a note, and only after a completed run.
    if (rules.completed) {
        for (const auto& [name, record] : board.flagged_users) {
            auto a = end.find(name);
            std::size_t off = static_cast<std::size_t>(record - 1) * 128 + 57;
            if (a == end.end() || a->second.size() <= off || !(a->second[off] & 2))
                f.notes.push_back(name + ": mail-waiting flag of record " + std::to_string(record) + " not set");
        }
    }
    return f;
}

}  // namespace fprel

/*
 * Test support that runs the program as a child process in a temporary node directory and builds
 * and reads the files it works on. Each child gets its standard streams through dot-named files in
 * the working directory and the fixed test clock unless the caller sets one, and its exit or
 * signal becomes a status. The message-file writer lays out 128-byte records (a checkpoint,
 * filler, then a header and text records per message), and parse_message_file walks them back
 * through the header counts. Stored messages are a 190-byte header of NUL-padded text and
 * little-endian 16-bit fields, followed by the text.
 */
#include "support/fixtures.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/bytes.h"
#include <sstream>
#include <stdexcept>

namespace fptest {

namespace fs = std::filesystem;

// mkdtemp replaces the XXXXXX in place, so the template is copied into a writable NUL-terminated
// buffer. A failure throws.
TempDir::TempDir() {
    std::string templ = (fs::temp_directory_path() / "fernpost-test-XXXXXX").string();
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

// The error_code overload keeps the destructor from throwing; a failed removal is ignored.
TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

namespace {
std::string drain(int fd) {
    std::string out;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    return out;
}
}  // namespace

RunResult run_fernpost(const std::vector<std::string>& args, const std::string& cwd,
                       const std::map<std::string, std::string>& env) {
    // FERNPOST_BINARY is the program's path, fixed when this file is built.
    return run_binary(FERNPOST_BINARY, args, cwd, env);
}

namespace {

// stdin_text: the program's standard input (nullptr: /dev/null); with
// stdin_closed the program starts with its standard input closed.
RunResult run_with_stdin(const std::string& binary, const std::vector<std::string>& args, const std::string& cwd,
                         const std::map<std::string, std::string>& env, const std::string* stdin_text,
                         bool stdin_closed = false) {
    // The streams go through files that are read once the child exits. The leading dot keeps them
    // out of snapshot.
    const std::string in_path = cwd + "/.fernpost-stdin";
    if (stdin_text) write_file(in_path, *stdin_text);
    std::string out_path = cwd + "/.fernpost-stdout";
    std::string err_path = cwd + "/.fernpost-stderr";
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Any setup failure in the child exits with 127, the same status as a failed execv.
        if (chdir(cwd.c_str()) != 0) _exit(127);
        // Standard input is opened even when stdin_closed is set, then fd 0 is closed after the
        // dup2 calls, so the program starts with no fd 0.
        int in = open(stdin_text ? in_path.c_str() : "/dev/null", O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (stdin_closed) close(0);
        // The default clock applies only when the caller gives none, and the loop below sets each
        // caller value.
        if (env.find("FERNPOST_TEST_CLOCK") == env.end()) setenv("FERNPOST_TEST_CLOCK", "1989-03-05 14:07:09", 1);
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> argv;
        std::string bin = binary;
        argv.push_back(bin.data());
        // execv needs non-const char pointers, so the arguments are copied, and the copies outlive
        // the call.
        std::vector<std::string> copies = args;
        for (auto& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        // execv does not search PATH, so binary must be a path. It returns only on failure.
        execv(bin.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    // Retries the wait when a signal interrupts it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    RunResult r;
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    // Removing the capture files leaves the node as the run left it for the next run and for
    // snapshots.
    fs::remove(out_path);
    fs::remove(err_path);
    if (stdin_text) fs::remove(in_path);
    // A normal exit gives its code. A death by signal gives 128 plus the signal, so a kill by
    // signal 9 reads as 137, as the fault loops expect.
    if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) r.status = 128 + WTERMSIG(status);
    (void)drain;
    return r;
}

}  // namespace

RunResult run_binary(const std::string& binary, const std::vector<std::string>& args, const std::string& cwd,
                     const std::map<std::string, std::string>& env) {
    return run_with_stdin(binary, args, cwd, env, nullptr);
}

// The text is written to the stdin file before the fork.
RunResult run_fernpost_with_text(const std::vector<std::string>& args, const std::string& cwd, const std::string& text,
                                 const std::map<std::string, std::string>& env) {
    return run_with_stdin(FERNPOST_BINARY, args, cwd, env, &text);
}

RunResult run_fernpost_input_closed(const std::vector<std::string>& args, const std::string& cwd,
                                    const std::map<std::string, std::string>& env) {
    return run_with_stdin(FERNPOST_BINARY, args, cwd, env, nullptr, true);
}

// Converts megabytes to kilobytes, adding 64 when built with AddressSanitizer (detected through
// the GCC macro or clang's __has_feature). For example 16 gives 16384, or 81920 under the
// sanitizer.
long memory_bound_kilobytes(long megabytes) {
#if defined(__SANITIZE_ADDRESS__)
    constexpr long shadow = 64;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    constexpr long shadow = 64;
#else
    constexpr long shadow = 0;
#endif
#else
    constexpr long shadow = 0;
#endif
    return (megabytes + shadow) * 1024;
}

// Reads bytes unchanged. A file that cannot be opened yields an empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Creates missing parent directories, truncates any old file, and throws if the write failed.
void write_file(const std::string& path, const std::string& bytes) {
    fs::path p(path);
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

bool exists(const std::string& path) { return fs::exists(path); }

void make_dirs(const std::string& path) { fs::create_directories(path); }

// A missing directory gives an empty list. Names are sorted so the callers' walks run in a fixed
// order.
std::vector<std::string> list_dir(const std::string& path) {
    std::vector<std::string> names;
    if (!fs::exists(path)) return names;
    for (const auto& e : fs::directory_iterator(path)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Every line ends with CR LF, the last one too.
std::string crlf(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\r\n";
    return out;
}

namespace {
// pos is 1-based. The text is cut or padded with spaces to exactly width bytes, so put(rec, 68, "
// 5", 7) fills bytes 67 to 73 and nothing else.
void put(std::string& rec, std::size_t pos, const std::string& text, std::size_t width) {
    std::string t = text.substr(0, width);
    t.resize(width, ' ');
    rec.replace(pos - 1, width, t);
}
// A non-negative value gets a leading space and a negative one keeps its minus: 7 gives " 7", -1
// gives "-1".
std::string blank_led(long v) { return (v < 0 ? "" : " ") + std::to_string(v); }
}  // namespace

// The columns 68, 75, 82 and 89 are the ones parse_message_file reads back with substr(67, 7),
// substr(74, 7) and substr(81, 7).
std::string checkpoint_record(int highest, int first, int next_free, int last, int max_msgs) {
    std::string rec(128, ' ');
    put(rec, 1, blank_led(highest), 8);
    put(rec, 68, blank_led(first), 7);
    put(rec, 75, blank_led(next_free), 7);
    put(rec, 82, blank_led(last), 7);
    put(rec, 89, blank_led(max_msgs), 7);
    return rec;
}

// The time field covers columns 59 to 66, so the echoed mark at index 63 must be written after it
// or it would be overwritten. The record count sits at columns 117 to 120, where
// parse_message_file reads it.
std::string header_record(const BoardMessage& m, int record_count) {
    std::string rec(128, ' ');
    rec[0] = m.is_private ? '*' : ' ';
    put(rec, 2, std::to_string(m.number), 4);
    put(rec, 6, m.from, 31);
    put(rec, 37, m.to, 22);
    put(rec, 59, m.time, 8);
    rec[63] = m.echoed ? '.' : ':';
    put(rec, 68, m.date, 8);
    put(rec, 76, m.subject, 25);
    put(rec, 101, m.is_private ? "^JOES^" : "^LOMO^", 15);
    rec[115] = static_cast<char>(m.active ? 225 : 226);
    put(rec, 117, blank_led(record_count), 4);
    rec[120] = 0;
    rec[121] = 0;
    return rec;
}

// Replaces each CR with byte 227. message_file copies text as given, so callers use this when they
// need that conversion.
std::string board_text(const std::string& text_with_cr) {
    std::string t = text_with_cr;
    for (auto& c : t)
        if (c == '\r') c = static_cast<char>(227);
    return t;
}

// Each text is padded to whole 128-byte records, and its count adds one for the header. A 130-byte
// text pads to 256 and counts 3; an empty text counts 1. With first 2 and two short texts the body
// holds 4 records, so next_free is 6 and a last of 0 becomes 16. Records 2 to first-1 are filler,
// and blank records pad the file to last records.
std::string message_file(const std::vector<BoardMessage>& messages, int last, int first, int max_msgs) {
    std::string body;
    int highest = 0;
    for (const auto& m : messages) {
        std::string text = m.text;
        if (text.size() % 128) text.append(128 - text.size() % 128, ' ');
        int count = static_cast<int>(text.size() / 128) + 1;
        body += header_record(m, m.record_count_override ? m.record_count_override : count);
        body += text;
        highest = std::max(highest, m.number);
    }
    int next_free = first + static_cast<int>(body.size() / 128);
    if (last == 0) last = next_free + 10;
    std::string out = checkpoint_record(highest, first, next_free, last, max_msgs);
    for (int r = 2; r < first; ++r) out += std::string(128, static_cast<char>('A' + r));
    out += body;
    while (static_cast<int>(out.size() / 128) < last) out += std::string(128, ' ');
    return out;
}

// Spaces, tabs and newlines are skipped anywhere, and a minus counts only before the first digit.
// Any other character ends the number. " 1 2" gives 12, " -5 " gives -5, and no digits give 0.
int decimal(const std::string& field) {
    long v = 0;
    bool neg = false, any = false;
    for (char c : field) {
        if (c == ' ' || c == '\t' || c == '\n') continue;
        if (!any && c == '-') { neg = true; continue; }
        if (c < '0' || c > '9') break;
        v = v * 10 + (c - '0');
        any = true;
    }
    return static_cast<int>(neg ? -v : v);
}

// Walks from record first to next_free, stepping by each header's count. walk_ok goes false on a
// file shorter than one record, a header or text past the end, a count below 1 (which would never
// advance), or a walk that passes next_free.
ParsedFile parse_message_file(const std::string& bytes) {
    ParsedFile f;
    if (bytes.size() < 128) { f.walk_ok = false; return f; }
    f.checkpoint = bytes.substr(0, 128);
    f.first = decimal(f.checkpoint.substr(67, 7));
    f.next_free = decimal(f.checkpoint.substr(74, 7));
    f.last = decimal(f.checkpoint.substr(81, 7));
    long cursor = f.first;
    while (cursor < f.next_free) {
        std::size_t off = static_cast<std::size_t>(cursor - 1) * 128;
        if (off + 128 > bytes.size()) { f.walk_ok = false; break; }
        ParsedMessage m;
        m.header = bytes.substr(off, 128);
        int c = decimal(m.header.substr(116, 4));
        if (c < 1) { f.walk_ok = false; break; }
        std::size_t text_bytes = static_cast<std::size_t>(c - 1) * 128;
        if (off + 128 + text_bytes > bytes.size()) { f.walk_ok = false; break; }
        m.text = bytes.substr(off + 128, text_bytes);
        f.messages.push_back(std::move(m));
        cursor += c;
    }
    if (cursor != f.next_free) f.walk_ok = false;
    return f;
}

namespace {
using fp::put_le16;
// Writes text into exactly width bytes, cutting it off or filling with NULs. A text as long as
// width gets no terminator.
void put_z(std::string& s, std::size_t off, const std::string& text, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) s[off + i] = i < text.size() ? text[i] : '\0';
}
// Stops at the first NUL, or takes the whole width when there is none.
std::string get_z(const std::string& s, std::size_t off, std::size_t width) {
    std::string out = s.substr(off, width);
    auto nul = out.find('\0');
    if (nul != std::string::npos) out.resize(nul);
    return out;
}
}  // namespace

// Little-endian: bytes 0x64 0x00 give 100. The offset and the byte after it must lie inside the
// string.
std::uint16_t le16(const std::string& bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                                      (static_cast<unsigned char>(bytes[offset + 1]) << 8));
}

// Bytes not written stay zero, including those between the fields. Nodes and nets are cut to 16
// bits, and the text follows the header as given.
std::string stored_message(const StoredMessage& m) {
    std::string h(190, '\0');
    put_z(h, 0, m.from, 36);
    put_z(h, 36, m.to, 36);
    put_z(h, 72, m.subject, 72);
    put_z(h, 144, m.date_time, 20);
    put_le16(h, 166, static_cast<std::uint16_t>(m.dest_node));
    put_le16(h, 168, static_cast<std::uint16_t>(m.orig_node));
    put_le16(h, 172, static_cast<std::uint16_t>(m.orig_net));
    put_le16(h, 174, static_cast<std::uint16_t>(m.dest_net));
    put_le16(h, 186, m.attribute);
    return h + m.text;
}

// The inverse of stored_message. It throws on fewer than 190 bytes, and the node and net fields
// are read as signed, so 0xFFFF becomes -1.
StoredMessage parse_stored_message(const std::string& bytes) {
    StoredMessage m;
    if (bytes.size() < 190) throw std::runtime_error("stored message shorter than its header");
    m.from = get_z(bytes, 0, 36);
    m.to = get_z(bytes, 36, 36);
    m.subject = get_z(bytes, 72, 72);
    m.date_time = get_z(bytes, 144, 20);
    m.dest_node = static_cast<std::int16_t>(le16(bytes, 166));
    m.orig_node = static_cast<std::int16_t>(le16(bytes, 168));
    m.orig_net = static_cast<std::int16_t>(le16(bytes, 172));
    m.dest_net = static_cast<std::int16_t>(le16(bytes, 174));
    m.attribute = le16(bytes, 186);
    m.text = bytes.substr(190);
    return m;
}

}  // namespace fptest

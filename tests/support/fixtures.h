// Test fixtures: a scratch directory, running the built program in it, and
// builders for the board's message files and FidoNet stored messages.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace fptest {

// A fresh directory under the system temp dir, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

private:
    std::string path_;
};

struct RunResult {
    std::string out;   // stdout bytes
    std::string err;   // stderr bytes
    int status = -1;   // exit status, or 128 + signal
};

// Runs build/fernpost-seam with the arguments in directory cwd (stdin from
// /dev/null).  env entries are added to the environment;
// FERNPOST_TEST_CLOCK defaults to "1989-03-05 14:07:09".
RunResult run_fernpost(const std::vector<std::string>& args, const std::string& cwd,
                       const std::map<std::string, std::string>& env = {});
// The same with the text as its standard input (WRITE's and POST's text).
RunResult run_fernpost_with_text(const std::vector<std::string>& args, const std::string& cwd, const std::string& text,
                                 const std::map<std::string, std::string>& env = {});
// The same with the program's standard input closed.
RunResult run_fernpost_input_closed(const std::vector<std::string>& args, const std::string& cwd,
                                    const std::map<std::string, std::string>& env = {});
// The same with another build of the program (FERNPOST_BINARY is the test
// build, with the fault seam; FERNPOST_RELEASE_BINARY the shipped one).
RunResult run_binary(const std::string& binary, const std::vector<std::string>& args, const std::string& cwd,
                     const std::map<std::string, std::string>& env = {});

// The most a run of the program may take (ru_maxrss, kilobytes) for a bound
// of `megabytes` of its own: the sanitizer build's shadow memory comes on top.
long memory_bound_kilobytes(long megabytes);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);
void make_dirs(const std::string& path);
std::vector<std::string> list_dir(const std::string& path);  // sorted names

std::string crlf(const std::vector<std::string>& lines);  // each line + CR LF

// ---- message files ----
struct BoardMessage {
    int number = 1;
    bool is_private = false;
    bool echoed = false;
    bool active = true;
    std::string from = "JOHN DOE";
    std::string to = "ALL";
    std::string time = "12:34:56";   // position 64 becomes "." when echoed
    std::string date = "04-11-89";
    std::string subject = "HELLO";
    std::string text;                // lines end with byte 227
    int record_count_override = 0;   // 0 = computed
};

// Builds a checkpoint record with F, N, L, M and highest number.
std::string checkpoint_record(int highest, int first, int next_free, int last, int max_msgs);
std::string header_record(const BoardMessage& message, int record_count);
// A complete message file: record 1, reserved records 2..first-1 (filled
// with recognisable bytes), the messages, blank free records up to last.
std::string message_file(const std::vector<BoardMessage>& messages, int last = 0, int first = 3,
                         int max_msgs = 500);
// Text with CR line ends turned into the board's 227.
std::string board_text(const std::string& text_with_cr);

struct ParsedMessage {
    std::string header;  // 128 bytes
    std::string text;    // text records joined
};
struct ParsedFile {
    std::string checkpoint;
    int first = 0, next_free = 0, last = 0;
    std::vector<ParsedMessage> messages;
    bool walk_ok = true;  // every count >= 1 and the walk met N exactly
};
ParsedFile parse_message_file(const std::string& bytes);
int decimal(const std::string& field);  // reads a blank-led decimal field

// ---- stored messages ----
struct StoredMessage {
    std::string from = "Jane Roe";
    std::string to = "All";
    std::string subject = "Test";
    std::string date_time = "05 Apr 89  21:30:05";
    std::int16_t dest_node = 1, orig_node = 2, orig_net = 100, dest_net = 100;
    std::uint16_t attribute = 0;
    std::string text;  // raw bytes after the header (CR line ends)
};
std::string stored_message(const StoredMessage& message);
StoredMessage parse_stored_message(const std::string& bytes);

std::uint16_t le16(const std::string& bytes, std::size_t offset);

}  // namespace fptest

// An idle SCAN answers from FERNPOST.SCN without reading the message files
// again, and never when a file may have changed since: whatever the board,
// MARK, TOSS or SCAN did to a message file, the run sends exactly what a run
// without the notes sends.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "base/text.h"
#include "msgbase/message_file.h"
#include "node/output.h"
#include "node/run.h"
#include "scan/area_note.h"
#include "scan/scan_node.h"
#include "support/scratch_board.h"

namespace {

using namespace scantest;
using fptest::BoardMessage;
namespace fs = std::filesystem;

constexpr int last_record = 200;  // room enough to append in place

std::vector<BoardMessage> echoed_messages(int count, const std::string& text = "Text\r") {
    std::vector<BoardMessage> messages;
    for (int n = 1; n <= count; ++n) messages.push_back(message(n, text, true));
    return messages;
}

struct timespec modified_time(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mtim;
}

void set_modified_time(const std::string& path, struct timespec when) {
    struct timespec times[2] = {{0, UTIME_OMIT}, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The clock SCAN compares file times with, a minute ahead: a file the test
// made just now looks as if last changed a minute ago (a change time cannot
// be set back), and one aged below as if last written an hour ago.
const std::map<std::string, std::string> aged_clock{{"FERNPOST_TEST_FILE_CLOCK_AHEAD", "60"}};

// A file last written an hour ago, as a board's quiet areas are.
void age(const std::string& path) {
    struct timespec when = modified_time(path);
    when.tv_sec -= 3600;
    set_modified_time(path, when);
}

// Writes the bytes over the file in place (its inode kept) and gives it the
// modification time it had: a change only the change time tells.
void rewrite_in_place(ScanNode& node, const std::string& name, const std::string& bytes) {
    const struct timespec before = modified_time(node.path(name));
    node.write(name, bytes);
    set_modified_time(node.path(name), before);
}

std::optional<fp::AreaNotes> notes_of(const ScanNode& node) {
    if (!fptest::exists(node.path("FERNPOST.SCN"))) return std::nullopt;
    return fp::parse_area_notes(node.read("FERNPOST.SCN"));
}

bool noted(const ScanNode& node, const std::string& path) {
    const auto notes = notes_of(node);
    return notes && notes->count(path) == 1;
}

// Every file under the node, by its path from the node's root.
std::map<std::string, std::string> node_files(const ScanNode& node) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(node.root()))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), node.root()).string()] = fptest::read_file(entry.path().string());
    return files;
}

// The same node without the notes.
void copy_without_notes(const ScanNode& from, const ScanNode& to) {
    fs::copy(from.root(), to.root(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::remove(to.path("FERNPOST.SCN"));
}

struct Change {
    const char* name;
    std::function<void(ScanNode&)> apply;
    bool nothing_new;  // what the next SCAN finds
    std::vector<std::string> options = {"-O"};
};

TEST(IdleScan, NoteNeverHidesAChange) {
    const std::vector<BoardMessage> board = echoed_messages(3);
    auto with = [&](std::function<void(std::vector<BoardMessage>&)> edit, int last = last_record) {
        std::vector<BoardMessage> messages = board;
        edit(messages);
        return fptest::message_file(messages, last);
    };
    const Change changes[] = {
        {"nothing changed", [](ScanNode&) {}, true},
        {"the board appends a message in place, the time set back to what it was",
         [&](ScanNode& node) {
             rewrite_in_place(node, "M.DEF", with([](auto& m) { m.push_back(message(4, "New\r")); }));
         },
         false},
        {"a message in the middle marked unechoed in place",
         [&](ScanNode& node) { rewrite_in_place(node, "M.DEF", with([](auto& m) { m[1].echoed = false; })); }, false},
        {"the last message marked unechoed in place",
         [&](ScanNode& node) { rewrite_in_place(node, "M.DEF", with([](auto& m) { m[2].echoed = false; })); }, false},
        {"a message killed in place",
         [&](ScanNode& node) { rewrite_in_place(node, "M.DEF", with([](auto& m) { m[1].active = false; })); }, true},
        {"the file grown by the board",
         [&](ScanNode& node) { rewrite_in_place(node, "M.DEF", with([](auto&) {}, last_record + 50)); }, true},
        {"packed and renumbered into a new file of the same time",
         [&](ScanNode& node) {
             const struct timespec before = modified_time(node.path("M.DEF"));
             std::vector<BoardMessage> messages = {message(1, "Text\r", true), message(2, "Kept back\r")};
             node.write("M.NEW", fptest::message_file(messages, last_record));
             set_modified_time(node.path("M.NEW"), before);
             fs::rename(node.path("M.NEW"), node.path("M.DEF"));
         },
         false},
        {"an older copy restored over it, its time kept",
         [&](ScanNode& node) {
             rewrite_in_place(node, "M.DEF", with([](auto& m) {
                                  m[1].echoed = false;
                                  m[2].echoed = false;
                              }));
         },
         false},
        {"changed with the clock set back an hour",
         [&](ScanNode& node) {
             struct timespec before = modified_time(node.path("M.DEF"));
             node.write("M.DEF", with([](auto& m) { m[0].echoed = false; }));
             before.tv_sec -= 3600;
             set_modified_time(node.path("M.DEF"), before);
         },
         false},
        {"TOSS files a message",
         [](ScanNode& node) {
             fptest::StoredMessage in;
             in.text = "AREA:TAG\rFrom elsewhere\r" + std::string(1, '\0');
             node.write("IN/1.MSG", fptest::stored_message(in));
             const auto r = fptest::run_fernpost({"TOSS"}, node.root());
             ASSERT_FALSE(fptest::exists(node.path("IN/1.MSG"))) << r.out;
         },
         false},
        {"MARK sends the later messages again",
         [](ScanNode& node) { ASSERT_EQ(fptest::run_fernpost({"MARK:1", "AREA:TAG"}, node.root()).status, 0); },
         false},
        {"a rescan asked for", [](ScanNode&) {}, false, {"-O", "-R"}},
        {"the note damaged",
         [](ScanNode& node) {
             std::string note = node.read("FERNPOST.SCN");
             note[note.find("M.DEF")] = 'N';
             node.write("FERNPOST.SCN", note);
         },
         true},
        {"a note of another board's file of the same name",
         [&](ScanNode& node) {
             ScanNode other;
             other.areas({"M.DEF TAG 100/2"});
             other.write("M.DEF", with([](auto& m) { m[1].echoed = false; }));
             const std::string note = node.read("FERNPOST.SCN");
             copy_without_notes(other, node);
             node.write("FERNPOST.SCN", note);
         },
         false},
    };
    for (const Change& change : changes) {
        ScanNode node("SIZE     15000\r\n");  // TOSS takes messages of up to that size
        node.areas({"M.DEF TAG 100/2"});
        node.board("M.DEF", board, last_record);
        age(node.path("M.DEF"));
        const auto first = node.scan({"-O"}, aged_clock);
        ASSERT_NE(first.out.find("Nothing new in TAG"), std::string::npos) << first.out;
        ASSERT_TRUE(noted(node, "M.DEF")) << change.name;

        change.apply(node);
        ScanNode plain;
        copy_without_notes(node, plain);
        const auto with_note = node.scan(change.options, aged_clock);
        const auto without = plain.scan(change.options, aged_clock);

        EXPECT_EQ(from_first_area(with_note.out), from_first_area(without.out)) << change.name;
        EXPECT_EQ(with_note.out.find("Nothing new in TAG") != std::string::npos, change.nothing_new)
            << change.name << "\n" << with_note.out;
        std::map<std::string, std::string> files = node_files(node), plain_files = node_files(plain);
        for (const char* state : {"FERNPOST.SCN", "FERNPOST.STA"}) {  // they hold times of their own
            files.erase(state);
            plain_files.erase(state);
        }
        EXPECT_EQ(files, plain_files) << change.name;
    }
}

// The run's file operations: with the note they do not grow with the
// message file, without it they do.
long idle_scan_operations(int messages, bool keep_note) {
    ScanNode node;
    node.areas({"M.DEF TAG 100/2"});
    // Four records a message; room for the workspace check.
    node.board("M.DEF", echoed_messages(messages, std::string(300, 'x') + "\r"), messages * 8 + 20);
    age(node.path("M.DEF"));
    EXPECT_EQ(node.scan({"-O"}, aged_clock).status, 0);
    EXPECT_TRUE(noted(node, "M.DEF"));
    if (!keep_note) fs::remove(node.path("FERNPOST.SCN"));
    auto env = aged_clock;
    env["FERNPOST_TEST_COUNT_FILE"] = node.path("count");
    const auto run = node.scan({"-O"}, env);
    EXPECT_NE(run.out.find("Nothing new in TAG"), std::string::npos) << run.out;
    return std::stol(node.read("count"));
}

TEST(IdleScan, CostDoesNotGrowWithTheMessageFile) {
    EXPECT_EQ(idle_scan_operations(20, true), idle_scan_operations(3000, true));
    EXPECT_GT(idle_scan_operations(3000, false), idle_scan_operations(20, false));
}

TEST(IdleScan, FileJustWrittenGetsNoNote) {
    // A write in the same tick of the file system's clock would not show.
    ScanNode node;
    node.areas({"M.DEF TAG 100/2", "O.DEF OLD 100/2"});
    node.board("M.DEF", echoed_messages(2));
    node.board("O.DEF", echoed_messages(2));
    age(node.path("O.DEF"));
    // Written "now" as the clock SCAN looks from sees it.
    struct timespec now = modified_time(node.path("M.DEF"));
    now.tv_sec += 60;
    set_modified_time(node.path("M.DEF"), now);
    ASSERT_NE(node.scan({"-O"}, aged_clock).out.find("Nothing new in TAG"), std::string::npos);
    EXPECT_FALSE(noted(node, "M.DEF"));
    EXPECT_TRUE(noted(node, "O.DEF"));
}

// Where file times are kept to the second (or coarser), a message unmarked
// in place with the file's date kept, in the same second as a note, leaves
// both times as the note has them, unless the note was taken only of a file
// whose change time, too, lay well before the search.  Here the change time
// is recent and the modification time an hour old: no note, and the
// unmark that follows is found.
TEST(IdleScan, RecentChangeTimeGetsNoNoteWhateverTheModificationTime) {
    ScanNode node;
    node.areas({"M.DEF TAG 100/2"});
    node.board("M.DEF", echoed_messages(3), last_record);
    age(node.path("M.DEF"));
    ASSERT_NE(node.scan({"-O"}).out.find("Nothing new in TAG"), std::string::npos);
    EXPECT_FALSE(noted(node, "M.DEF"));
    rewrite_in_place(node, "M.DEF", fptest::message_file({message(1, "Text\r", true), message(2, "Text\r"),
                                                          message(3, "Text\r", true)},
                                                         last_record));
    const auto r = node.scan({"-O"});
    EXPECT_NE(r.out.find("New msgs"), std::string::npos) << r.out;
}

TEST(IdleScan, ExportedAreaLosesItsNote) {
    ScanNode node;
    node.areas({"M.DEF TAG 100/2"});
    node.board("M.DEF", echoed_messages(2), last_record);
    age(node.path("M.DEF"));
    node.scan({"-O"}, aged_clock);
    ASSERT_TRUE(noted(node, "M.DEF"));
    std::vector<BoardMessage> messages = echoed_messages(2);
    messages.push_back(message(3, "New\r"));
    rewrite_in_place(node, "M.DEF", fptest::message_file(messages, last_record));
    const auto r = node.scan({"-O"}, aged_clock);
    ASSERT_NE(r.out.find("New msgs"), std::string::npos) << r.out;
    EXPECT_FALSE(noted(node, "M.DEF"));
    // The rewritten file is noted once it has been quiet a while.
    age(node.path("M.DEF"));
    EXPECT_NE(node.scan({"-O"}, aged_clock).out.find("Nothing new in TAG"), std::string::npos);
    EXPECT_TRUE(noted(node, "M.DEF"));
}

TEST(IdleScan, LinksAtTheNotesNamesAreNeverWrittenThrough) {
    for (const std::string name : {"FERNPOST.SCN", "FERNPOST.SCN.$$$"}) {
        ScanNode node;
        node.areas({"M.DEF TAG 100/2"});
        node.board("M.DEF", echoed_messages(2));
        age(node.path("M.DEF"));
        node.write("victim", "precious");
        fs::create_symlink(node.path("victim"), node.path(name));
        const auto r = node.scan({"-O"}, aged_clock);
        EXPECT_NE(r.out.find("Nothing new in TAG"), std::string::npos) << name << r.out;
        EXPECT_EQ(node.read("victim"), "precious") << name;
        if (name == "FERNPOST.SCN") {
            EXPECT_NE(r.out.find("FERNPOST.SCN is a symbolic link the node did not make; nothing was written through it"),
                      std::string::npos)
                << r.out;
            EXPECT_TRUE(fs::is_symlink(node.path(name)));
        } else {
            EXPECT_TRUE(noted(node, "M.DEF")) << r.out;
        }
    }
}

TEST(AreaNotes, TextReadsBackAndNoDamageIsTrusted) {
    fp::AreaNotes notes;
    fp::AreaNote note;
    note.state = {4096, 2049, 77, {1700000000, 123456789}, {1700000001, 5}};
    note.checkpoint_hash = 0x0123456789abcdefull;
    note.last_header = 31;
    note.last_header_hash = 0xfedcba9876543210ull;
    notes["MSGS\\CHATM.DEF"] = note;
    note.last_header = 0;
    notes["T:\\B\\TECHM.DEF"] = note;
    const std::string text = fp::area_notes_text(notes);
    const auto back = fp::parse_area_notes(text);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 2u);
    for (const auto& [path, n] : notes) EXPECT_TRUE(fp::same_note(back->at(path), n)) << path;

    for (std::size_t at = 0; at < text.size(); ++at) {
        std::string damaged = text;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x04);
        EXPECT_FALSE(fp::parse_area_notes(damaged)) << "byte " << at;
        EXPECT_FALSE(fp::parse_area_notes(text.substr(0, at))) << "cut at " << at;
    }
    EXPECT_FALSE(fp::parse_area_notes(text + "AREA 1 2 3\n"));
    EXPECT_FALSE(fp::parse_area_notes("FERNPOST EXPORT JOURNAL 1\nEND\n"));
}

// What the file's times would not show (a change in the same tick, a
// file system that keeps no change time): record 1 and the last header.
class NoteHolds : public fptest::ScratchBoard {};

TEST_F(NoteHolds, RecordsAnAppendOrAMarkRewritesAreChecked) {
    const std::vector<BoardMessage> board = echoed_messages(3);
    std::vector<BoardMessage> appended = board;
    appended.push_back(message(4, "New\r"));
    std::vector<BoardMessage> last_unmarked = board;
    last_unmarked[2].echoed = false;
    struct Case {
        const char* name;
        std::string file;
        bool holds;
    };
    const Case cases[] = {
        {"unchanged", fptest::message_file(board, last_record), true},
        {"appended at the next free record", fptest::message_file(appended, last_record), false},
        {"last message marked unechoed", fptest::message_file(last_unmarked, last_record), false},
    };
    for (const Case& c : cases) {
        write("M.DEF", fptest::message_file(board, last_record));
        fp::Settings settings;
        fp::Run run(settings);
        fp::MessageBase base(fp::base_notes(run));
        fp::open_message_file(base, "M.DEF");
        fp::SearchedFile searched;
        searched.state = base.message_file.file.state();
        searched.clock = {searched.state.modified.seconds + 3600, 0};
        searched.last_header = 7;  // headers at 3, 5 and 7
        searched.last_header_hash = fp::fnv1a_64(read("M.DEF").substr(6 * 128, 128));
        const std::optional<fp::AreaNote> note = fp::note_for(base.message_file, searched);
        ASSERT_TRUE(note) << c.name;
        fp::close_message_file(base);

        // The board writes the file; its times are taken as they were.
        write("M.DEF", c.file);
        fp::open_message_file(base, "M.DEF");
        EXPECT_EQ(fp::note_holds(*note, base.message_file, searched.state), c.holds) << c.name;
        fp::close_message_file(base);
    }
}

}  // namespace

/*
 * Tests the file layer that maps drive-letter paths such as T:\MAIL\*.MSG onto host directories
 * named by FERNPOST_DRIVE_<letter> variables set up through the DriveT fixture. Each test lays
 * files out on the host side through at(), then works through drive paths and compares what ends
 * up on disk. The areas covered are case-blind lookup, wildcard listing, positioned File I/O,
 * renames with and without replacement, whole-file creation under a free name, file times, disk
 * space and line splitting. Failures are caught with failure_of and checked for their FailureKind
 * and, where one is set, their site. Fault injection through set_fault and the file-operation
 * counter makes the n-th host operation fail, so a test can confirm that nothing half-made is left
 * behind.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "drive_fixture.h"
#include "platform/fault.h"
#include "platform/host_internal.h"

namespace fptest {
namespace {

using namespace fp::platform;
using fp::FailureKind;

// Adds nothing to DriveT; each test gets a fresh drive T from the fixture.
class Files : public DriveT {};

// The expected lists below are in byte order ('1' before '3' before 'n'), so comparing against
// them also checks the order in which list_files reports its matches.
std::vector<std::string> names_of(const std::string& pattern) {
    std::vector<std::string> names;
    list_files(pattern, [&](const FoundFile& f) { names.push_back(f.name); });
    return names;
}

// Only regular, visible files match. The directory, the dot file and the dangling link are never
// reported, not even by exact name. Case is ignored on both sides. "*.MSG" leaves out
// "12.msg.bak", so an extension is matched as a whole. "?" stands for exactly one character, so
// "?.MSG" gives only 3.MSG.
TEST_F(Files, ListAndFindMatchWildcardsOnRegularVisibleFiles) {
    make_dirs(at("mail/dir.msg"));
    write_file(at("mail/12.msg"), std::string(300, 'x'));
    write_file(at("mail/3.MSG"), "abc");
    write_file(at("mail/readme.msg"), "");
    write_file(at("mail/.hidden.msg"), "h");
    write_file(at("mail/notes.txt"), "n");
    write_file(at("mail/12.msg.bak"), "b");
    // The link points at a name that does not exist, so there is no regular file behind it.
    std::filesystem::create_symlink("nowhere", at("mail/dangling.msg"));

    using Names = std::vector<std::string>;
    // Each pattern is paired with the names list_files must report, in order. An empty list also
    // means find_file must find nothing.
    struct Case {
        std::string pattern;
        Names names;
    } cases[] = {
        {"T:\\MAIL\\*.MSG", {"12.msg", "3.MSG", "readme.msg"}},
        {"t:\\mail\\*.msg", {"12.msg", "3.MSG", "readme.msg"}},
        {"T:\\MAIL\\?.MSG", {"3.MSG"}},
        {"T:\\MAIL\\1*", {"12.msg", "12.msg.bak"}},
        {"T:\\MAIL\\*", {"12.msg", "12.msg.bak", "3.MSG", "notes.txt", "readme.msg"}},
        {"T:\\MAIL\\*.*G", {"12.msg", "3.MSG", "readme.msg"}},
        {"T:\\MAIL\\R?ADME.MSG", {"readme.msg"}},
        {"T:\\MAIL\\NOTES.TXT", {"notes.txt"}},
        {"T:\\MAIL\\.HIDDEN.MSG", {}},
        {"T:\\MAIL\\DIR.MSG", {}},
        {"T:\\MAIL\\DANGLING.MSG", {}},
        {"T:\\MAIL\\", {}},
        {"T:\\NOWHERE\\*.MSG", {}},
        {"Q:\\MAIL\\*.MSG", {}},
        {"", {}},
    };
    ::unsetenv("FERNPOST_DRIVE_Q");
    // find_file is held to the same table: it returns the first listed name, or nothing when the
    // list is empty.
    for (const auto& c : cases) {
        EXPECT_EQ(names_of(c.pattern), c.names) << c.pattern;
        auto first = find_file(c.pattern);
        EXPECT_EQ(first.has_value(), !c.names.empty()) << c.pattern;
        if (first && !c.names.empty()) {
            EXPECT_EQ(first->name, c.names.front()) << c.pattern;
        }
    }
    // find_file reports the size as well: 300, from the 300 bytes written for 12.msg.
    auto found = find_file("T:\\MAIL\\12.MSG");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size, 300u);
    // file_exists ignores case and treats a directory as not existing.
    EXPECT_TRUE(file_exists("T:\\MAIL\\3.msg"));
    EXPECT_FALSE(file_exists("T:\\MAIL\\DIR.MSG"));
    EXPECT_FALSE(file_exists("T:\\MAIL\\4.MSG"));
}

// Deleting each file from inside the callback must neither cut the listing short nor repeat a
// name. The 50 files give exactly 50 calls and leave the directory empty.
TEST_F(Files, ListingSurvivesTheCallbackDeletingWhatItIsGiven) {
    make_dirs(at("mail"));
    for (int i = 1; i <= 50; ++i) write_file(at("mail/" + std::to_string(i) + ".msg"), "x");
    int seen = 0;
    list_files("T:\\MAIL\\*.MSG", [&](const FoundFile& f) {
        delete_file("T:\\MAIL\\" + f.name);
        ++seen;
    });
    EXPECT_EQ(seen, 50);
    EXPECT_TRUE(list_dir(at("mail")).empty());
}

// Trace: "0123456789", then write_at(4,"ab") gives "0123ab6789". write_at(12,"Z") grows the file
// to 13 bytes, with bytes 10 and 11 zero.
TEST_F(Files, ReadWriteAndPositionedRecords) {
    File f = File::create("T:\\DATA.BIN");
    f.write("0123456789");
    f.write_at(4, "ab", 2);
    f.write_at(12, "Z", 1);  // past the end: the gap reads as zero bytes
    EXPECT_EQ(f.size(), 13u);
    char buffer[16] = {};
    // Asking for 16 bytes from offset 2 of a 13-byte file yields the 11 that exist; a short read
    // at the end is not a failure.
    EXPECT_EQ(f.read_at(2, buffer, 16), 11u);
    EXPECT_EQ(std::string(buffer, 11), std::string("23ab6789\0\0Z", 11));
    // truncate(5) keeps "0123a", which is what the host file holds after close.
    f.truncate(5);
    EXPECT_EQ(f.size(), 5u);
    f.sync();
    f.close();
    EXPECT_FALSE(f.is_open());
    EXPECT_EQ(read_file(at("DATA.BIN")), "0123a");

    // The lower-case path opens the same file. Sequential reads return 3 bytes, then the 2 that
    // remain, then 0 at the end of the file.
    File reader = File::open_read("t:\\data.bin");
    EXPECT_EQ(reader.read(buffer, 3), 3u);
    EXPECT_EQ(reader.read(buffer + 3, 10), 2u);
    EXPECT_EQ(std::string(buffer, 5), "0123a");
    EXPECT_EQ(reader.read(buffer, 10), 0u);

    // Appending adds after the existing bytes: "0123a" becomes "0123a++".
    File appender = File::open_append("T:\\DATA.BIN");
    appender.write("++");
    appender.close();
    // open_append also creates a missing file. The test expects the write to be on disk once the
    // unnamed File is gone at the end of the statement.
    File::open_append("T:\\NEW.LOG").write("first");
    EXPECT_EQ(read_file(at("DATA.BIN")), "0123a++");
    EXPECT_EQ(read_file(at("NEW.LOG")), "first");

    // open_read_write keeps the contents and overwrites in place: "0123a++" becomes "X123a++".
    File updater = File::open_read_write("T:\\DATA.BIN");
    updater.write_at(0, "X", 1);
    updater.close();
    EXPECT_EQ(read_file(at("DATA.BIN")), "X123a++");
}

// Each action runs inside at_site(message_file_open), and the failure must carry both its mapped
// kind and that site. A directory opened as a file gives access_denied. A path through a regular
// file gives path_not_found. Drive Q, with its variable removed, gives path_not_found.
TEST_F(Files, OpeningFailuresCarryTheirKindAndSite) {
    make_dirs(at("dir"));
    write_file(at("file.txt"), "x");
    ::unsetenv("FERNPOST_DRIVE_Q");
    struct Case {
        const char* what;
        std::function<void()> action;
        FailureKind kind;
    } cases[] = {
        {"missing file", [] { File::open_read("T:\\MISSING.TXT"); }, FailureKind::not_found},
        {"read-write missing", [] { File::open_read_write("T:\\MISSING.TXT"); }, FailureKind::not_found},
        {"directory", [] { File::open_read("T:\\DIR"); }, FailureKind::access_denied},
        {"directory rw", [] { File::open_read_write("T:\\DIR"); }, FailureKind::access_denied},
        {"through a file", [] { File::open_read("T:\\FILE.TXT\\X"); }, FailureKind::path_not_found},
        {"create_new over file", [] { File::create_new("T:\\FILE.TXT"); }, FailureKind::access_denied},
        {"unmapped drive", [] { File::create("Q:\\NEW.TXT"); }, FailureKind::path_not_found},
        {"delete missing", [] { delete_file("T:\\MISSING.TXT"); }, FailureKind::not_found},
        {"rename missing", [] { rename_file("T:\\MISSING.TXT", "T:\\B.TXT"); }, FailureKind::not_found},
        {"time of missing", [] { get_file_time("T:\\MISSING.TXT"); }, FailureKind::not_found},
    };
    for (const auto& c : cases) {
        // failure_of returns the caught failure, or nothing when the action succeeded; the
        // assertion on the next line rejects that case.
        auto failure = failure_of([&] { fp::at_site(fp::Site::message_file_open, c.action); });
        ASSERT_TRUE(failure) << c.what;
        EXPECT_EQ(failure->kind, c.kind) << c.what;
        EXPECT_EQ(failure->site, fp::Site::message_file_open) << c.what;
    }
    // create_new refused file.txt without truncating it.
    EXPECT_EQ(read_file(at("file.txt")), "x");
}

// The target is named AREA.MSG but exists on disk as area.msg. The rename replaces it, and the
// surviving entry keeps the lower-case spelling already on disk.
TEST_F(Files, RenameReplacesTheTargetAndDeleteRemoves) {
    write_file(at("WORK.$$$"), "new");
    write_file(at("area.msg"), "old");
    rename_file("T:\\WORK.$$$", "T:\\AREA.MSG");
    EXPECT_EQ(list_dir(root()), std::vector<std::string>{"area.msg"});
    EXPECT_EQ(read_file(at("area.msg")), "new");
    // Here sync_directory_of is only required not to fail.
    sync_directory_of("T:\\AREA.MSG");
    delete_file("T:\\Area.Msg");
    EXPECT_TRUE(list_dir(root()).empty());
}

// The old file of a rename over a large file is let go on the background
// thread: its name goes at once, and so must its last descriptor soon
// after, or every replaced message file would keep its space to the end of
// the run.
TEST_F(Files, RenameOverALargeFileLetsTheOldOneGo) {
    write_file(at("WORK.$$$"), "new");
    write_file(at("area.msg"), std::string(1 << 20, 'o'));
    rename_file_over_large("T:\\WORK.$$$", "T:\\AREA.MSG");
    EXPECT_EQ(list_dir(root()), std::vector<std::string>{"area.msg"});
    EXPECT_EQ(read_file(at("area.msg")), "new");

    // Scans /proc/self/fd for a descriptor whose link target mentions area.msg and ends with "
    // (deleted)". Linux marks an open but unlinked file this way.
    const auto old_file_held = [&] {
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
            if (!error && target.find("area.msg") != std::string::npos && target.ends_with(" (deleted)")) return true;
        }
        return false;
    };
    // The release happens on another thread, so the check polls every 5 ms for up to 5 seconds
    // before it fails.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (old_file_held() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(old_file_held());

    // Through a link to the message file, as rename_file with follow.
    write_file(at("real.msg"), "old");
    // link.msg points at real.msg. With Links::follow the new bytes reach real.msg, and link.msg
    // stays a link.
    std::filesystem::create_symlink("real.msg", at("link.msg"));
    write_file(at("WORK.$$$"), "newer");
    rename_file_over_large("T:\\WORK.$$$", "T:\\LINK.MSG", fp::platform::Links::follow);
    EXPECT_EQ(read_file(at("link.msg")), "newer");
    EXPECT_TRUE(std::filesystem::is_symlink(at("link.msg")));
}

// A target that exists in any case spelling makes rename_no_replace return false rather than fail,
// and the source is left in place.
TEST_F(Files, RenameNoReplaceNeverTakesAnExistingName) {
    make_dirs(at("mail"));
    write_file(at("mail/1.MSG"), "one");
    write_file(at("mail/2.msg"), "two");
    struct Case {
        const char* target;
        bool renamed;
    } cases[] = {
        {"T:\\MAIL\\1.MSG", false},
        {"T:\\MAIL\\2.MSG", false},  // taken whatever its case
        {"T:\\mail\\1.msg", false},
        {"T:\\MAIL\\3.MSG", true},
    };
    for (const auto& c : cases) {
        // The source is written again on each pass because a successful rename consumes it.
        write_file(at("mail/work.$$$"), "new");
        EXPECT_EQ(rename_no_replace("T:\\MAIL\\WORK.$$$", c.target), c.renamed) << c.target;
        EXPECT_EQ(exists(at("mail/work.$$$")), !c.renamed) << c.target;
    }
    EXPECT_EQ(read_file(at("mail/1.MSG")), "one");
    EXPECT_EQ(read_file(at("mail/2.msg")), "two");
    EXPECT_EQ(read_file(at("mail/3.MSG")), "new");
    // The name cache follows: the old name is gone, the new one found in any case.
    EXPECT_FALSE(file_exists("T:\\MAIL\\WORK.$$$"));
    EXPECT_TRUE(file_exists("T:\\MAIL\\3.msg"));
    // A missing source is a failure with kind not_found, not a false return, and no target is
    // created.
    EXPECT_EQ(failure_of([] { rename_no_replace("T:\\MAIL\\GONE.$$$", "T:\\MAIL\\4.MSG"); })->kind,
              FailureKind::not_found);
    EXPECT_FALSE(exists(at("mail/4.MSG")));
}

// Names offered in turn: "1.MSG", "2.MSG", ... up to the last number.
std::function<std::optional<std::string>()> numbered_names(int& number, int last) {
    // number is captured by reference so the caller can reset it and read it back. The increment
    // comes before use, so number=0 with last=10 offers "1.MSG" through "10.MSG" and then nullopt.
    return [&number, last]() -> std::optional<std::string> {
        if (number >= last) return std::nullopt;
        return std::to_string(++number) + ".MSG";
    };
}

// Both ways of making a file whole: a file without a name linked into place,
// and (where the host cannot) a named temporary renamed into place.
class CreateWhole : public DriveT, public ::testing::WithParamInterface<bool> {
protected:
    // The parameter picks the way create_file_whole makes the file for the whole fixture.
    void SetUp() override {
        DriveT::SetUp();
        fp::platform::detail::use_unnamed_files(GetParam());
    }
    void TearDown() override {
        // Sets the switch back to true so the named-temporary choice does not carry over into
        // later tests.
        fp::platform::detail::use_unnamed_files(true);
        DriveT::TearDown();
    }
};

TEST_P(CreateWhole, TakesTheFirstFreeNameAndNeverReplaces) {
    make_dirs(at("mail"));
    write_file(at("mail/1.MSG"), "one");
    write_file(at("mail/2.msg"), "two");  // taken in another case
    int number = 0;
    // 1.MSG and 2.msg are taken, the second in another case, so the third name offered, "3.MSG",
    // is used.
    EXPECT_EQ(create_file_whole("T:\\MAIL\\", "$$$$$$$$.$$$", "new", numbered_names(number, 10)), "3.MSG");
    EXPECT_EQ(read_file(at("mail/1.MSG")), "one");
    EXPECT_EQ(read_file(at("mail/2.msg")), "two");
    EXPECT_EQ(read_file(at("mail/3.MSG")), "new");
    EXPECT_EQ(list_dir(at("mail")), (std::vector<std::string>{"1.MSG", "2.msg", "3.MSG"}));
    EXPECT_TRUE(file_exists("T:\\MAIL\\3.msg"));  // the name cache knows it

    // No free name left: refused, and nothing stays behind.
    number = 0;
    // With last=3 every name offered is taken, and the supply runs out. That gives access_denied,
    // and the directory is left exactly as before, with no temporary.
    auto failure = failure_of([&] { create_file_whole("T:\\MAIL\\", "$$$$$$$$.$$$", "x", numbered_names(number, 3)); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, FailureKind::access_denied);
    EXPECT_EQ(list_dir(at("mail")), (std::vector<std::string>{"1.MSG", "2.msg", "3.MSG"}));

    // The working directory, and a directory that is not there.
    number = 0;
    EXPECT_EQ(create_file_whole("T:", "$$$$$$$$.$$$", "root", numbered_names(number, 1)), "1.MSG");
    EXPECT_EQ(read_file(at("1.MSG")), "root");
    number = 0;
    // A directory that does not exist is reported as not_found.
    EXPECT_EQ(failure_of([&] { create_file_whole("T:\\NONE\\", "$$$$$$$$.$$$", "x", numbered_names(number, 1)); })
                  ->kind,
              FailureKind::not_found);
}

TEST_P(CreateWhole, LeavesNothingHalfWrittenWhateverFails) {
    make_dirs(at("mail"));
    // Each of its four operations failing in turn.
    for (long n = 1; n <= 4; ++n) {
        // The counter is reset so that n counts from this call: set_fault(n, ENOSPC) makes its
        // n-th counted operation fail.
        reset_file_operation_count();
        set_fault(n, ENOSPC);
        int number = 0;
        auto failure = failure_of([&] { create_file_whole("T:\\MAIL\\", "$$$$$$$$.$$$", "body", numbered_names(number, 5)); });
        clear_fault();
        ASSERT_TRUE(failure) << n;
        EXPECT_TRUE(list_dir(at("mail")).empty()) << n;
    }
    reset_file_operation_count();
    int number = 0;
    create_file_whole("T:\\MAIL\\", "$$$$$$$$.$$$", "body", numbered_names(number, 5));
    // A successful run costs exactly 4 counted operations, so faults 1 to 4 cover every one of
    // them, for both ways of creating.
    EXPECT_EQ(file_operation_count(), 4);
    EXPECT_EQ(list_dir(at("mail")), std::vector<std::string>{"1.MSG"});
}

// Names the instances "Unnamed" for true and "NamedTemporary" for false.
INSTANTIATE_TEST_SUITE_P(Ways, CreateWhole, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Unnamed" : "NamedTemporary"; });

// Times must round-trip down to the nanosecond, and one file's time can be copied onto another.
TEST_F(Files, FileTimesAreReadAndSet) {
    write_file(at("a.txt"), "a");
    write_file(at("b.txt"), "b");
    FileTime stamp{604'800'000, 123'456'789};  // 1989
    set_file_time("T:\\A.TXT", stamp);
    FileTime read = get_file_time("T:\\A.TXT");
    EXPECT_EQ(read.seconds, stamp.seconds);
    EXPECT_EQ(read.nanoseconds, stamp.nanoseconds);
    set_file_time("T:\\B.TXT", get_file_time("T:\\A.TXT"));
    EXPECT_EQ(get_file_time("T:\\B.TXT").seconds, stamp.seconds);
}

TEST_F(Files, FileSystemAndDiskSpace) {
    make_dirs(at("a"));
    make_dirs(at("b"));
    ::unsetenv("FERNPOST_DRIVE_Q");
    // Two directories on drive T share a file system. An unmapped drive or a missing directory
    // gives false rather than a failure.
    EXPECT_TRUE(same_file_system("T:\\A\\X.MSG", "T:\\B\\Y.MSG"));
    EXPECT_FALSE(same_file_system("T:\\A\\X.MSG", "Q:\\Y.MSG"));
    EXPECT_FALSE(same_file_system("T:\\MISSING\\X.MSG", "T:\\B\\Y.MSG"));

    DiskSpace space = free_disk_space();
    // The product is formed in 64 bits so the three factors cannot overflow. The reported figures
    // must multiply out to no more than 0x7FFFFFFF bytes.
    std::uint64_t free_bytes = std::uint64_t{space.bytes_per_sector} * space.sectors_per_cluster * space.free_clusters;
    EXPECT_GT(space.bytes_per_sector, 0u);
    EXPECT_GT(space.sectors_per_cluster, 0u);
    EXPECT_LE(free_bytes, 0x7FFFFFFFu);
    EXPECT_LE(space.free_clusters, space.total_clusters);
}

// The bytes are written to the host path, but the reader opens T:\LINES.TXT, so callers must pass
// at("LINES.TXT"). Once next_line has returned false, it must stay false.
std::vector<std::string> lines_of(const std::string& bytes, const std::string& path) {
    write_file(path, bytes);
    LineReader reader("T:\\LINES.TXT");
    std::vector<std::string> lines;
    std::string line;
    while (reader.next_line(line)) lines.push_back(line);
    EXPECT_FALSE(reader.next_line(line));
    return lines;
}

// CR, LF and CRLF each end one line. "\r\r\n" and "\n\r" each leave an empty line between. A final
// line without an end still counts, and a trailing end adds no empty line. 0x1A is dropped only as
// the last byte of the file and is kept inside a line. NUL bytes are kept. The long lines check
// line ends that fall at the edge of a read, and a line longer than any single read.
TEST_F(Files, LineReaderSplitsAtEveryKindOfLineEnd) {
    using Lines = std::vector<std::string>;
    std::string long_line(4095, 'x');  // puts a CR on the last byte of the first read
    struct Case {
        std::string bytes;
        Lines lines;
    } cases[] = {
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\r\r\nb", {"a", "", "b"}},
        {"a\n\rb", {"a", "", "b"}},
        {"a\r\n\x1a", {"a"}},
        {"a\x1a", {"a"}},
        {"a\x1a" "b\r\n", {"a\x1a" "b"}},
        {"\x1a", {}},
        {"", {}},
        {"\r\n", {""}},
        {std::string("n\0l\r\n", 5), {std::string("n\0l", 3)}},
        {long_line + "\r\ny", {long_line, "y"}},
        {long_line + "\ry", {long_line, "y"}},
        {long_line + "\r", {long_line}},
        {std::string(10000, 'z') + "\n" + std::string(5000, 'w'), {std::string(10000, 'z'), std::string(5000, 'w')}},
    };
    for (const auto& c : cases) EXPECT_EQ(lines_of(c.bytes, at("LINES.TXT")), c.lines) << c.bytes.substr(0, 20);
    // A missing file fails when the reader is constructed, with kind not_found.
    EXPECT_EQ(failure_of([] { LineReader reader("T:\\NONE.TXT"); })->kind, FailureKind::not_found);
}

}  // namespace
}  // namespace fptest

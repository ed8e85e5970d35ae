/*
 * Checks the platform calls a run depends on: the command tail rebuilt from argv, the clock that
 * FERNPOST_TEST_CLOCK can fix, the OS version, shell commands, and console input and output. The
 * console tests use with_redirected to swap standard input or output for a file. The file's size
 * and read position then show what the console layer wrote, held back or read.
 */
#include "platform/system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "drive_fixture.h"

namespace fptest {
namespace {

using namespace fp::platform;

TEST(CommandTail, JoinsTheArgumentsWithSingleBlanks) {
    struct Case {
        std::vector<std::string> args;
        std::string tail;
    } cases[] = {
        {{"fernpost"}, ""},
        {{"fernpost", "TOSS"}, "TOSS"},
        {{"fernpost", "scan", "-O", "/c:x.cfg"}, "scan -O /c:x.cfg"},
        {{"fernpost", "a b", "", "c"}, "a b  c"},
    };
    for (const auto& c : cases) {
        std::vector<char*> argv;
        for (const auto& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
        // argv points into each case's strings, so it is valid only while that case lives. An
        // empty argument still gets its own blank, which puts two blanks between "a b" and "c".
        EXPECT_EQ(command_tail(static_cast<int>(argv.size()), argv.data()), c.tail);
    }
}

TEST(LocalTime, TheTestClockFixesTheTimeAndAMalformedOneIsIgnored) {
    ::setenv("FERNPOST_TEST_CLOCK", "1989-03-05 14:07:09", 1);
    LocalTime t = local_time();
    EXPECT_EQ(t.year, 1989);
    EXPECT_EQ(t.month, 3);
    EXPECT_EQ(t.day, 5);
    EXPECT_EQ(t.hour, 14);
    EXPECT_EQ(t.minute, 7);
    EXPECT_EQ(t.second, 9);
    for (const char* bad : {"1989-03-05", "1989-13-05 14:07:09", "1989-03-05 14:07:09x", "19a9-03-05 14:07:09"}) {
        ::setenv("FERNPOST_TEST_CLOCK", bad, 1);
        // Each bad value is ignored and the real clock is used instead, so the year is at least
        // 2020. The bad values are a date alone, month 13, trailing junk and a letter in the year.
        EXPECT_GE(local_time().year, 2020) << bad;
    }
    ::unsetenv("FERNPOST_TEST_CLOCK");
    LocalTime now = local_time();
    EXPECT_GE(now.year, 2020);
    EXPECT_TRUE(now.month >= 1 && now.month <= 12 && now.day >= 1 && now.day <= 31);
}

TEST(OsVersion, PassesTheVersionCheck) { EXPECT_GE(os_version().major, 3); }

TEST(RunCommand, RunsThroughTheShellAndWaits) {
    TempDir dir;
    EXPECT_EQ(run_command("echo packed > '" + dir / "out.txt" + "'; exit 3"), 3);
    EXPECT_EQ(read_file(dir / "out.txt"), "packed\n");  // finished before we went on
    EXPECT_EQ(run_command(""), 0);
    // A shell killed by signal 9 reports 128 + 9 = 137, and run_command passes that status back
    // unchanged.
    EXPECT_EQ(run_command("kill -9 $$"), 128 + 9);
}

// Runs action with fd (0 or 1) replaced by a file holding input; returns
// what is in the file afterwards.
std::string with_redirected(int fd, const std::string& input, const std::function<void()>& action) {
    TempDir dir;
    std::string path = dir / "stream";
    write_file(path, input);
    // O_APPEND makes anything the action writes land after the input already in the file.
    int file = ::open(path.c_str(), O_RDWR | O_APPEND);
    // The original descriptor is duplicated before dup2 replaces fd. It is restored after the
    // action, so later reads and writes go where they went before.
    int saved = ::dup(fd);
    ::dup2(file, fd);
    ::close(file);
    action();
    ::dup2(saved, fd);
    ::close(saved);
    return read_file(path);
}

TEST(Console, BytesGoOutUntranslatedAndScreenControlOnlyToATerminal) {
    // The explicit length lets the string run past its embedded NUL instead of stopping at it.
    std::string bytes("bell\x07 cr\r nul\0 lf\n \xe3", 19);
    EXPECT_EQ(with_redirected(1, "", [&] {
                  write_console(bytes);
                  flush_console();
              }),
              bytes);
    EXPECT_EQ(with_redirected(1, "", [] { write_console(""); }), "");
    EXPECT_EQ(with_redirected(1, "", [] {
                  place_cursor_line25();
                  flush_console();
              }),
              "");
}

TEST(Console, OutputToAFileIsHeldUntilFlushedOrABlockIsFull) {
    std::size_t before_flush = 0;
    const std::string big(20000, 'x');
    std::size_t after_big = 0;
    const std::string written = with_redirected(1, "", [&] {
        write_console("Msg #  1");
        before_flush = static_cast<std::size_t>(::lseek(1, 0, SEEK_END));
        flush_console();
        write_console(big);
        after_big = static_cast<std::size_t>(::lseek(1, 0, SEEK_END));
        flush_console();
    });
    // Eight bytes were written, yet the file is still empty: they wait in the console's buffer.
    EXPECT_EQ(before_flush, 0u);
    // The file holds 8 + 20000 = 20008 bytes before the flush, so the large write pushed out the
    // held bytes along with its own.
    EXPECT_EQ(after_big, 8u + big.size());
    EXPECT_EQ(written, "Msg #  1" + big);
}

TEST(Console, TheKeyboardIsNotWaitedForWhenStdinIsNoTerminal) {
    off_t position = -1;
    with_redirected(0, "xy ", [&] {
        wait_for_space_key();
        position = ::lseek(0, 0, SEEK_CUR);
    });
    // The position is still 0 after the call, so not one byte of "xy " was consumed.
    EXPECT_EQ(position, 0);  // nothing was read
}

}  // namespace
}  // namespace fptest

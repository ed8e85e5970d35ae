// MSGID lines and their serials: unique for the address across runs, also
// when a run is cut short before it used all the serials it reserved.
#include "fido/msgid.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>

#include "platform/fault.h"
#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;

class Scratch {
public:
    Scratch() : old_dir_(fs::current_path()) { fs::current_path(dir.path()); }
    ~Scratch() { fs::current_path(old_dir_); }
    fptest::TempDir dir;

private:
    fs::path old_dir_;
};

std::uint32_t now_seconds() {
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

TEST(MsgidLine, AddressAndEightLowerCaseHexDigits) {
    EXPECT_EQ(fp::msgid_line({1, 100, 10}, 0x1a2bu), "\x01MSGID: 1:100/10 00001a2b");
    EXPECT_EQ(fp::msgid_line({2, 280, 5}, 0xDEADBEEFu), "\x01MSGID: 2:280/5 deadbeef");
}

TEST(MsgidCounter, BesideTheConfiguration) {
    EXPECT_EQ(fp::msgid_counter_path("FERNPOST.CFG"), "FERNPOST.MID");
    EXPECT_EQ(fp::msgid_counter_path("C:\\BBS\\NODE.CFG"), "C:\\BBS\\FERNPOST.MID");
    EXPECT_EQ(fp::msgid_counter_path("D:NODE.CFG"), "D:FERNPOST.MID");
}

// Many runs in a row, each taking a few serials or more than a block, in
// separate processes like real runs: no serial ever comes twice, and none
// lies below the clock when its block was taken.
TEST(MsgidSerials, UniqueAcrossRuns) {
    Scratch scratch;
    std::set<std::uint32_t> seen;
    const int takes[] = {1, 3, 256, 257, 0, 600, 2};
    for (int count : takes) {
        int pipe_ends[2];
        ASSERT_EQ(pipe(pipe_ends), 0);
        const std::uint32_t before = now_seconds();
        const pid_t child = fork();
        if (child == 0) {
            close(pipe_ends[0]);
            fp::MsgidSerials serials;
            serials.counter_path = "FERNPOST.MID";
            for (int i = 0; i < count; ++i) {
                const std::uint32_t serial = fp::take_msgid_serial(serials);
                if (write(pipe_ends[1], &serial, sizeof serial) != sizeof serial) _exit(2);
            }
            _exit(0);
        }
        close(pipe_ends[1]);
        std::uint32_t serial = 0;
        int got = 0;
        while (read(pipe_ends[0], &serial, sizeof serial) == sizeof serial) {
            ++got;
            EXPECT_TRUE(seen.insert(serial).second) << "serial " << serial << " given twice";
            EXPECT_GE(serial, before);
            EXPECT_NE(serial, 0u);
        }
        close(pipe_ends[0]);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(got, count);
    }
    EXPECT_EQ(fptest::list_dir(scratch.dir.path()), std::vector<std::string>{"FERNPOST.MID"});
}

// A counter ahead of the clock (serials taken faster than seconds pass, or
// the clock set back) is followed; a crash-left temporary is no obstacle;
// an unreadable counter falls back on the clock.
TEST(MsgidSerials, CounterAheadOfTheClockAndLeftovers) {
    Scratch scratch;
    fptest::write_file(scratch.dir / "FERNPOST.MID", "fffff000\r\n");
    fptest::write_file(scratch.dir / "FERNPOST.MID.NEW", "garbage");
    fp::MsgidSerials serials;
    serials.counter_path = "FERNPOST.MID";
    EXPECT_EQ(fp::take_msgid_serial(serials), 0xfffff000u);
    EXPECT_EQ(fp::take_msgid_serial(serials), 0xfffff001u);
    EXPECT_EQ(fptest::read_file(scratch.dir / "FERNPOST.MID"), "fffff100\r\n");
    EXPECT_FALSE(fptest::exists(scratch.dir / "FERNPOST.MID.NEW"));

    fptest::write_file(scratch.dir / "FERNPOST.MID", "not hex!");
    fp::MsgidSerials fresh;
    fresh.counter_path = "FERNPOST.MID";
    const std::uint32_t before = now_seconds();
    const std::uint32_t serial = fp::take_msgid_serial(fresh);
    EXPECT_GE(serial, before);
    EXPECT_LE(serial, fp::clock_serial_floor(now_seconds()));
    EXPECT_NE(fresh.rebuilt_note.find("FERNPOST.MID was missing or damaged"), std::string::npos);
}

// The clock's floor: seconds since 1970 up to 2026, four serials a second
// from then on; it only grows, and lasts in 32 bits until 2046.
TEST(MsgidSerials, ClockFloor) {
    EXPECT_EQ(fp::clock_serial_floor(1000000000), 1000000000u);
    EXPECT_EQ(fp::clock_serial_floor(1767225600), 1767225600u);
    EXPECT_EQ(fp::clock_serial_floor(1767225600 + 10), 1767225600u + 40);
    EXPECT_LT(fp::clock_serial_floor(2398000000), UINT32_MAX);  // January 2046
    EXPECT_GE(fp::clock_serial_floor(now_seconds()), now_seconds());
}

// A floor from the board lifts the next block above it; the counter is set
// back at the end to the first serial not given, and a counter some other
// run moved meanwhile is left alone.
TEST(MsgidSerials, FloorAndRelease) {
    Scratch scratch;
    fp::MsgidSerials serials;
    serials.counter_path = "FERNPOST.MID";
    fp::raise_serial_floor(serials, 0xf0000000u);
    EXPECT_EQ(fp::take_msgid_serial(serials), 0xf0000001u);
    EXPECT_EQ(fp::take_msgid_serial(serials), 0xf0000002u);
    fp::raise_serial_floor(serials, 0xf0000010u);
    EXPECT_EQ(fp::take_msgid_serial(serials), 0xf0000011u);
    fp::release_msgid_serials(serials);
    EXPECT_EQ(fptest::read_file(scratch.dir / "FERNPOST.MID"), "f0000012\r\n");
    EXPECT_EQ(fp::take_msgid_serial(serials), 0xf0000012u);
    fptest::write_file(scratch.dir / "FERNPOST.MID", "f1000000\r\n");
    fp::release_msgid_serials(serials);
    EXPECT_EQ(fptest::read_file(scratch.dir / "FERNPOST.MID"), "f1000000\r\n");
}

// A failing write of the counter hands out no serial of the new block and
// leaves the old counter as it was.
TEST(MsgidSerials, NoSerialWithoutTheCounterOnDisk) {
    Scratch scratch;
    fptest::write_file(scratch.dir / "FERNPOST.MID", "fffff000\r\n");
    fp::MsgidSerials serials;
    serials.counter_path = "FERNPOST.MID";
    for (long at = 1; at <= 6; ++at) {
        fp::platform::reset_file_operation_count();
        fp::platform::set_fault(at, EIO);
        bool failed = false;
        try {
            fp::take_msgid_serial(serials);
        } catch (...) {
            failed = true;
        }
        fp::platform::clear_fault();
        if (!failed) {
            // The fault lay past the counter's write: the rename landed.
            EXPECT_EQ(fptest::read_file(scratch.dir / "FERNPOST.MID"), "fffff100\r\n");
            break;
        }
        EXPECT_EQ(serials.next, serials.block_end) << "fault at " << at;
        const std::string counter = fptest::read_file(scratch.dir / "FERNPOST.MID");
        EXPECT_TRUE(counter == "fffff000\r\n" || counter == "fffff100\r\n") << counter;
    }
}

}  // namespace

// Flag files: made whole and exclusively, read back with their owner's id
// whatever else is in them, removed only while they are the file found.
#include "platform/flag_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/failure.h"
#include "platform/fault.h"
#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;
namespace platform = fp::platform;

// SetUp moves the process into a temporary directory so that the relative "OUT\" resolves inside
// it. TearDown restores the flag mode to true, clears any injected fault and returns to the
// previous directory.
class FlagFiles : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        old_dir_ = fs::current_path();
        fptest::make_dirs(dir / "OUT");
        fs::current_path(dir.path());
        platform::detail::make_flags_without_name(GetParam());
    }
    void TearDown() override {
        platform::detail::make_flags_without_name(true);
        platform::clear_fault();
        fs::current_path(old_dir_);
    }
    fptest::TempDir dir;

private:
    fs::path old_dir_;
};

TEST_P(FlagFiles, CreatedWholeAndOnlyOnce) {
    // A new flag holds this process's id followed by a newline.
    ASSERT_TRUE(platform::create_flag_file("OUT\\", "0064000a.bsy"));
    EXPECT_EQ(fptest::read_file(dir / "OUT/0064000a.bsy"), std::to_string(getpid()) + "\n");
    // An exact name already there stays as it is; nothing else is left.
    fptest::write_file(dir / "OUT/0064000a.bsy", "4242\n");
    // An existing exact name gives false. Its contents are untouched, and no temporary is left
    // beside it.
    EXPECT_FALSE(platform::create_flag_file("OUT\\", "0064000a.bsy"));
    EXPECT_EQ(fptest::read_file(dir / "OUT/0064000a.bsy"), "4242\n");
    EXPECT_EQ(fptest::list_dir(dir / "OUT"), std::vector<std::string>{"0064000a.bsy"});
    // Another spelling is another name here; the busy flag looks at all.
    EXPECT_TRUE(platform::create_flag_file("OUT\\", "0064000A.BSY"));
}

TEST_P(FlagFiles, NeverThroughALink) {
    // A link at the name, even a dangling one, gives false, and the file it points at is never
    // created.
    fs::create_symlink(dir / "elsewhere", dir / "OUT/0064000a.bsy");
    EXPECT_FALSE(platform::create_flag_file("OUT\\", "0064000a.bsy"));
    EXPECT_FALSE(fptest::exists(dir / "elsewhere"));
}

TEST_P(FlagFiles, AFailedCreateLeavesNothing) {
    platform::reset_file_operation_count();
    // With the first counted operation failing with EIO, creation throws fp::Failure and leaves
    // OUT empty. A missing directory also throws.
    platform::set_fault(1, EIO);
    EXPECT_THROW(platform::create_flag_file("OUT\\", "0064000a.bsy"), fp::Failure);
    platform::clear_fault();
    EXPECT_TRUE(fptest::list_dir(dir / "OUT").empty());
    EXPECT_THROW(platform::create_flag_file("MISSING\\", "0064000a.bsy"), fp::Failure);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutUnnamedFiles, FlagFiles, ::testing::Bool());

class FlagReading : public ::testing::Test {
protected:
    // The constructor changes the working directory, and the destructor restores it.
    FlagReading() : old_dir_(fs::current_path()) {
        fptest::make_dirs(dir / "OUT");
        fs::current_path(dir.path());
    }
    ~FlagReading() override { fs::current_path(old_dir_); }
    fptest::TempDir dir;

private:
    fs::path old_dir_;
};

// The owner id is read from leading digits after optional spaces, ended by a line end, a space or
// the end of the file. Anything else gives 0. find_flag_files matches case-blind but reports the
// name as it is on disk. The flag was just written, so its age is at most 5 seconds. A missing
// directory gives an empty result rather than a failure.
TEST_F(FlagReading, OwnerIdFromWhatOthersWrite) {
    struct Case {
        const char* content;
        long pid;
    } cases[] = {
        {"1234\n", 1234}, {"1234", 1234}, {"1234\r\n", 1234}, {"  77 binkd\n", 77},
        {"", 0},          {"\n", 0},      {"12x4\n", 0},      {"pid 1234\n", 0},
    };
    for (const auto& c : cases) {
        fptest::write_file(dir / "OUT/0064000A.BSY", c.content);
        const auto found = platform::find_flag_files("OUT\\", "0064000a.bsy");
        ASSERT_EQ(found.size(), 1u) << c.content;
        EXPECT_EQ(found[0].name, "0064000A.BSY");
        EXPECT_EQ(found[0].owner_pid, c.pid) << "[" << c.content << "]";
        EXPECT_LE(found[0].age_seconds, 5);
    }
    EXPECT_TRUE(platform::find_flag_files("NOWHERE\\", "0064000a.bsy").empty());
}

// Both spellings are found. The lower-case one is then replaced by a new file, so remove_flag_file
// refuses it as no longer the file that was found. Only the upper-case one is removed.
TEST_F(FlagReading, RemovedOnlyWhileTheSameFile) {
    fptest::write_file(dir / "OUT/0064000a.bsy", "1\n");
    fptest::write_file(dir / "OUT/0064000A.bsy", "2\n");
    auto found = platform::find_flag_files("OUT\\", "0064000A.BSY");
    ASSERT_EQ(found.size(), 2u);
    // Replaced between the look and the removal: the new one stays.
    fs::remove(dir / "OUT/0064000a.bsy");
    fptest::write_file(dir / "OUT/0064000a.bsy", "3\n");
    for (const auto& flag : found) {
        const bool removed = platform::remove_flag_file("OUT\\", flag);
        EXPECT_EQ(removed, flag.name == "0064000A.bsy") << flag.name;
    }
    EXPECT_EQ(fptest::list_dir(dir / "OUT"), std::vector<std::string>{"0064000a.bsy"});
    EXPECT_EQ(fptest::read_file(dir / "OUT/0064000a.bsy"), "3\n");
}

TEST(ProcessRunning, LiveAndGone) {
    EXPECT_TRUE(platform::process_running(platform::own_process_id()));
    EXPECT_TRUE(platform::process_running(1));  // someone else's, not ours to signal
    // An id of 0 or a negative id counts as not running.
    EXPECT_FALSE(platform::process_running(0));
    EXPECT_FALSE(platform::process_running(-5));
}

}  // namespace

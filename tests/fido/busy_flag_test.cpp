// A node's busy flag: named as the mailer names it, honoured in any
// spelling, taken from nobody who still works on the node, and never kept
// from us by what a dead run left.
#include "fido/busy_flag.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/failure.h"
#include "platform/fault.h"
#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;

// A scratch outbound "OUT" with the working directory in its parent.
class Outbound {
public:
    Outbound() : old_dir_(fs::current_path()) {
        fptest::make_dirs(dir / "OUT");
        fs::current_path(dir.path());
    }
    ~Outbound() { fs::current_path(old_dir_); }
    void flag(const std::string& name, const std::string& content) const { fptest::write_file(dir / ("OUT/" + name), content); }
    void age(const std::string& name, std::chrono::hours hours) const {
        fs::last_write_time(dir / ("OUT/" + name), fs::file_time_type::clock::now() - hours);
    }
    std::vector<std::string> files() const { return fptest::list_dir(dir / "OUT"); }
    std::string read(const std::string& name) const { return fptest::read_file(dir / ("OUT/" + name)); }
    fptest::TempDir dir;

private:
    fs::path old_dir_;
};

// The id of a process that ran and is gone.
long dead_pid() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

std::string id_line(long pid) { return std::to_string(pid) + "\n"; }

struct Notes {
    std::vector<std::string> lines;
    fp::BusyNote note() {
        return [this](const std::string& line) { lines.push_back(line); };
    }
};

TEST(BusyFlagName, LowerCaseBaseBesideThePacket) {
    struct Case {
        const char* packet;
        const char* directory;
        const char* name;
    };
    const Case cases[] = {
        {"OUT\\0064000A.OUT", "OUT\\", "0064000a.bsy"},
        {"OUT.002\\00C8FFFF.CUT", "OUT.002\\", "00c8ffff.bsy"},
        {"C:\\FIDO\\OUT\\00640014.out", "C:\\FIDO\\OUT\\", "00640014.bsy"},
        {"0064000A.OUT", "", "0064000a.bsy"},
    };
    for (const Case& c : cases) {
        const fp::BusyFlag flag = fp::busy_flag_for(c.packet);
        EXPECT_EQ(flag.directory, c.directory) << c.packet;
        EXPECT_EQ(flag.name, c.name) << c.packet;
        EXPECT_FALSE(flag.held);
    }
    EXPECT_EQ(fp::busy_flag_name("00640014.dlo"), "00640014.bsy");
}

TEST(BusyFlag, TakenWithOurIdAndGivenBack) {
    Outbound out;
    fp::BusyFlag flag = fp::busy_flag_for("OUT\\0064000A.OUT");
    ASSERT_TRUE(fp::acquire_busy_flag(flag, {}, {}));
    EXPECT_TRUE(flag.held);
    // What the mailer writes into its own flags: the id and a line feed.
    EXPECT_EQ(out.read("0064000a.bsy"), id_line(getpid()));
    EXPECT_EQ(out.files(), std::vector<std::string>{"0064000a.bsy"});
    fp::release_busy_flag(flag);
    EXPECT_FALSE(flag.held);
    EXPECT_TRUE(out.files().empty());
}

// Flags nobody holds any more are removed with a note; live ones of others
// stay and keep us out, whatever their spelling.
TEST(BusyFlag, StaleFlagsGoLiveFlagsOfOthersBlock) {
    struct Case {
        const char* what;
        const char* name;
        std::string content;
        int hours_old;
        bool blocks;
        const char* note;
    };
    const long other = getppid();  // runs, and is not us
    const Case cases[] = {
        {"owner gone", "0064000a.bsy", id_line(dead_pid()), 0, false, "no longer runs"},
        {"owner gone, upper case", "0064000A.BSY", id_line(dead_pid()), 0, false, "no longer runs"},
        {"our own leftover", "0064000a.bsy", id_line(getpid()), 0, false, "earlier run of ours"},
        {"too old, owner running", "0064000a.bsy", id_line(other), 13, false, "seconds old"},
        {"no id, too old", "0064000a.bsy", "", 13, false, "seconds old"},
        {"someone else's", "0064000a.bsy", id_line(other), 0, true, nullptr},
        {"someone else's, upper case", "0064000A.BSY", id_line(other), 0, true, nullptr},
        {"someone else's, mixed case", "0064000A.bsy", id_line(other), 1, true, nullptr},
        {"no id yet, fresh", "0064000a.bsy", "", 0, true, nullptr},
        {"not an id, fresh", "0064000a.bsy", "binkd\n", 0, true, nullptr},
    };
    for (const Case& c : cases) {
        Outbound out;
        out.flag(c.name, c.content);
        if (c.hours_old > 0) out.age(c.name, std::chrono::hours(c.hours_old));
        fp::BusyFlag flag = fp::busy_flag_for("OUT\\0064000A.OUT");
        Notes notes;
        fp::BusySettings no_wait;
        no_wait.wait_seconds = 0;
        EXPECT_EQ(fp::acquire_busy_flag(flag, no_wait, notes.note()), !c.blocks) << c.what;
        if (c.blocks) {
            EXPECT_EQ(out.files(), std::vector<std::string>{c.name}) << c.what;
            EXPECT_EQ(out.read(c.name), c.content) << c.what;
            EXPECT_TRUE(notes.lines.empty()) << c.what;
        } else {
            EXPECT_EQ(out.files(), std::vector<std::string>{"0064000a.bsy"}) << c.what;
            EXPECT_EQ(out.read("0064000a.bsy"), id_line(getpid())) << c.what;
            ASSERT_EQ(notes.lines.size(), 1u) << c.what;
            EXPECT_NE(notes.lines[0].find(std::string("OUT\\") + c.name), std::string::npos) << notes.lines[0];
            EXPECT_NE(notes.lines[0].find(c.note), std::string::npos) << notes.lines[0];
        }
    }
}

// Someone else's flag held past the wait keeps us out for that long and
// no longer; one given back while we wait lets us in.
TEST(BusyFlag, WaitsForAFlagGivenBack) {
    Outbound out;
    fp::BusySettings settings;
    settings.wait_seconds = 1;
    settings.poll_milliseconds = 20;
    const pid_t holder = fork();
    if (holder == 0) {
        // The holder writes its flag, keeps it a while, and gives it back.
        fptest::write_file(out.dir / "OUT/0064000a.bsy", id_line(getpid()));
        usleep(300 * 1000);
        fs::remove(out.dir / "OUT/0064000a.bsy");
        usleep(2000 * 1000);
        _exit(0);
    }
    while (!fptest::exists(out.dir / "OUT/0064000a.bsy")) usleep(1000);
    fp::BusyFlag flag = fp::busy_flag_for("OUT\\0064000A.OUT");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(fp::acquire_busy_flag(flag, settings, {}));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(200));
    EXPECT_EQ(out.read("0064000a.bsy"), id_line(getpid()));
    fp::release_busy_flag(flag);

    // Now held for longer than the wait.
    fptest::write_file(out.dir / "OUT/0064000a.bsy", id_line(holder));
    const auto again = std::chrono::steady_clock::now();
    EXPECT_FALSE(fp::acquire_busy_flag(flag, settings, {}));
    const auto waited_again = std::chrono::steady_clock::now() - again;
    EXPECT_GE(waited_again, std::chrono::milliseconds(1000));
    EXPECT_LT(waited_again, std::chrono::milliseconds(1900));
    EXPECT_EQ(out.read("0064000a.bsy"), id_line(holder));
    kill(holder, SIGKILL);
    int status = 0;
    waitpid(holder, &status, 0);
}

// A flag we hold is ours only: release leaves a flag alone that someone
// else put in its place, and clearing never takes away our own.
TEST(BusyFlag, ReleaseAndClearingKeepToTheirOwn) {
    Outbound out;
    fp::BusyFlag flag = fp::busy_flag_for("OUT\\0064000A.OUT");
    ASSERT_TRUE(fp::acquire_busy_flag(flag, {}, {}));
    EXPECT_FALSE(fp::clear_stale_busy_flags(flag, {}, {}));
    EXPECT_TRUE(fptest::exists(out.dir / "OUT/0064000a.bsy"));
    // Taken over meanwhile (say, removed by hand and made anew by a mailer).
    fs::remove(out.dir / "OUT/0064000a.bsy");
    out.flag("0064000a.bsy", id_line(getppid()));
    fp::release_busy_flag(flag);
    EXPECT_EQ(out.read("0064000a.bsy"), id_line(getppid()));
}

// A flag of ours that could not be removed (or was left by a killed run
// with the id we have now) is cleared by the next try, not waited for.
TEST(BusyFlag, AFailedReleaseNeverBlocksTheNextTake) {
    Outbound out;
    fp::BusyFlag flag = fp::busy_flag_for("OUT\\0064000A.OUT");
    ASSERT_TRUE(fp::acquire_busy_flag(flag, {}, {}));
    fp::platform::reset_file_operation_count();
    fp::platform::set_fault(1, EIO);
    EXPECT_THROW(fp::release_busy_flag(flag), fp::Failure);
    fp::platform::clear_fault();
    EXPECT_FALSE(flag.held);
    EXPECT_TRUE(fptest::exists(out.dir / "OUT/0064000a.bsy"));
    fp::BusySettings no_wait;
    no_wait.wait_seconds = 0;
    Notes notes;
    EXPECT_TRUE(fp::acquire_busy_flag(flag, no_wait, notes.note()));
    EXPECT_EQ(notes.lines.size(), 1u);
    fp::release_busy_flag(flag);
    EXPECT_TRUE(out.files().empty());
}

TEST(BusyFlag, MissingDirectoryFails) {
    Outbound out;
    fp::BusyFlag flag = fp::busy_flag_for("OUT.002\\00C80001.OUT");
    EXPECT_ANY_THROW(fp::acquire_busy_flag(flag, {}, {}));
    EXPECT_FALSE(flag.held);
}

}  // namespace

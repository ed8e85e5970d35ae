#include "platform/run_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "drive_fixture.h"

namespace fptest {
namespace {

using namespace fp::platform;
using namespace std::chrono_literals;

class RunLockTest : public DriveT {
protected:
    // A child process that takes the lock, says so through a pipe and holds
    // it until killed.
    void start_holder() {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        holder_ = ::fork();
        if (holder_ == 0) {
            ::close(ready[0]);
            auto lock = try_lock_file("T:\\FERNPOST.LCK");
            char taken = lock ? 'y' : 'n';
            if (::write(ready[1], &taken, 1) != 1) ::_exit(1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char taken = 0;
        ASSERT_EQ(::read(ready[0], &taken, 1), 1);
        ::close(ready[0]);
        ASSERT_EQ(taken, 'y');
    }
    void stop_holder() {
        if (holder_ <= 0) return;
        ::kill(holder_, SIGKILL);
        int status;
        ::waitpid(holder_, &status, 0);
        holder_ = -1;
    }
    void TearDown() override {
        stop_holder();
        DriveT::TearDown();
    }
    pid_t holder_ = -1;
};

TEST_F(RunLockTest, HeldByAnotherProcessUntilItDies) {
    start_holder();
    EXPECT_FALSE(try_lock_file("T:\\FERNPOST.LCK"));
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(lock_file_waiting("T:\\FERNPOST.LCK", 300ms, 50ms));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);

    // Killed, never released by hand: the kernel frees the lock, the file stays.
    stop_holder();
    auto lock = lock_file_waiting("T:\\FERNPOST.LCK", 2s, 20ms);
    ASSERT_TRUE(lock);
    EXPECT_TRUE(exists(at("FERNPOST.LCK")));
}

TEST_F(RunLockTest, AWaitingRunGetsTheLockWhenTheHolderEnds) {
    start_holder();
    pid_t holder = holder_;
    // The holder ends a little later, while we wait.
    pid_t killer = ::fork();
    if (killer == 0) {
        ::usleep(200'000);
        ::kill(holder, SIGKILL);
        ::_exit(0);
    }
    auto lock = lock_file_waiting("T:\\FERNPOST.LCK", 5s, 20ms);
    int status;
    ::waitpid(killer, &status, 0);
    EXPECT_TRUE(lock);
}

TEST_F(RunLockTest, OneHolderAtATimeWithinAProcessToo) {
    {
        auto first = try_lock_file("T:\\FERNPOST.LCK");
        ASSERT_TRUE(first);
        EXPECT_FALSE(try_lock_file("T:\\fernpost.lck"));  // the same file in any case
    }
    EXPECT_TRUE(try_lock_file("T:\\FERNPOST.LCK"));  // released when it went
}

TEST_F(RunLockTest, NeverThroughALink) {
    ASSERT_EQ(::symlink(at("elsewhere").c_str(), at("FERNPOST.LCK").c_str()), 0);
    EXPECT_TRUE(failure_of([] { try_lock_file("T:\\FERNPOST.LCK"); }));
    EXPECT_FALSE(exists(at("elsewhere")));
}

// The board lock: one lock per directory, whatever path reaches it.
TEST_F(RunLockTest, BoardDirectoriesAreLockedWhateverPathReachesThem) {
    make_dirs(at("board/MSGS"));
    make_dirs(at("board/OUT"));
    make_dirs(at("elsewhere"));
    write_file(at("board/MSGS/FIDOM.DEF"), "");
    write_file(at("elsewhere/TECHM.DEF"), "");
    ASSERT_EQ(::symlink(at("board").c_str(), at("alias").c_str()), 0);
    ASSERT_EQ(::symlink(at("elsewhere/TECHM.DEF").c_str(), at("board/MSGS/TECHM.DEF").c_str()), 0);
    {
        // A message file locks its directory; the same directory named
        // through a link, or as the directory of another of its files, is
        // the same lock.
        auto first = try_lock_board("", {}, {"T:\\BOARD\\MSGS\\FIDOM.DEF"});
        ASSERT_TRUE(first);
        EXPECT_FALSE(try_lock_board("", {"T:\\ALIAS\\MSGS\\"}, {}));
        EXPECT_FALSE(try_lock_board("", {}, {"T:\\alias\\msgs\\NOT-YET.DEF"}));
        // A linked message file counts where it lies.
        auto linked = try_lock_board("", {}, {"T:\\BOARD\\MSGS\\TECHM.DEF"});
        ASSERT_TRUE(linked);
        EXPECT_FALSE(try_lock_board("", {"T:\\ELSEWHERE"}, {}));
    }
    EXPECT_TRUE(try_lock_board("", {"T:\\ALIAS\\MSGS\\"}, {}));

    // All or nothing: a run that cannot have every lock holds none.
    {
        auto out = try_lock_board("", {"T:\\BOARD\\OUT"}, {});
        ASSERT_TRUE(out);
        EXPECT_FALSE(try_lock_board("T:\\FERNPOST.LCK", {"T:\\ELSEWHERE\\", "T:\\BOARD\\OUT"}, {}));
        EXPECT_TRUE(try_lock_board("", {"T:\\ELSEWHERE\\"}, {}));
        EXPECT_TRUE(try_lock_file("T:\\FERNPOST.LCK"));
    }
    // A directory not made yet counts as the one above it.
    auto parent = try_lock_board("", {"T:\\BOARD\\"}, {});
    ASSERT_TRUE(parent);
    EXPECT_FALSE(try_lock_board("", {"T:\\BOARD\\IN\\"}, {}));
}

}  // namespace
}  // namespace fptest

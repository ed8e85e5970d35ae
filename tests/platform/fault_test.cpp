/*
 * Tests the fault seam of the platform layer: a count of file operations that lookups leave alone,
 * and an injected errno at the n-th operation, once or persistently. It also tests how each errno
 * maps to a FailureKind depending on which operation failed, and the child-process form driven by
 * environment variables with a count file, a kill and a power cut. A script of eleven operations
 * is shared by the in-process tests and by forked children, which load their settings from the
 * environment before running it. The last tests run the built test and release binaries to check
 * that the release ignores the test variables and does not contain their names.
 */
#include "platform/fault.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "drive_fixture.h"
#include "platform/files.h"

namespace fptest {
namespace {

using namespace fp::platform;
using fp::FailureKind;

class FaultSeam : public DriveT {};

// Every file operation of the layer in one short script: 11 operations.
void eleven_operations() {
    // The numbering matches file_operation_count; a fault at n throws there, so no later step of
    // the script runs.
    File f = File::create("T:\\A.TXT");   // 1
    f.write("hello");                     // 2
    f.write_at(5, "!", 1);                // 3
    char buffer[8];
    f.read_at(0, buffer, 6);              // 4
    f.size();                             // 5
    f.truncate(6);                        // 6
    f.sync();                             // 7
    f.close();                            // 8
    rename_file("T:\\A.TXT", "T:\\B.TXT");  // 9
    set_file_time("T:\\B.TXT", {0, 0});  // 10
    delete_file("T:\\B.TXT");             // 11
}

// Eleven operations run first, then five lookups that must leave the count at 11.
TEST_F(FaultSeam, CountsFileOperationsButNotLookups) {
    eleven_operations();
    EXPECT_EQ(file_operation_count(), 11);
    write_file(at("c.txt"), "x");
    find_file("T:\\*.TXT");
    file_exists("T:\\C.TXT");
    get_file_time("T:\\C.TXT");
    same_file_system("T:\\C.TXT", "T:\\D.TXT");
    free_disk_space();
    EXPECT_EQ(file_operation_count(), 11);
    reset_file_operation_count();
    EXPECT_EQ(file_operation_count(), 0);
}

TEST_F(FaultSeam, EachOperationFailsInTurnWithoutSideEffects) {
    // Each pass clears leftovers and resets the count. A count equal to n afterwards shows that
    // the failing operation is counted and that nothing after it ran.
    for (long n = 1; n <= 11; ++n) {
        std::filesystem::remove_all(at("A.TXT"));
        std::filesystem::remove_all(at("B.TXT"));
        reset_file_operation_count();
        set_fault(n, EIO);
        auto failure = failure_of(eleven_operations);
        ASSERT_TRUE(failure) << n;
        EXPECT_EQ(failure->kind, FailureKind::io_error) << n;
        EXPECT_EQ(failure->host_error, EIO) << n;
        EXPECT_EQ(file_operation_count(), n) << n;
    }
    clear_fault();
    // The failed create made nothing; the failed rename moved nothing.
    std::filesystem::remove(at("B.TXT"));
    reset_file_operation_count();
    // With the create failing at 1 (ENOSPC), no A.TXT may exist.
    set_fault(1, ENOSPC);
    EXPECT_TRUE(failure_of(eleven_operations));
    EXPECT_FALSE(exists(at("A.TXT")));
    std::filesystem::remove_all(at("A.TXT"));
    reset_file_operation_count();
    // Failing the rename at 9 leaves A.TXT as "hello" plus "!" at offset 5, which truncate(6)
    // keeps, and no B.TXT.
    set_fault(9, EIO);
    EXPECT_TRUE(failure_of(eleven_operations));
    EXPECT_EQ(read_file(at("A.TXT")), "hello!");
    EXPECT_FALSE(exists(at("B.TXT")));
}

TEST_F(FaultSeam, ErrorsMapToFailureKindsByWhatFailed) {
    write_file(at("old.txt"), "old");
    auto create = [] { File::create("T:\\NEW.TXT"); };
    auto open = [] { File::open_read("T:\\OLD.TXT"); };
    // open_append is operation 1, so the write is operation 2.
    auto write = [] { File::open_append("T:\\OLD.TXT").write("more"); };  // fault on op 2
    auto sync = [] { File::open_read_write("T:\\OLD.TXT").sync(); };
    auto rename = [] { rename_file("T:\\OLD.TXT", "T:\\NEW.TXT"); };
    auto remove = [] { delete_file("T:\\OLD.TXT"); };
    // The same errno maps by what failed: ENOSPC on a create or rename is too_many_files, but on a
    // write or sync it is disk_full, and EMFILE on a write is too_many_files.
    struct Case {
        const char* what;
        std::function<void()> action;
        long at;
        int error;
        FailureKind kind;
    } cases[] = {
        {"create ENOSPC", create, 1, ENOSPC, FailureKind::too_many_files},
        {"create EDQUOT", create, 1, EDQUOT, FailureKind::too_many_files},
        {"create EMFILE", create, 1, EMFILE, FailureKind::too_many_files},
        {"open ENFILE", open, 1, ENFILE, FailureKind::too_many_files},
        {"open ENOMEM", open, 1, ENOMEM, FailureKind::out_of_memory},
        {"open ENOENT", open, 1, ENOENT, FailureKind::not_found},
        {"open ENOTDIR", open, 1, ENOTDIR, FailureKind::path_not_found},
        {"open EACCES", open, 1, EACCES, FailureKind::access_denied},
        {"open EPERM", open, 1, EPERM, FailureKind::access_denied},
        {"create EROFS", create, 1, EROFS, FailureKind::access_denied},
        {"open ENAMETOOLONG", open, 1, ENAMETOOLONG, FailureKind::bad_file_name},
        {"write ENOSPC", write, 2, ENOSPC, FailureKind::disk_full},
        {"write EDQUOT", write, 2, EDQUOT, FailureKind::disk_full},
        {"write EIO", write, 2, EIO, FailureKind::io_error},
        {"write EMFILE", write, 2, EMFILE, FailureKind::too_many_files},
        {"sync ENOSPC", sync, 2, ENOSPC, FailureKind::disk_full},
        {"rename ENOSPC", rename, 1, ENOSPC, FailureKind::too_many_files},
        {"delete EBUSY", remove, 1, EBUSY, FailureKind::io_error},
    };
    for (const auto& c : cases) {
        clear_fault();
        reset_file_operation_count();
        set_fault(c.at, c.error);
        // at_site wraps the action so that the failure also records work_file_write as its site.
        auto failure = failure_of([&] { fp::at_site(fp::Site::work_file_write, c.action); });
        ASSERT_TRUE(failure) << c.what;
        EXPECT_EQ(failure->kind, c.kind) << c.what;
        EXPECT_EQ(failure->host_error, c.error) << c.what;
        EXPECT_EQ(failure->site, fp::Site::work_file_write) << c.what;
    }
    // No case changed old.txt or made NEW.TXT, the failed rename included.
    EXPECT_EQ(read_file(at("old.txt")), "old");
    EXPECT_FALSE(exists(at("NEW.TXT")));
}

TEST_F(FaultSeam, ARenameThatNeverReplacesIsOneOperation) {
    write_file(at("a.txt"), "a");
    write_file(at("b.txt"), "b");
    // A target that exists gives false without replacing it, and that attempt still counts, so two
    // calls make two operations.
    EXPECT_FALSE(rename_no_replace("T:\\A.TXT", "T:\\B.TXT"));
    EXPECT_TRUE(rename_no_replace("T:\\A.TXT", "T:\\C.TXT"));
    EXPECT_EQ(file_operation_count(), 2);
    // A failed one moves nothing, and fails like a create.
    for (int error : {EIO, ENOSPC}) {
        reset_file_operation_count();
        set_fault(1, error);
        auto failure = failure_of([] { rename_no_replace("T:\\C.TXT", "T:\\D.TXT"); });
        ASSERT_TRUE(failure) << error;
        // EIO maps to io_error, and ENOSPC maps as for a create, to too_many_files.
        EXPECT_EQ(failure->kind, error == EIO ? FailureKind::io_error : FailureKind::too_many_files) << error;
        EXPECT_EQ(read_file(at("C.TXT")), "a") << error;
        EXPECT_FALSE(exists(at("D.TXT"))) << error;
    }
}

TEST_F(FaultSeam, APersistentFaultFailsEveryLaterOperation) {
    write_file(at("a.txt"), "a");
    // The open is operation 1, so the fault begins at the first write_at and stays on for every
    // later one.
    set_fault(2, ENOSPC, true);
    File f = File::open_read_write("T:\\A.TXT");
    for (int i = 0; i < 3; ++i) {
        auto failure = failure_of([&] { f.write_at(0, "b", 1); });
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind, FailureKind::disk_full);
    }
    // A failing close still gives the handle back.
    EXPECT_TRUE(failure_of([&] { f.close(); }));
    // Even though close failed, the handle is gone and nothing reached the file.
    EXPECT_FALSE(f.is_open());
    EXPECT_EQ(read_file(at("a.txt")), "a");
    clear_fault();
    // With the fault cleared, one write_at turns "a" into "c".
    File::open_read_write("T:\\A.TXT").write_at(0, "c", 1);
    EXPECT_EQ(read_file(at("a.txt")), "c");
}

// The child-process forms: settings from the environment, the count file
// and the kill.  Each child runs eleven_operations with the given variables.
int run_child(const std::map<std::string, std::string>& env, bool throw_out = false) {
    // Each child sets its variables, loads them and starts its count at zero. It exits 3 on a
    // Failure and 0 on success, and the parent returns the raw wait status for WIF* checks.
    pid_t child = ::fork();
    if (child == 0) {
        for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
        load_fault_settings_from_environment();
        reset_file_operation_count();
        if (throw_out) {
            // An exception nobody catches ends the program through terminate.
            []() noexcept { eleven_operations(); }();
        }
        try {
            eleven_operations();
        } catch (const fp::Failure&) {
            ::exit(3);
        }
        ::exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

TEST_F(FaultSeam, ChildProcessesTakeTheirSettingsFromTheEnvironment) {
    std::string count_file = at("count");
    // Without a fault the count file holds the full script count, "11\n".
    int status = run_child({{"FERNPOST_TEST_COUNT_FILE", count_file}});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_file(count_file), "11\n");

    // A fault at 4 makes the child exit 3 and writes a count of 4, the failing operation included.
    status = run_child({{"FERNPOST_TEST_FAULT_AT", "4"}, {"FERNPOST_TEST_FAULT_ERRNO", std::to_string(ENOSPC)},
                        {"FERNPOST_TEST_COUNT_FILE", count_file}});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
    EXPECT_EQ(read_file(count_file), "4\n");
    std::filesystem::remove(at("A.TXT"));

    // An exception escaping the program still leaves its count.
    status = run_child({{"FERNPOST_TEST_FAULT_AT", "6"}, {"FERNPOST_TEST_COUNT_FILE", count_file}}, true);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(read_file(count_file), "6\n");
    std::filesystem::remove(at("A.TXT"));

    // Killed just before the third operation: the positioned write never ran.
    std::filesystem::remove(count_file);
    // The count file is removed first, so its absence afterwards shows that a kill writes no
    // count. A.TXT holds "hello" from operation 2.
    status = run_child({{"FERNPOST_TEST_KILL_AT", "3"}, {"FERNPOST_TEST_COUNT_FILE", count_file}});
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(read_file(at("A.TXT")), "hello");
    EXPECT_FALSE(exists(count_file));
}

TEST_F(FaultSeam, APowerCutFromTheEnvironmentUndoesWhatNeverReachedTheDisk) {
    // A kill before the write keeps the created file; a power cut there
    // leaves no trace of it, its directory never having been synced.
    int status = run_child({{"FERNPOST_TEST_KILL_AT", "2"}});
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_TRUE(exists(at("A.TXT")));
    std::filesystem::remove(at("A.TXT"));
    status = run_child({{"FERNPOST_TEST_POWER_CUT_AT", "2"}});
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_FALSE(exists(at("A.TXT")));
}

TEST_F(FaultSeam, TheShippedProgramIgnoresTheTestVariables) {
    const std::map<std::string, std::string> faults{
        {"FERNPOST_TEST_KILL_AT", "1"}, {"FERNPOST_TEST_FAULT_AT", "1"}, {"FERNPOST_TEST_FAULT_PERSIST", "1"},
        {"FERNPOST_TEST_POWER_CUT_AT", "1"}, {"FERNPOST_TEST_COUNT_FILE", at("count")}};
    // An empty config lets TOSS reach opening it, which is its first counted operation.
    write_file(at("FERNPOST.CFG"), "");  // opening it is the first file operation
    // The test build obeys them: killed at its first file operation.
    EXPECT_EQ(run_binary(FERNPOST_BINARY, {"TOSS"}, root(), faults).status, 128 + SIGKILL);
    // The shipped one runs as without them, and writes no count.
    RunResult plain = run_binary(FERNPOST_RELEASE_BINARY, {"TOSS"}, root());
    // The release run with every variable set must match a plain release run in status and output,
    // and must write no count file.
    RunResult with_faults = run_binary(FERNPOST_RELEASE_BINARY, {"TOSS"}, root(), faults);
    EXPECT_NE(with_faults.status, 128 + SIGKILL);
    EXPECT_EQ(with_faults.status, plain.status);
    EXPECT_EQ(with_faults.out, plain.out);
    EXPECT_FALSE(exists(at("count")));
}

// Not one test switch is even spelled in the shipped program, the fixed
// clock included; and a test build that is given the clock shows it.
TEST_F(FaultSeam, TheShippedProgramHoldsNoTestSwitchAtAll) {
    // A byte search of the release binary for the shared prefix of every test variable.
    const std::string shipped = read_file(FERNPOST_RELEASE_BINARY);
    ASSERT_FALSE(shipped.empty());
    EXPECT_EQ(shipped.find("FERNPOST_TEST_"), std::string::npos);
    EXPECT_NE(read_file(FERNPOST_BINARY).find("FERNPOST_TEST_CLOCK"), std::string::npos);

    write_file(at("FERNPOST.CFG"), "");
    const std::map<std::string, std::string> clock{{"FERNPOST_TEST_CLOCK", "2099-01-02 03:04:05"}};
    // The fixed clock 2099-01-02 03:04:05 shows up in the -L output as "02 Jan 99 03:04".
    EXPECT_NE(run_binary(FERNPOST_BINARY, {"TOSS", "-L"}, root(), clock).out.find("02 Jan 99 03:04"), std::string::npos);
    // Removed so that the release run starts without the log of the test-build run.
    std::filesystem::remove(at("FERNPOST.LOG"));
    const RunResult shipped_run = run_binary(FERNPOST_RELEASE_BINARY, {"TOSS", "-L"}, root(), clock);
    EXPECT_EQ(shipped_run.out.find("02 Jan 99 03:04"), std::string::npos) << shipped_run.out;
}

}  // namespace
}  // namespace fptest

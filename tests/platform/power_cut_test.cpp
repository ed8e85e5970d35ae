// The fault seam's power cut: what survives is what was synced.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "drive_fixture.h"
#include "platform/fault.h"
#include "platform/file_helpers.h"
#include "platform/files.h"
#include "platform/host_internal.h"

namespace fptest {
namespace {

using namespace fp::platform;
using Files = std::map<std::string, std::string>;

class PowerCut : public DriveT {
protected:
    // Runs the script in a child process with a power cut at operation n;
    // true when the cut ended it (SIGKILL), false when the script finished.
    bool run_with_cut(long n, const std::function<void()>& script, bool torn = false) {
        pid_t child = ::fork();
        if (child == 0) {
            set_power_cut(n, torn);
            try {
                script();
            } catch (...) {
                ::_exit(2);
            }
            ::_exit(0);
        }
        int status = 0;
        while (::waitpid(child, &status, 0) < 0) {
        }
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return true;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "cut at " << n;
        return false;
    }
    Files files() {
        Files found;
        for (const std::string& name : list_dir(root())) found[name] = read_file(at(name));
        return found;
    }
    void reset(const Files& initial) {
        for (const std::string& name : list_dir(root())) std::filesystem::remove_all(at(name));
        for (const auto& [name, bytes] : initial) write_file(at(name), bytes);
    }
};


void script() {
    File f = File::create("T:\\NEW");                 // 1
    f.write("new bytes");                             // 2
    f.sync();                                         // 3
    f.close();                                        // 4
    sync_directory_of("T:\\NEW");                     // 5
    File g = File::open_read_write("T:\\KEEP");       // 6
    g.write_at(0, "NEW", 3);                          // 7
    g.close();                                        // 8
    rename_file("T:\\NEW", "T:\\MOVED");              // 9
    delete_file("T:\\GONE");                          // 10
    sync_directory_of("T:\\");                        // 11
    File h = File::open_read_write("T:\\KEEP");       // 12
    h.sync();                                         // 13
    h.close();                                        // 14
    bool asked = false;
    create_file_whole("T:\\", "$$$$$$$$.$$$", "whole",  // 15 open, 16 write, 17 sync,
                      [&]() -> std::optional<std::string> {  // 18 link, 19 close,
                          if (asked) return std::nullopt;    // 20 directory sync
                          asked = true;
                          return std::string("1.PKT");
                      },
                      Durability::synced);
}

TEST_F(PowerCut, OnlySyncedBytesUnderSyncedNamesSurvive) {
    const Files initial{{"KEEP", "old bytes"}, {"GONE", "doomed"}};
    const Files after_first_sync{{"KEEP", "old bytes"}, {"GONE", "doomed"}, {"NEW", "new bytes"}};
    const Files after_second_sync{{"KEEP", "old bytes"}, {"MOVED", "new bytes"}};
    const Files after_keep_sync{{"KEEP", "NEW bytes"}, {"MOVED", "new bytes"}};
    Files after_whole = after_keep_sync;
    after_whole["1.PKT"] = "whole";
    struct Case {
        long cut_at;
        Files survivors;
    } cases[] = {
        {1, initial},
        {2, initial},           // created, never in a synced directory
        {5, initial},           // data synced, its name not yet
        {6, after_first_sync},  // both synced
        {8, after_first_sync},  // a write never synced is lost
        {10, after_first_sync}, // the rename is undone
        {11, after_first_sync}, // and the delete
        {12, after_second_sync},
        {14, after_keep_sync},  // the sync kept the write made before it
        {20, after_keep_sync},  // linked, but its directory not synced
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("cut at " + std::to_string(c.cut_at));
        reset(initial);
        EXPECT_TRUE(run_with_cut(c.cut_at, script));
        EXPECT_EQ(files(), c.survivors);
    }
    // Without a cut the script runs to its end and everything is there.
    reset(initial);
    EXPECT_FALSE(run_with_cut(0, script));
    EXPECT_EQ(files(), after_whole);
}

TEST_F(PowerCut, AnUnnamedFileWithoutDataSyncAppearsEmptyOnceItsNameLasts) {
    // Named and its directory synced, but its bytes were never synced.
    auto unsynced_data = [] {
        create_file_whole("T:\\", "$$$$$$$$.$$$", "lost bytes", [n = 0]() mutable -> std::optional<std::string> {
            return n++ == 0 ? std::optional<std::string>("1.PKT") : std::nullopt;
        });
        sync_directory_of("T:\\");
        File::open_read("T:\\KEEP").close();
    };
    for (bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "named temporary");
        detail::use_unnamed_files(unnamed);
        reset({{"KEEP", "k"}});
        EXPECT_TRUE(run_with_cut(6, unsynced_data));
        EXPECT_EQ(files(), (Files{{"KEEP", "k"}, {"1.PKT", ""}}));
    }
    detail::use_unnamed_files(true);
}

TEST_F(PowerCut, AReplacementLastsOnlyWhenWrittenDurably) {
    for (Durability durability : {Durability::as_written, Durability::synced}) {
        const bool synced = durability == Durability::synced;
        SCOPED_TRACE(synced ? "synced" : "as written");
        reset({{"TECH.EID", "old history"}});
        auto replace = [durability] {
            if (!fp::write_file_block("T:\\TECH.EID", 11, "new history", durability)) ::_exit(3);
            File::open_read("T:\\TECH.EID").close();  // the cut comes here
        };
        // create, write, (sync,) close, rename, (directory sync,) then the open.
        EXPECT_TRUE(run_with_cut(synced ? 7 : 5, replace));
        EXPECT_EQ(files(), (Files{{"TECH.EID", synced ? "new history" : "old history"}}));
    }
}

TEST_F(PowerCut, AFileSystemSyncKeepsEveryWriteAndEveryNameMadeBeforeIt) {
    auto script = [] {
        File f = File::open_read_write("T:\\KEEP");  // 1
        f.write_at(0, "NEW", 3);                     // 2
        f.close();                                   // 3
        create_file_whole("T:\\", "$$$$$$$$.$$$", "whole",  // 4 open, 5 write, 6 link, 7 close
                          [n = 0]() mutable -> std::optional<std::string> {
                              return n++ == 0 ? std::optional<std::string>("1.PKT") : std::nullopt;
                          });
        rename_file("T:\\GONE", "T:\\MOVED");        // 8
        sync_file_system_of("T:\\");                 // 9
        File::open_read("T:\\KEEP").close();         // 10: the cut comes here
    };
    const Files initial{{"KEEP", "old bytes"}, {"GONE", "moved"}};
    for (long cut : {9L, 10L}) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        reset(initial);
        EXPECT_TRUE(run_with_cut(cut, script));
        EXPECT_EQ(files(), cut == 9 ? initial
                                    : (Files{{"KEEP", "NEW bytes"}, {"1.PKT", "whole"}, {"MOVED", "moved"}}));
    }
}

TEST_F(PowerCut, TornWritesKeepAPrefixOfTheNewBytes) {
    const std::string old_bytes(2048, 'a');
    auto overwrite = [] {
        File f = File::open_read_write("T:\\BIG");
        f.write_at(0, std::string(2048, 'b').data(), 2048);
        f.write_at(2048, std::string(1000, 'c').data(), 1000);
        f.close();
    };
    reset({{"BIG", old_bytes}});
    EXPECT_TRUE(run_with_cut(4, overwrite));
    EXPECT_EQ(read_file(at("BIG")), old_bytes);
    reset({{"BIG", old_bytes}});
    EXPECT_TRUE(run_with_cut(4, overwrite, true));
    // Half of 3048 new bytes, in whole blocks: 1024 of them.
    EXPECT_EQ(read_file(at("BIG")), std::string(1024, 'b') + std::string(1024, 'a'));
}

}  // namespace
}  // namespace fptest

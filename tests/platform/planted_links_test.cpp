// Files the layer creates never go through a symbolic link planted at their
// name, and a file replaced by rename stays a link when it was one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "drive_fixture.h"
#include "platform/fault.h"
#include "platform/file_helpers.h"
#include "platform/files.h"
#include "platform/host_internal.h"

namespace fptest {
namespace {

using namespace fp::platform;
using fp::FailureKind;

// A node in T:\NODE and a place outside it that links point to.
class PlantedLinks : public DriveT {
protected:
    void SetUp() override {
        DriveT::SetUp();
        make_dirs(at("node"));
        make_dirs(at("outside"));
        write_file(at("outside/victim"), "precious");
    }
    void plant(const std::string& node_name, const std::string& target) {
        ASSERT_EQ(::symlink(at("outside/" + target).c_str(), at("node/" + node_name).c_str()), 0);
    }
    bool is_link(const std::string& node_name) {
        struct stat st;
        return ::lstat(at("node/" + node_name).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }
    // Nothing outside changed: the victim keeps its bytes, no file appeared.
    void expect_outside_untouched() {
        EXPECT_EQ(read_file(at("outside/victim")), "precious");
        EXPECT_EQ(list_dir(at("outside")), std::vector<std::string>{"victim"});
    }
};

TEST_F(PlantedLinks, EveryWayOfCreatingATemporaryIgnoresTheLink) {
    struct Case {
        const char* what;
        const char* planted;  // name of the link in the node
        std::function<void()> create;
        const char* made;     // the node's file afterwards
        const char* bytes;
    } cases[] = {
        {"create", "FERNPOST.$$$",
         [] {
             File f = File::create("T:\\NODE\\FERNPOST.$$$");
             f.write("work");
             f.close();
         },
         "FERNPOST.$$$", "work"},
        {"write_file_block", "TECH.EID.$$$",
         [] { ASSERT_TRUE(fp::write_file_block("T:\\NODE\\TECH.EID", 4, "hist")); }, "TECH.EID", "hist"},
        {"copy_file_keep_date", "1.MSG.$$$",
         [] {
             write_file(std::string(getenv("FERNPOST_DRIVE_T")) + "/node/SOURCE", "copy");
             ASSERT_EQ(fp::copy_file_keep_date("T:\\NODE\\SOURCE", "T:\\NODE\\1.MSG"), 0);
         },
         "1.MSG", "copy"},
        {"create_file_whole (named temporary)", "$$$$$$$$.$$$",
         [] {
             detail::use_unnamed_files(false);
             int number = 0;
             auto name = create_file_whole("T:\\NODE\\", "$$$$$$$$.$$$", "out", [&]() -> std::optional<std::string> {
                 return ++number < 3 ? std::optional<std::string>(std::to_string(number) + ".PKT") : std::nullopt;
             });
             detail::use_unnamed_files(true);
             EXPECT_EQ(name, "1.PKT");
         },
         "1.PKT", "out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Once to a file that exists, once dangling (the link would create one).
        for (const char* target : {"victim", "would-be"}) {
            std::filesystem::remove_all(at("node"));
            make_dirs(at("node"));
            plant(c.planted, target);
            c.create();
            expect_outside_untouched();
            EXPECT_EQ(read_file(at(std::string("node/") + c.made)), c.bytes);
            EXPECT_FALSE(is_link(c.made));
        }
    }
}

TEST_F(PlantedLinks, CreateNewRefusesALinkEvenADanglingOne) {
    plant("NEW.DAT", "would-be");
    EXPECT_EQ(failure_of([] { File::create_new("T:\\NODE\\NEW.DAT"); })->kind, FailureKind::access_denied);
    expect_outside_untouched();
    EXPECT_TRUE(is_link("NEW.DAT"));
}

TEST_F(PlantedLinks, AFreshFileNeverReplacesADirectory) {
    make_dirs(at("node/FERNPOST.$$$"));
    EXPECT_TRUE(failure_of([] { File::create("T:\\NODE\\FERNPOST.$$$"); }));
    EXPECT_TRUE(std::filesystem::is_directory(at("node/FERNPOST.$$$")));
}

TEST_F(PlantedLinks, ARenameOntoALinkReplacesItsTargetOnlyWhenAskedToFollow) {
    // A message file kept elsewhere and linked into the node, through a
    // chain of two links, one of them relative.
    write_file(at("outside/MSGS"), "old board");
    ASSERT_EQ(::symlink("../outside/MSGS", at("node/HOP").c_str()), 0);
    ASSERT_EQ(::symlink(at("node/HOP").c_str(), at("node/MSGS").c_str()), 0);
    write_file(at("node/FERNPOST.$$$"), "new board");

    // Not asked to: refused, nothing moved.
    const auto refused = failure_of([] { rename_file("T:\\NODE\\FERNPOST.$$$", "T:\\NODE\\MSGS"); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind, FailureKind::symbolic_link);
    EXPECT_EQ(refused->path, "T:\\NODE\\MSGS");
    EXPECT_EQ(read_file(at("outside/MSGS")), "old board");
    EXPECT_EQ(read_file(at("node/FERNPOST.$$$")), "new board");

    rename_file("T:\\NODE\\FERNPOST.$$$", "T:\\NODE\\MSGS", Links::follow);
    EXPECT_TRUE(is_link("MSGS"));
    EXPECT_TRUE(is_link("HOP"));
    EXPECT_EQ(read_file(at("outside/MSGS")), "new board");
    EXPECT_FALSE(exists(at("node/FERNPOST.$$$")));

    // The helper that replaces small files by rename refuses, and leaves no
    // temporary behind.
    EXPECT_EQ(failure_of([] { fp::write_file_block("T:\\NODE\\MSGS", 5, "third"); })->kind,
              FailureKind::symbolic_link);
    EXPECT_EQ(read_file(at("outside/MSGS")), "new board");
    EXPECT_EQ(list_dir(at("node")), (std::vector<std::string>{"HOP", "MSGS"}));

    // A link that points to itself is refused, not followed for ever.
    ASSERT_EQ(::symlink("LOOP", at("node/LOOP").c_str()), 0);
    write_file(at("node/X.$$$"), "x");
    EXPECT_TRUE(failure_of([] { rename_file("T:\\NODE\\X.$$$", "T:\\NODE\\LOOP", Links::follow); }));
    EXPECT_TRUE(is_link("LOOP"));
}

// Every way of writing an existing name refuses a link there, dangling or
// not, unless following was asked for; the failure names the path.
TEST_F(PlantedLinks, WritingThroughALinkIsRefusedAndNamed) {
    struct Case {
        const char* what;
        std::function<void()> write;
    } cases[] = {
        {"open_read_write", [] { File::open_read_write("T:\\NODE\\X").write("bad"); }},
        {"open_append", [] { File::open_append("T:\\NODE\\X").write("bad"); }},
        {"rename_file onto it", [] {
             write_file(std::string(getenv("FERNPOST_DRIVE_T")) + "/node/NEW", "bad");
             rename_file("T:\\NODE\\NEW", "T:\\NODE\\X");
         }},
        {"rename_no_replace of it", [] { rename_no_replace("T:\\NODE\\X", "T:\\NODE\\MOVED"); }},
        {"rename_file of it", [] { rename_file("T:\\NODE\\X", "T:\\NODE\\MOVED"); }},
    };
    for (const Case& c : cases) {
        for (const char* target : {"victim", "would-be"}) {
            SCOPED_TRACE(std::string(c.what) + " to " + target);
            std::filesystem::remove_all(at("node"));
            make_dirs(at("node"));
            plant("X", target);
            const auto failure = failure_of(c.write);
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->kind, FailureKind::symbolic_link);
            EXPECT_EQ(failure->path, "T:\\NODE\\X");
            expect_outside_untouched();
            EXPECT_TRUE(is_link("X"));
            EXPECT_FALSE(exists(at("node/MOVED")));
        }
    }
    // Following on request: a message file the operator keeps elsewhere.
    std::filesystem::remove_all(at("node"));
    make_dirs(at("node"));
    plant("X", "victim");
    File through = File::open_read_write("T:\\NODE\\X", Links::follow);
    through.write_at(0, "P", 1);
    through.close();
    EXPECT_EQ(read_file(at("outside/victim")), "Precious");
}

TEST_F(PlantedLinks, ADirectoryTheNodeMakesMayNotBeALink) {
    ASSERT_EQ(::symlink(at("outside").c_str(), at("node/KEPT").c_str()), 0);
    const auto failure = failure_of([] { refuse_symbolic_link("T:\\NODE\\KEPT"); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, FailureKind::symbolic_link);
    EXPECT_EQ(failure->path, "T:\\NODE\\KEPT");
    make_dirs(at("node/OWN"));
    EXPECT_FALSE(failure_of([] { refuse_symbolic_link("T:\\NODE\\OWN"); }));
    EXPECT_FALSE(failure_of([] { refuse_symbolic_link("T:\\NODE\\NONE"); }));
}

// A zone directory may be the operator's link to a directory elsewhere: the
// node writes its files there, but never through a link inside it.
TEST_F(PlantedLinks, AZoneDirectoryLinkIsFollowedButNoLinkInsideIt) {
    make_dirs(at("outside/zone2"));
    ASSERT_EQ(::symlink(at("outside/zone2").c_str(), at("node/OUT.002").c_str()), 0);
    EXPECT_EQ(list_directories("T:\\NODE\\OUT.*"), std::vector<std::string>{"OUT.002"});
    bool offered = false;
    const auto name = create_file_whole("T:\\NODE\\OUT.002\\", "$$$$$$$$.$$$", "packet", [&]() -> std::optional<std::string> {
        if (offered) return std::nullopt;
        offered = true;
        return std::string("00640015.OUT");
    });
    EXPECT_EQ(name, "00640015.OUT");
    EXPECT_EQ(read_file(at("outside/zone2/00640015.OUT")), "packet");

    ASSERT_EQ(::symlink(at("outside/victim").c_str(), at("outside/zone2/00640016.OUT").c_str()), 0);
    const auto refused = failure_of([] { File::open_read_write("T:\\NODE\\OUT.002\\00640016.OUT").write("bad"); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind, FailureKind::symbolic_link);
    EXPECT_EQ(read_file(at("outside/victim")), "precious");
}

}  // namespace
}  // namespace fptest

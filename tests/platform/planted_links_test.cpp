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

TEST_F(PlantedLinks, ARenameOntoALinkReplacesItsTargetAndTheLinkStays) {
    // A message file kept elsewhere and linked into the node, through a
    // chain of two links, one of them relative.
    write_file(at("outside/MSGS"), "old board");
    ASSERT_EQ(::symlink("../outside/MSGS", at("node/HOP").c_str()), 0);
    ASSERT_EQ(::symlink(at("node/HOP").c_str(), at("node/MSGS").c_str()), 0);
    write_file(at("node/FERNPOST.$$$"), "new board");
    rename_file("T:\\NODE\\FERNPOST.$$$", "T:\\NODE\\MSGS");
    EXPECT_TRUE(is_link("MSGS"));
    EXPECT_TRUE(is_link("HOP"));
    EXPECT_EQ(read_file(at("outside/MSGS")), "new board");
    EXPECT_FALSE(exists(at("node/FERNPOST.$$$")));

    // The helpers that replace by rename keep the link too.
    ASSERT_TRUE(fp::write_file_block("T:\\NODE\\MSGS", 5, "third"));
    EXPECT_TRUE(is_link("MSGS"));
    EXPECT_EQ(read_file(at("outside/MSGS")), "third");
    EXPECT_EQ(list_dir(at("node")), (std::vector<std::string>{"HOP", "MSGS"}));

    // A link that points to itself is refused, not followed for ever.
    ASSERT_EQ(::symlink("LOOP", at("node/LOOP").c_str()), 0);
    write_file(at("node/X.$$$"), "x");
    EXPECT_TRUE(failure_of([] { rename_file("T:\\NODE\\X.$$$", "T:\\NODE\\LOOP"); }));
    EXPECT_TRUE(is_link("LOOP"));
}

}  // namespace
}  // namespace fptest

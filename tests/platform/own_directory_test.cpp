#include "platform/own_directory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "drive_fixture.h"
#include "platform/fault.h"

namespace fptest {
namespace {

using namespace fp::platform;
using fp::FailureKind;

class OwnDirectoryTest : public DriveT {
protected:
    void SetUp() override {
        DriveT::SetUp();
        make_dirs(at("mail"));
    }
};

TEST_F(OwnDirectoryTest, NeverWritesOverAnEntryOrThroughALink) {
    write_file(at("mail/TAKEN.$MS"), "theirs");
    write_file(at("outside"), "outside");
    ASSERT_EQ(::symlink(at("outside").c_str(), at("mail/LINK.$MS").c_str()), 0);
    OwnDirectory mail = OwnDirectory::open("T:\\MAIL\\");
    struct Case {
        const char* name;
        bool made;
    } cases[] = {{"TAKEN.$MS", false}, {"LINK.$MS", false}, {"NEW.$MS", true}};
    for (const Case& c : cases) EXPECT_EQ(mail.create_new(c.name, "ours"), c.made) << c.name;
    EXPECT_EQ(read_file(at("mail/TAKEN.$MS")), "theirs");
    EXPECT_EQ(read_file(at("outside")), "outside");
    EXPECT_EQ(read_file(at("mail/NEW.$MS")), "ours");
    EXPECT_EQ(failure_of([] { OwnDirectory::open("T:\\NONE\\"); })->kind, FailureKind::not_found);
}

TEST_F(OwnDirectoryTest, RenameTakesOnlyAFreeName) {
    write_file(at("mail/1.MSG"), "one");
    OwnDirectory mail = OwnDirectory::open("T:\\MAIL\\");
    ASSERT_TRUE(mail.create_new("A.$MS", "copy"));
    EXPECT_FALSE(mail.rename_no_replace("A.$MS", "1.MSG"));
    EXPECT_EQ(read_file(at("mail/1.MSG")), "one");
    EXPECT_TRUE(mail.rename_no_replace("A.$MS", "2.MSG"));
    EXPECT_EQ(list_dir(at("mail")), (std::vector<std::string>{"1.MSG", "2.MSG"}));
    EXPECT_EQ(read_file(at("mail/2.MSG")), "copy");
    EXPECT_EQ(failure_of([&] { mail.rename_no_replace("GONE.$MS", "3.MSG"); })->kind, FailureKind::not_found);
}

TEST_F(OwnDirectoryTest, AFailedCreateLeavesNothing) {
    OwnDirectory mail = OwnDirectory::open("T:\\MAIL\\");
    // open, write, close: each failing in turn.
    for (long n = 1; n <= 3; ++n) {
        reset_file_operation_count();
        set_fault(n, ENOSPC);
        auto failure = failure_of([&] { mail.create_new("A.$MS", "copy"); });
        clear_fault();
        ASSERT_TRUE(failure) << n;
        EXPECT_TRUE(list_dir(at("mail")).empty()) << n;
    }
    reset_file_operation_count();
    EXPECT_TRUE(mail.create_new("A.$MS", "copy"));
    EXPECT_EQ(file_operation_count(), 3);
}

// Copies made in bulk: the host is asked to start writing them back as
// they come, and that costs none of the run's counted operations (a kill or
// power cut at the n-th operation stays where it was); every copy is whole.
TEST_F(OwnDirectoryTest, BulkCopiesCostTheirOwnOperationsOnly) {
    OwnDirectory mail = OwnDirectory::open("T:\\MAIL\\");
    const std::string copy(64 * 1024, 'x');
    constexpr int copies = 200;  // 12.5 MiB: three hints to the host
    reset_file_operation_count();
    for (int n = 0; n < copies; ++n) ASSERT_TRUE(mail.create_new(std::to_string(n) + ".$MS", copy));
    EXPECT_EQ(file_operation_count(), 3 * copies);
    for (int n = 0; n < copies; ++n) ASSERT_EQ(read_file(at("mail/" + std::to_string(n) + ".$MS")), copy) << n;
}

TEST_F(OwnDirectoryTest, TellsChangesOfOthersFromItsOwn) {
    OwnDirectory mail = OwnDirectory::open("T:\\MAIL\\");
    EXPECT_FALSE(mail.changed_by_others());
    ASSERT_TRUE(mail.create_new("A.$MS", "copy"));
    ASSERT_TRUE(mail.rename_no_replace("A.$MS", "1.MSG"));
    EXPECT_FALSE(mail.changed_by_others());
    // Another program writes in between two of ours: still told, once.
    write_file(at("mail/2.msg"), "theirs");
    ASSERT_TRUE(mail.create_new("B.$MS", "copy"));
    EXPECT_TRUE(mail.changed_by_others());
    EXPECT_FALSE(mail.changed_by_others());
}

}  // namespace
}  // namespace fptest

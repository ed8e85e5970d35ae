#include "platform/early_writeback.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "drive_fixture.h"
#include "platform/fault.h"
#include "platform/own_directory.h"

namespace fptest {
namespace {

using namespace fp::platform;

class EarlyWritebackTest : public DriveT {
protected:
    void SetUp() override {
        DriveT::SetUp();
        make_dirs(at("mail"));
    }
};

// A flush is asked every step of bytes, counted across small writes, and the
// thread stops with its owner (a flush asked last may still be running).
TEST_F(EarlyWritebackTest, AsksAFlushEveryStepOfBytes) {
    const int directory = ::open(at("mail").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
    {
        EarlyWriteback writeback;
        writeback.wrote(directory, early_writeback_step - 1);
        EXPECT_EQ(writeback.flushes_asked(), 0u);
        writeback.wrote(directory, 1);
        EXPECT_EQ(writeback.flushes_asked(), 1u);
        for (int i = 0; i < 4; ++i) writeback.wrote(directory, early_writeback_step / 4);
        EXPECT_EQ(writeback.flushes_asked(), 2u);
        writeback.wrote(directory, 5 * early_writeback_step);
        EXPECT_EQ(writeback.flushes_asked(), 3u);
    }
    ::close(directory);
}

// Copies written in bulk into a directory the node owns: the flushes on the
// side are none of the run's counted operations (a kill or power cut at the
// n-th operation stays where it was), and every copy is whole.
TEST_F(EarlyWritebackTest, BulkCopiesCostTheirOwnOperationsOnly) {
    OwnDirectory mail = OwnDirectory::open("T:\\MAIL\\");
    const std::string copy(64 * 1024, 'x');
    constexpr int copies = 3 * early_writeback_step / (64 * 1024);
    reset_file_operation_count();
    for (int n = 0; n < copies; ++n) ASSERT_TRUE(mail.create_new(std::to_string(n) + ".$MS", copy));
    EXPECT_EQ(file_operation_count(), 3 * copies);
    for (int n = 0; n < copies; ++n) ASSERT_EQ(read_file(at("mail/" + std::to_string(n) + ".$MS")), copy) << n;
}

}  // namespace
}  // namespace fptest

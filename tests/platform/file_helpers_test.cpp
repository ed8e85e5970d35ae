/*
 * Tests the DOS path-string helpers file_stem and directory_of, then block reads and writes and
 * copy_file_keep_date in a FrameScene scratch directory. The write and copy tests inject a fault
 * at successive file operations and check that a failure leaves either the old or the whole new
 * contents, and no extra file in the directory. Faults are set relative to the current operation
 * count, since each scene may already have counted operations.
 */
#include "platform/file_helpers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "node/node_support.h"
#include "platform/fault.h"
#include "platform/files.h"

namespace {

using frametest::FrameScene;

// The history and origin files sit beside the message file, one per file
// name: a "." in a directory never sends them elsewhere nor makes two areas
// share one.
TEST(FileStem, DropsTheCharacterBeforeTheFileNamesFirstDot) {
    // The final name loses its first dot and the character before it ("MESSAGES.ECH" to
    // "MESSAGE"). A name without a dot stays whole, a dot in a directory is ignored, and a leading
    // dot leaves nothing of the name.
    EXPECT_EQ(fp::file_stem("C:\\RBBS\\MESSAGES.ECH"), "C:\\RBBS\\MESSAGE");
    EXPECT_EQ(fp::file_stem("C:\\RBBS\\MSGS"), "C:\\RBBS\\MSGS");
    EXPECT_EQ(fp::file_stem("C:\\RBBS.DIR\\MSGS.X"), "C:\\RBBS.DIR\\MSG");
    EXPECT_EQ(fp::file_stem("..\\MSGS\\FIDOM.DEF"), "..\\MSGS\\FIDO");
    EXPECT_EQ(fp::file_stem("..\\MSGS\\TECHM.DEF"), "..\\MSGS\\TECH");
    EXPECT_EQ(fp::file_stem("\\TMP\\X.ABC\\MSGS"), "\\TMP\\X.ABC\\MSGS");
    EXPECT_EQ(fp::file_stem("MSGS\\.HIDDEN"), "MSGS\\");
    EXPECT_EQ(fp::file_stem(".HIDDEN"), "");
    EXPECT_EQ(fp::file_stem(""), "");
}

// Everything up to the last backslash is kept, or the "C:" drive when there is no backslash; a
// bare name gives an empty string.
TEST(DirectoryOf, KeepsTheLastSeparatorOrTheDrive) {
    EXPECT_EQ(fp::directory_of("C:\\RBBS\\MSGS"), "C:\\RBBS\\");
    EXPECT_EQ(fp::directory_of("C:MSGS"), "C:");
    EXPECT_EQ(fp::directory_of("\\MSGS"), "\\");
    EXPECT_EQ(fp::directory_of("MSGS"), "");
    EXPECT_EQ(fp::directory_of("MAIL\\"), "MAIL\\");
}

TEST(FileBlocks, ReadOfAMissingFileLeavesTheBuffer) {
    FrameScene scene;
    char buffer[4] = {'a', 'b', 'c', 'd'};
    // A missing file reads as 0 bytes and leaves the buffer untouched.
    EXPECT_EQ(fp::read_file_block("NONE.EID", 4, buffer), 0u);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
}

TEST(FileBlocks, WriteThenReadBack) {
    FrameScene scene;
    // A NUL at the front and 0xFF at the end check that the bytes round-trip as binary; the read
    // below uses a lower-case name.
    std::string data(8190, 'x');
    data[0] = '\0';
    data[8189] = '\xFF';
    ASSERT_TRUE(fp::write_file_block("HIST.EID", data.size(), data.data()));
    EXPECT_EQ(scene.file("HIST.EID"), data);
    std::string back(8190, ' ');
    EXPECT_EQ(fp::read_file_block("hist.eid", back.size(), back.data()), 8190u);
    EXPECT_EQ(back, data);
    // A short file fills only the front of the buffer.
    scene.write("SHORT.EID", "12");
    char buffer[4] = {'a', 'b', 'c', 'd'};
    // Only 2 bytes arrive, so "cd" stays at the back of the buffer.
    EXPECT_EQ(fp::read_file_block("SHORT.EID", 4, buffer), 2u);
    EXPECT_EQ(std::string(buffer, 4), "12cd");
}

TEST(FileBlocks, FailedWriteKeepsTheOldFile) {
    // Fail each file operation of the write in turn: the old contents stay
    // whole and no temporary file is left behind.
    for (long nth = 1; nth <= 6; ++nth) {
        FrameScene scene;
        scene.write("HIST.EID", "old contents");
        std::string data(100, 'n');
        // The fault is set relative to the operations already counted, so that it hits the nth
        // operation of this write.
        fp::platform::set_fault(fp::platform::file_operation_count() + nth, EIO);
        bool written = fp::write_file_block("HIST.EID", data.size(), data.data());
        fp::platform::clear_fault();
        std::string now = scene.file("HIST.EID");
        if (written) {
            EXPECT_EQ(now, data) << nth;
        } else {
            EXPECT_EQ(now, "old contents") << nth;
        }
        // A single file left means that no temporary copy remains, whichever way the write ended.
        EXPECT_EQ(fptest::list_dir(scene.dir.path()).size(), 1u) << nth;
    }
}

TEST(CopyFileKeepDate, ReplacesTheDestinationAndKeepsTheStamp) {
    FrameScene scene;
    // 8209 bytes, not a multiple of 4096, with a source stamp moved back 50 hours that the
    // destination must take over.
    std::string big(4096 * 2 + 17, 'q');
    scene.write("SRC.MSG", big);
    scene.write("DST.MSG", "older destination, longer than nothing");
    auto old_time = std::filesystem::last_write_time(scene.dir / "SRC.MSG") - std::chrono::hours(50);
    std::filesystem::last_write_time(scene.dir / "SRC.MSG", old_time);
    EXPECT_EQ(fp::copy_file_keep_date("SRC.MSG", "DST.MSG"), 0);
    EXPECT_EQ(scene.file("DST.MSG"), big);
    EXPECT_EQ(std::filesystem::last_write_time(scene.dir / "DST.MSG"), old_time);

    // An exact 4096-byte source copied to a destination that does not yet exist.
    scene.write("EXACT.MSG", std::string(4096, 'e'));
    EXPECT_EQ(fp::copy_file_keep_date("EXACT.MSG", "COPY.MSG"), 0);
    EXPECT_EQ(scene.file("COPY.MSG"), std::string(4096, 'e'));
}

TEST(CopyFileKeepDate, StatusOfFailures) {
    FrameScene scene;
    // A missing source gives a positive status and creates no destination, while a missing
    // destination directory gives -1.
    EXPECT_GT(fp::copy_file_keep_date("MISSING.MSG", "DST.MSG"), 0);
    EXPECT_FALSE(fptest::exists(scene.dir / "DST.MSG"));
    scene.write("SRC.MSG", "source");
    EXPECT_EQ(fp::copy_file_keep_date("SRC.MSG", "NODIR\\DST.MSG"), -1);
}

TEST(CopyFileKeepDate, FailedCopyNeverLeavesAPartialDestination) {
    bool directory_sync_failed = false;
    // Each pass fails one operation of the copy, from the 2nd to the 24th. A status of 0 or -2
    // means a whole copy, and -1 means the previous contents remain; two files left means no
    // temporary copy was left behind.
    for (long nth = 2; nth <= 24; ++nth) {
        FrameScene scene;
        scene.write("SRC.MSG", std::string(10000, 's'));
        scene.write("DST.MSG", "previous");
        fp::platform::set_fault(fp::platform::file_operation_count() + nth, ENOSPC);
        int status = fp::copy_file_keep_date("SRC.MSG", "DST.MSG");
        fp::platform::clear_fault();
        std::string now = scene.file("DST.MSG");
        if (status == 0 || status == -2) {
            // -2: whole, its directory not synced (the caller keeps the source).
            EXPECT_EQ(now, std::string(10000, 's')) << nth;
            directory_sync_failed = directory_sync_failed || status == -2;
        } else {
            EXPECT_EQ(status, -1) << nth;
            EXPECT_EQ(now, "previous") << nth;
        }
        EXPECT_EQ(fptest::list_dir(scene.dir.path()).size(), 2u) << nth;
    }
    // Some pass must have hit the directory sync and reported -2.
    EXPECT_TRUE(directory_sync_failed) << "a failed directory sync must not pass for a durable copy";
}

}  // namespace

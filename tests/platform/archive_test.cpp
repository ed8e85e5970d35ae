/*
 * Tests the archive reader and the streamed work-file creator against a scratch directory
 * addressed as drive T:. The archive tests build zip files with a helper and walk their members
 * through one shared reader loop. They then check the names reported, that nothing is extracted,
 * that host read faults become io_error failures and that a symbolic link is refused. The
 * streamed-file tests write bytes in two pieces and then offer candidate names one by one,
 * checking which name is taken, that no existing file is replaced and which names are refused.
 */
#include "platform/archive.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/drive_fixture.h"
#include "platform/fault.h"
#include "platform/streamed_file.h"
#include "support/zip_builder.h"

namespace {

using fptest::ZipEntry;

class ArchiveFiles : public fptest::DriveT {};

// Walks the archive until next stops returning member, leaving that final step in last for the
// caller to check. Each member becomes "name=bytes": a regular file's data is appended chunk by
// chunk, with the callback returning true to go on, while a directory keeps empty bytes.
std::vector<std::string> member_names_and_bytes(const std::string& dos_path, fp::platform::ArchiveStep& last) {
    fp::platform::ArchiveReader reader(dos_path);
    std::vector<std::string> seen;
    fp::platform::ArchiveMember member;
    while ((last = reader.next(member)) == fp::platform::ArchiveStep::member) {
        std::string bytes;
        if (member.regular_file) {
            EXPECT_EQ(reader.read_data([&](const char* b, std::size_t n) {
                bytes.append(b, n);
                return true;
            }), fp::platform::DataStep::done);
        }
        seen.push_back(member.name + "=" + bytes);
    }
    return seen;
}

TEST_F(ArchiveFiles, GivesMembersAsTheArchiveNamesThemWithoutExtractingAnything) {
    // "../up.pkt" would climb out of the directory if extracted, so it checks that names are only
    // reported, together with the directory entry.
    fptest::write_zip(at("B.SU0"), {{"../up.pkt", "one"}, {"dir", "", ZipEntry::Kind::directory}, {"a.pkt", "two"}});
    fp::platform::ArchiveStep last;
    // The lower-case DOS name still finds the file written as B.SU0.
    const auto seen = member_names_and_bytes("T:\\b.su0", last);
    EXPECT_EQ(last, fp::platform::ArchiveStep::end);
    // The directory entry "dir" comes back with a trailing slash and no data.
    EXPECT_EQ(seen, (std::vector<std::string>{"../up.pkt=one", "dir/=", "a.pkt=two"}));
    EXPECT_EQ(fptest::list_dir(root()), (std::vector<std::string>{"B.SU0"}));
}

TEST_F(ArchiveFiles, ReadFailuresOfTheHostAreFailuresNotUnreadableArchives) {
    fptest::write_zip(at("B.SU0"), {{"a.pkt", std::string(200000, 'z')}});
    fp::platform::reset_file_operation_count();
    fp::platform::ArchiveStep last;
    member_names_and_bytes("T:\\B.SU0", last);
    // The clean run fixes how many counted operations a full read takes, and the loop then fails
    // each one in turn.
    const long operations = fp::platform::file_operation_count();
    ASSERT_GE(operations, 2);
    for (long nth = 1; nth <= operations; ++nth) {
        SCOPED_TRACE(nth);
        fp::platform::reset_file_operation_count();
        fp::platform::set_fault(nth, EIO);
        const auto failure = fptest::failure_of([&] { member_names_and_bytes("T:\\B.SU0", last); });
        // Cleared before the asserts below, so that a failing ASSERT cannot leave the fault armed
        // for later tests.
        fp::platform::clear_fault();
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->kind, fp::FailureKind::io_error);
    }
}

TEST_F(ArchiveFiles, ASymbolicLinkIsNotOpened) {
    fptest::write_zip(at("real.zip"), {{"a.pkt", "x"}});
    // B.SU0 is a link to a valid zip, so the refusal at construction is due to the link itself and
    // not to the contents.
    ASSERT_EQ(::symlink(at("real.zip").c_str(), at("B.SU0").c_str()), 0);
    const auto failure = fptest::failure_of([&] { fp::platform::ArchiveReader reader("T:\\B.SU0"); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind, fp::FailureKind::access_denied);
}

class StreamedFiles : public fptest::DriveT {};

// The first callback writes the bytes in two halves, the second taking the odd byte ("bytes" goes
// out as 2 then 3), and returns keep. The second hands out names in order and nullopt once they
// run out.
std::optional<fp::platform::StreamedFile> create(const std::string& bytes, bool keep, std::vector<std::string> names) {
    std::size_t next = 0;
    return fp::platform::create_file_streamed(
        "T:\\", "WORK.$$$",
        [&](const fp::platform::PieceWriter& write) {
            write(bytes.data(), bytes.size() / 2);
            write(bytes.data() + bytes.size() / 2, bytes.size() - bytes.size() / 2);
            return keep;
        },
        [&]() -> std::optional<std::string> {
            if (next == names.size()) return std::nullopt;
            return names[next++];
        });
}

TEST_F(StreamedFiles, NamesNeverReplaceAndTheSameBytesUnderAnotherCaseAreTaken) {
    fptest::write_file(at("A.PKT"), "other");
    fptest::write_file(at("B.PKT"), "bytes");
    // a.pkt is passed over because A.PKT holds other bytes; B.PKT holds the same bytes, so it is
    // reported under its on-disk spelling with already_there set.
    auto made = create("bytes", true, {"a.pkt", "b.pkt"});
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(made->name, "B.PKT");
    EXPECT_TRUE(made->already_there);

    // c.pkt is free and keeps the spelling it was offered in.
    made = create("new bytes", true, {"a.pkt", "c.pkt"});
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(made->name, "c.pkt");
    EXPECT_FALSE(made->already_there);
    EXPECT_EQ(fptest::read_file(at("c.pkt")), "new bytes");
    EXPECT_EQ(fptest::read_file(at("A.PKT")), "other");

    // A producer returning false gives nullopt, and d.pkt never appears in the listing below.
    EXPECT_FALSE(create("given up", false, {"d.pkt"}).has_value());
    // The only name offered is taken by different bytes, and running out of names fails as
    // access_denied.
    const auto failure = fptest::failure_of([&] { create("no name free", true, {"a.pkt"}); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind, fp::FailureKind::access_denied);
    for (const std::string bad : {"SUB\\x.pkt", "../x.pkt", "C:x.pkt", ".."}) {
        const auto refused = fptest::failure_of([&] { create("elsewhere", true, {bad}); });
        ASSERT_TRUE(refused.has_value()) << bad;
        EXPECT_EQ(refused->kind, fp::FailureKind::bad_file_name) << bad;
    }
    // The listing holds no leftover WORK.$$$ and no replaced or refused names.
    EXPECT_EQ(fptest::list_dir(root()), (std::vector<std::string>{"A.PKT", "B.PKT", "c.pkt"}));
}

}  // namespace

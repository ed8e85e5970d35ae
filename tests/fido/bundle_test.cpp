#include "fido/bundle.h"
#include "platform/fault.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fido/packet_builder.h"
#include "platform/drive_fixture.h"
#include "support/zip_builder.h"

namespace {

using fptest::ZipEntry;

// A bundle name needs a dot, then a two-letter weekday abbreviation in any case, then exactly one
// more character of any kind. The base before the dot is not checked, so "x.THz" counts.
TEST(BundleNames, DaysOfTheWeekWithAnyLastCharacterInAnyCase) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"0000fff6.su0", true}, {"0000FFF6.MO1", true}, {"00010002.Tu9", true}, {"abc.wea", true},
        {"x.THz", true},        {"x.fr_", true},        {"x.SA0", true},        {"0000fff6.pkt", false},
        {"0000fff6.su", false}, {"0000fff6.xx0", false}, {"0000fff6.su00", false}, {"su0", false},
        {"0000fff6_su0", false}, {"a.mo0.bad", false},
    };
    for (const auto& [name, bundle] : cases) EXPECT_EQ(fp::is_bundle_name(name), bundle) << name;
}

// is_packet_name needs only a non-empty base and a .pkt extension in any case. A safe member also
// needs a base of at most eight characters, like 0000abcd, with no path separator, space, control
// byte or dot; underscore and hyphen are allowed.
TEST(BundleNames, PacketMembersMustBeBarePacketNames) {
    struct Case {
        std::string name;
        bool packet;
        bool safe;
    };
    const std::vector<Case> cases = {
        {"0000abcd.pkt", true, true},   {"A.PKT", true, true},           {"x_y-1.Pkt", true, true},
        {"abcdefghi.pkt", true, false}, {"../evil.pkt", true, false},    {"/etc/evil.pkt", true, false},
        {"sub/a.pkt", true, false},     {"sub\\a.pkt", true, false},     {"a b.pkt", true, false},
        {"a\x01.pkt", true, false},     {"..pkt", true, false},          {".pkt", false, false},
        {"a.pkt.zip", false, false},    {"readme.txt", false, false},    {"a.pk", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fp::is_packet_name(c.name), c.packet) << c.name;
        EXPECT_EQ(fp::is_safe_packet_member(c.name), c.safe) << c.name;
    }
}

class Bundles : public fptest::ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        fptest::make_dirs(at("IN"));
        fptest::make_dirs(at("TAKE"));
    }
    // The bundle is always written as IN/0000fff6.su0, so each call replaces the zip from the call
    // before it.
    fp::BundleResult unpack(const std::vector<ZipEntry>& entries, const fp::BundleLimits& limits = {}) {
        fptest::write_zip(at("IN/0000fff6.su0"), entries);
        return fp::unpack_bundle("T:\\IN\\0000fff6.su0", "T:\\TAKE\\", limits);
    }
    // The expected lists are in byte order, where upper case sorts before lower case.
    std::vector<std::string> taken() const { return fptest::list_dir(at("TAKE")); }
};

// A one-message type 2 packet gives each member real packet bytes, and the subject keeps two
// packets distinct.
std::string packet_bytes(const std::string& subject) {
    fidotest::Packed m;
    m.subject = subject;
    return fidotest::packet(fidotest::type2_header(), {m});
}

TEST_F(Bundles, TakesThePacketsAndLeavesTheRestOut) {
    const std::string a = packet_bytes("a"), b = packet_bytes("b");
    // Of the five entries, only the two regular files with packet names are taken. The text file,
    // the directory and the symlink named link.pkt are the three skipped.
    const auto result = unpack({{"0000abcd.pkt", a},
                                {"readme.txt", "not mail"},
                                {"docs", "", ZipEntry::Kind::directory},
                                {"link.pkt", "/etc/passwd", ZipEntry::Kind::symlink},
                                {"0000ABCE.PKT", b}});
    EXPECT_EQ(result.outcome, fp::BundleOutcome::taken);
    // packets keeps the zip's order and each member's own case.
    EXPECT_EQ(result.packets, (std::vector<std::string>{"0000abcd.pkt", "0000ABCE.PKT"}));
    EXPECT_EQ(result.skipped.size(), 3u);
    EXPECT_EQ(taken(), (std::vector<std::string>{"0000ABCE.PKT", "0000abcd.pkt"}));
    EXPECT_EQ(fptest::read_file(at("TAKE/0000abcd.pkt")), a);
    EXPECT_EQ(fptest::read_file(at("TAKE/0000ABCE.PKT")), b);
    EXPECT_TRUE(fptest::exists(at("IN/0000fff6.su0")));  // deleting it is the caller's step
}

TEST_F(Bundles, AnEmptyBundleIsTakenWithNothingInIt) {
    const auto result = unpack({});
    EXPECT_EQ(result.outcome, fp::BundleOutcome::taken);
    EXPECT_TRUE(result.packets.empty());
}

TEST_F(Bundles, APacketMemberWithAPathOrAStrangeNameRefusesTheWholeBundle) {
    // One unsafe packet name anywhere refuses the whole bundle. Nothing may be written where the
    // bad name points, inside or outside the scratch directory.
    for (const std::string bad : {"../evil.pkt", "/tmp/evil.pkt", "sub/a.pkt", "a b.pkt", "x\x01y.pkt", "longername.pkt"}) {
        SCOPED_TRACE(bad);
        const auto result = unpack({{"0000abcd.pkt", packet_bytes("a")}, {bad, packet_bytes("evil")}});
        EXPECT_EQ(result.outcome, fp::BundleOutcome::unsafe_member);
        EXPECT_EQ(result.problem_member, bad);
        EXPECT_TRUE(result.packets.empty());
        EXPECT_TRUE(taken().empty());  // the good packet before it went again
        EXPECT_FALSE(fptest::exists(at("IN/evil.pkt")));
        EXPECT_FALSE(fptest::exists("/tmp/evil.pkt"));
    }
}

TEST_F(Bundles, SizeBoundsRefuseTheBundleAndLeaveNothing) {
    struct Case {
        const char* name;
        fp::BundleLimits limits;
        std::vector<ZipEntry> entries;
        const char* limit_passed;
    };
    const std::string kilobyte(1000, 'x');
    const std::string big_zeros(8 * 1024 * 1024, '\0');  // packs to a few kilobytes
    // Each BundleLimits here gives bytes per member, bytes in all, and a member count. For
    // example, three members of 1000 bytes each pass the per-member limit of 1000, yet their 3000
    // bytes pass the 2500 total.
    const std::vector<Case> cases = {
        {"one member past its limit", {1000, 100000, 100}, {{"a.pkt", kilobyte}, {"b.pkt", kilobyte + "x"}},
         "member b.pkt over 1000 bytes"},
        {"members together past the total", {1000, 2500, 100},
         {{"a.pkt", kilobyte}, {"b.pkt", kilobyte}, {"c.pkt", kilobyte}}, "packets over 2500 bytes in all"},
        {"a packed bomb", {1024 * 1024, 1024 * 1024, 100}, {{"a.pkt", kilobyte}, {"b.pkt", big_zeros}},
         "member b.pkt over 1 MB"},
        {"too many members", {1000, 100000, 3},
         {{"a.pkt", "1"}, {"x.txt", ""}, {"y.txt", ""}, {"z.txt", ""}}, "more than 3 members"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = unpack(c.entries, c.limits);
        EXPECT_EQ(result.outcome, fp::BundleOutcome::too_large);
        EXPECT_EQ(result.limit_passed, c.limit_passed);
        EXPECT_TRUE(result.packets.empty());
        const auto left = taken();
        EXPECT_TRUE(left.empty()) << left.front();
        // Whatever a failing case left is removed, so the next case starts with an empty TAKE.
        for (const std::string& name : left) ::unlink(at("TAKE/" + name).c_str());
    }
    // Exactly at the limits is fine.
    const auto result = unpack({{"a.pkt", kilobyte}, {"b.pkt", kilobyte}}, {1000, 2000, 2});
    // Equal to the limits passes: two members of exactly 1000 bytes, 2000 in all, and 2 members.
    EXPECT_EQ(result.outcome, fp::BundleOutcome::taken);
    EXPECT_EQ(taken().size(), 2u);
}

// Too many members: refused from the headers, before any member becomes a
// file (a bundle of 100 000 members costs no 100 000 files made and gone).
TEST_F(Bundles, TooManyMembersAreRefusedBeforeAnyIsUnpacked) {
    std::vector<ZipEntry> entries;
    // The names run from 0000ab10.pkt to 0000ab29.pkt, all safe packet names, so only the count of
    // 20 against the limit of 10 can refuse them.
    for (int i = 0; i < 20; ++i) entries.push_back({"0000ab" + std::to_string(10 + i) + ".pkt", "x"});
    // The counter is zeroed after the fixture's setup, so only the zip write and the unpack are
    // counted.
    fp::platform::reset_file_operation_count();
    const auto result = unpack(entries, {1000, 100000, 10});
    EXPECT_EQ(result.outcome, fp::BundleOutcome::too_large);
    EXPECT_EQ(result.limit_passed, "more than 10 members");
    // The zip written and read twice through; each member taken would cost
    // five more (open, write, sync, close, link).
    EXPECT_LE(fp::platform::file_operation_count(), 5);
    EXPECT_TRUE(taken().empty());
}

TEST_F(Bundles, UnreadableBundlesAreReportedAndLeaveNothing) {
    fptest::write_zip(at("good.zip"), {{"0000abcd.pkt", packet_bytes("a")}, {"0000abce.pkt", std::string(5000, 'y')}});
    const std::string zip = fptest::read_file(at("good.zip"));
    std::string corrupt_data = zip;
    // Inside the second member's packed bytes: its check sum no longer holds.
    const std::size_t second = zip.find("0000abce.pkt");
    ASSERT_NE(second, std::string::npos);
    // XOR with 0x5A changes each of 16 bytes, starting two bytes past the end of the 12-character
    // name in the member's local header.
    for (std::size_t i = second + 14; i < second + 30; ++i) corrupt_data[i] = static_cast<char>(corrupt_data[i] ^ 0x5A);

    // The zip is protected by a password, so reading its member needs a key the unpack is never
    // given.
    fptest::write_zip(at("locked.zip"), {{"0000abcd.pkt", packet_bytes("a")}}, "secret");
    const std::string encrypted = fptest::read_file(at("locked.zip"));

    const std::vector<std::pair<const char*, std::string>> cases = {
        {"encrypted", encrypted},
        {"not an archive", "This is not an archive at all, just text that came in."},
        {"empty file", ""},
        {"cut short", zip.substr(0, zip.size() / 2)},
        {"a member's data damaged", corrupt_data},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        fptest::write_file(at("IN/0000fff6.mo0"), bytes);
        // The path is in upper case while the file was written in lower case. The file is still
        // found, since a missing bundle would throw instead of returning unreadable.
        const auto result = fp::unpack_bundle("T:\\IN\\0000FFF6.MO0", "T:\\TAKE\\");
        EXPECT_EQ(result.outcome, fp::BundleOutcome::unreadable);
        EXPECT_TRUE(result.packets.empty());
        const auto left = taken();
        EXPECT_TRUE(left.empty()) << left.front();
        for (const std::string& name : left) ::unlink(at("TAKE/" + name).c_str());
    }
}

TEST_F(Bundles, ExistingFilesAreNeverReplacedAndTheSameBytesAreTakenOnce) {
    const std::string a = packet_bytes("a"), b = packet_bytes("b");
    fptest::write_file(at("TAKE/0000abcd.pkt"), "another packet");
    fptest::write_file(at("TAKE/0000ABCE.PKT"), b);  // left by a run that stopped
    // TAKE already holds a different 0000abcd.pkt and a byte-identical copy of b under its
    // upper-case name, and the third entry repeats a.
    const auto result = unpack({{"0000abcd.pkt", a}, {"0000abce.pkt", b}, {"0000abcd.pkt", a}});
    EXPECT_EQ(result.outcome, fp::BundleOutcome::taken);
    // The clashing a gets the new name 0000ab01.pkt. b matches the existing 0000ABCE.PKT and is
    // reported under that name, and the repeated a adds no file.
    EXPECT_EQ(result.packets, (std::vector<std::string>{"0000ab01.pkt", "0000ABCE.PKT"}));
    EXPECT_EQ(fptest::read_file(at("TAKE/0000abcd.pkt")), "another packet");
    EXPECT_EQ(fptest::read_file(at("TAKE/0000ab01.pkt")), a);
    EXPECT_EQ(taken(), (std::vector<std::string>{"0000ABCE.PKT", "0000ab01.pkt", "0000abcd.pkt"}));

    // Unpacked again (a crash before the bundle was deleted): nothing new.
    const auto again = fp::unpack_bundle("T:\\IN\\0000fff6.su0", "T:\\TAKE\\");
    // Each packet of the second run is found already in TAKE under the same name as the first
    // time, and no fourth file appears.
    EXPECT_EQ(again.packets, result.packets);
    EXPECT_EQ(taken().size(), 3u);
}

TEST_F(Bundles, SymbolicLinksInTheDirectoryAreNeverFollowed) {
    fptest::write_file(at("outside"), "keep me");
    // Both the packet's name and the temporary UNBUNDLE.$$$ are planted as links to a file outside
    // TAKE, so writing through either one would change "keep me".
    ASSERT_EQ(::symlink(at("outside").c_str(), at("TAKE/0000abcd.pkt").c_str()), 0);
    ASSERT_EQ(::symlink(at("outside").c_str(), at("TAKE/UNBUNDLE.$$$").c_str()), 0);
    const auto result = unpack({{"0000abcd.pkt", packet_bytes("a")}});
    EXPECT_EQ(result.outcome, fp::BundleOutcome::taken);
    // A symlink at the packet's own name counts as taken, so the packet gets the new name
    // 0000ab01.pkt.
    EXPECT_EQ(result.packets, (std::vector<std::string>{"0000ab01.pkt"}));
    EXPECT_EQ(fptest::read_file(at("outside")), "keep me");
    EXPECT_EQ(taken(), (std::vector<std::string>{"0000ab01.pkt", "0000abcd.pkt"}));  // the planted temporary went
}

TEST_F(Bundles, AFailingFileOperationLeavesNoneOfTheNewFiles) {
    const std::vector<ZipEntry> entries = {{"a.pkt", packet_bytes("a")}, {"b.pkt", packet_bytes("b")}};
    fptest::write_zip(at("IN/0000fff6.su0"), entries);
    // Count the operations of a whole run, then fail each one in turn.
    fp::platform::reset_file_operation_count();
    ASSERT_EQ(fp::unpack_bundle("T:\\IN\\0000fff6.su0", "T:\\TAKE\\").packets.size(), 2u);
    const long operations = fp::platform::file_operation_count();
    // The clean run's packets are removed, so each faulted run starts with an empty TAKE.
    for (const std::string& name : taken()) ::unlink(at("TAKE/" + name).c_str());
    // nth starts at 1, so each operation the clean run made is failed once with EIO. Every faulted
    // run must throw and leave no new file behind.
    for (long nth = 1; nth <= operations; ++nth) {
        SCOPED_TRACE(nth);
        fp::platform::reset_file_operation_count();
        fp::platform::set_fault(nth, EIO);
        const auto failure = fptest::failure_of([&] { fp::unpack_bundle("T:\\IN\\0000fff6.su0", "T:\\TAKE\\"); });
        fp::platform::clear_fault();
        EXPECT_TRUE(failure.has_value());
        const auto left = taken();
        EXPECT_TRUE(left.empty()) << left.front();
        for (const std::string& name : left) ::unlink(at("TAKE/" + name).c_str());
    }
}

TEST_F(Bundles, AMissingBundleIsAFailure) {
    // With no bundle written to IN, the unpack throws a not_found Failure rather than returning a
    // result.
    const auto failure = fptest::failure_of([&] { fp::unpack_bundle("T:\\IN\\0000fff6.su0", "T:\\TAKE\\"); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind, fp::FailureKind::not_found);
}

}  // namespace

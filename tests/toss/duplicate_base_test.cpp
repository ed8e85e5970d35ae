// The board-wide duplicate database on its own: keys kept across opens,
// aged out by the depth, a table rebuilt as it fills, and a damaged or
// unusable file told apart.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/failure.h"
#include "support/scratch_dir.h"
#include "toss/duplicate_base.h"

namespace {

using fp::BaseOpening;
using fp::DuplicateBase;

// A fixed day number to open the database on; the depth test moves it by whole days in both
// directions.
constexpr std::uint32_t day0 = 20000;
// The size of a freshly created file: a 64-byte header plus 16 bytes for each slot of the smallest
// table, which holds 2 to the power of `smallest_duplicate_table_log2` slots.
constexpr std::uintmax_t empty_size = 64 + 16 * (std::uintmax_t{1} << fp::smallest_duplicate_table_log2);

class DuplicateBaseTest : public fptest::ScratchDir {
protected:
    // The name is relative, so it resolves in the scratch directory that `SetUp` made the working
    // directory.
    fp::BaseOpened open(DuplicateBase& base, std::int32_t depth = 60, std::uint32_t today = day0) {
        return fp::open_duplicate_base(base, "FERNPOST.DUP", depth, today);
    }
    // `n`'s low 15 bits go into the first field and the rest into the second, with the third fixed
    // at 7, so every `n` up to 80 000 gives a distinct key; for example 40 000 = 32 768 + 7 232
    // gives {7232, 1, 7}.
    static std::uint64_t key(int n) {
        return fp::duplicate_base_key("MSGS\\ECHOM.EID",
                                      fp::DuplicateKey{static_cast<std::int16_t>(n & 0x7FFF),
                                                       static_cast<std::int16_t>(n >> 15), 7});
    }
    std::uintmax_t size() const { return std::filesystem::file_size(host("FERNPOST.DUP")); }
};

TEST_F(DuplicateBaseTest, KeysFlushedStayAcrossOpensAndTheTableGrowsAsItFills) {
    DuplicateBase base;
    // With no file yet, the first open creates one at the empty size.
    EXPECT_EQ(open(base).how, BaseOpening::created);
    const auto first_size = size();
    EXPECT_EQ(first_size, empty_size);
    // Noted keys count before they are flushed (within a batch).
    fp::note_filed_key(base, key(1));
    // A noted key is held straight away, before any flush, so a batch can catch its own
    // duplicates.
    EXPECT_TRUE(fp::duplicate_base_holds(base, key(1)));
    EXPECT_FALSE(fp::duplicate_base_holds(base, key(2)));
    fp::flush_duplicate_base(base);
    // 40 000 keys of one area in batches: the first table is rebuilt
    // bigger on the way.
    for (int n = 2; n <= 40000; ++n) {
        fp::note_filed_key(base, key(n));
        if (n % 4000 == 0) fp::flush_duplicate_base(base);
    }
    fp::flush_duplicate_base(base);
    fp::close_duplicate_base(base);
    EXPECT_GT(size(), first_size);
    // A rebuild works under the name `FERNPOST.DUP.NEW`; after the close no such temporary may be
    // left.
    EXPECT_FALSE(fptest::exists(host("FERNPOST.DUP.NEW")));

    DuplicateBase again;
    EXPECT_EQ(open(again).how, BaseOpening::opened);
    int held = 0;
    // A second handle reopens the same file, so all 40 000 keys must have reached the disk, and
    // none of the next 40 000 may be reported as held.
    for (int n = 1; n <= 40000; ++n) held += fp::duplicate_base_holds(again, key(n)) ? 1 : 0;
    EXPECT_EQ(held, 40000);
    int others = 0;
    for (int n = 40001; n <= 80000; ++n) others += fp::duplicate_base_holds(again, key(n)) ? 1 : 0;
    EXPECT_EQ(others, 0);
}

TEST_F(DuplicateBaseTest, AreasAndKeysAreToldApart) {
    const fp::DuplicateKey k{1, 2, 3};
    EXPECT_NE(fp::duplicate_base_key("MSGS\\ECHOM.EID", k), fp::duplicate_base_key("MSGS\\OTHERM.EID", k));
    EXPECT_EQ(fp::duplicate_base_key("msgs\\echom.eid", k), fp::duplicate_base_key("MSGS\\ECHOM.EID", k));
    EXPECT_NE(fp::duplicate_base_key("MSGS\\ECHOM.EID", k),
              fp::duplicate_base_key("MSGS\\ECHOM.EID", fp::DuplicateKey{1, 2, 4}));
    EXPECT_NE(fp::duplicate_base_key("A", fp::DuplicateKey{}), 0u);
}

TEST_F(DuplicateBaseTest, KeysOlderThanTheDepthAreForgottenAndTheirSlotsTakenAgain) {
    DuplicateBase base;
    // Depth 2: keys noted on `day0` still count on `day0 + 1` and are past the depth on `day0 +
    // 2`.
    open(base, 2, day0);
    for (int n = 1; n <= 100; ++n) fp::note_filed_key(base, key(n));
    fp::flush_duplicate_base(base);
    fp::close_duplicate_base(base);
    open(base, 2, day0 + 1);
    EXPECT_TRUE(fp::duplicate_base_holds(base, key(50)));
    fp::close_duplicate_base(base);
    // Two days on they are past the depth; a clock put back keeps them.
    open(base, 2, day0 + 2);
    EXPECT_FALSE(fp::duplicate_base_holds(base, key(50)));
    fp::close_duplicate_base(base);
    // Opening on `day0 + 2` only hid the old keys: an earlier day sees them again, so aged keys
    // stay in the file until their slots are reused.
    open(base, 2, day0 - 30);
    EXPECT_TRUE(fp::duplicate_base_holds(base, key(50)));
    fp::close_duplicate_base(base);
    EXPECT_EQ(fp::day_number(1970, 1, 1), 0u);
    EXPECT_EQ(fp::day_number(2026, 12, 13), 20800u);
    // 2000 is a leap year, so 28 February to 1 March is two days.
    EXPECT_EQ(fp::day_number(2000, 3, 1) - fp::day_number(2000, 2, 28), 2u);
}

TEST_F(DuplicateBaseTest, ADamagedFileIsStartedAgainEmpty) {
    DuplicateBase sound;
    open(sound);
    fp::note_filed_key(sound, key(1));
    fp::flush_duplicate_base(sound);
    fp::close_duplicate_base(sound);
    const std::string good = read("FERNPOST.DUP");

    struct Case {
        const char* name;
        std::string bytes;
        const char* why;
    };
    // Each damaged copy changes one byte of a sound file with one flushed key: byte 0 breaks the
    // magic, byte 8 the version, byte 16 a slot count that no longer matches the header's sum.
    std::string bad_magic = good;
    bad_magic[0] = 'X';
    std::string bad_sum = good;
    bad_sum[16] = 9;  // slots in use, not matching the header's sum
    std::string bad_version = good;
    bad_version[8] = 2;
    // The 70 000-byte garbage file is reported as "not a duplicate database" and not as a size
    // mismatch, so the magic is checked before the size.
    const Case cases[] = {
        {"empty", "", "shorter than its header"},
        {"truncated header", good.substr(0, 40), "shorter than its header"},
        {"truncated table", good.substr(0, good.size() - 16), "its size does not match its header"},
        {"garbage", std::string(70000, '\x5A'), "not a duplicate database"},
        {"another version", bad_version, "of another format version"},
        {"damaged header", bad_sum, "its header is damaged"},
        {"longer than its table", good + "x", "its size does not match its header"},
    };
    for (const Case& c : cases) {
        write("FERNPOST.DUP", c.bytes);
        DuplicateBase base;
        const auto opened = open(base);
        EXPECT_EQ(opened.how, BaseOpening::started_again) << c.name;
        EXPECT_EQ(opened.why, c.why) << c.name;
        EXPECT_FALSE(fp::duplicate_base_holds(base, key(1))) << c.name;
        fp::close_duplicate_base(base);
        // Starting again leaves a new empty table on disk at the size of a fresh file.
        EXPECT_EQ(size(), empty_size) << c.name;
    }
    // A huge sparse file: refused by its size, never read whole.
    {
        std::filesystem::remove(host("FERNPOST.DUP"));
        write("FERNPOST.DUP", good.substr(0, 64));
        // The file is grown to 2^30 bytes (1 073 741 824) with only its first 64 bytes written, so
        // it has a sound-looking header and a size no table could have.
        std::filesystem::resize_file(host("FERNPOST.DUP"), std::uintmax_t{1} << 30);
        DuplicateBase base;
        EXPECT_EQ(open(base).how, BaseOpening::started_again);
        fp::close_duplicate_base(base);
        EXPECT_EQ(size(), empty_size);
    }
}

// Each case puts something other than a regular file under the database's name; opening must throw
// a `Failure` of the given kind.
TEST_F(DuplicateBaseTest, ANameThatIsNoUsableFileFailsAndIsLeftAsItIs) {
    const std::string name = host("FERNPOST.DUP");
    struct Case {
        const char* name;
        void (*make)(const std::string&);
        fp::FailureKind kind;
    };
    const Case cases[] = {
        {"directory", [](const std::string& p) { std::filesystem::create_directory(p); }, fp::FailureKind::access_denied},
        {"pipe", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, fp::FailureKind::access_denied},
        {"link", [](const std::string& p) { std::filesystem::create_symlink("elsewhere", p); }, fp::FailureKind::symbolic_link},
    };
    for (const Case& c : cases) {
        c.make(name);
        DuplicateBase base;
        try {
            open(base);
            ADD_FAILURE() << c.name;
        } catch (const fp::Failure& failure) {
            EXPECT_EQ(failure.kind, c.kind) << c.name;
        }
        // `symlink_status` does not follow the link, so this checks that the name itself was not
        // replaced by a regular file.
        EXPECT_FALSE(std::filesystem::is_regular_file(std::filesystem::symlink_status(name))) << c.name;
        std::filesystem::remove(name);
    }
    // The temporary a new table is built under, planted as a directory.
    std::filesystem::create_directory(host("FERNPOST.DUP.NEW"));
    {
        DuplicateBase base;
        // A directory where the temporary belongs makes the open fail, and no database file is
        // created.
        EXPECT_THROW(open(base), fp::Failure);
        EXPECT_TRUE(std::filesystem::is_directory(host("FERNPOST.DUP.NEW")));
        EXPECT_FALSE(std::filesystem::exists(name));
    }
    std::filesystem::remove(host("FERNPOST.DUP.NEW"));
    // A temporary a stopped rebuild left is removed.
    write("FERNPOST.DUP.NEW", "left over");
    {
        DuplicateBase base;
        // A leftover temporary file is deleted, and the database is created as usual.
        EXPECT_EQ(open(base).how, BaseOpening::created);
        fp::close_duplicate_base(base);
        EXPECT_FALSE(std::filesystem::exists(host("FERNPOST.DUP.NEW")));
    }
    // Skipped for root, because root can open the file whatever its permission bits are.
    if (::geteuid() != 0) {
        DuplicateBase sound;
        open(sound);
        fp::close_duplicate_base(sound);
        ::chmod(name.c_str(), 0400);
        DuplicateBase base;
        // A read-only database is refused, so an open needs write access as well as read access.
        EXPECT_THROW(open(base), fp::Failure);
        ::chmod(name.c_str(), 0600);
    }
}

}  // namespace

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "base/failure.h"
#include "platform/fault.h"
#include "fido/history.h"
#include "support/scratch_board.h"

namespace {

struct WordsCase {
    const char* name;
    const char* date;
    const char* time;
    const char* serial;
};

TEST(DateTimeWords, PackTheBoardDateAndTime) {
    const WordsCase cases[] = {
        // (89 - 80) * 512 + 4 * 32 + 5 and 21 * 2048 + 30 * 32 + 5 / 2.
        {"ordinary", "04-05-89", "21:30:05", "1285abc2"},
        {"month with bit 3 set", "12-31-99", "23:59:59", "279fbf7d"},
        // A year before 1980 gives a high byte with four hex digits, which
        // is left out: positions 1-2 stay "00".
        {"year before 1980", "04-05-79", "00:00:00", "00850000"},
        // A blank day digit counts 240: low byte 4 * 32 + 2405 = 0x9E5,
        // three digits over positions 2-4.
        {"blank in the day", "04- 5-89", "21:30:00", "19e5abc0"},
        {"time without seconds", "04-05-89", "21:30", "1285abc0"},
        {"all zeros", "00-00-00", "00:00:00", "00000000"},
    };
    for (const auto& c : cases) {
        const auto words = fp::make_date_time_words(c.date, c.time);
        EXPECT_EQ(words.serial, c.serial) << c.name;
    }
    const auto words = fp::make_date_time_words("04-05-89", "21:30:05");
    EXPECT_EQ(static_cast<std::uint16_t>(words.date_word), 0x1285);
    EXPECT_EQ(static_cast<std::uint16_t>(words.time_word), 0xABC2);
}

TEST(DateTimeWords, MinutesEightApartGiveDifferentTimeWords) {
    // Minutes 8, 16, 24 ... share their low three bits; the time word must
    // still tell them apart, or the second message is lost as a duplicate.
    const auto at_08 = fp::make_date_time_words("04-05-89", "12:08:10");
    const auto at_16 = fp::make_date_time_words("04-05-89", "12:16:10");
    const auto at_00 = fp::make_date_time_words("04-05-89", "12:00:10");
    EXPECT_EQ(at_08.serial.substr(4), "6105");
    EXPECT_EQ(at_16.serial.substr(4), "6205");
    EXPECT_EQ(at_00.serial.substr(4), "6005");
    EXPECT_NE(at_08.time_word, at_16.time_word);
}

TEST(DateTimeWords, AnyBytesGiveEightHexDigits) {
    for (int byte = 0; byte < 256; ++byte) {
        std::string garbage(8, static_cast<char>(byte));
        for (const auto& [date, time] : {std::pair{garbage, garbage}, std::pair{std::string(), std::string("1")}}) {
            const auto words = fp::make_date_time_words(date, time);
            ASSERT_EQ(words.serial.size(), 8u);
            EXPECT_EQ(words.serial.find_first_not_of("0123456789abcdef"), std::string::npos);
        }
    }
}

TEST(HistoryFilePath, IsTheStemWithEid) {
    EXPECT_EQ(fp::history_file_path("C:\\BBS\\GENERALM.DEF"), "C:\\BBS\\GENERAL.EID");
    EXPECT_EQ(fp::history_file_path("MAINM.DEF"), "MAIN.EID");
    EXPECT_EQ(fp::history_file_path("C:\\BBS\\NODOT"), "C:\\BBS\\NODOT.EID");
}

class HistoryTest : public fptest::ScratchBoard {
protected:
    fp::DuplicateHistory history;  // the table a run would hold
};

fp::DuplicateKey key(int n) {
    return fp::DuplicateKey{static_cast<std::int16_t>(n), static_cast<std::int16_t>(n + 1),
                            static_cast<std::int16_t>(-n)};
}

TEST_F(HistoryTest, MissingFileGivesAFreshHistoryThatFillsFromSlotTwo) {
    fp::load_history(history, "MAINM.DEF");
    EXPECT_EQ(history.position, 1);
    fp::add_history(history, key(7));
    EXPECT_EQ(history.position, 2);
    EXPECT_EQ(history.slots[2], key(7));
    EXPECT_EQ(history.slots[1], fp::DuplicateKey{});
}

TEST_F(HistoryTest, SavedFileHoldsPositionAndSlotsLittleEndian) {
    fp::load_history(history, "MAINM.DEF");
    fp::add_history(history, fp::DuplicateKey{0x1234, static_cast<std::int16_t>(0xABCD), 0x0102});
    fp::save_history(history, "MAINM.DEF");
    const std::string bytes = read("MAIN.EID");
    ASSERT_EQ(bytes.size(), 8190u);
    EXPECT_EQ(bytes.substr(0, 2), std::string("\x02\x00", 2));
    EXPECT_EQ(bytes.substr(12, 6), std::string("\x34\x12\xCD\xAB\x02\x01", 6));
    EXPECT_EQ(bytes.find_first_not_of('\0', 18), std::string::npos);
    EXPECT_FALSE(exists("MAIN.EID.$$$"));

    history = fp::DuplicateHistory{};
    fp::load_history(history, "MAINM.DEF");
    EXPECT_EQ(history.position, 2);
    EXPECT_TRUE(fp::history_contains(history, fp::DuplicateKey{0x1234, static_cast<std::int16_t>(0xABCD), 0x0102}));
}

TEST_F(HistoryTest, WrapsFromTheLastSlotToTheFirst) {
    fp::load_history(history, "MAINM.DEF");
    history.position = 1363;
    fp::add_history(history, key(1));
    EXPECT_EQ(history.position, 1364);
    EXPECT_EQ(history.slots[1364], key(1));
    fp::add_history(history, key(2));
    EXPECT_EQ(history.position, 1);
    EXPECT_EQ(history.slots[1], key(2));
}

TEST_F(HistoryTest, AKeyIsFoundInItsOwnSlotOnly) {
    // Slots are compared as whole words: a key must be found in the first
    // and the last slot, and never in the bytes where two slots meet.
    struct Case {
        const char* name;
        int slot;
        fp::DuplicateKey stored;
        fp::DuplicateKey sought;
        bool found;
    };
    const fp::DuplicateKey k{0x1234, 0x5678, 0x1357};
    const std::vector<Case> cases = {
        {"first slot", 1, k, k, true},
        {"a middle slot", 700, k, k, true},
        {"last slot", fp::history_slots, k, k, true},
        {"time differs", 700, k, {0x1234, 0x5678, 0x1358}, false},
        {"origin differs", fp::history_slots, k, {0x1235, 0x5678, 0x1357}, false},
        {"date and time of one slot, origin of the next", 700, k, {0x5678, 0x1357, 0x0102}, false},
    };
    for (const Case& c : cases) {
        history = fp::DuplicateHistory{};
        history.slots[static_cast<std::size_t>(c.slot)] = c.stored;
        if (c.slot < fp::history_slots) history.slots[static_cast<std::size_t>(c.slot) + 1] = {0x0102, 1, 1};
        history.position = c.slot;
        EXPECT_EQ(fp::history_contains(history, c.sought), c.found) << c.name;
    }
}

TEST_F(HistoryTest, TheKeyZeroMatchesFilledSlotsOnly) {
    const fp::DuplicateKey zero{};
    struct Case {
        const char* name;
        int added;          // keys key(1), key(2), ... added
        bool zero_added;    // then the key 0,0,0 added
        int added_after;    // then that many more keys
        bool found;
    };
    const Case cases[] = {
        {"fresh history", 0, false, 0, false},
        {"some keys, empty slots behind them", 5, false, 0, false},
        {"the key was added", 5, true, 3, true},
        {"full and wrapped, no zero key", 1364, false, 2, false},
        {"wrapped over a zero key in slot 1", 1363, true, 0, true},
        {"zero key in slot 1, position further on", 1363, true, 20, true},
        {"zero key replaced by the wrap", 3, true, 1364, false},
    };
    for (const Case& c : cases) {
        fp::load_history(history, "MAINM.DEF");
        for (int i = 1; i <= c.added; ++i) fp::add_history(history, key(i));
        if (c.zero_added) fp::add_history(history, zero);
        for (int i = 1; i <= c.added_after; ++i) fp::add_history(history, key(5000 + i));
        EXPECT_EQ(fp::history_contains(history, zero), c.found) << c.name;
        // Saved and loaded again, the history tells the same.
        fp::save_history(history, "MAINM.DEF");
        fp::load_history(history, "MAINM.DEF");
        EXPECT_EQ(fp::history_contains(history, zero), c.found) << c.name << ", loaded again";
        std::remove("MAIN.EID");
    }
}

TEST_F(HistoryTest, FirstFreeKeyCountsTheTimeWordUp) {
    using Key = fp::DuplicateKey;
    auto k = [](int date, int time) {
        return Key{0x1234, static_cast<std::int16_t>(date), static_cast<std::int16_t>(time)};
    };
    struct Case {
        const char* name;
        std::vector<Key> in_history;
        Key wanted, given;
    };
    const Case cases[] = {
        {"free already", {k(0x128b, 0x645b)}, k(0x128b, 0x645c), k(0x128b, 0x645c)},
        {"taken once", {k(0x128b, 0x645c)}, k(0x128b, 0x645c), k(0x128b, 0x645d)},
        {"taken twice in a row", {k(0x128b, 0x645d), k(0x128b, 0x645c)}, k(0x128b, 0x645c), k(0x128b, 0x645e)},
        {"carry into the date word", {k(0x128b, 0xffff)}, k(0x128b, 0xffff), k(0x128c, 0x0000)},
        {"other origin word is no clash", {Key{1, 0x128b, 0x645c}}, k(0x128b, 0x645c), k(0x128b, 0x645c)},
    };
    for (const Case& c : cases) {
        fp::load_history(history, "MAINM.DEF");
        for (const Key& key : c.in_history) fp::add_history(history, key);
        EXPECT_EQ(fp::first_free_key(history, c.wanted), c.given) << c.name;
    }
}

TEST_F(HistoryTest, EveryAreaStartsFromItsOwnFileOnly) {
    // Another area's keys in memory must not become this area's history.
    fp::load_history(history, "OTHERM.DEF");
    fp::add_history(history, key(5));
    fp::load_history(history, "MAINM.DEF");
    EXPECT_FALSE(fp::history_contains(history, key(5)));
    EXPECT_EQ(history.position, 1);

    // Nor may they fill the slots a short file does not cover.
    fp::load_history(history, "OTHERM.DEF");
    for (int i = 0; i < 1364; ++i) fp::add_history(history, key(100 + i));
    std::string short_file(18, '\0');
    short_file[0] = 1;  // position 1
    short_file[6] = 9;  // slot 1 origin word 9
    write("MAIN.EID", short_file);
    fp::load_history(history, "MAINM.DEF");
    EXPECT_EQ(history.slots[1], (fp::DuplicateKey{9, 0, 0}));
    for (int slot = 2; slot <= 1364; ++slot) ASSERT_EQ(history.slots[slot], fp::DuplicateKey{}) << slot;
}

TEST_F(HistoryTest, ADamagedPositionStartsOverInsideTheTable) {
    for (const int position : {0, 1365, 5000, -3}) {
        std::string bytes(8190, '\0');
        bytes[0] = static_cast<char>(position & 0xFF);
        bytes[1] = static_cast<char>((position >> 8) & 0xFF);
        write("MAIN.EID", bytes);
        fp::load_history(history, "MAINM.DEF");
        EXPECT_EQ(history.position, 1) << position;
        fp::add_history(history, key(1));
        EXPECT_EQ(history.slots[2], key(1)) << position;
    }
}

TEST_F(HistoryTest, AFileThatIsThereButCannotBeReadFails) {
    // Taking it for empty would let the next save overwrite every key in it.
    write("MAIN.EID", std::string(8190, '\x01'));
    fp::platform::reset_file_operation_count();
    fp::platform::set_fault(1, EIO);
    try {
        fp::load_history(history, "MAINM.DEF");
        ADD_FAILURE();
    } catch (const fp::Failure& failure) {
        EXPECT_EQ(failure.site, fp::Site::history_load);
    }
    fp::platform::clear_fault();
    fp::load_history(history, "MAINM.DEF");
    EXPECT_EQ(history.slots[1364], (fp::DuplicateKey{0x0101, 0x0101, 0x0101}));
}

TEST_F(HistoryTest, AFailedSaveLeavesAWholeHistoryAndFails) {
    // A missing file is written under a temporary name and renamed: a failed
    // first save leaves no history file at all, never a short one.
    fp::load_history(history, "MAINM.DEF");
    fp::add_history(history, key(1));
    for (long nth = 1; nth <= 6; ++nth) {
        fp::platform::reset_file_operation_count();
        fp::platform::set_fault(nth, ENOSPC);
        bool failed = false;
        try {
            fp::save_history(history, "MAINM.DEF");
        } catch (const fp::Failure& failure) {
            EXPECT_EQ(failure.site, fp::Site::history_save);
            failed = true;
        }
        fp::platform::clear_fault();
        EXPECT_FALSE(exists("MAIN.EID.$$$")) << nth;
        if (!failed) break;
        EXPECT_FALSE(exists("MAIN.EID")) << nth;
    }
    fp::save_history(history, "MAINM.DEF");
    const std::string before = read("MAIN.EID");

    // A full-size file is overwritten in place with one write: a failure
    // leaves it whole, holding the old keys or the new ones.
    fp::add_history(history, key(2));
    fp::save_history(history, "MAINM.DEF");
    const std::string after = read("MAIN.EID");
    fp::add_history(history, key(3));
    for (long nth = 1; nth <= 3; ++nth) {
        fp::platform::reset_file_operation_count();
        fp::platform::set_fault(nth, EIO);
        EXPECT_THROW(fp::save_history(history, "MAINM.DEF"), fp::Failure) << nth;
        fp::platform::clear_fault();
        const std::string now = read("MAIN.EID");
        EXPECT_EQ(now.size(), 8190u) << nth;
        EXPECT_NE(now, before) << nth;
    }
    EXPECT_NE(after, before);
}

}  // namespace

namespace {

// An indexed history answers as the table looked through does, whatever was
// added: keys again and again, the table wrapped round, keys overwritten,
// and a table indexed afresh (as one read from its file is).  Few distinct
// keys make long runs in the index, which the overwritten keys leave.
TEST(HistoryIndex, AnswersAsTheTableDoesThroughAddsAndWraps) {
    for (const int values : {600, 7}) {
        SCOPED_TRACE(values);
        fp::DuplicateHistory plain;
        fp::DuplicateHistory indexed;
        fp::index_history(indexed);
        std::uint32_t seed = 12345;
        auto next = [&] {
            seed = seed * 1103515245u + 12345u;
            return static_cast<std::int16_t>((seed >> 16) % values);
        };
        std::vector<fp::DuplicateKey> asked;
        for (int added = 0; added < 3 * fp::history_slots; ++added) {
            const fp::DuplicateKey key{next(), next(), next()};
            fp::add_history(plain, key);
            fp::add_history(indexed, key);
            asked.push_back(key);
            if (added % 97 == 0) {
                fp::DuplicateHistory fresh = plain;
                fp::index_history(fresh);
                for (const fp::DuplicateKey& k : asked) {
                    ASSERT_EQ(fp::history_contains(indexed, k), fp::history_contains(plain, k)) << added;
                    ASSERT_EQ(fp::history_contains(fresh, k), fp::history_contains(plain, k)) << added;
                }
                for (int i = 0; i < 50; ++i) {
                    const fp::DuplicateKey other{next(), next(), next()};
                    ASSERT_EQ(fp::history_contains(indexed, other), fp::history_contains(plain, other)) << added;
                }
            }
        }
    }
}

}  // namespace

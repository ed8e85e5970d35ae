/*
 * Tests the board's message file. Opening reads record 1's checkpoint: the highest message number,
 * F, N and L. Counting walks the 128-byte records from F to N by each header's record count.
 * Appending writes a header and blank-padded text, then rewrites record 1. The rewrite copies the
 * reserved records and the active messages into the FERNPOST.$$$ work file, then replaces the
 * message file. Tests damage fixed offsets: 67 for F, 74 for N and 81 for L in record 1, and 116
 * for the count and 63 for the mark in a header. The fault loops count a clean run's file
 * operations, then fail each one in turn.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/failure.h"
#include "node/output.h"
#include "msgbase/message_file.h"
#include "msgbase/record.h"
#include "msgbase_fixture.h"

namespace {

using msgtest::message;
using msgtest::record_of;

// Fixture for the message-file tests. Through msgtest::BoardDir it supplies base_, run_, and the
// write, read and host helpers used to place and fetch board files.
class MessageFile : public msgtest::BoardDir {};

// ---- opening and counting ----

TEST_F(MessageFile, OpeningTakesTheCheckpoint) {
    // The arguments after the messages give L = 20, F = 4 and a maximum of 300 messages. "hello"
    // needs a header and one text record, records 4-5, so N comes out as 6 and the cursor starts
    // at F.
    std::string bytes = fptest::message_file({message(1, "hello")}, 20, 4, 300);
    msgtest::BoardDir::write("MSGS", bytes);
    fp::open_message_file(base_, "MSGS");
    EXPECT_EQ(base_.message_file.first, 4);
    EXPECT_EQ(base_.message_file.next_free, 6);
    EXPECT_EQ(base_.message_file.last, 20);
    EXPECT_EQ(base_.message_file.cursor, 4);
    EXPECT_EQ(base_.message_file.max_messages, 300);
    EXPECT_EQ(base_.message_file.highest_text, " 1      ");
    // The whole of record 1 is kept as the checkpoint, byte for byte.
    EXPECT_EQ(base_.message_file.checkpoint, record_of(bytes, 1));
}

TEST_F(MessageFile, ACheckpointFieldAbove32767FailsTheOpening) {
    std::string bytes = fptest::message_file({message(1, "hello")});
    // Bytes 81-87 of record 1 hold L. 40000 is above 32767, the largest record number accepted, so
    // opening must throw an overflow Failure that names the open site.
    bytes.replace(81, 7, " 40000 ");
    write("MSGS", bytes);
    try {
        fp::open_message_file(base_, "MSGS");
        FAIL();
    } catch (const fp::Failure& failure) {
        EXPECT_EQ(failure.kind, fp::FailureKind::overflow);
        EXPECT_EQ(failure.site, fp::Site::message_file_open);
    }
}

// One counting scenario: damage edits the built bytes, expected is the count to come back, and
// reported_corrupt says whether the corruption line must appear.
struct CountCase {
    const char* name;
    std::vector<fptest::BoardMessage> messages;
    std::function<void(std::string&)> damage;
    int expected;
    bool reported_corrupt;
};

TEST_F(MessageFile, CountingWalksFromFToN) {
    auto none = [](std::string&) {};
    // Default files start messages at record 3, so message 2's header is record 5, at offset 4 *
    // 128, with its count at byte 116. With "a" and "b" in records 3-4 and 5-6, N = 7, and a count
    // of 3 would end past N. Writing 4 into L while N is 5 puts N beyond L. Every corrupt case
    // counts 32767.
    std::vector<CountCase> cases = {
        {"three messages", {message(1, "a"), message(2, std::string(300, 'b')), message(3, "")}, none, 3, false},
        {"empty area", {}, none, 0, false},
        {"blank label ends the count",
         {message(1, "a"), message(2, "b"), message(3, "c")},
         [](std::string& b) { b.replace(4 * 128, 5, "     "); },  // header of message 2 at record 5
         1, false},
        {"killed messages count too", {message(1, "a", false), message(2, "b")}, none, 2, false},
        {"a count of 0 is corrupt",
         {message(1, "a"), message(2, "b")},
         [](std::string& b) { b.replace(4 * 128 + 116, 4, " 0  "); },
         32767, true},
        {"a count that jumps past N is corrupt",
         {message(1, "a"), message(2, "b")},
         [](std::string& b) { b.replace(4 * 128 + 116, 4, " 3  "); },
         32767, true},
        {"N beyond L is corrupt", {message(1, "a")}, [](std::string& b) { b.replace(81, 7, " 4     "); }, 32767,
         true},
        {"F of 1 is corrupt", {message(1, "a")}, [](std::string& b) { b.replace(67, 7, " 1     "); }, 32767, true},
    };
    // Each case rebuilds the file and applies its damage. It then checks the count, whether the
    // corruption line appeared, and that opening, counting and closing left the bytes unchanged.
    for (auto& c : cases) {
        std::string bytes = fptest::message_file(c.messages);
        c.damage(bytes);
        write("MSGS", bytes);
        fp::Area area;
        // Clear the output line so a report from an earlier case cannot satisfy this one.
        run_.output.message_line.clear();
        fp::open_message_file(base_, "MSGS");
        fp::count_messages(base_, area.message_count);
        EXPECT_EQ(area.message_count, c.expected) << c.name;
        EXPECT_EQ(run_.output.message_line == " File MSGS may be corrupted!\r\n", c.reported_corrupt) << c.name;
        fp::close_message_file(base_);
        EXPECT_EQ(read("MSGS"), bytes) << c.name;
    }
}

TEST_F(MessageFile, CountingAFileShorterThanItsCheckpointFailsAtTheCountingSite) {
    std::string bytes = fptest::message_file({message(1, "a"), message(2, "b")});
    // Four records keep record 1, reserved record 2 and message 1 at 3-4, while N still says 7.
    // The walk therefore reaches for record 5 beyond the end.
    bytes.resize(4 * 128);  // the second header is missing
    write("MSGS", bytes);
    fp::Area area;
    fp::open_message_file(base_, "MSGS");
    try {
        fp::count_messages(base_, area.message_count);
        FAIL();
    } catch (const fp::Failure& failure) {
        // The truncated file surfaces as a read past the end at the counting site, not as a
        // corruption report.
        EXPECT_EQ(failure.kind, fp::FailureKind::read_past_end);
        EXPECT_EQ(failure.site, fp::Site::message_count);
    }
}

// ---- text into records ----

TEST(PackText, FillsToWholeRecords) {
    struct Case {
        std::size_t length;
        int records;
        std::size_t blanks;
    };
    // The count includes the header. 257 bytes fill two records and one byte of a third, so the
    // text is padded with 127 blanks to 384 bytes and 4 is returned. An empty text stays empty and
    // needs only the header.
    for (const Case& c : {Case{0, 1, 0}, Case{1, 2, 127}, Case{128, 2, 0}, Case{256, 3, 0}, Case{257, 4, 127}}) {
        std::string text(c.length, 'x');
        EXPECT_EQ(fp::pack_text(text), c.records) << c.length;
        EXPECT_EQ(text.size(), static_cast<std::size_t>(c.records - 1) * 128) << c.length;
        EXPECT_EQ(text.substr(c.length), std::string(c.blanks, ' ')) << c.length;
    }
}

// ---- appending ----

fp::Record new_header(int number) {
    // Starts from a blank record and sets the label (the number), sender, time and active flag.
    // The echoed mark is left off so callers can add it.
    fp::Record header = fp::blank_record();
    fp::put_field(header, fp::hd_label_pos, fp::hd_label_width, fp::header_number_text(number));
    fp::put_field(header, fp::hd_from_pos, fp::hd_from_width, "JANE ROE");
    fp::put_field(header, fp::hd_time_pos, fp::hd_time_width, "21:30:05");
    fp::set_at(header, fp::hd_active_pos, fp::active_flag);
    return header;
}

// Appends a message of text_length bytes as number highest + 1.
bool append(fp::MessageBase& base_, fp::Area&, std::size_t text_length) {
    fp::open_message_file(base_, "MSGS");
    // Reads the highest number from positions 1-8 of the checkpoint and asks next_message_number
    // for the one after it; the Area argument is not used.
    int number = fp::next_message_number(fp::read_decimal_field(base_.message_file.checkpoint, 1, 8));
    return fp::append_message(base_, new_header(number), std::string(text_length, 't'), fp::decimal_text(number));
}

TEST_F(MessageFile, AppendFillsTheFileUpToL) {
    // Messages in records 3-7; N = 8.  A text of 300 bytes needs C = 4: N + C = 12 = L.
    std::string bytes = fptest::message_file({message(1, "a"), message(2, std::string(200, 'b'))}, 12);
    bytes.replace(0, 8, " 2   xyz");  // highest number with bytes behind it
    bytes.replace(74, 7, " 8    Q");  // N with a byte behind it
    write("MSGS", bytes);
    fp::Area area;
    // The append fits exactly: N + C may equal L, leaving N = L afterwards.
    ASSERT_TRUE(append(base_, area, 300));
    // The file stays open for the next append, holding what was written.
    EXPECT_TRUE(base_.message_file.file.is_open());
    EXPECT_EQ(base_.message_file.next_free, 12);
    EXPECT_EQ(base_.message_file.highest_text.substr(0, 5), " 3   ");

    std::string after = read("MSGS");
    ASSERT_EQ(after.size(), bytes.size());
    std::string checkpoint = record_of(after, 1);
    // Only the digits change; the bytes behind both numbers stay as they were.
    EXPECT_EQ(checkpoint.substr(0, 8), " 3   xyz");
    EXPECT_EQ(checkpoint.substr(74, 7), " 12   Q");
    // Bytes 8-73 and 81-127 of record 1, F and L among them, are untouched.
    EXPECT_EQ(checkpoint.substr(8, 66), bytes.substr(8, 66));
    EXPECT_EQ(checkpoint.substr(81), bytes.substr(81, 47));

    // The new header lands at the old N, record 8, with C = 4 in its count field.
    std::string header = record_of(after, 8);
    EXPECT_EQ(header.substr(0, 5), " 3   ");
    EXPECT_EQ(header.substr(116, 4), " 4  ");
    // A header given without the echoed mark keeps ':' at byte 63, where the mark puts '.'.
    EXPECT_EQ(header[63], ':');
    EXPECT_EQ(after.substr(8 * 128, 300), std::string(300, 't'));
    // 300 bytes of text take three records, so 84 blanks fill out the 384.
    EXPECT_EQ(after.substr(8 * 128 + 300, 84), std::string(84, ' '));
    EXPECT_EQ(after.substr(128, 6 * 128), bytes.substr(128, 6 * 128));  // records 2-7 untouched

    // An independent parse confirms the walk from F reaches N, finds three messages and leaves the
    // file full.
    fptest::ParsedFile parsed = fptest::parse_message_file(after);
    EXPECT_TRUE(parsed.walk_ok);
    EXPECT_EQ(parsed.messages.size(), 3u);
    EXPECT_EQ(parsed.next_free, parsed.last);
}

// Record 1's highest number and N are written from the field's first
// position with the bytes behind kept; where those bytes would change the
// number read back (a file that holds the numbers further right), the rest of
// the field is blanked instead, so the file still walks to N.
TEST_F(MessageFile, AppendKeepsTheCheckpointNumbersReadable) {
    struct Case {
        const char* name;
        const char* highest_before;
        const char* next_free_before;
        const char* highest_after;
        const char* next_free_after;
    };
    // Messages in records 3-7 (N = 8); the new one needs C = 4, so N becomes 12.
    const Case cases[] = {
        {"written the usual way", " 2      ", " 8     ", " 3      ", " 12    "},
        {"other bytes behind are kept", " 2   xyz", " 8    Q", " 3   xyz", " 12   Q"},
        {"numbers standing right", "       2", "      8", " 3      ", " 12    "},
        {"numbers standing in the middle", "   2    ", "   8   ", " 3      ", " 12    "},
        {"a decimal point behind", " 2 .5   ", " 8  .5 ", " 3      ", " 12    "},
        {"one blank more in front", "  2     ", "  8    ", " 3      ", " 12    "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // L = 40 leaves room, so each case tests only how the two checkpoint numbers are written.
        std::string bytes = fptest::message_file({message(1, "a"), message(2, std::string(200, 'b'))}, 40);
        // Lay out the highest number (bytes 0-7) and N (bytes 74-80) as the case gives them before
        // appending.
        bytes.replace(0, 8, c.highest_before);
        bytes.replace(74, 7, c.next_free_before);
        write("MSGS", bytes);
        fp::Area area;
        ASSERT_TRUE(append(base_, area, 300));

        std::string after = read("MSGS");
        std::string checkpoint = record_of(after, 1);
        EXPECT_EQ(checkpoint.substr(0, 8), c.highest_after);
        EXPECT_EQ(checkpoint.substr(74, 7), c.next_free_after);
        EXPECT_EQ(checkpoint.substr(8, 66), bytes.substr(8, 66));
        EXPECT_EQ(checkpoint.substr(81), bytes.substr(81, 47));
        fptest::ParsedFile parsed = fptest::parse_message_file(after);
        EXPECT_TRUE(parsed.walk_ok);
        EXPECT_EQ(parsed.messages.size(), 3u);
        // N must read back as 12 whatever layout it had before.
        EXPECT_EQ(parsed.next_free, 12);
    }
}

TEST_F(MessageFile, AppendRefusesAMessageOneRecordTooBigAndWritesNothing) {
    std::string bytes = fptest::message_file({message(1, "a"), message(2, std::string(200, 'b'))}, 11);
    write("MSGS", bytes);
    fp::Area area;
    // 8 + 4 = 12 exceeds L = 11 by one record.
    EXPECT_FALSE(append(base_, area, 300));  // N = 8, C = 4
    // A refused append closes the file, unlike a successful one, and every byte stays as it was.
    EXPECT_FALSE(base_.message_file.file.is_open());
    EXPECT_EQ(read("MSGS"), bytes);
}

TEST_F(MessageFile, AppendRefusesWhereTheCheckpointCannotBeTrusted) {
    std::vector<std::pair<const char*, std::function<void(std::string&)>>> damages = {
        {"N beyond L", [](std::string& b) { b.replace(81, 7, " 4     "); }},
        {"N in front of F", [](std::string& b) { b.replace(74, 7, " 2     "); }},
        {"N behind the end of the file", [](std::string& b) { b.resize(3 * 128); b.replace(74, 7, " 5     "); }},
    };
    for (auto& [name, damage] : damages) {
        std::string bytes = fptest::message_file({message(1, "a")}, 40);
        damage(bytes);
        write("MSGS", bytes);
        fp::Area area;
        EXPECT_FALSE(append(base_, area, 10)) << name;
        EXPECT_EQ(read("MSGS"), bytes) << name;
    }
}

// The echoed mark is the caller's (TOSS on a cul-de-sac node sets it): the
// header goes in as given, with its record count.
TEST_F(MessageFile, AppendStoresTheHeaderAsGivenWithItsEchoedMark) {
    // An empty area with L = 10; the first message goes at F, record 3.
    write("MSGS", fptest::message_file({}, 10));
    fp::Area area;
    fp::open_message_file(base_, "MSGS");
    fp::Record given = new_header(1);
    fp::set_at(given, fp::hd_echoed_pos, fp::echoed_mark);
    // Empty text gives C = 1, just the header.
    ASSERT_TRUE(fp::append_message(base_, given, std::string(), fp::decimal_text(1)));
    std::string header = record_of(read("MSGS"), 3);
    EXPECT_EQ(header[63], '.');
    EXPECT_EQ(header.substr(116, 4), " 1  ");
    EXPECT_EQ(header.substr(0, 5), " 1   ");
}

// Whatever file operation of an append fails, the file walks cleanly and
// holds either the old messages or the old ones and the new one, whole.
TEST_F(MessageFile, AFailedAppendNeverLeavesRecord1CountingAPartMessage) {
    const std::string bytes = fptest::message_file({message(1, "a"), message(2, std::string(200, 'b'))}, 30);
    const std::size_t text_length = 700;

    write("MSGS", bytes);
    // A clean append first counts the file operations it needs; the loops below fail each of those
    // in turn.
    fp::platform::reset_file_operation_count();
    {
        fp::Area area;
        ASSERT_TRUE(append(base_, area, text_length));
    }
    const long operations = fp::platform::file_operation_count();
    const std::string appended = read("MSGS");
    ASSERT_GT(operations, 2);

    int failed_runs = 0;
    for (int error : {EIO, ENOSPC}) {
        for (bool persist : {false, true}) {
            // Each operation index k is faulted for both errors, once and for good.
            for (long k = 1; k <= operations; ++k) {
                write("MSGS", bytes);
                fp::platform::reset_file_operation_count();
                fp::platform::set_fault(k, error, persist);
                bool failed = false;
                try {
                    fp::Area area;
                    append(base_, area, text_length);
                } catch (const fp::Failure&) {
                    failed = true;
                }
                fp::platform::clear_fault();
                // A successful append keeps the file open, so it is closed after every run before
                // the bytes are read.
                fp::close_message_file(base_);
                failed_runs += failed;
                std::string after = read("MSGS");
                fptest::ParsedFile parsed = fptest::parse_message_file(after);
                SCOPED_TRACE("operation " + std::to_string(k) + " errno " + std::to_string(error));
                EXPECT_TRUE(parsed.walk_ok);
                // Three messages means the append completed, so the file must match the clean run
                // exactly. Otherwise the two old messages and record 1 must be as before.
                if (parsed.messages.size() == 3) {
                    EXPECT_EQ(after, appended);
                } else {
                    ASSERT_EQ(parsed.messages.size(), 2u);
                    EXPECT_EQ(after.substr(0, 5 * 128), bytes.substr(0, 5 * 128));
                    EXPECT_EQ(record_of(after, 1), record_of(bytes, 1));
                }
            }
        }
    }
    // At least one injected fault must surface as a Failure, or the loop exercised nothing.
    EXPECT_GT(failed_runs, 0);
}

// ---- the rewrite ----

// What the export does with a message it takes: marks it echoed in the
// message file at once, then copies it, with extra text when asked.
struct Rewrite {
    // extra is appended to every copied text, and change_text, when set, transforms the text
    // first. Both change how many records a message needs in the work file.
    std::string extra;
    std::function<std::string(const std::string&)> change_text;
    bool run(fp::MessageBase& base_, const std::string& path) {
        // Order matters: remove a leftover work file, open both files and copy reserved records 2
        // to F-1, and only then walk the messages.
        fp::delete_stale_work_file(base_);
        fp::open_message_file(base_, path);
        fp::open_work_file(base_);
        fp::copy_reserved_records(base_);
        bool walked = fp::rewrite_walk(base_, [this, &base_](fp::Record& header, int count) {
            // Each header is marked echoed and written back into the message file at the cursor
            // before its text is copied. The old file can therefore carry marks even when the
            // rewrite fails later, which expect_old_or_new allows for.
            fp::set_at(header, fp::hd_echoed_pos, fp::echoed_mark);
            fp::write_record(base_.message_file.file, base_.message_file.cursor, header);
            // The text comes back as whole records with their blank padding, so extra starts after
            // the padding.
            std::string text = fp::read_message_text(base_.message_file, base_.message_file.cursor, count);
            if (change_text) text = change_text(text);
            fp::copy_message_to_work_file(base_, header, text + extra);
        });
        // A walk that meets damage returns false before replace_message_file, leaving the original
        // file in place.
        if (!walked) return false;
        fp::replace_message_file(base_);
        return true;
    }
};

TEST_F(MessageFile, RewriteDropsKilledMessagesAndKeepsTheRest) {
    const std::string bytes = fptest::message_file(
        {message(1, std::string(130, '1')), message(2, std::string(40, '2'), false), message(3, "three")}, 40, 5);
    write("MSGS", bytes);
    ASSERT_TRUE(Rewrite{}.run(base_, "MSGS"));

    const std::string after = read("MSGS");
    ASSERT_EQ(after.size(), 40u * 128);
    EXPECT_FALSE(fptest::exists(host("FERNPOST.$$$")));
    EXPECT_EQ(after.substr(128, 3 * 128), bytes.substr(128, 3 * 128));  // reserved records 2-4

    fptest::ParsedFile parsed = fptest::parse_message_file(after);
    ASSERT_TRUE(parsed.walk_ok);
    ASSERT_EQ(parsed.messages.size(), 2u);
    EXPECT_EQ(parsed.messages[0].header.substr(0, 5), " 1   ");
    EXPECT_EQ(parsed.messages[1].header.substr(0, 5), " 3   ");
    // Message 3 moves up from record 10 to record 8, and N becomes 10.
    EXPECT_EQ(record_of(after, 8), parsed.messages[1].header);  // right behind message 1 (records 5-7)
    EXPECT_EQ(parsed.messages[0].header[63], '.');
    EXPECT_EQ(msgtest::header_without_mark(parsed.messages[0].header),
              msgtest::header_without_mark(record_of(bytes, 5)));
    // Only the first 130 bytes are compared because the text reads back padded to whole records.
    EXPECT_EQ(parsed.messages[0].text.substr(0, 130), std::string(130, '1'));

    // Record 1: N and L written blank-led and blank-filled, all else as it was.
    std::string checkpoint = record_of(after, 1);
    EXPECT_EQ(checkpoint.substr(74, 7), " 10    ");
    EXPECT_EQ(checkpoint.substr(81, 7), " 40    ");
    EXPECT_EQ(checkpoint.substr(0, 74), bytes.substr(0, 74));
    EXPECT_EQ(checkpoint.substr(88), bytes.substr(88, 40));
    EXPECT_EQ(after.substr(9 * 128), std::string(31 * 128, ' '));  // records 10-40 free
}

TEST_F(MessageFile, RewriteWithoutActiveMessagesLeavesAnEmptyArea) {
    write("MSGS", fptest::message_file({message(1, "a", false), message(2, "b", false)}, 12));
    ASSERT_TRUE(Rewrite{}.run(base_, "MSGS"));
    std::string after = read("MSGS");
    // With nothing copied, N falls back to F = 3, and records 3-12 are blank.
    EXPECT_EQ(after.substr(74, 7), " 3     ");
    EXPECT_EQ(after.substr(2 * 128), std::string(10 * 128, ' '));
}

TEST_F(MessageFile, RewriteGrowsAFullFileByWhatEachMessageNeeds) {
    // Messages 1 and 2 fill records 3-6 (C = 2 each), N = 7 = L.  Each gets
    // 128 more bytes: message 1 ends at record 5 (fits), message 2 needs
    // records 6-8, so L grows to 9 and record 9 stays free.
    write("MSGS", fptest::message_file({message(1, "a"), message(2, "b")}, 7));
    run_.output.message_line.clear();
    // Rewrite{extra, change_text}: 128 extra bytes and no text change.
    Rewrite rewrite{std::string(128, 'e'), {}};
    ASSERT_TRUE(rewrite.run(base_, "MSGS"));
    std::string after = read("MSGS");
    // L became the grown end, 9, and the file is extended to exactly that many records.
    ASSERT_EQ(after.size(), 9u * 128);
    EXPECT_EQ(after.substr(74, 7), " 9     ");
    EXPECT_EQ(after.substr(81, 7), " 9     ");
    EXPECT_EQ(record_of(after, 9), std::string(128, ' '));
    fptest::ParsedFile parsed = fptest::parse_message_file(after);
    ASSERT_TRUE(parsed.walk_ok);
    EXPECT_EQ(parsed.messages.size(), 2u);
    // The line of the growing message comes before the clean-up line.
    EXPECT_EQ(run_.output.message_line, "Cleaning up message file.....\r\n");
}

TEST_F(MessageFile, GrowthIsReportedOncePerGrowingMessage) {
    write("MSGS", fptest::message_file({message(1, "a")}, 5));
    fp::open_message_file(base_, "MSGS");
    fp::open_work_file(base_);
    fp::copy_reserved_records(base_);
    run_.output.message_line.clear();
    fp::copy_message_to_work_file(base_, fp::blank_record(), std::string(100, 'x'));  // records 3-4, fits in L = 5
    EXPECT_EQ(run_.output.message_line, "");
    fp::copy_message_to_work_file(base_, fp::blank_record(), std::string(100, 'y'));  // records 5-6: L becomes 7
    EXPECT_EQ(run_.output.message_line, "MSGS full, file expanded\r\n");
    // L grows only to the new write position, 7, not beyond.
    EXPECT_EQ(base_.work_file.last, 7);
    EXPECT_EQ(base_.work_file.write_position, 7);
}

TEST_F(MessageFile, RewriteWritesTheNewRecordCountOverTheOld) {
    // Message 1 claims 12 records; its text now needs 9.
    write("MSGS", fptest::message_file({message(1, std::string(11 * 128, 'm'))}, 30));
    // Keeping 8 of the 11 text records drops C from 12 to 9.
    Rewrite rewrite{"", [](const std::string& text) { return text.substr(0, 8 * 128); }};
    ASSERT_TRUE(rewrite.run(base_, "MSGS"));
    std::string after = read("MSGS");
    // Record 3's count now reads 9, so N = 3 + 9 = 12.
    EXPECT_EQ(record_of(after, 3).substr(116, 4), " 9  ");
    EXPECT_EQ(after.substr(74, 7), " 12    ");
    EXPECT_TRUE(fptest::parse_message_file(after).walk_ok);
}

TEST_F(MessageFile, ARewriteOverADamagedFileIsAbandonedAndChangesNothing) {
    std::vector<std::pair<const char*, std::function<void(std::string&)>>> damages = {
        {"count of 0", [](std::string& b) { b.replace(4 * 128 + 116, 4, "    "); }},
        {"negative count", [](std::string& b) { b.replace(4 * 128 + 116, 4, "-2  "); }},
        {"count past N", [](std::string& b) { b.replace(4 * 128 + 116, 4, "9999"); }},
        {"N beyond L", [](std::string& b) { b.replace(81, 7, " 5     "); }},
        {"F of 0", [](std::string& b) { b.replace(67, 7, " 0     "); }},
    };
    for (auto& [name, damage] : damages) {
        std::string bytes = fptest::message_file({message(1, "a", false), message(2, "b", false), message(3, "c")});
        damage(bytes);
        write("MSGS", bytes);
        run_.output.message_line.clear();
        // The rewrite reports failure, keeps the bytes, prints the corruption line, closes both
        // files and leaves no work file.
        EXPECT_FALSE(Rewrite{}.run(base_, "MSGS")) << name;
        EXPECT_EQ(read("MSGS"), bytes) << name;
        EXPECT_EQ(run_.output.message_line, " File MSGS may be corrupted!\r\n") << name;
        EXPECT_FALSE(base_.message_file.file.is_open()) << name;
        EXPECT_FALSE(base_.work_file.file.is_open()) << name;
        EXPECT_FALSE(fptest::exists(host("FERNPOST.$$$"))) << name;
    }
}

TEST_F(MessageFile, AWorkFileThatCannotBePreparedIsDeleted) {
    write("MSGS", fptest::message_file({message(1, "a")}, 10, 6));
    fp::open_message_file(base_, "MSGS");
    fp::open_work_file(base_);
    // Records 2-5 are copied with a read and a write each; the third write fails.
    fp::platform::reset_file_operation_count();
    // Counting from the reset: read 2, write 2, read 3, write 3, read 4, then write 4 is operation
    // 6.
    fp::platform::set_fault(6, EIO);
    try {
        fp::copy_reserved_records(base_);
        FAIL();
    } catch (const fp::Failure& failure) {
        // A failed copy of the reserved records counts as failing to open the work file, and the
        // half-made work file is closed and deleted.
        EXPECT_EQ(failure.site, fp::Site::work_file_open);
    }
    fp::platform::clear_fault();
    EXPECT_FALSE(base_.work_file.file.is_open());
    EXPECT_FALSE(fptest::exists(host("FERNPOST.$$$")));
}

TEST_F(MessageFile, AFileThatWouldGrowBeyondRecord32767IsNotRewritten) {
    write("MSGS", fptest::message_file({message(1, "a")}, 5));
    fp::open_message_file(base_, "MSGS");
    fp::open_work_file(base_);
    fp::copy_reserved_records(base_);
    // The next record is 32760. C = 11 would move the write position to 32771, beyond 32767, so
    // preparing the work file must throw overflow.
    base_.work_file.write_position = 32760;
    try {
        fp::copy_message_to_work_file(base_, fp::blank_record(), std::string(10 * 128, 'x'));
        FAIL();
    } catch (const fp::Failure& failure) {
        EXPECT_EQ(failure.kind, fp::FailureKind::overflow);
        EXPECT_EQ(failure.site, fp::Site::work_file_prepare);
    }
}

// The message file after a failed rewrite: either the complete new file, or
// the old one with nothing changed but echoed marks.
void expect_old_or_new(const std::string& old_bytes, const std::string& new_bytes, const std::string& after) {
    // The complete new file is accepted as is.
    if (after == new_bytes) return;
    fptest::ParsedFile parsed = fptest::parse_message_file(old_bytes);
    std::string expected = old_bytes;
    // Only a file of the old length can be the old one with marks; any other length falls through
    // to a comparison that fails.
    if (after.size() == old_bytes.size()) {
        // Start at F's header and step from header to header. Each header's mark must be ':' or
        // '.', and it is copied from the result into the expected bytes.
        std::size_t offset = static_cast<std::size_t>(parsed.first - 1) * 128;
        for (const auto& m : parsed.messages) {
            char mark = after[offset + 63];
            EXPECT_TRUE(mark == ':' || mark == '.');
            expected[offset + 63] = mark;
            // The next header follows the header record and the message's parsed text.
            offset += 128 + m.text.size();
        }
    }
    EXPECT_EQ(after, expected) << "neither the old file nor the new one";
}

// Shares the fault loop between the same-file-system and cross-file-system rewrite tests, and
// tallies replaced_across_mounts while it runs.
class RewriteFaultLoops : public MessageFile {
protected:
    // Runs the rewrite of path (a DOS path whose host file is host_file) with
    // every one of its file operations failing in turn, once and for good.
    void fail_every_operation(const std::string& path, const std::string& host_file) {
        // N = 13 = L; each message gets 200 bytes more, so the file grows.
        const std::string bytes = fptest::message_file(
            {message(1, std::string(300, '1')), message(2, "gone", false), message(3, std::string(50, '3')),
             message(4, "")},
            13, 4);
        // Text reads back padded, so message 1 becomes 384 + 200 bytes, C = 6, records 4-9.
        // Message 3 becomes 128 + 200, C = 4, records 10-13, growing L to 14. Message 4 is 200, C
        // = 3, records 14-16, leaving L = 17. The const Rewrite is copied per run because run is
        // not const.
        const Rewrite rewrite{std::string(200, '+'), {}};

        fptest::write_file(host_file, bytes);
        fp::platform::reset_file_operation_count();
        // A clean run on a fresh file counts the operations and yields the new file every faulted
        // run is compared against.
        ASSERT_TRUE(Rewrite(rewrite).run(base_, path));
        const long operations = fp::platform::file_operation_count();
        const std::string rewritten = fptest::read_file(host_file);
        fptest::ParsedFile clean = fptest::parse_message_file(rewritten);
        ASSERT_TRUE(clean.walk_ok);
        ASSERT_EQ(clean.messages.size(), 3u);
        ASSERT_EQ(clean.last, 17);  // grown by messages 3 and 4

        int failed_runs = 0;
        // Reset so each call counts only its own runs.
        replaced_across_mounts = 0;
        // EXDEV is the error a rename gives between file systems, so it exercises the path that
        // replaces the file by copying.
        for (int error : {EIO, ENOSPC, EXDEV}) {
            for (bool persist : {false, true}) {
                for (long k = 1; k <= operations; ++k) {
                    SCOPED_TRACE("operation " + std::to_string(k) + " errno " + std::to_string(error) +
                                 (persist ? " persisting" : ""));
                    fptest::write_file(host_file, bytes);
                    fp::platform::reset_file_operation_count();
                    fp::platform::set_fault(k, error, persist);
                    try {
                        Rewrite(rewrite).run(base_, path);
                        // A one-time EXDEV fault that still let the run finish without a Failure
                        // is tallied here.
                        if (error == EXDEV && !persist) ++replaced_across_mounts;
                    } catch (const fp::Failure&) {
                        ++failed_runs;
                        // Clear the fault before abandon_rewrite so a persisting fault does not
                        // fail the clean-up's own file operations.
                        fp::platform::clear_fault();
                        fp::abandon_rewrite(base_);
                    }
                    fp::platform::clear_fault();
                    // Whatever happened, the file must be the new one, or the old one with at most
                    // its marks changed.
                    expect_old_or_new(bytes, rewritten, fptest::read_file(host_file));
                }
            }
        }
        EXPECT_GT(failed_runs, 0);
    }
    // Runs in which a one-time EXDEV fault did not make the rewrite throw.
    int replaced_across_mounts = 0;
};

TEST_F(RewriteFaultLoops, NoFailingOperationLosesAMessage) {
    fail_every_operation("MSGS", host("MSGS"));
    // No work file may survive any of the runs.
    EXPECT_FALSE(fptest::exists(host("FERNPOST.$$$")));
    // A rename refused as a move between mounts falls back to the copy.
    EXPECT_EQ(replaced_across_mounts, 1);
}

TEST_F(RewriteFaultLoops, NoFailingOperationLosesAMessageAcrossFileSystems) {
    // The board's drive on another file system than the working directory
    // (which is itself in memory when the scratch directories are).
    std::string drive;
    // /dev/shm and /var/tmp are tried in that order, and the process id keeps the directory apart
    // from other runs.
    for (const std::string board : {"/dev/shm", "/var/tmp"}) {
        if (!std::filesystem::is_directory(board)) continue;
        const std::string candidate = board + "/fernpost-msgbase-" + std::to_string(::getpid());
        std::filesystem::create_directories(candidate);
        // FERNPOST_DRIVE_D maps drive D: to the candidate directory. The directory is kept only if
        // the work file and D:\MSGS then lie on different file systems; otherwise it is removed
        // and the next candidate tried.
        setenv("FERNPOST_DRIVE_D", candidate.c_str(), 1);
        if (!fp::platform::same_file_system("FERNPOST.$$$", "D:\\MSGS")) {
            drive = candidate;
            break;
        }
        std::filesystem::remove_all(candidate);
    }
    if (drive.empty()) {
        unsetenv("FERNPOST_DRIVE_D");
        GTEST_SKIP() << "no file system beside the working directory's";
    }
    fail_every_operation("D:\\MSGS", drive + "/MSGS");
    // Afterwards the drive directory must hold only MSGS, with no work file or copy left behind.
    EXPECT_EQ(fptest::list_dir(drive), std::vector<std::string>{"MSGS"});
    std::filesystem::remove_all(drive);
    unsetenv("FERNPOST_DRIVE_D");
}

}  // namespace

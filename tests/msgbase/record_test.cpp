/*
 * Tests the 128-byte record helpers: fields at 1-based positions read as blank-tolerant 16-bit
 * decimals, written back blank-led, plain text put into fixed-width fields, and message numbers
 * made into header text. Each test builds a record with blank_record or an 'x'-filled record,
 * writes through put_field, put_text_at or write_decimal_field, and reads back with field, at or
 * read_decimal_field. Failures come out as fp::Failure carrying the site active at the time of the
 * read.
 */
#include <gtest/gtest.h>

#include "base/failure.h"
#include "msgbase/record.h"

namespace {

// Builds a blank record with text placed from the 1-based position onward, leaving every other
// position blank.
fp::Record record_with(std::size_t position, const std::string& text) {
    fp::Record record = fp::blank_record();
    fp::put_text_at(record, position, text);
    return record;
}

struct DecimalCase {
    std::string field;
    int expected;
};

class DecimalFieldReads : public ::testing::TestWithParam<DecimalCase> {};

TEST_P(DecimalFieldReads, AsTheBoardWritesThem) {
    const DecimalCase& c = GetParam();
    fp::Record record = record_with(75, c.field);
    EXPECT_EQ(fp::read_decimal_field(record, 75, c.field.size()), c.expected) << '"' << c.field << '"';
}

// Blanks, tabs and newlines are skipped even between digits (" 1 2" is 12), and reading stops at
// the first other character ("12ab" is 12, "x12 " is 0). A fraction rounds half to even: 2.5 gives
// 2, 3.5 gives 4, while 2.51 gives 3.
INSTANTIATE_TEST_SUITE_P(Fields, DecimalFieldReads,
                         ::testing::Values(DecimalCase{" 7  ", 7}, DecimalCase{" 1 2", 12}, DecimalCase{"    ", 0},
                                           DecimalCase{"\t3\n4", 34}, DecimalCase{"12ab", 12},
                                           DecimalCase{"x12 ", 0}, DecimalCase{" 2.5", 2}, DecimalCase{" 3.5", 4},
                                           DecimalCase{" 2.51", 3}, DecimalCase{"-5  ", -5},
                                           DecimalCase{" 32767 ", 32767}, DecimalCase{"-32768 ", -32768},
                                           DecimalCase{"12-4", 12}));

TEST(DecimalField, ReadsOnlyItsOwnPositions) {
    fp::Record record = fp::blank_record();
    fp::put_text_at(record, 74, "9");       // in front of the field
    fp::put_text_at(record, 75, " 4     ");  // the field
    fp::put_text_at(record, 82, "8");       // behind it
    EXPECT_EQ(fp::read_decimal_field(record, 75, 7), 4);
}

// "32767.5" fails too, because it rounds to the even 32768, just past the signed 16-bit range. The
// failure takes its site from the enclosing at_site.
TEST(DecimalField, ValuesBeyondSixteenBitsFailWithOverflowAtTheCurrentSite) {
    for (std::string text : {" 32768 ", "9999999", "32767.5", "-32769 ", "99999999999999999999"}) {
        fp::Record record = record_with(1, text);
        try {
            fp::at_site(fp::Site::message_count, [&] { fp::read_decimal_field(record, 1, text.size()); });
            ADD_FAILURE() << "no failure for " << text;
        } catch (const fp::Failure& failure) {
            EXPECT_EQ(failure.kind, fp::FailureKind::overflow) << text;
            EXPECT_EQ(failure.site, fp::Site::message_count) << text;
        }
    }
}

TEST(DecimalField, WritesBlankDigitsAndBlanks) {
    struct Case {
        long value;
        std::size_t width;
        std::string expected;
    };
    // A non-negative value is led by a blank and padded with blanks after its digits. 9999 in
    // width 4 fills the field with "9999", with no leading blank.
    for (const Case& c : {Case{7, 4, " 7  "}, Case{9, 4, " 9  "}, Case{9999, 4, "9999"}, Case{-5, 4, "-5  "},
                          Case{32767, 7, " 32767 "}, Case{0, 7, " 0     "}}) {
        fp::Record record(fp::record_size, 'x');
        fp::write_decimal_field(record, 117, c.width, c.value);
        EXPECT_EQ(fp::field(record, 117, c.width), c.expected) << c.value;
        // Positions 116 and 117+width must keep their 'x', so the write stays inside its field.
        EXPECT_EQ(fp::at(record, 116), 'x');
        EXPECT_EQ(fp::at(record, 117 + c.width), 'x');
        EXPECT_EQ(fp::read_decimal_field(record, 117, c.width), c.value);
    }
}

TEST(DecimalField, ANumberTooWideIsNeverWrittenCut) {
    fp::Record record(fp::record_size, 'x');
    // 12345 does not fit four positions, so the write throws, and the record must compare equal to
    // an untouched one.
    EXPECT_THROW(fp::write_decimal_field(record, 117, 4, 12345), fp::Failure);
    EXPECT_EQ(record, fp::Record(fp::record_size, 'x'));
}

TEST(RecordFields, PutFieldFillsOrCutsAndPutTextKeepsWhatFollows) {
    fp::Record record(fp::record_size, 'x');
    // put_field pads "AB" with blanks to width 5 and cuts "ABCDEF" to width 3. field from position
    // 5 shows the 'x' on each side of the field.
    fp::put_field(record, 6, 5, "AB");
    EXPECT_EQ(fp::field(record, 5, 7), "xAB   x");
    fp::put_field(record, 6, 3, "ABCDEF");
    EXPECT_EQ(fp::field(record, 5, 5), "xABC ");

    fp::Record checkpoint = record_with(1, " 99  xyz");
    // put_text_at writes only the four characters of " 100", so the old blank at position 5 and
    // "xyz" stay.
    fp::put_text_at(checkpoint, 1, " 100");
    EXPECT_EQ(fp::field(checkpoint, 1, 8), " 100 xyz");
}

TEST(RecordFields, NothingReachesOutsideTheRecord) {
    fp::Record record(fp::record_size, 'x');
    // From position 127 only two positions are left, so field returns two characters, and the
    // writes at 127 and 128 are cut at the record's end.
    EXPECT_EQ(fp::field(record, 127, 5), "xx");
    fp::put_field(record, 127, 5, "ABCDE");
    fp::put_text_at(record, 128, "QRS");
    EXPECT_EQ(record.size(), fp::record_size);
    EXPECT_EQ(fp::field(record, 126, 3), "xAQ");
}

TEST(MessageNumbers, RunFromOneTo9999AndStartAgain) {
    struct Case {
        long highest;
        int next;
    };
    // The next number is one above the highest, from 1 up to 9999. 9999 itself, anything above it,
    // and zero or negatives all lead to 1.
    for (const Case& c : {Case{0, 1}, Case{1, 2}, Case{41, 42}, Case{9998, 9999}, Case{9999, 1}, Case{12000, 1},
                          Case{32767, 1}, Case{-3, 1}}) {
        EXPECT_EQ(fp::next_message_number(c.highest), c.next) << c.highest;
    }
}

TEST(MessageNumbers, HeaderTextIsBlankLedInFiveCharacters) {
    EXPECT_EQ(fp::header_number_text(42), " 42  ");
    EXPECT_EQ(fp::header_number_text(9999), " 9999");
    EXPECT_EQ(fp::decimal_text(42), " 42");
    // The label read back from a header built this way is the number.
    fp::Record header = fp::blank_record();
    // The label is written as " 9999", and reading the number field back from the same header
    // gives 9999.
    fp::put_field(header, fp::hd_label_pos, fp::hd_label_width, fp::header_number_text(9999));
    EXPECT_EQ(fp::read_decimal_field(header, fp::hd_number_pos, fp::hd_number_width), 9999);
}

}  // namespace

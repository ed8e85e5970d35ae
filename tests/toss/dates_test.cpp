#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "toss/dates.h"

namespace {

// The clock the fallback reads: 1989-03-05 14:07:09.
class DatesTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("FERNPOST_TEST_CLOCK", "1989-03-05 14:07:09", 1); }
    void TearDown() override { unsetenv("FERNPOST_TEST_CLOCK"); }
};

std::string field(std::string text) {
    text.resize(20, '\0');
    return text;
}

struct DateCase {
    const char* name;
    std::string field;
    const char* date;
    const char* time;
};

TEST_F(DatesTest, ConvertsBothFormsAndFallsBackToTheClock) {
    const DateCase cases[] = {
        {"form A", field("05 Apr 89  21:30:05"), "04-05-89", "21:30:05"},
        {"form A, two-digit month", field("31 Dec 99  23:59:59"), "12-31-99", "23:59:59"},
        {"form A, day with leading blank keeps it", field(" 5 Apr 89  21:30:05"), "04- 5-89", "21:30:05"},
        {"form A without time: last 8 characters", field("05 Apr 89"), "04-05-89", "5 Apr 89"},
        {"form B, one-digit day", field("Wed  5 Apr 89 21:30"), "04- 5-89", "21:30:00"},
        {"form B, two-digit day", field("Thu 16 Nov 89 08:05"), "11-16-89", "08:05:00"},
        {"capital month name is not recognised", field("05 APR 89  21:30:05"), "03-05-89", "14:07:09"},
        {"empty field", field(""), "03-05-89", "14:07:09"},
        {"garbage", std::string("\xff\x01\x02 zz\x80\x81\x82\x83", 11), "03-05-89", "14:07:09"},
        {"too short to hold a month", field("05 Ap"), "03-05-89", "14:07:09"},
        // Day and year are taken over whatever they are.
        {"nonsense day and year", field("xx May ??  12:00:00"), "05-xx-??", "12:00:00"},
        // A name straddling two month names counts for the one it rounds to.
        {"straddling name", field("01 nFe 89  10:00:00"), "02-01-89", "10:00:00"},
    };
    for (const auto& c : cases) {
        const auto result = fp::convert_fido_date(c.field);
        EXPECT_EQ(result.date, c.date) << c.name;
        EXPECT_EQ(result.time, c.time) << c.name;
    }
}

TEST_F(DatesTest, BoardTextsAreAlwaysEightCharacters) {
    // Form A found in a field too short for its year and time: the header
    // fields are blank-filled, and so are the texts the key is made from.
    const auto result = fp::convert_fido_date(field("05 Apr"));
    EXPECT_EQ(result.date, "04-05-  ");
    EXPECT_EQ(result.time, "05 Apr  ");
}

TEST_F(DatesTest, FinishingAnEmptyConversionGivesTheClock) {
    fp::BoardDateTime when;
    fp::finish_board_date(when);
    EXPECT_EQ(when.date, "03-05-89");
    EXPECT_EQ(when.time, "14:07:09");
}

TEST_F(DatesTest, EveryByteValueInEveryPositionIsHandled) {
    for (int position = 0; position < 20; ++position) {
        for (int byte = 0; byte < 256; ++byte) {
            std::string f = field("05 Apr 89  21:30:05");
            f[static_cast<std::size_t>(position)] = static_cast<char>(byte);
            const auto result = fp::convert_fido_date(f);
            ASSERT_EQ(result.date.size(), 8u);
            ASSERT_EQ(result.time.size(), 8u);
        }
    }
}

}  // namespace

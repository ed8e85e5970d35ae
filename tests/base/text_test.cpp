#include "base/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <cstring>

#include "base/failure.h"

namespace {

using fp::board_line_end;

std::string bytes(std::initializer_list<int> codes) {
    std::string s;
    for (int c : codes) s.push_back(static_cast<char>(c));
    return s;
}

TEST(UpperCase, LettersOnlyAndNulPaddingBecomesBlanks) {
    std::string field = "john smith" + std::string(26, '\0');
    fp::upper_case(field);
    EXPECT_EQ(field, "JOHN SMITH" + std::string(26, ' '));

    std::string mixed = "az AZ 09 {}`@" + bytes({0xE1, 0xE3});
    fp::upper_case(mixed);
    EXPECT_EQ(mixed, "AZ AZ 09 {}`@" + bytes({0xE1, 0xE3}));

    // Everything from the first NUL on becomes blank, letters included.
    std::string inner = std::string("ab") + '\0' + "cd";
    fp::upper_case(inner);
    EXPECT_EQ(inner, "AB   ");
}

TEST(NameCase, FirstLetterOfEachWordKept) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"JOHN SMITH", "John Smith"},
        {"JOHN  SMITH", "John  smith"},  // only one byte after a blank is protected
        {"jOHN", "john"},
        {"J", "J"},
        {"", ""},
        {"ANNE-MARIE O'NEIL", "Anne-marie O'neil"},
        {" JOHN", " john"},
        {"JOHN ", "John "},
    };
    for (const auto& c : cases) {
        std::string text = c.in;
        fp::name_case(text);
        EXPECT_EQ(text, c.out) << c.in;
    }
}

TEST(Trim, BlankLikeBytesAreZeroTo32) {
    EXPECT_EQ(fp::trim_both("\t \t  "), "");
    EXPECT_EQ(fp::trim_both(bytes({0, 1, 31, 32, 'a', ' ', 'b', 10, 13, 32})), "a b");
    EXPECT_EQ(fp::trim_left("  a  "), "a  ");
    EXPECT_EQ(fp::trim_right("  a  "), "  a");
    // Bytes from 128 up are not blank-like.
    EXPECT_EQ(fp::trim_both(bytes({0xFF, ' ', 0xE3})), bytes({0xFF, ' ', 0xE3}));
    EXPECT_EQ(fp::trim_both(""), "");
}

TEST(ReplaceChar, OnlyFirstBytesCountAndEmptyDoesNothing) {
    std::string text = "C:/FIDO/IN";
    fp::replace_char(text, "/x", "-y");
    EXPECT_EQ(text, "C:-FIDO-IN");
    fp::replace_char(text, "", "x");
    fp::replace_char(text, "-", "");
    EXPECT_EQ(text, "C:-FIDO-IN");
}

std::string with_cr(const std::string& s) { return s + "\r"; }

TEST(ReflowText, ShortLinesKeepTheirShape) {
    std::string line(50, 'x');
    std::string text = with_cr(line) + with_cr(line) + with_cr(line);
    std::size_t removed = fp::reflow_text(text, 76);
    EXPECT_EQ(removed, 0u);
    std::string expected = line + board_line_end + line + board_line_end + line + board_line_end;
    EXPECT_EQ(text, expected);
}

TEST(ReflowText, LongLineBreaksAtLastBlankBeforeWidth) {
    // Words of nine letters and a blank: blanks at 9, 19, ..., 99.
    std::string line;
    for (int i = 0; i < 10; ++i) line += std::string(9, static_cast<char>('a' + i)) + " ";
    std::string text = line;
    EXPECT_EQ(fp::reflow_text(text, 76), 0u);
    ASSERT_EQ(text.size(), 100u);
    // The first line holds up to 76 bytes: the blank at index 69 is the last
    // one written before the 77th byte arrives.
    EXPECT_EQ(text[69], board_line_end);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i != 69) {
            EXPECT_NE(text[i], board_line_end) << i;
        }
    }
}

TEST(ReflowText, LaterLinesCountTheirLeadingLineEnd) {
    // A CR starts a line whose count is 1: with width 5 the line 227,a,b,
    // blank,c is full, so "d" breaks it at the blank, and so on.
    std::string text = with_cr("") + "ab cd ef";
    fp::reflow_text(text, 5);
    EXPECT_EQ(text, bytes({227}) + "ab" + bytes({227}) + "cd" + bytes({227}) + "ef");
}

TEST(ReflowText, LineWithoutBlankStaysWhole) {
    std::string text(100, 'z');
    EXPECT_EQ(fp::reflow_text(text, 76), 0u);
    EXPECT_EQ(text, std::string(100, 'z'));
}

TEST(ReflowText, RemovedBytesBecomeTrailingBlanks) {
    std::string text = "a\r\nb";
    EXPECT_EQ(fp::reflow_text(text, 76), 1u);
    EXPECT_EQ(text, "a" + bytes({227}) + "b ");

    std::string noisy = bytes({'x', 0, 10, 26, 141, 'y'});
    EXPECT_EQ(fp::reflow_text(noisy, 76), 4u);
    EXPECT_EQ(noisy, "xy    ");

    std::string empty;
    EXPECT_EQ(fp::reflow_text(empty, 76), 0u);
}

TEST(ReflowText, WidthZeroDoesNotMisbehave) {
    std::string text = "a b c";
    fp::reflow_text(text, 0);
    EXPECT_EQ(text, "a" + bytes({227}) + "b" + bytes({227}) + "c");
}

TEST(ReflowText, EachByteIsDroppedTurnedOrCopiedWhereverItStands) {
    // Plain bytes are moved in runs: a byte that needs more must be found at
    // every place in a run, and its neighbours in value must not be taken
    // for it.
    struct Case {
        unsigned char byte;
        const char* becomes;  // "" dropped
    };
    const std::string line_end = bytes({227});
    const std::vector<Case> cases = {
        {0, ""}, {10, ""}, {26, ""}, {141, ""}, {13, line_end.c_str()},
        {9, "\t"}, {31, "\x1f"}, {33, "!"}, {140, "\x8c"}, {142, "\x8e"}, {160, "\xa0"}, {255, "\xff"},
    };
    const std::string run = "abcdefghijklmnopqrst";
    for (const Case& c : cases) {
        for (std::size_t at = 0; at <= run.size(); ++at) {
            std::string text = run.substr(0, at) + static_cast<char>(c.byte) + run.substr(at);
            const std::size_t removed = fp::reflow_text(text, 76);
            const std::string kept = run.substr(0, at) + c.becomes + run.substr(at);
            EXPECT_EQ(text, kept + std::string(removed, ' ')) << int(c.byte) << " at " << at;
            EXPECT_EQ(removed, std::strlen(c.becomes) == 0 ? 1u : 0u) << int(c.byte) << " at " << at;
        }
    }
}

TEST(ReflowText, DroppedBytesDoNotMoveTheBreaks) {
    // Words of nine letters and a blank, long past the width: the text with
    // bytes to drop breaks exactly where the text without them does.
    std::string words;
    for (int i = 0; i < 20; ++i) words += std::string(9, static_cast<char>('a' + i)) + " ";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"x\r\n" + words, "x\r" + words},
        {std::string("ab\0cd ", 6) + words, "abcd " + words},
        {words.substr(0, 35) + "\x8d\x8d\n" + words.substr(35), words},
        {words + "\r\n" + words, words + "\r" + words},
    };
    for (const auto& [noisy, clean] : cases) {
        std::string reflowed_noisy = noisy;
        std::string reflowed_clean = clean;
        const std::size_t removed = fp::reflow_text(reflowed_noisy, 76);
        EXPECT_EQ(removed, noisy.size() - clean.size());
        fp::reflow_text(reflowed_clean, 76);
        EXPECT_EQ(reflowed_noisy, reflowed_clean + std::string(removed, ' '));
    }
}

// The reflow looks at many bytes at a time and for the last blank only
// when a line is full: on any text it must give what taking each byte in
// turn gives.
std::string reflowed_byte_by_byte(const std::string& text, std::size_t width) {
    std::string out;
    std::size_t line_count = 0;
    constexpr std::size_t none = std::string::npos;
    std::size_t last_blank = none;
    for (const char byte : text) {
        if (line_count >= width && last_blank != none) {
            out[last_blank] = static_cast<char>(227);
            line_count = out.size() - last_blank;
            last_blank = none;
        }
        switch (static_cast<unsigned char>(byte)) {
            case 0: case 10: case 26: case 141: break;
            case 13: out += static_cast<char>(227); line_count = 1; last_blank = none; break;
            case 32: last_blank = out.size(); out += ' '; ++line_count; break;
            default: out += byte; ++line_count; break;
        }
    }
    out.resize(text.size(), ' ');
    return out;
}

TEST(ReflowText, GivesWhatTakingEachByteInTurnGives) {
    const std::string alphabet = std::string("abcdefghij  \r\r\n\x8d\x1a\x01\x1f\x7f\x80\xe3\xff ") + '\0';
    std::uint32_t seed = 2024;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int round = 0; round < 3000; ++round) {
        std::string text(next() % 400, ' ');
        // Some texts with long blankless runs, some with many line ends.
        const std::size_t letters_only = next() % 4 == 0 ? 10 : alphabet.size();
        for (char& byte : text) byte = alphabet[next() % letters_only];
        for (const std::size_t width : {0u, 1u, 7u, 16u, 76u, 79u}) {
            std::string reflowed = text;
            const std::size_t removed = fp::reflow_text(reflowed, width);
            const std::string expected = reflowed_byte_by_byte(text, width);
            ASSERT_EQ(reflowed, expected) << "round " << round << " width " << width;
            const auto dropped = std::count_if(text.begin(), text.end(), [](char byte) {
                const auto c = static_cast<unsigned char>(byte);
                return c == 0 || c == 10 || c == 26 || c == 141;
            });
            ASSERT_EQ(removed, static_cast<std::size_t>(dropped)) << "round " << round << " width " << width;
        }
    }
}

// Texts shaped like messages: lines of plain bytes and blanks ended by CR,
// their lengths around the width so that lines ending just short of it, at
// it and past it all come, kludge lines with their ^A, and now and then a
// byte to drop or a bare LF.  Lines that need nothing but their CR turned
// are done at once: the result must still be what taking each byte in turn
// gives, wherever such lines meet lines that need more.
TEST(ReflowText, MessageShapedTextsGiveWhatTakingEachByteInTurnGives) {
    std::uint32_t seed = 31;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    const std::string plain = "abcdefghijklmnopqrstuvwxyz .,!";
    const std::string rare = std::string("\n\x8d\x1a\x01\t", 5) + '\0';
    for (int round = 0; round < 2000; ++round) {
        const std::size_t width = round % 3 == 0 ? 76 : 1 + next() % 80;
        std::string text;
        const std::size_t lines = next() % 12;
        for (std::size_t line = 0; line < lines; ++line) {
            if (next() % 8 == 0) text += '\x01';
            const std::size_t length = width >= 3 && next() % 2 ? width - 3 + next() % 6 : next() % (width + 8);
            for (std::size_t i = 0; i < length; ++i) text += plain[next() % plain.size()];
            if (next() % 10 == 0) text.insert(text.size() - next() % (length + 1), 1, rare[next() % rare.size()]);
            if (line + 1 < lines || next() % 2) text += '\r';
        }
        std::string reflowed = text;
        const std::size_t removed = fp::reflow_text(reflowed, width);
        ASSERT_EQ(reflowed, reflowed_byte_by_byte(text, width)) << "round " << round << " width " << width;
        ASSERT_EQ(removed, static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char byte) {
                      const auto c = static_cast<unsigned char>(byte);
                      return c == 0 || c == 10 || c == 26 || c == 141;
                  })))
            << "round " << round;
    }
}

TEST(Crc16AndSum, KnownValues) {
    auto abc = fp::crc16_and_sum("abc");
    EXPECT_EQ(abc.crc, 0x9DD6);
    EXPECT_EQ(abc.high, 0x9D);
    EXPECT_EQ(abc.low, 0xD6);
    EXPECT_EQ(abc.sum, 38);  // 97 + 98 + 99 = 294, mod 256
    EXPECT_EQ(fp::crc16_and_sum("123456789").crc, 0x31C3);
    auto empty = fp::crc16_and_sum("");
    EXPECT_EQ(empty.crc, 0);
    EXPECT_EQ(empty.sum, 0);
}

TEST(LeadingNumber, TakesTheLeadingNumericPart) {
    struct Case {
        std::string text;
        double value;
    } cases[] = {
        {"42", 42},   {" 42abc", 42}, {"-7", -7},     {"+7", 7},     {"1 2 3", 123}, {"\t\n5", 5},
        {"4.5", 4.5}, {"4.5.6", 4.5}, {"abc", 0},     {"", 0},       {"-", 0},       {"105/42", 105},
        {".5", 0.5},  {"- 3", -3},    {"12-34", 12},  {"3\r4", 3},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(fp::leading_number(c.text), c.value) << c.text;
}

TEST(ReadInt, RoundsHalvesToEven) {
    struct Case {
        std::string text;
        int value;
    } cases[] = {
        {"42.5", 42}, {"43.5", 44},  {"42.6", 43},  {"42.50001", 43}, {"-0.5", 0}, {"-1.5", -2},
        {"0.49", 0},  {"32767", 32767}, {"-32768", -32768}, {"-32768.5", -32768}, {"", 0},
        {"000000000000000000000000012", 12},
    };
    for (const auto& c : cases) EXPECT_EQ(fp::read_int16(c.text), c.value) << c.text;
}

TEST(ReadInt, OutOfRangeFailsAtTheCurrentSite) {
    for (std::string text : {"32768", "32767.5", "-32769", "-32768.6", "99999999999999999999999"}) {
        try {
            fp::at_site(fp::Site::config_read, [&] { fp::read_int16(text); });
            ADD_FAILURE() << text << " did not fail";
        } catch (const fp::Failure& f) {
            EXPECT_EQ(f.kind, fp::FailureKind::overflow) << text;
            EXPECT_EQ(f.site, fp::Site::config_read);
        }
    }
    EXPECT_EQ(fp::read_int32("2147483647"), 2147483647);
    EXPECT_EQ(fp::read_int32("-2147483648"), -2147483647 - 1);
    EXPECT_THROW(fp::read_int32("2147483648"), fp::Failure);
    EXPECT_EQ(fp::read_int32("100000"), 100000);
}

TEST(RoundHalfEven, DoubleForm) {
    EXPECT_EQ(fp::round_half_even(2.5), 2);
    EXPECT_EQ(fp::round_half_even(3.5), 4);
    EXPECT_EQ(fp::round_half_even(-2.5), -2);
    EXPECT_EQ(fp::round_half_even(-2.6), -3);
    EXPECT_THROW(fp::round_half_even(3e10), fp::Failure);
}

TEST(ParseDateText, TwoAndFourDigitYears) {
    auto d = fp::parse_date_text("03-15-89");
    EXPECT_EQ(d.month, 3);
    EXPECT_EQ(d.day, 15);
    EXPECT_EQ(d.year, 1989);
    EXPECT_EQ(fp::parse_date_text("03-15-1990").year, 1990);
    EXPECT_EQ(fp::parse_date_text("03-15-00").year, 1900);
    EXPECT_EQ(fp::parse_date_text("03-15-1900").year, 3800);
    EXPECT_EQ(fp::parse_date_text("03-15-2559").year, 2559);
    // Characters count as digits without checking: "A" is 17.
    EXPECT_EQ(fp::parse_date_text("0A-15-89").month, 17);
    // Nine characters is neither form: two-digit year.
    EXPECT_EQ(fp::parse_date_text("03-15-199").year, 1919);
}

TEST(ParseDateText, ShortTextsDoNotReadPastTheirEnd) {
    auto d = fp::parse_date_text("03");
    EXPECT_EQ(d.month, 3);
    EXPECT_EQ(d.day, 0);
    EXPECT_EQ(d.year, 1900);
    auto empty = fp::parse_date_text("");
    EXPECT_EQ(empty.month, 0);
    auto t = fp::parse_time_text("2");
    EXPECT_EQ(t.hour, 20);
    EXPECT_EQ(t.minute, 0);
}

TEST(ParseTimeText, SecondsOnlyWithEightCharacters) {
    auto t = fp::parse_time_text("23:59");
    EXPECT_EQ(t.hour, 23);
    EXPECT_EQ(t.minute, 59);
    EXPECT_EQ(t.second, 0);
    auto s = fp::parse_time_text("23:59:58");
    EXPECT_EQ(s.second, 58);
    EXPECT_EQ(fp::parse_time_text("23:59:58 ").second, 0);
}

TEST(MonthName, Abbreviations) {
    EXPECT_EQ(fp::month_name(1), "Jan");
    EXPECT_EQ(fp::month_name(3), "Mar");
    EXPECT_EQ(fp::month_name(12), "Dec");
}

}  // namespace

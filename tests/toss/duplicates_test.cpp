#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/text.h"
#include "toss/duplicates.h"

namespace {

using Key = fp::DuplicateKey;

Key make_key(unsigned origin, unsigned date, unsigned time) {
    return Key{static_cast<std::int16_t>(origin), static_cast<std::int16_t>(date), static_cast<std::int16_t>(time)};
}

struct KeyCase {
    const char* name;
    std::string text;
    std::optional<Key> key;
};

TEST(MessageKey, ComesFromTheEidLineElseTheOriginLine) {
    const std::string origin = " * Origin: My Board (1:100/10)";  // CRC-16 0x0075
    const KeyCase cases[] = {
        {"EID line", "\x01" "EID:1a2B 1285abc2\rHello\r" + origin + "\r", make_key(0x1A2B, 0x1285, 0xABC2)},
        {"EID origin part of more than four digits keeps its low word", "\x01" "EID:123456 00010002\r",
         make_key(0x3456, 1, 2)},
        {"EID digits stop at the first non-hex character", "\x01" "EID:12g4 12zz0003\r", make_key(0x12, 0x12, 3)},
        {"EID line cut short", "\x01" "EID:12 34\r", make_key(0x12, 0x34, 0)},
        {"blank after the first CR: no key, origin line not used",
         "\x01" "EID:1234\r 1285abc2\r" + origin + "\r", std::nullopt},
        {"EID line without any blank", "\x01" "EID:1234\r" + origin + "\r", std::nullopt},
        {"EID line without any CR", "\x01" "EID:1234 12345678", std::nullopt},
        {"origin line", "Hello\r---\r" + origin + "\rSEEN-BY: 100/10\r", make_key(0x0075, 0x1285, 0xABC2)},
        {"origin line with dropped bytes", "Hi\r * Origin: My \x8D" "Board\n (1:100/10)\r", make_key(0x0075, 0x1285, 0xABC2)},
        {"origin line without CR behind it", "Hello\r" + origin, std::nullopt},
        {"neither EID nor origin line", "Hello\rworld\r", std::nullopt},
        {"EID not at the very start", "\r\x01" "EID:1234 12345678\r", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto key = fp::message_key(c.text, "04-05-89", "21:30:05");
        EXPECT_EQ(key, c.key) << c.name;
    }
}

TEST(MessageKey, SameOriginAndTimeGiveTheSameKeyAndAZeroSerialGivesNone) {
    const std::string text = "Body\r * Origin: Somewhere (2:280/5)\r";
    EXPECT_EQ(fp::message_key(text, "04-05-89", "21:30:05"), fp::message_key("Other body\r" + text, "04-05-89", "21:30:05"));
    EXPECT_NE(fp::message_key(text, "04-05-89", "21:30:05"), fp::message_key(text, "04-05-89", "21:38:05"));
    EXPECT_EQ(fp::message_key(text, "00-00-00", "00:00:00"), std::nullopt);
}

TEST(MessageKey, LongOriginLineIsBrokenAtWidth79BeforeHashing) {
    // 76 characters or fewer: the CRC of the line as written, as the sending
    // side computed it.
    const std::string short_line = " * Origin: " + std::string(54, 'x') + " (1:100/10)";
    ASSERT_EQ(short_line.size(), 76u);
    const auto whole = fp::message_key("a\r" + short_line + "\r", "04-05-89", "21:30:05");
    const auto expected = fp::crc16_and_sum(short_line).crc;
    ASSERT_TRUE(whole);
    EXPECT_EQ(static_cast<std::uint16_t>(whole->origin), expected);

    const std::string long_line = " * Origin: " + std::string(60, 'y') + " " + std::string(20, 'z');
    std::string broken = long_line;
    broken[71] = static_cast<char>(227);
    const auto key = fp::message_key("a\r" + long_line + "\r", "04-05-89", "21:30:05");
    ASSERT_TRUE(key);
    EXPECT_EQ(static_cast<std::uint16_t>(key->origin), fp::crc16_and_sum(broken).crc);
}

TEST(ReadHexWord, TakesEitherCaseAndKeepsTheLowWord) {
    EXPECT_EQ(fp::read_hex_word("abcd"), static_cast<std::int16_t>(0xABCD));
    EXPECT_EQ(fp::read_hex_word("ABCD"), static_cast<std::int16_t>(0xABCD));
    EXPECT_EQ(fp::read_hex_word("fedcba98"), static_cast<std::int16_t>(0xBA98));
    EXPECT_EQ(fp::read_hex_word(""), 0);
    EXPECT_EQ(fp::read_hex_word(" 12"), 0);
}

}  // namespace

/*
 * Checks how a message's text and board date and time become the three-field duplicate key, and
 * how those keys behave in a history. `message_key` reads an EID line at the very start of the
 * text; if there is none it uses the origin line's CRC-16 together with the packed date and time.
 * A MSGID, where present, decides identity, but an EID decides over a MSGID. Keys are added with
 * `add_history` and looked up with `history_contains`. One test exports a message with
 * `complete_text` and finds its key in the area's history even after its EID line is stripped.
 * `read_hex_word` is tested on its own.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/text.h"
#include "scan/export.h"
#include "support/fixtures.h"
#include "toss/duplicates.h"

namespace {

using Key = fp::DuplicateKey;

// Each argument is converted to `int16_t`, which keeps its low 16 bits, so hex literals above
// 0x7FFF can be written as they are.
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
    // A date and time that pack to zero give no key at all.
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

    // 11 + 60 + 1 + 20 = 92 characters. Its last blank before width 79 sits at index 71 and
    // becomes the board line end 227, and the CRC is taken over that broken form.
    const std::string long_line = " * Origin: " + std::string(60, 'y') + " " + std::string(20, 'z');
    std::string broken = long_line;
    broken[71] = static_cast<char>(227);
    const auto key = fp::message_key("a\r" + long_line + "\r", "04-05-89", "21:30:05");
    ASSERT_TRUE(key);
    EXPECT_EQ(static_cast<std::uint16_t>(key->origin), fp::crc16_and_sum(broken).crc);
}

// Pairs of incoming messages: is the second a duplicate of the first once the
// first is filed?  Both come from one system with one origin line, within
// one 2-second step unless the case says otherwise.
struct PairCase {
    const char* name;
    std::string first;
    std::string second;
    const char* second_time;
    bool duplicate;
};

// Without an ID, times within one 2-second step match: 21:30:04 and 21:30:05 both halve to 2,
// while 21:30:07 halves to 3.
TEST(MessageKey, IncomingPairsAreDuplicatesByTheirIdentity) {
    const std::string origin = "--- Far Tosser\r * Origin: Far Board (1:200/5)\rSEEN-BY: 200/5\r";
    const std::string msgid_a = "\x01" "MSGID: 1:200/5 6b21c982\r";
    const std::string msgid_b = "\x01" "MSGID: 1:200/5 6b21c983\r";
    const std::string eid_a = "\x01" "EID:1a2b 12ab34cd\r";
    const std::string eid_b = "\x01" "EID:1a2b 12ab34ce\r";
    const PairCase cases[] = {
        {"same MSGID, other text and time", msgid_a + "First\r" + origin, msgid_a + "Resent\r" + origin, "22:45:00", true},
        {"different MSGIDs in one 2-second step", msgid_a + "One\r" + origin, msgid_b + "Two\r" + origin, "21:30:04",
         false},
        {"MSGID after other control lines", "\x01PID: X\r" + msgid_a + "One\r" + origin, msgid_a + "One\r" + origin,
         "21:30:05", true},
        {"same EID, different MSGIDs: the EID decides", eid_a + msgid_a + "One\r" + origin,
         eid_a + msgid_b + "One\r" + origin, "21:30:05", true},
        {"different EIDs, same MSGID: the EID decides", eid_a + msgid_a + "One\r" + origin,
         eid_b + msgid_a + "Two\r" + origin, "21:30:05", false},
        {"neither, same origin line and 2-second step", "One\r" + origin, "Two\r" + origin, "21:30:04", true},
        {"neither, another 2-second step", "One\r" + origin, "Two\r" + origin, "21:30:07", false},
    };
    for (const PairCase& c : cases) {
        fp::DuplicateHistory history;
        const auto first = fp::message_key(c.first, "04-05-89", "21:30:05");
        ASSERT_TRUE(first) << c.name;
        fp::add_history(history, *first);
        const auto second = fp::message_key(c.second, "04-05-89", c.second_time);
        ASSERT_TRUE(second) << c.name;
        // Each pair gets a fresh history that holds only the first message's key.
        EXPECT_EQ(fp::history_contains(history, *second), c.duplicate) << c.name;
    }
}

// A message entered here and sent out with a MSGID comes back from a system
// that dropped its EID line (or kept it): either way its key is in the
// history SCAN recorded it in.
TEST(MessageKey, OurOwnMessageComingBackWithoutItsEidLineIsKnown) {
    const std::string E(1, fp::board_line_end);
    fp::ExportArea area;
    area.tag = "FIDO";
    fp::set_origin_texts(area, fp::origin_line_for("My Board", "1:100/10"));
    fp::OwnIdentity own;
    own.main = {1, 100, 10};
    own.in_use = {own.main};
    own.net_node_text = "100/10";
    own.node_text = "10";
    fptest::BoardMessage m;
    // A fixed MSGID, so the exported text and the key recorded for it do not depend on any
    // generator.
    const auto msgid = [] { return std::string("\x01" "MSGID: 1:100/10 6b21c982"); };
    const fp::CompletedText done =
        fp::complete_text(area, fptest::header_record(m, 1), "Hello" + E + "world" + E, own, msgid);
    std::string sent = done.text;
    for (char& c : sent)
        if (c == fp::board_line_end) c = '\r';
    // `complete_text` puts the EID line first and the MSGID line directly after it.
    ASSERT_TRUE(sent.starts_with("\x01" "EID:")) << sent;
    const std::string without_eid = sent.substr(sent.find('\r') + 1);
    ASSERT_TRUE(without_eid.starts_with("\x01" "MSGID:")) << without_eid;
    // Dated an hour later by the system it passed: only the MSGID can know it.
    for (const std::string& back : {sent, without_eid}) {
        const auto key = fp::message_key(back, "04-05-89", "22:30:05");
        ASSERT_TRUE(key);
        EXPECT_TRUE(fp::history_contains(area.history, *key)) << back;
    }
}

TEST(MessageKey, AMsgidKeyIsNeverTheEmptySlotAndDependsOnEveryByte) {
    EXPECT_NE(fp::msgid_key("1:200/5 6b21c982"), fp::msgid_key("1:200/5 6b21c983"));
    EXPECT_NE(fp::msgid_key("1:200/5 6b21c982"), fp::msgid_key("1:200/6 6b21c982"));
    EXPECT_NE(fp::msgid_key(""), fp::DuplicateKey{});
    // `msgid_value` trims the blanks on both sides of the value and stops at the given line end.
    EXPECT_EQ(fp::msgid_value("\x01" "MSGID:  1:2/3 abc  \rx", '\r'), "1:2/3 abc");
    // A MSGID that does not start the text is not taken.
    EXPECT_EQ(fp::msgid_value("Quoted \x01" "MSGID: 1:2/3 abc\r", '\r'), std::nullopt);
}

TEST(ReadHexWord, TakesEitherCaseAndKeepsTheLowWord) {
    EXPECT_EQ(fp::read_hex_word("abcd"), static_cast<std::int16_t>(0xABCD));
    EXPECT_EQ(fp::read_hex_word("ABCD"), static_cast<std::int16_t>(0xABCD));
    // Only the last four digits count: "fedcba98" gives 0xBA98.
    EXPECT_EQ(fp::read_hex_word("fedcba98"), static_cast<std::int16_t>(0xBA98));
    EXPECT_EQ(fp::read_hex_word(""), 0);
    // Reading stops at the first non-hex character, so a leading blank gives 0, the same as an
    // empty string.
    EXPECT_EQ(fp::read_hex_word(" 12"), 0);
}

}  // namespace

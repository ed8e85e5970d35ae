// The outgoing message built from a board message, and the bytes of its
// copies: packed messages, packet headers, stored messages, packet names.
#include <gtest/gtest.h>

#include <string>

#include "base/failure.h"
#include "node/settings.h"
#include "scan/export.h"
#include "scan/copy_bytes.h"
#include "fido/packet.h"
#include "support/fixtures.h"
#include "fido/history.h"
#include "fido/message_key.h"

namespace {

// E is the board's line-end byte; the tests build board text with it and expect each one to come
// out as CR ('\r') in the outgoing fields.
const std::string E(1, '\xE3');

// Each test starts from node 1:100/1, sysop JOHN SMITH and an export area tagged Fido_Tag. A test
// changes settings_, own_ or area_ before it calls the helpers below.
class Outgoing : public ::testing::Test {
protected:
    void SetUp() override {
        settings_.config.sysop_name = "JOHN SMITH";
        // The main address is zone 1, net 100, node 1; net_node_text and node_text hold the same
        // address as text, and in_use lists only this one address.
        own_.main = {1, 100, 1};
        own_.in_use = {own_.main};
        own_.net_node_text = "100/1";
        own_.node_text = "1";
        area_.tag = "Fido_Tag";
        area_.path = "M.DEF";
    }

    // Turns a board message into the header record that build_outgoing reads.
    fp::Record header(fptest::BoardMessage m) { return fptest::header_record(m, 1); }
    // Wraps build_outgoing with fixed PATH and SEEN-BY lines, each ending in E, so every test also
    // sees how those line ends are converted; the default text is "Hi" plus one line end.
    fp::OutgoingMessage build(const fp::Record& h, const std::string& text = "Hi" + E) {
        fp::SeenByResult lines;
        lines.text = text;
        lines.path = "\x01" "PATH: 100/1" + E;
        return fp::build_outgoing(settings_.config, area_, h, lines, "SEEN-BY: 100/1 " + E);
    }

    fp::OwnIdentity own_;
    fp::ExportArea area_;
    fp::Settings settings_;  // what start-up would have read
};

TEST_F(Outgoing, HeaderFieldsBecomeFidoNetFields) {
    fptest::BoardMessage m;
    m.date = "04-11-89";
    m.time = "13:05:07";
    m.echoed = true;  // the mark in the time field goes out as ":"
    m.to = "SYSOP";
    m.from = "MARY O'BRIEN JONES";
    m.subject = "(R) NEW RULES";
    m.is_private = true;
    auto out = build(header(m));
    // The MM-DD-YY date 04-11-89 becomes day, month name and year, with two spaces before the
    // time.
    EXPECT_EQ(out.date_time, "11 Apr 89  13:05:07");
    // A message to SYSOP goes out to the configured sysop name, with each word capitalised.
    EXPECT_EQ(out.to, "John Smith");
    // Only the first letter of each space-separated word stays upper case, so the letter after the
    // apostrophe is lowered: O'BRIEN becomes O'brien.
    EXPECT_EQ(out.from, "Mary O'brien Jones");
    // A leading "(R)" becomes "Re:" and the rest of the subject is capitalised per word.
    EXPECT_EQ(out.subject, "Re: New Rules");
    // The private mark adds 0x0001 to the 0x0080 that every non-private message in the next test
    // carries.
    EXPECT_EQ(out.attribute, 0x0081);
    // The body starts with an AREA: line holding area_.tag, then the text with E turned into CR.
    EXPECT_EQ(out.body, "AREA:Fido_Tag\rHi\r");
    EXPECT_EQ(out.seen_by, "SEEN-BY: 100/1 \r");
    EXPECT_EQ(out.path, "\x01" "PATH: 100/1\r");
}

TEST_F(Outgoing, EmptyFieldsGetTheirStandIns) {
    struct Case {
        std::string to, from, subject;
        std::string want_to, want_from, want_subject;
    };
    // Empty fields become "All", "*Unknown*" and "No Subject". A to of "X" also becomes "All",
    // while "Y" and a lower-case subject pass unchanged. A from of SYSOP becomes the sysop name,
    // but SYSOPS stays a name. "(R)" not at the start is only case-converted.
    const Case cases[] = {
        {"", "", "", "All", "*Unknown*", "No Subject"},
        {"X", "Y", "hello world", "All", "Y", "hello world"},
        {"SYSOPS", "SYSOP", "NOTES ON (R)", "Sysops", "John Smith", "Notes On (r)"},
    };
    for (const Case& c : cases) {
        fptest::BoardMessage m;
        m.to = c.to;
        m.from = c.from;
        m.subject = c.subject;
        auto out = build(header(m));
        EXPECT_EQ(out.to, c.want_to);
        EXPECT_EQ(out.from, c.want_from);
        EXPECT_EQ(out.subject, c.want_subject);
        EXPECT_EQ(out.attribute, 0x0080);
    }
}

TEST_F(Outgoing, NamesNeverBreakTheFieldsTheyGoInto) {
    // A 50-character sysop name must be cut to fit the to field, which the test expects to hold 35
    // characters.
    settings_.config.sysop_name = std::string(50, 'A');
    fptest::BoardMessage m;
    m.to = "SYSOP";
    // The explicit length keeps the embedded NUL; the NUL is dropped, so a packed name that ends
    // at its first NUL is not cut to "Ab".
    m.from = std::string("AB\0CD", 5);
    auto out = build(header(m));
    EXPECT_EQ(out.to.size(), 35u);
    EXPECT_EQ(out.from, "Abcd");
}

// Board line ends become CRs and NULs go (a packed text ends at its first
// NUL), wherever they stand in the text.
TEST_F(Outgoing, TextGetsCrLineEndsAndLosesItsNuls) {
    // A one-byte NUL string, since a string literal would end at the NUL.
    const std::string nul(1, '\0');
    struct Case {
        const char* name;
        std::string text, body;
    };
    // With no trailing E no CR is added, and two bare line ends give two CRs after the AREA line.
    const Case cases[] = {
        {"empty", "", "AREA:Fido_Tag\r"},
        {"no line end", "abc", "AREA:Fido_Tag\rabc"},
        {"line ends only", E + E, "AREA:Fido_Tag\r\r\r"},
        {"first and last", E + "mid" + E, "AREA:Fido_Tag\r\rmid\r"},
        {"NULs around line ends", nul + "a" + nul + E + nul + "b" + E + nul, "AREA:Fido_Tag\ra\rb\r"},
        {"long runs", std::string(5000, 'x') + E + std::string(3000, 'y'),
         "AREA:Fido_Tag\r" + std::string(5000, 'x') + "\r" + std::string(3000, 'y')},
    };
    // header({}) uses a board message with every field left at its default.
    for (const Case& c : cases) EXPECT_EQ(build(header({}), c.text).body, c.body) << c.name;
    // NULs inside the PATH and SEEN-BY lines are dropped too, and their trailing E becomes CR.
    fp::SeenByResult lines;
    lines.text = "Hi" + E;
    lines.path = "\x01" "PATH:" + nul + " 100/1" + E;
    const fp::OutgoingMessage out = fp::build_outgoing(settings_.config, area_, header({}), lines, "SEEN-BY: 100/1" + nul + E);
    EXPECT_EQ(out.seen_by, "SEEN-BY: 100/1\r");
    EXPECT_EQ(out.path, "\x01" "PATH: 100/1\r");
}

TEST_F(Outgoing, BadMonthFailsTheConversion) {
    // Months 13, 00 and a non-numeric month each must throw fp::Failure tagged export_convert;
    // ADD_FAILURE is reached only if build returns.
    for (const char* date : {"13-01-89", "00-01-89", "ab-01-89"}) {
        fptest::BoardMessage m;
        m.date = date;
        try {
            build(header(m));
            ADD_FAILURE() << date;
        } catch (const fp::Failure& f) {
            EXPECT_EQ(f.site, fp::Site::export_convert) << date;
        }
    }
}

TEST_F(Outgoing, WrappedOriginLineIsJoined) {
    // The origin line is split across two board lines, and the remainder line is joined back to it
    // with a single space.
    const std::string text = "Text" + E + "---" + E + " * Origin: a long origin" + E + "(RBBS-PC 1:100/1)" + E;
    auto out = build(header({}), text);
    EXPECT_EQ(out.body, "AREA:Fido_Tag\rText\r---\r * Origin: a long origin (RBBS-PC 1:100/1)\r");
    // An origin line that already fits on one line passes unchanged.
    const std::string whole = "Text" + E + " * Origin: short (RBBS-PC 1:100/1)" + E;
    EXPECT_EQ(build(header({}), whole).body, "AREA:Fido_Tag\rText\r * Origin: short (RBBS-PC 1:100/1)\r");
}

TEST_F(Outgoing, OnlyAnOriginLineWrappedBeforeTheLastLineIsJoined) {
    struct Case {
        const char* name;
        std::string text;
        std::string body;
    };
    // A join happens only when the origin line is followed by the text's last line. Earlier quoted
    // origin lines, a following ^A line and a following blank line are all left alone. A last
    // remainder without its line end is still joined, and no CR is added after it.
    const Case cases[] = {
        {"quoted origin line, then the reply",
         "Quote:" + E + " * Origin: Other (1:2/3)" + E + "My reply" + E + "---" + E + " * Origin: Mine (1:100/1)" + E,
         "Quote:\r * Origin: Other (1:2/3)\rMy reply\r---\r * Origin: Mine (1:100/1)\r"},
        {"hidden SEEN-BY line behind the origin line", "Text" + E + " * Origin: Far (1:2/3)" + E + "\x01",
         "Text\r * Origin: Far (1:2/3)\r\x01"},
        {"quoted origin line, own origin wrapped",
         "Quote:" + E + " * Origin: Other (1:2/3)" + E + "Reply" + E + " * Origin: a long origin" + E +
             "(RBBS-PC 1:100/1)" + E,
         "Quote:\r * Origin: Other (1:2/3)\rReply\r * Origin: a long origin (RBBS-PC 1:100/1)\r"},
        {"quoted origin line right before the own one",
         "Quote:" + E + " * Origin: Other (1:2/3)" + E + " * Origin: Mine (1:100/1)" + E,
         "Quote:\r * Origin: Other (1:2/3)\r * Origin: Mine (1:100/1)\r"},
        {"wrapped remainder without its line end", "Text" + E + " * Origin: a long" + E + "(1:100/1)",
         "Text\r * Origin: a long (1:100/1)"},
        {"blank line after the origin line", "Text" + E + " * Origin: Far (1:2/3)" + E + E,
         "Text\r * Origin: Far (1:2/3)\r\r"},
    };
    // Each expected body follows the AREA line that build always puts first.
    for (const Case& c : cases)
        EXPECT_EQ(build(header({}), c.text).body, "AREA:Fido_Tag\r" + c.body) << c.name;
}

// Plain bitwise CRC-16 with polynomial 0x1021, starting value 0 and the high bit first; it
// computes the origin hash independently of the code under test.
std::uint16_t xmodem_crc(const std::string& text) {
    std::uint16_t crc = 0;
    for (unsigned char c : text) {
        // Feeds the next byte into the high 8 bits of the register.
        crc ^= static_cast<std::uint16_t>(c << 8);
        // Shifts one bit out each round, and applies the polynomial when the bit shifted out was
        // set.
        for (int i = 0; i < 8; ++i) crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

TEST_F(Outgoing, OriginHashAndTrailer) {
    // The origin line is " * Origin: ", the board name, then "(RBBS-PC " and the address in
    // parentheses.
    const std::string line = fp::origin_line_for("My Board", "1:100/1");
    EXPECT_EQ(line, " * Origin: My Board (RBBS-PC 1:100/1)");
    // set_origin_texts stores the CRC of the line both as text and as a number, and builds the
    // trailer: line end, tear line, line end, origin line, line end.
    fp::set_origin_texts(area_, line);
    char hex[5];
    // %04x gives four lower-case, zero-padded hex digits; hex has a fifth byte for the terminating
    // NUL.
    std::snprintf(hex, sizeof hex, "%04x", xmodem_crc(line));
    EXPECT_EQ(area_.origin_hash, hex);
    EXPECT_EQ(static_cast<std::uint16_t>(area_.origin_hash_value), xmodem_crc(line));
    EXPECT_EQ(area_.trailer, E + "--- FERNPOST 17.2A" + E + line + E);

    // This origin line runs past 75 characters, so the trailer must wrap it.
    const std::string long_line = fp::origin_line_for(std::string(60, 'x') + " tail words here", "1:100/1");
    fp::set_origin_texts(area_, long_line);
    std::string wrapped = long_line;
    // rfind(' ', 75) finds the last space at position 75 or earlier, and the expected trailer has
    // a board line end in its place.
    const std::size_t cut = wrapped.rfind(' ', 75);
    wrapped[cut] = '\xE3';
    EXPECT_EQ(area_.trailer, E + "--- FERNPOST 17.2A" + E + wrapped + E);
}

TEST_F(Outgoing, BoardMessageIsCompleted) {
    fp::set_origin_texts(area_, fp::origin_line_for("My Board", "1:100/1"));
    fptest::BoardMessage m;
    m.date = "04-05-89";
    m.time = "21:30:05";
    const auto words = fp::make_date_time_words("04-05-89", "21:30:05");
    // The trailing spaces and tab are trimmed, and the completed text gets an ^AEID line first,
    // holding the origin hash and the date serial from make_date_time_words. The trailer and a
    // SEEN-BY line with own_'s net/node follow.
    auto done = fp::complete_text(area_, header(m), "Hello" + E + "   \t  ", own_);
    EXPECT_EQ(done.text, "\x01" "EID:" + area_.origin_hash + " " + words.serial + E + "Hello" + E + area_.trailer +
                             "SEEN-BY: 100/1" + E);
    // Index 5 is the line end right after "Hello", the one just before the SEEN-BY line.
    EXPECT_EQ(done.seen_by_start, 5u);  // length of the trimmed body, from 1, as an index

    // An empty body gives seen_by_start 0, and the added SEEN-BY line can still be updated from
    // there.
    auto empty = fp::complete_text(area_, header(m), "", own_);
    EXPECT_EQ(empty.seen_by_start, 0u);
    // Adding node 200/1 yields one line in ascending order, ending with a space and a line end,
    // and the format is accepted.
    auto lines = fp::update_seen_by(empty.text, empty.seen_by_start, {{1, 200, {1}}}, own_);
    EXPECT_FALSE(lines.invalid_format);
    EXPECT_EQ(lines.seen_by, "SEEN-BY: 100/1 200/1 " + E);

    // A message that already has SEEN-BY lines is forwarded as it is.
    auto forwarded = fp::complete_text(area_, header(m), "Hi" + E + "SEEN-BY: 5/1" + E + "  ", own_);
    // The trailing spaces go, but no EID, trailer or new SEEN-BY is added; index 2 is the line end
    // just before the existing SEEN-BY line.
    EXPECT_EQ(forwarded.text, "Hi" + E + "SEEN-BY: 5/1" + E);
    EXPECT_EQ(forwarded.seen_by_start, 2u);
}

// Which lines make a message forwarded, and which MSGID it is known by:
// only whole lines count, a plain SEEN-BY line before one behind ^A, and
// the first MSGID line, the message's own before a new one.
TEST_F(Outgoing, CompletionFindsItsLinesOnlyAtLineStarts) {
    fp::set_origin_texts(area_, fp::origin_line_for("My Board", "1:100/1"));
    const std::string own_msgid = "\x01" "MSGID: 1:5/1 0000abcd";
    const std::string new_msgid = "\x01" "MSGID: 1:100/1 12345678";
    struct Case {
        const char* name;
        std::string text;
        std::size_t seen_by_start;         // npos: completed as entered here
        const std::string* known_msgid;    // the MSGID whose key goes into the history
    } cases[] = {
        {"plain SEEN-BY after one behind ^A", "Hi" + E + "\x01" "SEEN-BY: 1/1" + E + "SEEN-BY: 2/2" + E, 16, nullptr},
        {"SEEN-BY behind ^A alone", "Hi" + E + "\x01" "SEEN-BY: 1/1" + E, 2, nullptr},
        {"SEEN-BY at the very start is text", "SEEN-BY: 1/1" + E + "Hi", std::string::npos, &new_msgid},
        {"SEEN-BY inside a line is text", "Hi SEEN-BY: 1/1" + E, std::string::npos, &new_msgid},
        {"own MSGID first", own_msgid + E + "Hi", std::string::npos, &own_msgid},
        {"own MSGID further down", "Hi" + E + own_msgid + E + "Ho", std::string::npos, &own_msgid},
        {"MSGID inside a line is text", "Hi " + own_msgid + E, std::string::npos, &new_msgid},
    };
    for (const Case& c : cases) {
        // The history is cleared each time, so the history_contains check sees only the key this
        // case added.
        area_.history = {};
        bool asked = false;
        // Records whether complete_text asked for a new MSGID; per the cases, it should ask only
        // when no MSGID line stands at a line start.
        const auto msgid = [&] {
            asked = true;
            return new_msgid;
        };
        const fp::CompletedText done = fp::complete_text(area_, header({}), c.text, own_, msgid);
        // Forwarded cases must come back unchanged and must not ask for a MSGID.
        if (c.seen_by_start != std::string::npos) {
            EXPECT_EQ(done.seen_by_start, c.seen_by_start) << c.name;
            EXPECT_EQ(done.text, c.text) << c.name;
            EXPECT_FALSE(asked) << c.name;
            continue;
        }
        EXPECT_TRUE(done.text.starts_with("\x01" "EID:")) << c.name;
        EXPECT_EQ(asked, c.known_msgid == &new_msgid) << c.name;
        // The MSGID value is everything after the first space, for example "1:5/1 0000abcd", and
        // its key must be in the history.
        const std::string value = c.known_msgid->substr(c.known_msgid->find(' ') + 1);
        EXPECT_TRUE(fp::history_contains(area_.history, fp::msgid_key(value))) << c.name;
    }
}

// A message already in outgoing form, with CR line ends and private attribute 0x0081, shared by
// the byte-layout tests.
fp::OutgoingMessage sample() {
    fp::OutgoingMessage m;
    m.to = "All";
    m.from = "Joe";
    m.subject = "Subj";
    m.date_time = "11 Apr 89  13:05:07";
    m.attribute = 0x0081;
    m.body = "AREA:T\rText\r";
    m.seen_by = "SEEN-BY: 100/1 200/2 \r";
    m.path = "\x01" "PATH: 100/1\r";
    return m;
}

// Two bytes, low byte first; for example word(200) gives 0xC8 then 0x00.
std::string word(int v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }

TEST_F(Outgoing, PackedMessageBytes) {
    const std::string text = "AREA:T\rText\rSEEN-BY: 100/1 200/2 \r\x01" "PATH: 100/1\r\r";
    // Little-endian words in order: type 2, own node 1, destination node 2, own net 100,
    // destination net 200, attribute, then 0. Date, to, from and subject each end in a NUL. The
    // text is body, SEEN-BY and PATH plus one more CR, followed by the text's NUL and two zero
    // bytes.
    const std::string expected = word(2) + word(1) + word(2) + word(100) + word(200) + word(0x81) + word(0) +
                                 "11 Apr 89  13:05:07" + std::string(1, '\0') + "All" + std::string(1, '\0') + "Joe" +
                                 std::string(1, '\0') + "Subj" + std::string(1, '\0') + text + std::string(3, '\0');
    EXPECT_EQ(fp::packed_message(settings_.config, own_, sample(), {1, 200, 2}), expected);
}

TEST_F(Outgoing, GateDestinationGetsItsOwnSeenByLine) {
    // A gate entry for 200/2 makes packets to that node carry the gate's address list as the
    // SEEN-BY line instead of the message's own.
    settings_.config.gates.push_back({200, 2, "1:105/42 1:1/0"});
    const std::string packed = fp::packed_message(settings_.config, own_, sample(), {1, 200, 2});
    EXPECT_NE(packed.find("\rSEEN-BY: 1:105/42 1:1/0 \r\x01" "PATH: 100/1\r\r"), std::string::npos);
    EXPECT_EQ(packed.find("200/2 "), std::string::npos);
    // A destination not matching the gate entry keeps the original SEEN-BY line.
    EXPECT_NE(fp::packed_message(settings_.config, own_, sample(), {1, 200, 3}).find("SEEN-BY: 100/1 200/2 \r"), std::string::npos);
}

TEST_F(Outgoing, PacketHeaderBytes) {
    // Fixes the clock that packet_header reads, so its date fields are predictable.
    setenv("FERNPOST_TEST_CLOCK", "1989-03-05 14:07:09", 1);
    // Node words first (own 1, destination 2), then year, month, day, hour, minute, second. March
    // goes out as 2, the month counted from 0. Then 0, type 2, own net 100 and destination net 200
    // follow, then the byte 0xFE and 33 zero bytes.
    const std::string expected = word(1) + word(2) + word(1989) + word(2) + word(5) + word(14) + word(7) + word(9) +
                                 word(0) + word(2) + word(100) + word(200) + std::string(1, '\xFE') +
                                 std::string(33, '\0');
    EXPECT_EQ(fp::packet_header(settings_.config, own_, {1, 200, 2}), expected);
    // Twelve words give 24 bytes, plus 1 and 33, which is 58.
    EXPECT_EQ(expected.size(), 58u);
}

TEST_F(Outgoing, StoredMessageBytes) {
    const std::string bytes = fp::stored_message_bytes(settings_.config, own_, sample(), {1, 200, 2});
    auto parsed = fptest::parse_stored_message(bytes);
    EXPECT_EQ(parsed.from, "Joe");
    EXPECT_EQ(parsed.to, "All");
    EXPECT_EQ(parsed.subject, "Subj");
    // The names fill the bytes before offset 144, and the date takes 20 bytes including its NUL.
    EXPECT_EQ(bytes.substr(144, 20), "11 Apr 89  13:05:07" + std::string(1, '\0'));
    // The words after the date hold destination node 2, own node 1, own net 100, destination net
    // 200, and at 186 the attribute; every other word up to the text is 0.
    EXPECT_EQ(fptest::le16(bytes, 166), 2);
    EXPECT_EQ(fptest::le16(bytes, 168), 1);
    EXPECT_EQ(fptest::le16(bytes, 172), 100);
    EXPECT_EQ(fptest::le16(bytes, 174), 200);
    EXPECT_EQ(fptest::le16(bytes, 186), 0x81);
    for (std::size_t off : {164, 170, 176, 178, 180, 182, 184, 188}) EXPECT_EQ(fptest::le16(bytes, off), 0) << off;
    // The text starts at 190 and ends with three NULs and a CR LF.
    EXPECT_EQ(bytes.substr(190), "AREA:T\rText\rSEEN-BY: 100/1 200/2 \r\x01" "PATH: 100/1\r\r" + std::string(3, '\0') +
                                     "\r\n");
}

// With PACKET 2+ the packet names as its origin our address in the zone it
// goes to, so a hub of another zone finds us (and our password) there.
TEST_F(Outgoing, TypeTwoPlusHeaderNamesOurAddressInTheDestinationZone) {
    // aka_count 2 makes addresses[1] and [2] our own, next to the main one in addresses[0].
    settings_.config.packet_2plus = true;
    settings_.config.addresses[0] = own_.main;
    settings_.config.aka_count = 2;
    settings_.config.addresses[1] = {2, 250, 3};
    settings_.config.addresses[2] = {2, 260, 4};
    settings_.config.addresses[3] = {3, 300, 5};  // beyond aka_count: not ours
    struct Case {
        fp::Address destination;
        fp::Address origin;
    };
    // Zone 1 and zone 0 use the main address, and zone 2 uses the first own address there, 2:250/3
    // rather than 2:260/4. Zone 3 has no own address in use, since 3:300/5 is beyond aka_count, so
    // the main address is used.
    for (const Case& c : {Case{{1, 200, 2}, {1, 100, 1}}, Case{{0, 200, 2}, {1, 100, 1}},
                          Case{{2, 200, 2}, {2, 250, 3}}, Case{{3, 200, 2}, {1, 100, 1}}}) {
        // The header is read back with check_packet_header, so each case also checks that the
        // written header parses cleanly.
        const fp::HeaderCheck check = fp::check_packet_header(fp::packet_header(settings_.config, own_, c.destination));
        ASSERT_EQ(check.problem, fp::HeaderProblem::none);
        EXPECT_EQ(check.header.variant, fp::PacketVariant::type_2_plus);
        EXPECT_EQ(check.header.orig.zone, static_cast<std::uint16_t>(c.origin.zone)) << c.destination.zone;
        EXPECT_EQ(check.header.orig.net, static_cast<std::uint16_t>(c.origin.net)) << c.destination.zone;
        EXPECT_EQ(check.header.orig.node, static_cast<std::uint16_t>(c.origin.node)) << c.destination.zone;
        // A zone 0 destination is written as zone 1.
        EXPECT_EQ(check.header.dest.zone, static_cast<std::uint16_t>(c.destination.zone != 0 ? c.destination.zone : 1));
    }
    // Without the keyword the header stays type 2, NODE's net and node.
    settings_.config.packet_2plus = false;
    const fp::HeaderCheck plain = fp::check_packet_header(fp::packet_header(settings_.config, own_, {2, 200, 2}));
    EXPECT_EQ(plain.header.variant, fp::PacketVariant::type_2);
    EXPECT_EQ(plain.header.orig.net, 100);
    EXPECT_EQ(plain.header.orig.node, 1);
}

TEST_F(Outgoing, PacketNames) {
    settings_.config.hold_dir = "C:\\OUT";
    // The name is the destination net and node as four upper-case hex digits each: 512 is 0200 and
    // 10 is 000A.
    EXPECT_EQ(fp::packet_file_name(settings_.config, settings_.options, own_, {1, 512, 10}), "C:\\OUT\\0200000A.OUT");
    EXPECT_EQ(fp::packet_file_name(settings_.config, settings_.options, own_, {2, 512, 10}), "C:\\OUT\\0200000A.OUT");
    // Net -1 appears as FFFF.
    EXPECT_EQ(fp::packet_file_name(settings_.config, settings_.options, own_, {1, -1, 255}), "C:\\OUT\\FFFF00FF.OUT");
    settings_.options.zone_aware = true;
    // With zone_aware, zones other than 1 and 0 go to the hold directory plus "." and the zone in
    // three hex digits: 2 gives .002 and 300 gives .12C.
    EXPECT_EQ(fp::packet_file_name(settings_.config, settings_.options, own_, {2, 512, 10}), "C:\\OUT.002\\0200000A.OUT");
    EXPECT_EQ(fp::packet_file_name(settings_.config, settings_.options, own_, {1, 512, 10}), "C:\\OUT\\0200000A.OUT");
    EXPECT_EQ(fp::packet_file_name(settings_.config, settings_.options, own_, {0, 512, 10}), "C:\\OUT\\0200000A.OUT");
    EXPECT_EQ(fp::packet_file_name(settings_.config, settings_.options, own_, {300, 512, 10}), "C:\\OUT.12C\\0200000A.OUT");
}

TEST_F(Outgoing, PacketEndIsFoundByItsStructure) {
    const std::string header = fp::packet_header(settings_.config, own_, {1, 200, 2});
    const std::string one = fp::packed_message(settings_.config, own_, sample(), {1, 200, 2});
    // packed_message ends with the text's NUL and the end marker.
    const std::string packet = header + one.substr(0, one.size() - 2) + one;
    const auto marker = static_cast<std::int64_t>(packet.size() - 2);
    EXPECT_EQ(fp::find_packet_end(packet), marker);
    // Bytes after the marker are ignored.
    EXPECT_EQ(fp::find_packet_end(packet + "junk left behind"), marker);
    // A header followed only by the two-byte end marker ends at offset 58.
    EXPECT_EQ(fp::find_packet_end(header + std::string(2, '\0')), 58);
    // Cut packets and a bare header or single NUL give -1, as no complete end marker is found.
    EXPECT_EQ(fp::find_packet_end(packet.substr(0, packet.size() - 1)), -1);
    EXPECT_EQ(fp::find_packet_end(packet.substr(0, packet.size() - 30)), -1);
    EXPECT_EQ(fp::find_packet_end(header), -1);
    EXPECT_EQ(fp::find_packet_end(std::string(1, '\0')), -1);
    std::string bad_type = packet;
    // Offset 58 is the first message's type word; a type of 7 makes the whole packet unreadable,
    // giving -1.
    bad_type[58] = 7;
    EXPECT_EQ(fp::find_packet_end(bad_type), -1);

    // Read a byte at a time, as a file may give it.
    const std::string whole = packet + "x";
    // The reader hands over one byte per call and 0 past the end, so find_packet_end must assemble
    // the structure across many short reads.
    fp::PacketReader reader([&](std::uint64_t offset, char* buffer, std::size_t n) -> std::size_t {
        if (offset >= whole.size() || n == 0) return 0;
        buffer[0] = whole[offset];
        return 1;
    });
    EXPECT_EQ(fp::find_packet_end(reader), marker);
}

}  // namespace

namespace {

TEST_F(Outgoing, OwnAddressLeavesAPointPartOut) {
    settings_.config.addresses[0] = {1, 100, 2};  // "1.5" read as a number
    settings_.config.node_net_text = "100";
    settings_.config.node_node_text = "1.5";
    settings_.config.node_net_node_text = "100/1.5";
    settings_.config.aka_count = 2;
    settings_.config.addresses[1] = {1, 100, 9};
    settings_.config.addresses[2] = {2, 250, 3};
    settings_.options.aka_select = 1;
    // own_identity_from_config drops the ".5" from the node text, so node_text is "1" and
    // main.node is 1 even though addresses[0] holds node 2.
    const fp::OwnIdentity own = fp::own_identity_from_config(settings_.config, settings_.options);
    EXPECT_EQ(own.node_text, "1");
    EXPECT_EQ(own.net_node_text, "100/1");
    EXPECT_EQ(own.main.node, 1);
    // aka_select 1 puts the main address and the first aka, 100/9, in use, while the second aka,
    // 2:250/3, is not counted as own.
    ASSERT_EQ(own.in_use.size(), 2u);
    EXPECT_TRUE(own.is_own(100, 1));
    EXPECT_TRUE(own.is_own(100, 9));
    EXPECT_FALSE(own.is_own(250, 3));
}

}  // namespace

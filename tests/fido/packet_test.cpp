/*
 * Tests packet reading. check_packet_header tells type 2, 2+ and 2.2 headers apart and takes
 * addresses, points, product code, domains and password from them. PacketReader must have
 * read_header called before next(); next() then steps through the packed messages. It stops at end
 * or damage and reports where the damage began and where it was found, plus an offset to resume
 * from. Readers run over bytes in memory or over a file in a scratch directory, where a failed
 * read must throw a Failure. The last test writes packed messages out as numbered stored messages.
 */
#include "fido/packet.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fido/stored_message.h"
#include "fido/packet_builder.h"
#include "platform/drive_fixture.h"
#include "platform/files.h"

namespace {

using fidotest::Packed;
using fidotest::put_le16;
using fp::PacketAddress;
using fp::PacketVariant;

// change edits the plain type-2 header. orig and dest are compared only when problem is none.
struct HeaderCase {
    const char* name;
    std::function<void(std::string&)> change;
    fp::HeaderProblem problem;
    PacketVariant variant;
    PacketAddress orig;
    PacketAddress dest;
};

// Marks a header as 2+: capability word at 44, its byte-swapped copy at 40.
void make_2_plus(std::string& h) {
    put_le16(h, 44, 0x0001);
    // Without this swapped copy the capability word does not make the header 2+, as a case below
    // shows.
    put_le16(h, 40, 0x0100);
}

TEST(PacketHeader, TellsTheVariantsApartAndTakesZonesAndPointsWhereGiven) {
    const std::vector<HeaderCase> cases = {
        {"plain type 2", [](std::string&) {}, fp::HeaderProblem::none, PacketVariant::type_2, {1, 100, 1, 0}, {1, 200, 2, 0}},
        {"type 2 without zones", [](std::string& h) { put_le16(h, 34, 0); put_le16(h, 36, 0); },
         fp::HeaderProblem::none, PacketVariant::type_2, {0, 100, 1, 0}, {0, 200, 2, 0}},
        {"2+ with zones and points", [](std::string& h) {
             make_2_plus(h);
             // For 2+, the origin zone is at 46, the destination zone at 48, the origin point at
             // 50 and the destination point at 52.
             put_le16(h, 46, 2); put_le16(h, 48, 3); put_le16(h, 50, 5); put_le16(h, 52, 6);
         }, fp::HeaderProblem::none, PacketVariant::type_2_plus, {2, 100, 1, 5}, {3, 200, 2, 6}},
        {"2+ without its own zones keeps those at 34/36", [](std::string& h) { make_2_plus(h); put_le16(h, 50, 5); },
         fp::HeaderProblem::none, PacketVariant::type_2_plus, {1, 100, 1, 5}, {1, 200, 2, 0}},
        {"2+ from a point: net 0xFFFF, real net in aux net", [](std::string& h) {
             make_2_plus(h);
             // With origin net 0xFFFF and 100 in the aux net at 38, the origin reads as net 100,
             // point 7.
             put_le16(h, 20, 0xFFFF); put_le16(h, 38, 100); put_le16(h, 50, 7);
         }, fp::HeaderProblem::none, PacketVariant::type_2_plus, {1, 100, 1, 7}, {1, 200, 2, 0}},
        {"2+ net 0xFFFF without aux net stays", [](std::string& h) { make_2_plus(h); put_le16(h, 20, 0xFFFF); },
         fp::HeaderProblem::none, PacketVariant::type_2_plus, {1, 0xFFFF, 1, 0}, {1, 200, 2, 0}},
        {"capability copy not byte-swapped: type 2", [](std::string& h) {
             // Both copies hold 0x0001, so the copy is not byte-swapped and the point at 50 is
             // ignored.
             put_le16(h, 44, 0x0001); put_le16(h, 40, 0x0001); put_le16(h, 50, 5);
         }, fp::HeaderProblem::none, PacketVariant::type_2, {1, 100, 1, 0}, {1, 200, 2, 0}},
        {"capability without bit 0: type 2", [](std::string& h) {
             // The copy is properly swapped but bit 0 is clear, so the header stays type 2.
             put_le16(h, 44, 0x0002); put_le16(h, 40, 0x0200); put_le16(h, 50, 5);
         }, fp::HeaderProblem::none, PacketVariant::type_2, {1, 100, 1, 0}, {1, 200, 2, 0}},
        {"2.2: sub-version 2 at 16, points at 4/6", [](std::string& h) {
             // Sub-version 2 at offset 16, with points 3 and 4 in the words at 4 and 6.
             put_le16(h, 16, 2); put_le16(h, 4, 3); put_le16(h, 6, 4);
             // Domain texts at 38 and 46 must not disturb the 2.2 reading.
             h.replace(38, 7, "fidonet"); h.replace(46, 8, "othernet");
         }, fp::HeaderProblem::none, PacketVariant::type_2_2, {1, 100, 1, 3}, {1, 200, 2, 4}},
        {"2+ wins over a sub-version 2", [](std::string& h) { make_2_plus(h); put_le16(h, 16, 2); put_le16(h, 4, 3); },
         fp::HeaderProblem::none, PacketVariant::type_2_plus, {1, 100, 1, 0}, {1, 200, 2, 0}},
        {"packet type 1", [](std::string& h) { put_le16(h, 18, 1); }, fp::HeaderProblem::not_type_2, {}, {}, {}},
        {"57 bytes", [](std::string& h) { h.resize(57); }, fp::HeaderProblem::too_short, {}, {}, {}},
    };
    // A rejected header ends the case before any addresses are compared.
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string header = fidotest::type2_header();
        c.change(header);
        const fp::HeaderCheck check = fp::check_packet_header(header);
        EXPECT_EQ(check.problem, c.problem);
        if (c.problem != fp::HeaderProblem::none) continue;
        EXPECT_EQ(check.header.variant, c.variant);
        EXPECT_EQ(check.header.orig, c.orig);
        EXPECT_EQ(check.header.dest, c.dest);
    }
}

TEST(PacketHeader, ProductCodeAndDomains) {
    std::string h = fidotest::type2_header();
    make_2_plus(h);
    // In a 2+ header, byte 42 is the high byte of the product code and byte 24 its low byte.
    h[42] = 0x12;
    EXPECT_EQ(fp::check_packet_header(h).header.product, 0x12FE);

    h = fidotest::type2_header();
    h[42] = 0x12;  // not a 2+ header: the byte means nothing
    EXPECT_EQ(fp::check_packet_header(h).header.product, 0xFE);

    // Sub-version 2 makes this header 2.2, whose domains are read from offsets 38 and 46.
    put_le16(h, 16, 2);
    h.replace(38, 8, "fidonet!");  // all eight bytes, no NUL
    const auto check = fp::check_packet_header(h);
    EXPECT_EQ(check.header.orig_domain, "fidonet!");
    // The bytes at 46 are still zero, so the destination domain reads as empty.
    EXPECT_EQ(check.header.dest_domain, "");
}

TEST(PacketHeader, PasswordIsEightBytesNulPaddedNotNecessarilyEnded) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {std::string("SECRET\0\0", 8), "SECRET"},
        {"12345678", "12345678"},  // no room for a NUL: the zone at 34 is not part of it
        {std::string(8, '\0'), ""},
        {std::string("AB\0CDEFG", 8), "AB"},
        {std::string("lower\0\0\0", 8), "lower"},  // as given: comparing is the caller's matter
    };
    for (const auto& [field, expected] : cases) {
        SCOPED_TRACE(expected);
        // Each field replaces bytes 26 to 33. The password reads up to the first NUL, or all eight
        // bytes if none is found.
        const auto check = fp::check_packet_header(fidotest::with_password(fidotest::type2_header(), field));
        EXPECT_EQ(check.header.password, expected);
    }
}

// ---- messages ------------------------------------------------------------------

std::vector<fp::PackedMessage> read_all(const std::string& bytes, fp::PacketStep& last, fp::DamageReport& damage) {
    // Reads the header, then every message. last receives the step that stopped the loop and
    // damage the reader's report.
    auto reader = fp::PacketReader::over_bytes(bytes);
    EXPECT_EQ(reader.read_header().problem, fp::HeaderProblem::none);
    std::vector<fp::PackedMessage> messages;
    fp::PackedMessage message;
    while ((last = reader.next(message)) == fp::PacketStep::message) messages.push_back(message);
    damage = reader.damage();
    // Asked again, it stays where it stopped.
    EXPECT_EQ(reader.next(message), last);
    return messages;
}

TEST(PacketReader, ReadsEveryFieldOfEveryMessageWithItsOffset) {
    Packed first;
    first.attribute = 0x0101;
    first.cost = 7;
    first.to = std::string(35, 'T');        // longest name: 35 bytes and the NUL
    first.subject = std::string(71, 'S');   // longest subject
    Packed second;
    second.orig_node = 0xFFFE;
    second.text = "";                       // an empty text is a message too
    Packed third;
    third.text = std::string(200000, 'x');  // longer than one read of the file
    // A CR in the middle stays part of the text.
    third.text[100000] = '\r';
    const std::string header = fidotest::type2_header();
    const std::string bytes = fidotest::packet(header, {first, second, third});

    fp::PacketStep last;
    fp::DamageReport damage;
    const auto messages = read_all(bytes, last, damage);
    EXPECT_EQ(last, fp::PacketStep::end);
    ASSERT_EQ(messages.size(), 3u);
    // The first message starts right after the 58-byte header.
    EXPECT_EQ(messages[0].offset, 58u);
    EXPECT_EQ(messages[1].offset, 58 + fidotest::packed(first).size());
    EXPECT_EQ(messages[2].offset, messages[1].offset + fidotest::packed(second).size());
    EXPECT_EQ(messages[0].attribute, 0x0101);
    EXPECT_EQ(messages[0].cost, 7);
    EXPECT_EQ(messages[0].orig_net, 100);
    EXPECT_EQ(messages[0].dest_net, 200);
    EXPECT_EQ(messages[0].to, first.to);
    EXPECT_EQ(messages[0].from, "John Smith");
    EXPECT_EQ(messages[0].subject, first.subject);
    // The date comes back as all 20 bytes, NUL padding included.
    EXPECT_EQ(messages[0].date_time, std::string("01 Jan 89  21:05:18\0", 20));
    EXPECT_EQ(messages[0].text, first.text);
    // 0xFFFE survives as an unsigned word.
    EXPECT_EQ(messages[1].orig_node, 0xFFFE);
    EXPECT_EQ(messages[1].text, "");
    EXPECT_EQ(messages[2].text, third.text);
}

TEST(PacketReader, NextOffsetResumesAfterTheLastMessageTaken) {
    Packed a, b, c;
    a.subject = "a";
    b.subject = "b";
    c.subject = "c";
    const std::string bytes = fidotest::packet(fidotest::type2_header(), {a, b, c});
    auto reader = fp::PacketReader::over_bytes(bytes);
    reader.read_header();
    fp::PackedMessage message;
    ASSERT_EQ(reader.next(message), fp::PacketStep::message);
    // After one message, next_offset is where the second one starts.
    const std::uint64_t resume = reader.next_offset();
    EXPECT_EQ(resume, 58 + fidotest::packed(a).size());

    auto again = fp::PacketReader::over_bytes(bytes);
    again.read_header();
    // A fresh reader, after its own read_header, resumes there and reads only b and c.
    again.resume_at(resume);
    std::string subjects;
    while (again.next(message) == fp::PacketStep::message) subjects += message.subject;
    EXPECT_EQ(subjects, "bc");
    EXPECT_EQ(again.next_offset(), bytes.size() - 2);  // the end word
}

struct DamageCase {
    const char* name;
    std::string bytes;          // the whole packet
    std::size_t whole_messages; // read before the damage
    fp::PacketDamage kind;
    // Where the damaged message starts.
    std::size_t begins_at;
    // Where reading ran into the fault.
    std::size_t found_at;
};

TEST(PacketReader, DamageIsReportedWhereItBeginsAndTheMessagesBeforeItStay) {
    const std::string h = fidotest::type2_header();
    Packed m;
    const std::string one = fidotest::packed(m);
    // Offset of the second message.
    const std::size_t second = 58 + one.size();
    Packed long_to;
    long_to.to = std::string(36, 'T');
    Packed long_subject;
    long_subject.subject = std::string(72, 'S');
    Packed long_text;
    // One byte past the text limit.
    long_text.text = std::string(fp::packed_text_limit + 1, 'x');
    Packed bad_type;
    bad_type.type = 1;
    // Holds a good message, then a type word of 3 (bytes 03 00), then another good message.
    std::string three = h + one;
    three += '\x03';
    three += '\x00';
    three += one;

    // found_at counts from the message start: 34 bytes of words and date, then 10 for the default
    // to-name with its NUL, 11 for the from-name and 6 for the subject. A 36-byte to-name is
    // caught at 34 + 36, on its 36th byte with no NUL yet. A 72-byte subject is caught at 34 + 10
    // + 11 + 72.
    const std::vector<DamageCase> cases = {
        {"no end word", h + one, 1, fp::PacketDamage::missing_end, second, second},
        {"half an end word", h + one + '\0', 1, fp::PacketDamage::missing_end, second, second + 1},
        {"no message and no end", h, 0, fp::PacketDamage::missing_end, 58, 58},
        {"type 3 after the first", three, 1, fp::PacketDamage::bad_message_type, second, second},
        {"type 1 first", fidotest::packet(h, {bad_type, m}), 0, fp::PacketDamage::bad_message_type, 58, 58},
        {"ends in the fixed words", h + one + one.substr(0, 9), 1, fp::PacketDamage::ends_in_message, second, second + 9},
        {"ends in the date", h + one + one.substr(0, 20), 1, fp::PacketDamage::ends_in_message, second, second + 20},
        {"ends in the text", h + one + one.substr(0, one.size() - 1), 1, fp::PacketDamage::ends_in_message,
         second, second + one.size() - 1},
        {"to-name of 36 bytes", fidotest::packet(h, {m, long_to}), 1, fp::PacketDamage::field_too_long,
         second, second + 34 + 36},
        {"subject of 72 bytes", fidotest::packet(h, {m, long_subject}), 1, fp::PacketDamage::field_too_long,
         second, second + 34 + 10 + 11 + 72},
        {"text past the limit", fidotest::packet(h, {m, long_text}), 1, fp::PacketDamage::text_too_long,
         second, second + 34 + 10 + 11 + 6 + fp::packed_text_limit + 1},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.name);
        fp::PacketStep last;
        fp::DamageReport damage;
        const auto messages = read_all(c.bytes, last, damage);
        // Each damaged packet stops at the damaged step, and the whole messages read before the
        // damage are still returned.
        EXPECT_EQ(last, fp::PacketStep::damaged);
        EXPECT_EQ(messages.size(), c.whole_messages);
        EXPECT_EQ(damage.kind, c.kind);
        EXPECT_EQ(damage.begins_at, c.begins_at);
        EXPECT_EQ(damage.found_at, c.found_at);
    }
}

TEST(PacketReader, TextOfExactlyTheLimitIsAMessage) {
    Packed m;
    // Exactly packed_text_limit bytes is still a message; one byte more counts as damage, as shown
    // above.
    m.text = std::string(fp::packed_text_limit, 'x');
    fp::PacketStep last;
    fp::DamageReport damage;
    const auto messages = read_all(fidotest::packet(fidotest::type2_header(), {m}), last, damage);
    EXPECT_EQ(last, fp::PacketStep::end);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text.size(), fp::packed_text_limit);
}

TEST(PacketReader, BytesAfterTheEndWordAreNotRead) {
    // Bytes after the zero end word are never looked at.
    const std::string bytes = fidotest::packet(fidotest::type2_header(), {Packed{}}) + "trailing junk";
    fp::PacketStep last;
    fp::DamageReport damage;
    EXPECT_EQ(read_all(bytes, last, damage).size(), 1u);
    EXPECT_EQ(last, fp::PacketStep::end);
}

TEST(PacketReader, AHeaderThatIsNotOneEndsTheReading) {
    std::string bytes = fidotest::packet(fidotest::type2_header(), {Packed{}});
    // 0x0200 at offset 18 is not packet type 2, so the check reports not_type_2.
    put_le16(bytes, 18, 0x0200);
    auto reader = fp::PacketReader::over_bytes(bytes);
    EXPECT_EQ(reader.read_header().problem, fp::HeaderProblem::not_type_2);
    fp::PackedMessage message;
    // After a failed header, next() reports damaged, not end.
    EXPECT_EQ(reader.next(message), fp::PacketStep::damaged);
}

// ---- through the host layer --------------------------------------------------------

class PacketFiles : public fptest::ScratchDir {};

TEST_F(PacketFiles, ReadsAPacketFileInPieces) {
    // 300 messages with growing texts, so the file has to be read in more than one piece.
    std::vector<Packed> messages(300);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        messages[i].subject = "n" + std::to_string(i);
        messages[i].text = "AREA:ECHO\r" + std::string(400 + i, 'a') + "\r";
    }
    fptest::write_file(at("IN.PKT"), fidotest::packet(fidotest::type2_header(), messages));
    // The lower-case name opens the IN.PKT written above, so the file lookup ignores case.
    fp::PacketReader reader(fp::platform::File::open_read("T:\\in.pkt"));
    ASSERT_EQ(reader.read_header().problem, fp::HeaderProblem::none);
    fp::PackedMessage message;
    std::size_t count = 0;
    while (reader.next(message) == fp::PacketStep::message) {
        EXPECT_EQ(message.subject, "n" + std::to_string(count));
        // 10 bytes for the AREA line, 400 + count a's, and 1 for the final CR.
        EXPECT_EQ(message.text.size(), 10 + 400 + count + 1);
        ++count;
    }
    EXPECT_EQ(count, messages.size());
    EXPECT_EQ(reader.damage().kind, fp::PacketDamage::none);
    reader.close();
}

TEST_F(PacketFiles, AFailingReadIsAFailureNotDamage) {
    fptest::write_file(at("IN.PKT"), fidotest::packet(fidotest::type2_header(), {Packed{}}));
    fp::PacketReader reader(fp::platform::File::open_read("T:\\IN.PKT"));
    // Makes the next file operation, the header read, fail with EIO.
    fp::platform::set_fault(fp::platform::file_operation_count() + 1, EIO);
    const auto failure = fptest::failure_of([&] { reader.read_header(); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind, fp::FailureKind::io_error);
}

TEST_F(PacketFiles, WritesPackedMessagesAsTheNextStoredMessages) {
    fptest::make_dirs(at("MAIL"));
    // 8.MSG already exists; it must be skipped and left untouched.
    fptest::write_file(at("MAIL/8.MSG"), "someone else's");
    Packed p;
    p.to = std::string(35, 'T');
    p.from = "Hub Sysop";
    p.subject = std::string(71, 'S');
    p.orig_node = 3;
    p.dest_node = 4;
    p.orig_net = 300;
    p.dest_net = 400;
    p.attribute = 0x0001;
    p.cost = 9;
    p.text = "\x01INTL 1:400/4 1:300/3\rHello\r";
    fp::PackedMessage message;
    const std::string bytes = fidotest::packet(fidotest::type2_header(), {p});
    auto reader = fp::PacketReader::over_bytes(bytes);
    reader.read_header();
    ASSERT_EQ(reader.next(message), fp::PacketStep::message);

    // highest is the highest number used so far. Each write takes the next free number above it
    // and stores that number back.
    std::int32_t highest = 6;
    EXPECT_EQ(fp::write_packed_as_stored("T:\\MAIL\\", message, highest, true), 7);
    EXPECT_EQ(fp::write_packed_as_stored("T:\\MAIL\\", message, highest, false), 9);  // 8 is taken
    EXPECT_EQ(highest, 9);
    EXPECT_EQ(fptest::read_file(at("MAIL/8.MSG")), "someone else's");
    EXPECT_EQ(fptest::list_dir(at("MAIL")), (std::vector<std::string>{"7.MSG", "8.MSG", "9.MSG"}));

    const std::string stored = fptest::read_file(at("MAIL/7.MSG"));
    // The stored file is the header, the text and one NUL.
    ASSERT_EQ(stored.size(), fp::stored_header_size + p.text.size() + 1);
    EXPECT_EQ(stored.back(), '\0');
    const fp::StoredMessage read = fp::parse_stored_message(stored);
    EXPECT_EQ(read.to, p.to);
    // The from-name comes back in capitals.
    EXPECT_EQ(read.from, "HUB SYSOP");
    // The 71-byte subject is parsed back together with its NUL.
    EXPECT_EQ(read.subject, p.subject + '\0');
    EXPECT_EQ(read.date_time, std::string("01 Jan 89  21:05:18\0", 20));
    EXPECT_EQ(read.orig_node, 3);
    EXPECT_EQ(read.dest_node, 4);
    EXPECT_EQ(read.orig_net, 300);
    EXPECT_EQ(read.dest_net, 400);
    EXPECT_EQ(read.attribute, 1);
    EXPECT_EQ(stored.substr(fp::stored_header_size, p.text.size()), p.text);
    // Cost is read from its own offset in the stored header.
    EXPECT_EQ(fptest::le16(stored, fp::sm_cost_offset), 9);
}

}  // namespace

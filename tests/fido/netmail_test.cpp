/*
 * Tests the netmail path from stored message bytes to a packed message. stored() builds the bytes;
 * read_netmail_header, netmail_text and read_netmail_kludges take them apart, and netmail_ends
 * turns header and kludges into full addresses. plan_netmail weighs header, text and the own
 * addresses to give a verdict, an attach handling and what to do after sending. packed_netmail
 * then needs that plan, so planning always comes first, and it adds INTL, MSGID and Via lines
 * where they are missing. Table cases stream their label into every failure.
 */
#include "fido/netmail.h"

#include <gtest/gtest.h>

#include "fido/netmail_route.h"
#include "base/failure.h"
#include "fido/stored_message.h"

namespace {

using fp::AfterSending;
using fp::AttachHandling;
using fp::NetAddress;
using fp::NetmailVerdict;

// Our addresses as zone, net and node, 1:105/42 and 2:280/5; each plan below checks origins and
// destinations against these two.
const std::vector<fp::Address> own = {{1, 105, 42}, {2, 280, 5}};

// A stored message's bytes, as a mailer or WRITE leaves it.
std::string stored(std::uint16_t attribute, std::int16_t orig_net, std::int16_t orig_node, std::int16_t dest_net,
                   std::int16_t dest_node, const std::string& text, const std::string& to = "AreaFix") {
    // Only net and node fit in the header, so zones and points must travel in INTL, FMPT and TOPT
    // lines of the text. The signed parameters are cast into the header's unsigned fields.
    fp::StoredHeader header;
    header.from = "John Smith";
    header.to = to;
    header.subject = "secret";
    header.date_time = "13 Dec 26  12:00:00";
    header.orig_net = static_cast<std::uint16_t>(orig_net);
    header.orig_node = static_cast<std::uint16_t>(orig_node);
    header.dest_net = static_cast<std::uint16_t>(dest_net);
    header.dest_node = static_cast<std::uint16_t>(dest_node);
    header.attribute = attribute;
    // A NUL and then CR LF follow the text, so the tests can check that netmail_text stops at the
    // NUL and not at the end of the bytes.
    return fp::stored_header_bytes(header) + text + '\0' + "\r\n";
}

// Short names for the two attribute bits the tables use most.
constexpr std::uint16_t local = fp::attribute_local;
constexpr std::uint16_t kill_sent = fp::attribute_kill_sent;

TEST(NetmailHeader, NamesKeepTheirCaseAndTheTextEndsAtItsNul) {
    // The to-name is mixed case on purpose: the checks below expect it back as written, not folded
    // to capitals.
    const std::string bytes = stored(local | fp::attribute_private, 105, 42, 100, 20, "+TECH\r");
    const fp::NetmailHeader header = fp::read_netmail_header(bytes);
    EXPECT_EQ(header.to, "AreaFix");
    EXPECT_EQ(header.from, "John Smith");
    EXPECT_EQ(header.subject, "secret");
    EXPECT_EQ(header.date_time, "13 Dec 26  12:00:00");
    EXPECT_EQ(header.dest_net, 100);
    EXPECT_EQ(header.dest_node, 20);
    EXPECT_EQ(header.attribute, local | fp::attribute_private);
    // Only the bytes before the first NUL are text; the CR LF that stored() puts after the NUL is
    // dropped.
    EXPECT_EQ(fp::netmail_text(bytes), "+TECH\r");
    // A header cut to 189 bytes must make the reader throw a Failure rather than read past the
    // end.
    EXPECT_THROW(fp::read_netmail_header(bytes.substr(0, 189)), fp::Failure);
}

TEST(NetmailKludges, AddressesFromIntlFmptTopt) {
    // INTL gives the destination first, then the origin. "\x01" and "FMPT" are separate literals
    // so the hex escape does not take the F as a digit. This FMPT line ends in CR LF and must
    // still be read.
    const std::string text = std::string("\x01INTL 2:280/5 1:100/20\r\x01" "FMPT 3\r\n\x01TOPT 7\r") +
                             "\x01MSGID: 1:100/20.3 12345678\rHello\r\x01Via 1:100/20 @20261213.120000.UTC X 1\r" +
                             "\x01Via CM 1:100/1@fidonet @20261213.120001\r";
    const fp::NetmailKludges k = fp::read_netmail_kludges(text);
    ASSERT_TRUE(k.intl_dest);
    EXPECT_EQ(*k.intl_dest, (NetAddress{2, 280, 5, 0}));
    EXPECT_EQ(*k.intl_orig, (NetAddress{1, 100, 20, 0}));
    EXPECT_EQ(k.fmpt, 3);
    EXPECT_EQ(k.topt, 7);
    EXPECT_TRUE(k.has_msgid);
    // Both Via forms count. The second has a word before the address and a domain after it, yet
    // its address still reads as 1:100/1.
    ASSERT_EQ(k.via.size(), 2u);
    EXPECT_EQ(k.via[1], (NetAddress{1, 100, 1, 0}));

    fp::NetmailHeader header;
    // The header's destination 1/2 disagrees with INTL on purpose. The expected ends take zone,
    // net and node from INTL and the points from FMPT 3 and TOPT 7, giving 1:100/20.3 and
    // 2:280/5.7.
    header.orig_net = 100, header.orig_node = 20, header.dest_net = 1, header.dest_node = 2;  // a gate's, say
    // The last argument is the default zone, which is used when no INTL is given.
    const fp::NetmailEnds ends = fp::netmail_ends(header, k, 1);
    EXPECT_EQ(ends.orig, (NetAddress{1, 100, 20, 3}));
    EXPECT_EQ(ends.dest, (NetAddress{2, 280, 5, 7}));
    // Without INTL both ends are in the default zone, net/node from the header.
    const fp::NetmailEnds plain = fp::netmail_ends(header, fp::read_netmail_kludges("Hi\r"), 1);
    EXPECT_EQ(plain.orig, (NetAddress{1, 100, 20, 0}));
    // With no INTL line, the destination 1:1/2 is zone 1 plus the header's net and node.
    EXPECT_EQ(plain.dest, (NetAddress{1, 1, 2, 0}));
}

TEST(NetmailPlan, VerdictsFromAttributesAndAddresses) {
    // An INTL from 1:100/20 to our 1:105/42, for the case of outside mail addressed to us.
    const std::string intl_in = "\x01INTL 1:105/42 1:100/20\r";
    struct Case {
        const char* what;
        // In one AREA: case the tag starts at byte 12 and its five bytes end by byte 17. In the
        // other it starts at byte 17 and runs to byte 22. Only the first lies wholly within the
        // first 20 bytes, so only it counts as echomail.
        std::string bytes;
        // A Via naming 1:105/42 means the mail looped, but a Via of our point 1:105/42.7 does not.
        // A Sent bit gives already_sent for mail not addressed to us, while mail for us stays
        // for_us.
        NetmailVerdict verdict;
        // Across the table this is true exactly when the origin, point included, is not one of
        // own's addresses. A point of ours therefore counts as outside, and so does foreign mail
        // carrying a Local bit.
        bool from_outside;
    } cases[] = {
        {"ours, Local, to the hub", stored(local, 105, 42, 100, 20, "+TECH\r"), NetmailVerdict::ours_to_send, false},
        {"ours from an AKA, other zone", stored(local, 280, 5, 100, 20, "\x01INTL 1:100/20 2:280/5\rHi\r"),
         NetmailVerdict::ours_to_send, false},
        {"ours to our point", stored(local, 105, 42, 105, 42, "\x01TOPT 7\rHi\r"), NetmailVerdict::ours_to_send, false},
        {"ours, sent already", stored(local | fp::attribute_sent, 105, 42, 100, 20, "Hi\r"),
         NetmailVerdict::already_sent, false},
        {"for us, a Sent bit from elsewhere", stored(fp::attribute_sent, 100, 20, 105, 42, "Hi\r"),
         NetmailVerdict::for_us, true},
        {"transit, a Sent bit from elsewhere", stored(fp::attribute_sent, 100, 20, 200, 1, "Hi\r"),
         NetmailVerdict::already_sent, true},
        {"echomail", stored(local, 105, 42, 100, 20, "AREA:TECH\rHi\r"), NetmailVerdict::not_netmail, false},
        // Where TOSS stops looking for the AREA: line, so does this.
        {"AREA: within 20 bytes", stored(local, 105, 42, 100, 20, "Hello there,AREA:TECH\r"),
         NetmailVerdict::not_netmail, false},
        {"AREA: beyond 20 bytes", stored(local, 105, 42, 100, 20, "Hello there, the AREA:TECH\r"),
         NetmailVerdict::ours_to_send, false},
        {"from outside for us", stored(0, 100, 20, 105, 42, intl_in + "Hi\r"), NetmailVerdict::for_us, true},
        {"from outside for our AKA", stored(0, 100, 20, 280, 5, "\x01INTL 2:280/5 1:100/20\rHi\r"),
         NetmailVerdict::for_us, true},
        {"local to ourselves", stored(local, 105, 42, 105, 42, "Hi\r"), NetmailVerdict::for_us, false},
        {"transit for another node", stored(0, 100, 20, 200, 1, "Hi\r"), NetmailVerdict::transit, true},
        {"transit for our point", stored(0, 100, 20, 105, 42, "\x01TOPT 7\rHi\r"), NetmailVerdict::transit, true},
        {"Local bit on foreign mail is not ours", stored(local, 100, 20, 200, 1, "Hi\r"), NetmailVerdict::transit, true},
        {"a point of ours writing: from outside", stored(0, 105, 42, 100, 20, "\x01" "FMPT 3\rHi\r"),
         NetmailVerdict::transit, true},
        {"came back through us", stored(0, 100, 20, 200, 1, "Hi\r\x01Via 1:105/42 @20261213.120000.UTC FERNPOST\r"),
         NetmailVerdict::looped, true},
        // Without INTL the zone is its writer's: ours when the origin is one
        // of our addresses (105/42 in zone 1, 280/5 in zone 2), else zone 1.
        {"no INTL, from outside to our AKA's net/node", stored(0, 100, 20, 280, 5, "Hi\r"), NetmailVerdict::transit,
         true},
        {"no INTL, from our zone-2 AKA to itself", stored(local, 280, 5, 280, 5, "Hi\r"), NetmailVerdict::for_us,
         false},
        {"no INTL, from our zone-1 NODE to 280/5", stored(local, 105, 42, 280, 5, "Hi\r"),
         NetmailVerdict::ours_to_send, false},
        {"Via of our point is no loop", stored(0, 100, 20, 200, 1, "Hi\r\x01Via 1:105/42.7 @20261213.120000.UTC X\r"),
         NetmailVerdict::transit, true},
    };
    // The verdict comes only from the header, the text and own, and nothing else.
    for (const auto& c : cases) {
        const fp::NetmailPlan plan =
            fp::plan_netmail(fp::read_netmail_header(c.bytes), fp::netmail_text(c.bytes), own);
        EXPECT_EQ(plan.verdict, c.verdict) << c.what;
        EXPECT_EQ(plan.from_outside, c.from_outside) << c.what;
    }
}

TEST(NetmailPlan, AttachesAndWhatHappensAfterwards) {
    struct Case {
        const char* what;
        std::uint16_t attribute;
        std::int16_t orig_net;
        AttachHandling attach;
        // In these cases, mail whose origin is not ours is always deleted once packed. Ours is
        // deleted only with kill_sent; otherwise it gets the Sent bit.
        AfterSending after;
        // By the six cases, the packed attribute keeps the private bit and 0x0800, and keeps
        // file_attached only with send_file. It drops local, kill_sent, crash and hold.
        std::uint16_t packed_attribute;
    } cases[] = {
        {"ours plain", local, 105, AttachHandling::none, AfterSending::set_sent_bit, 0},
        {"ours private kill/sent crash", local | kill_sent | fp::attribute_private | fp::attribute_crash, 105,
         AttachHandling::none, AfterSending::delete_message, fp::attribute_private},
        {"ours with attach", local | fp::attribute_file_attached, 105, AttachHandling::send_file,
         AfterSending::set_sent_bit, fp::attribute_file_attached},
        // Mail in transit goes once it is in a packet: no copy stays here.
        {"transit with attach", fp::attribute_file_attached | fp::attribute_private, 100, AttachHandling::not_followed,
         AfterSending::delete_message, fp::attribute_private},
        {"transit kill/sent, hold, file request", kill_sent | fp::attribute_hold | 0x0800, 100, AttachHandling::none,
         AfterSending::delete_message, 0x0800},
        {"forged Local with attach", local | fp::attribute_file_attached, 100, AttachHandling::not_followed,
         AfterSending::delete_message, 0},
    };
    for (const auto& c : cases) {
        // Net 105 goes with node 42, giving our 1:105/42; any other net gets node 20 and an
        // outside origin. The destination 200/1 is never one of ours.
        const std::string bytes = stored(c.attribute, c.orig_net, c.orig_net == 105 ? 42 : 20, 200, 1, "Hi\r");
        const fp::NetmailHeader header = fp::read_netmail_header(bytes);
        const fp::NetmailPlan plan = fp::plan_netmail(header, fp::netmail_text(bytes), own);
        EXPECT_EQ(plan.attach, c.attach) << c.what;
        EXPECT_EQ(plan.after, c.after) << c.what;
        // Only the packed attribute is compared here.
        const fp::PackedNetmail packed = fp::packed_netmail(header, fp::netmail_text(bytes), plan, {}, "\x01Via x");
        EXPECT_EQ(packed.attribute, c.packed_attribute) << c.what;
    }
    // attribute_after_sending adds the Sent bit and keeps the other bits.
    EXPECT_EQ(fp::attribute_after_sending(local), local | fp::attribute_sent);
}

TEST(PackedNetmail, KludgesOnTopViaAtTheEnd) {
    // Counts calls, so each case can check how many new MSGIDs packed_netmail asked for.
    int msgids_taken = 0;
    const auto new_msgid = [&] {
        ++msgids_taken;
        return std::string("\x01MSGID: 1:105/42 0000abcd");
    };
    struct Case {
        const char* what;
        // One transit text ends in CR LF and another has no final CR. By the expected texts, both
        // get exactly one CR before our Via line, and the LF is dropped.
        std::string bytes;
        // An added INTL or MSGID goes before the text and the Via goes after everything, earlier
        // Via lines included. An INTL that is already present is kept and no second one is added.
        std::string text;
        // Only our own mail without a MSGID asks for one; mail in transit never does.
        int msgids;
    } cases[] = {
        {"ours without INTL and MSGID", stored(local, 105, 42, 100, 20, "+TECH\r"),
         "\x01INTL 1:100/20 1:105/42\r\x01MSGID: 1:105/42 0000abcd\r+TECH\r", 1},
        {"ours as WRITE leaves it: nothing added",
         stored(local, 105, 42, 100, 20, "\x01INTL 1:100/20 1:105/42\r\x01MSGID: 1:105/42 00000001\r+TECH\r"),
         "\x01INTL 1:100/20 1:105/42\r\x01MSGID: 1:105/42 00000001\r+TECH\r", 0},
        {"transit: Via at the end, never our MSGID", stored(0, 100, 20, 200, 1, "Hi\r\n"),
         "\x01INTL 1:200/1 1:100/20\rHi\r\x01Via 1:105/42 @20261213.120102.UTC FERNPOST 17.2A\r", 0},
        {"transit keeps its INTL and Via lines",
         stored(0, 100, 20, 200, 1, "\x01INTL 2:200/1 1:100/20\rHi\r\x01Via 1:100/20 @x\r"),
         "\x01INTL 2:200/1 1:100/20\rHi\r\x01Via 1:100/20 @x\r\x01Via 1:105/42 @20261213.120102.UTC FERNPOST 17.2A\r",
         0},
        {"transit text without a last CR", stored(0, 100, 20, 200, 1, "\x01INTL 1:200/1 1:100/20\rHi"),
         "\x01INTL 1:200/1 1:100/20\rHi\r\x01Via 1:105/42 @20261213.120102.UTC FERNPOST 17.2A\r", 0},
    };
    // The six time fields come out as @, then yyyymmdd, a dot, hhmmss and .UTC, followed by the
    // given text. No CR is included; packed_netmail ends the line.
    const std::string via = fp::via_line({1, 105, 42, 0}, {2026, 12, 13, 12, 1, 2}, "FERNPOST 17.2A");
    EXPECT_EQ(via, "\x01Via 1:105/42 @20261213.120102.UTC FERNPOST 17.2A");
    for (const auto& c : cases) {
        // Reset before each case, since the lambda captures the counter by reference.
        msgids_taken = 0;
        const fp::NetmailHeader header = fp::read_netmail_header(c.bytes);
        const fp::NetmailPlan plan = fp::plan_netmail(header, fp::netmail_text(c.bytes), own);
        const fp::PackedNetmail packed = fp::packed_netmail(header, fp::netmail_text(c.bytes), plan, new_msgid, via);
        EXPECT_EQ(packed.text, c.text) << c.what;
        EXPECT_EQ(msgids_taken, c.msgids) << c.what;
    }
}

// The first argument is the origin and the second the destination, but INTL lists the destination
// first. With both points zero there is no FMPT or TOPT; with points 3 and 9 both lines follow.
TEST(NetmailAddressLines, IntlAlwaysPointsWhereThere) {
    EXPECT_EQ(fp::netmail_address_lines({{1, 105, 42, 0}, {1, 100, 20, 0}}), "\x01INTL 1:100/20 1:105/42\r");
    EXPECT_EQ(fp::netmail_address_lines({{1, 105, 42, 3}, {2, 280, 5, 9}}),
              "\x01INTL 2:280/5 1:105/42\r\x01" "FMPT 3\r\x01TOPT 9\r");
}

}  // namespace

// A real peer reads what the netmail pieces make: a WRITE message, packed as
// SCAN will pack it, in a packet with a type 2+ header from another zone.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/bytes.h"
#include "fido/netmail.h"
#include "fido/packet_header_2plus.h"
#include "fido/stored_message.h"
#include "support/fixtures.h"

namespace {

// The shell's command -v reports whether crashmail is on the PATH, and the status is 0 only when
// it is found.
bool crashmail_installed() { return std::system("command -v crashmail >/dev/null 2>&1") == 0; }

// Lays out one packed message: the word 2, origin and destination node and net, the attribute, a
// zero word, a 20-byte date, then to, from, subject and text, each ending in NUL.
std::string packed_bytes(const fp::NetmailHeader& h, const fp::PackedNetmail& packed) {
    std::string b;
    // Each word goes out little-endian through append_le16.
    for (std::int16_t w : {std::int16_t{2}, h.orig_node, h.dest_node, h.orig_net, h.dest_net}) fp::append_le16(b, w);
    fp::append_le16(b, packed.attribute);
    fp::append_le16(b, 0);
    std::string date = h.date_time;
    // A date longer than 20 bytes is cut and a shorter one padded with NULs, so the strings that
    // follow land at a fixed offset.
    date.resize(20, '\0');
    return b + date + h.to + '\0' + h.from + '\0' + h.subject + '\0' + packed.text + '\0';
}

TEST(WritePeer, CrashmailTakesTheZonesOfAType2PlusHeaderAndTheNetmail) {
    if (!crashmail_installed()) GTEST_SKIP() << "crashmail is not installed";
    fptest::TempDir dir;
    const std::string d = dir.path();
    for (const char* sub : {"in", "out", "tmp", "pkt", "netmail", "bad"}) fptest::make_dirs(dir / sub);
    // The peer is 1:100/2; we are 2:280/5 (another zone than its default).
    fptest::write_file(dir / "crashmail.prefs",
                       "LOGFILE \"" + d + "/crashmail.log\"\nLOGLEVEL 6\n"
                       "INBOUND \"" + d + "/in\"\nOUTBOUND \"" + d + "/out\"\nTEMPDIR \"" + d + "/tmp\"\n"
                       "CREATEPKTDIR \"" + d + "/pkt\"\nPACKETDIR \"" + d + "/pkt\"\n"
                       "STATSFILE \"" + d + "/stats\"\nDUPEFILE \"" + d + "/dupes\" 200000\nDUPEMODE BAD\n"
                       "DEFAULTZONE 1\nNOROUTE\nIMPORTEMPTYNETMAIL\n"
                       "AKA 1:100/2.0\nNODE 2:280/5.0 \"\" \"\"\n"
                       "NETMAIL \"NETMAIL\" 1:100/2.0 MSG \"" + d + "/netmail\"\n"
                       "AREA \"BAD\" 1:100/2.0 MSG \"" + d + "/bad\"\n");

    // The stored message as WRITE leaves it, then its packed copy.
    fp::StoredHeader stored;
    stored.from = "John Smith";
    stored.to = "Sam Sysop";
    stored.subject = "Across zones";
    stored.date_time = "13 Dec 26  12:00:00";
    stored.orig_net = 280, stored.orig_node = 5, stored.dest_net = 100, stored.dest_node = 2;
    stored.attribute = fp::attribute_private | 0x0100 | fp::attribute_kill_sent;
    // The stored message carries INTL and MSGID lines already, as WRITE leaves it, and ends in a
    // NUL.
    const std::string bytes = fp::stored_header_bytes(stored) +
                              "\x01INTL 1:100/2 2:280/5\r\x01MSGID: 2:280/5 6b21c982\rHello over there.\r" + '\0';
    const fp::NetmailHeader header = fp::read_netmail_header(bytes);
    // Our only address is 2:280/5, the origin in INTL, so the plan must treat the message as ours
    // to send.
    const fp::NetmailPlan plan = fp::plan_netmail(header, fp::netmail_text(bytes), {{2, 280, 5}});
    ASSERT_EQ(plan.verdict, fp::NetmailVerdict::ours_to_send);
    // Packing asks for nothing: the MSGID source is empty because the text already has one.
    const fp::PackedNetmail packed = fp::packed_netmail(header, fp::netmail_text(bytes), plan, {}, "");

    fp::PacketHeader2Plus h;
    h.orig = {2, 280, 5, 0};
    h.dest = {1, 100, 2, 0};
    h.year = 2026, h.month = 11, h.day = 13;
    h.product = 0xFE;
    // The packet is the 2+ header, the one packed message, and two zero bytes that end it.
    fptest::write_file(dir / "in/00640002.pkt",
                       fp::packet_header_2plus(h) + packed_bytes(header, packed) + std::string(2, '\0'));

    // crashmail runs inside the scratch directory with the prefs written above, and all its output
    // goes to crashmail.out.
    const std::string command = "cd '" + d + "' && crashmail SETTINGS crashmail.prefs TOSSDIR '" + d +
                                "/in' NOSECURITY >crashmail.out 2>&1";
    // A nonzero status fails here, before the log is read.
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string log = fptest::read_file(dir / "crashmail.log");
    // Its log names the packet's origin and the header it recognised ("4d": 2+).
    EXPECT_NE(log.find("from 2:280/5.0"), std::string::npos) << log;
    EXPECT_NE(log.find(") / 4d"), std::string::npos) << log;
    EXPECT_EQ(log.find("\n!"), std::string::npos) << log;

    std::string netmail;
    // Every .msg file crashmail wrote to the netmail area is joined, so the checks below pass
    // whichever file holds the message.
    for (const std::string& name : fptest::list_dir(dir / "netmail"))
        if (name.ends_with(".msg")) netmail += fptest::read_file(dir / ("netmail/" + name));
    EXPECT_NE(netmail.find("Hello over there."), std::string::npos) << log;
    // The kludge lines must come through unchanged, as the peer stored them.
    EXPECT_NE(netmail.find("\x01INTL 1:100/2 2:280/5"), std::string::npos);
    EXPECT_NE(netmail.find("\x01MSGID: 2:280/5 6b21c982"), std::string::npos);
    EXPECT_NE(netmail.find("Sam Sysop"), std::string::npos);
}

}  // namespace

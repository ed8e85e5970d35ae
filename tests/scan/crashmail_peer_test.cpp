// A real FidoNet peer reads what SCAN writes: CrashMail II tosses the
// packets of a SCAN -O run into its *.msg areas, and a message it exports
// comes back in through TOSS.
#include <gtest/gtest.h>

#include <cstdlib>

#include "scan/scan_node.h"

namespace {

using namespace scantest;
using fptest::BoardMessage;

// The shell's "command -v" exits 0 only when crashmail is on the PATH; each test below skips
// itself otherwise.
bool crashmail_installed() { return std::system("command -v crashmail >/dev/null 2>&1") == 0; }

// A throw-away CrashMail node 1:100/2 that tosses everything it is given.
class PeerNode {
public:
    // default_zone: the zone crashmail gives a packet whose header names none.
    // know_us: the peer lists 1:100/1 as its node (and so knows its zone).
    explicit PeerNode(int default_zone = 1, bool know_us = true) {
        // The directories the prefs name must exist before the peer is run.
        for (const char* sub : {"in", "out", "tmp", "pkt", "netmail", "bad", "chat", "tech"})
            fptest::make_dirs(dir_ / sub);
        const std::string d = dir_.path();
        // The peer is 1:100/2 and files netmail, BAD and the two echo areas as *.msg directories;
        // with know_us it also lists 1:100/1 as a node and exports both echo areas to it.
        fptest::write_file(dir_ / "crashmail.prefs",
                           "LOGFILE \"" + d + "/crashmail.log\"\nLOGLEVEL 6\n"
                           "INBOUND \"" + d + "/in\"\nOUTBOUND \"" + d + "/out\"\nTEMPDIR \"" + d + "/tmp\"\n"
                           "CREATEPKTDIR \"" + d + "/pkt\"\nPACKETDIR \"" + d + "/pkt\"\n"
                           "STATSFILE \"" + d + "/stats\"\nDUPEFILE \"" + d + "/dupes\" 200000\nDUPEMODE BAD\n"
                           "DEFAULTZONE " + std::to_string(default_zone) + "\nIMPORTSEENBY\nNOROUTE\nIMPORTEMPTYNETMAIL\n"
                           "AKA 1:100/2.0\n" + std::string(know_us ? "NODE 1:100/1.0 \"\" \"\"\n" : "") +
                           "NETMAIL \"NETMAIL\" 1:100/2.0 MSG \"" + d + "/netmail\"\n"
                           "AREA \"BAD\" 1:100/2.0 MSG \"" + d + "/bad\"\n"
                           "AREA \"FIDO_CHAT\" 1:100/2.0 MSG \"" + d + "/chat\"\n" + export_line(know_us) +
                           "AREA \"TECH\" 1:100/2.0 MSG \"" + d + "/tech\"\n" + export_line(know_us));
    }
    // Runs from the node's directory so relative names resolve, with all output kept in
    // crashmail.out. A nonzero exit records a fatal failure but returns only from run, so the
    // calling test goes on.
    void run(const std::string& arguments) {
        const std::string command = "cd '" + dir_.path() + "' && crashmail SETTINGS crashmail.prefs " + arguments +
                                    " >crashmail.out 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    // Empty when crashmail wrote no log at all.
    std::string log() const { return fptest::exists(dir_ / "crashmail.log") ? fptest::read_file(dir_ / "crashmail.log") : ""; }
    std::string path(const std::string& name) const { return dir_ / name; }
    std::string read(const std::string& name) const { return fptest::read_file(dir_ / name); }

private:
    // Follows each echo AREA line; without it an area exports to nobody.
    static std::string export_line(bool know_us) { return know_us ? "EXPORT 1:100/1.0\n" : ""; }
    // Deleted with the node, which keeps each test's peer apart from the others.
    fptest::TempDir dir_;
};

// Gathers every log line that starts with '!', each ending in a newline; the tests expect none. A
// last line without '\n' is still taken, because end falls back to the log's size.
std::string error_lines(const std::string& log) {
    std::string errors;
    std::size_t at = 0;
    while (at < log.size()) {
        std::size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        if (log[at] == '!') errors += log.substr(at, end - at) + "\n";
        at = end + 1;
    }
    return errors;
}

// Text of a stored message up to its first NUL.
std::string stored_text(const std::string& bytes) {
    // With no NUL, find gives npos and substr keeps the whole text.
    std::string text = fptest::parse_stored_message(bytes).text;
    return text.substr(0, text.find('\0'));
}

TEST(CrashmailPeer, TossesEveryPacketScanWrote) {
    if (!crashmail_installed()) GTEST_SKIP() << "crashmail is not installed";
    ScanNode node;
    // FIDO_CHAT goes to 100/2 and 100/3, TECH to 100/2 only, so -O writes one packet per node,
    // named by net and node in hex: 0064 for net 100, 0002 and 0003 for nodes 2 and 3.
    node.areas({"CHATM.DEF FIDO_CHAT 100/2 3", "TECHM.DEF TECH 100/2"});
    BoardMessage hello = message(1, "Hello peer.\rSecond line.\r");
    hello.from = "MARY LOCAL";
    hello.subject = "GREETINGS";
    // Already carries a tear line, origin, SEEN-BY and PATH from 1:300/1, so the expected copy
    // keeps that origin, adds our nodes to its SEEN-BY and appends to its PATH.
    BoardMessage forwarded =
        message(2, "Forwarded text.\r---\r * Origin: Far away (1:300/1)\rSEEN-BY: 300/1 100/3\r\x01" "PATH: 300/1\r");
    forwarded.from = "FAR AWAY";
    forwarded.to = "SYSOP";
    BoardMessage secret = message(3, "Only for you.\r");
    // Private with an "(R)" subject; the peer is expected to store it as private under "Re: Your
    // Question".
    secret.is_private = true;
    secret.subject = "(R) YOUR QUESTION";
    node.board("CHATM.DEF", {hello, forwarded, secret});
    // Written to TECH.ORG; the tech copy is expected to end with this text followed by " (RBBS-PC
    // 1:100/1)".
    const std::string long_origin = "A board with a rather long origin text that has to be wrapped";
    node.write("TECH.ORG", long_origin + "\r\n");
    node.board("TECHM.DEF", {message(1, "Tech talk.\r")});

    auto r = node.scan({"-O"});
    ASSERT_NE(r.out.find("*** SCAN done ***"), std::string::npos) << r.out;
    ASSERT_EQ(fptest::list_dir(node.path("OUT")), (std::vector<std::string>{"00640002.OUT", "00640003.OUT"}));

    PeerNode peer;
    // Only the 100/2 packet goes to the peer; it carries all three chat messages and the tech
    // message.
    fptest::write_file(peer.path("in/00640002.pkt"), node.read("OUT/00640002.OUT"));
    peer.run("TOSSDIR '" + peer.path("in") + "' NOSECURITY");
    EXPECT_EQ(error_lines(peer.log()), "");
    // A packet left in the inbound means crashmail did not take it.
    EXPECT_TRUE(fptest::list_dir(peer.path("in")).empty()) << "packet left in the inbound (renamed .bad?)";
    EXPECT_TRUE(fptest::list_dir(peer.path("bad")).empty());
    // Four messages in all, numbered from 2 in each directory.
    ASSERT_EQ(fptest::list_dir(peer.path("chat")), (std::vector<std::string>{"2.msg", "3.msg", "4.msg"}));
    ASSERT_EQ(fptest::list_dir(peer.path("tech")), std::vector<std::string>{"2.msg"});

    // The first field expected in the EID of a message entered here.
    const std::string hash = hex4(xmodem_crc(ORIGIN));
    struct Expected {
        std::string file, from, to, subject, body, seen_by, path;
        bool is_private;
    };
    // Names and subjects come back in mixed case; each SEEN-BY lists 100/1 and the area's targets,
    // and each PATH starts at the message's origin and ends with node 2.
    const Expected expected[] = {
        {"chat/2.msg", "Mary Local", "All", "Greetings", "Hello peer.\rSecond line.\r\r--- FERNPOST 17.2A\r" + ORIGIN,
         "SEEN-BY: 100/1 2 3", "\x01" "PATH: 100/1 2", false},
        {"chat/3.msg", "Far Away", "John Smith", "Hello", "Forwarded text.\r---\r * Origin: Far away (1:300/1)\r",
         "SEEN-BY: 100/1 2 3 300/1", "\x01" "PATH: 300/1 100/1 2", false},
        {"chat/4.msg", "John Doe", "All", "Re: Your Question", "Only for you.\r", "SEEN-BY: 100/1 2 3",
         "\x01" "PATH: 100/1 2", true},
        {"tech/2.msg", "John Doe", "All", "Hello",
         "Tech talk.\r\r--- FERNPOST 17.2A\r * Origin: " + long_origin + " (RBBS-PC 1:100/1)", "SEEN-BY: 100/1 2",
         "\x01" "PATH: 100/1 2", false},
    };
    for (const Expected& e : expected) {
        const std::string bytes = peer.read(e.file);
        auto stored = fptest::parse_stored_message(bytes);
        EXPECT_EQ(stored.from, e.from) << e.file;
        EXPECT_EQ(stored.to, e.to) << e.file;
        EXPECT_EQ(stored.subject, e.subject) << e.file;
        // The same date and time is expected on every copy.
        EXPECT_EQ(stored.date_time, "11 Apr 89  12:34:56") << e.file;
        // Attribute bit 0 is the private flag.
        EXPECT_EQ((stored.attribute & 1) != 0, e.is_private) << e.file;
        const std::string text = stored_text(bytes);
        // No AREA: line may remain in the stored text.
        EXPECT_EQ(text.find("AREA:"), std::string::npos) << e.file;
        EXPECT_NE(text.find(e.body), std::string::npos) << e.file << "\n" << text;
        EXPECT_NE(text.find("\r" + e.seen_by + "\r"), std::string::npos) << e.file << "\n" << text;
        EXPECT_NE(text.find("\r" + e.path + "\r"), std::string::npos) << e.file << "\n" << text;
        // The body must come before the SEEN-BY line.
        EXPECT_LT(text.find(e.body), text.find(e.seen_by)) << e.file;
    }
    // Messages entered here carry their echo identifier to the peer.
    EXPECT_EQ(stored_text(peer.read("chat/2.msg")).rfind("\x01" "EID:" + hash + " 128b645c\r", 0), 0u);
    EXPECT_EQ(stored_text(peer.read("chat/3.msg")).find("EID:"), std::string::npos);
}

// A message the peer exports is read back in through TOSS.
TEST(CrashmailPeer, MessageFromThePeerTossesCleanly) {
    if (!crashmail_installed()) GTEST_SKIP() << "crashmail is not installed";
    PeerNode peer;
    fptest::StoredMessage local;
    local.from = "Peer Person";
    local.to = "All";
    local.subject = "From the peer";
    local.date_time = "05 Mar 89  14:07:09";
    // A locally written message with no addresses; the local attribute 0x0100 is what the peer's
    // SCAN exports.
    local.dest_node = local.orig_node = local.orig_net = local.dest_net = 0;
    local.attribute = 0x0100;  // local
    // The stored text ends in an explicit NUL.
    local.text = std::string("Hello from the peer.\rSecond line.\r--- CrashMail\r * Origin: The Peer (1:100/2)\r") +
                 std::string(1, '\0');
    fptest::write_file(peer.path("chat/2.msg"), fptest::stored_message(local));
    // The peer's SCAN exports chat to 1:100/1 through its EXPORT line, leaving exactly one packet
    // in pkt.
    peer.run("SCAN");
    EXPECT_EQ(error_lines(peer.log()), "");
    const auto packets = fptest::list_dir(peer.path("pkt"));
    ASSERT_EQ(packets.size(), 1u);
    std::vector<Packed> packed;
    ASSERT_TRUE(parse_packet(peer.read("pkt/" + packets[0]), packed));
    ASSERT_EQ(packed.size(), 1u);

    // The mailer leaves it in our mail directory as a stored message.
    ScanNode node("SIZE     15000\r\n");
    node.areas({"CHATM.DEF FIDO_CHAT 100/2"});
    node.board("CHATM.DEF", {message(1, "Earlier.\r", true)});
    fptest::StoredMessage in;
    // The packed message becomes a stored message: the date is cut at its NUL and the nets and
    // nodes narrowed to 16 bits, as a mailer would leave it in our mail directory.
    in.from = packed[0].from;
    in.to = packed[0].to;
    in.subject = packed[0].subject;
    in.date_time = packed[0].date_time.substr(0, packed[0].date_time.find('\0'));
    in.orig_node = static_cast<std::int16_t>(packed[0].orig_node);
    in.orig_net = static_cast<std::int16_t>(packed[0].orig_net);
    in.dest_node = static_cast<std::int16_t>(packed[0].dest_node);
    in.dest_net = static_cast<std::int16_t>(packed[0].dest_net);
    in.attribute = packed[0].attribute;
    in.text = packed[0].text + std::string(1, '\0');
    // IN is where TOSS reads; a successful toss removes the file.
    node.write("IN/1.MSG", fptest::stored_message(in));

    // TOSS must append it after the one earlier message, making two.
    auto r = fptest::run_fernpost({"TOSS"}, node.root());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
    EXPECT_FALSE(fptest::exists(node.path("IN/1.MSG"))) << r.out;
    auto file = fptest::parse_message_file(node.read("CHATM.DEF"));
    ASSERT_TRUE(file.walk_ok);
    ASSERT_EQ(file.messages.size(), 2u);
    const auto& header = file.messages[1].header;
    // Fixed header offsets: from at 5, to at 36, time at 58, date at 67 and subject at 75, all in
    // upper case; "05 Mar 89  14:07:09" becomes time "14:07:09" and date "03-05-89".
    EXPECT_EQ(header.substr(5, 11), "PEER PERSON");
    EXPECT_EQ(header.substr(36, 3), "ALL");
    EXPECT_EQ(header.substr(75, 13), "FROM THE PEER");
    EXPECT_EQ(header.substr(58, 8), "14:07:09");
    EXPECT_EQ(header.substr(67, 8), "03-05-89");
    const std::string text = file.messages[1].text;
    EXPECT_EQ(text.find(fptest::board_text("Hello from the peer.\rSecond line.\r")), 0u) << text;
    EXPECT_NE(text.find(" * Origin: The Peer (1:100/2)" + E), std::string::npos);
    // The stored SEEN-BY names 100/1 and 100/2.
    EXPECT_NE(text.find(E + "SEEN-BY: 100/1 2" + E), std::string::npos) << text;

    // And the next SCAN passes it on to nobody new: 100/2 has seen it.
    auto scan = node.scan({"-O"});
    // 100/2 is in the message's SEEN-BY, so the message goes to no one.
    EXPECT_NE(scan.out.find("Msg #  2    --> none\r\n"), std::string::npos) << scan.out;
}

// With PACKET 2+ the header names our zone and the peer's: a peer that does
// not know us and whose default zone is another one still sees the packet
// come from 1:100/1; the same packet without zones it takes for one from
// zone 3.
TEST(CrashmailPeer, ReadsTheZonesOfOurType2PlusHeaders) {
    if (!crashmail_installed()) GTEST_SKIP() << "crashmail is not installed";
    struct Case {
        const char* config;
        const char* seen_from;
    };
    // With "PACKET 2+" the peer must log the packet as coming from 1:100/1.0; with no such line it
    // takes the zone from its own default and logs 3:100/1.0.
    for (const Case& c : {Case{"PACKET   2+\r\n", "from 1:100/1.0 "}, Case{"", "from 3:100/1.0 "}}) {
        SCOPED_TRACE(c.config);
        ScanNode node(c.config);
        node.areas({"TECHM.DEF TECH 100/2"});
        node.board("TECHM.DEF", {message(1, "Tech talk across zones.\r")});
        auto r = node.scan({"-O"});
        ASSERT_NE(r.out.find("*** SCAN done ***"), std::string::npos) << r.out;
        // Default zone 3 and no NODE or EXPORT line for 1:100/1, so the sender's zone can come
        // only from the packet header.
        PeerNode peer(3, false);
        fptest::write_file(peer.path("in/00640002.pkt"), node.read("OUT/00640002.OUT"));
        peer.run("TOSSDIR '" + peer.path("in") + "' NOSECURITY");
        EXPECT_NE(peer.log().find(c.seen_from), std::string::npos) << peer.log();
        EXPECT_EQ(error_lines(peer.log()), "");
        // Either way the message must be filed into tech without errors.
        ASSERT_EQ(fptest::list_dir(peer.path("tech")), std::vector<std::string>{"2.msg"}) << peer.log();
        EXPECT_NE(stored_text(peer.read("tech/2.msg")).find("Tech talk across zones."), std::string::npos);
    }
}

}  // namespace

// SCAN run end to end on fixture boards: console bytes, the rewritten
// message file, stored messages, packets and history files.
#include <gtest/gtest.h>

#include "scan/scan_node.h"

namespace {

using namespace scantest;
using fptest::BoardMessage;

// Turns the board's 0xE3 line ends into CR, the line end of stored messages and packets.
std::string cr(std::string text) {
    for (char& c : text)
        if (c == '\xE3') c = '\r';
    return text;
}

// A copy as the stored form lays it out: header, text, CR, three NULs, CR LF.
std::string stored_copy(const BoardMessage& m, const std::string& to, const std::string& from,
                        const std::string& subject, const std::string& date_time, int dest_net, int dest_node,
                        const std::string& text_cr) {
    fptest::StoredMessage s;
    s.from = from;
    s.to = to;
    s.subject = subject;
    s.date_time = date_time;
    // Destination comes from the arguments; the origin is always 100/1, the address that every
    // SEEN-BY and PATH line in these tests starts with.
    s.dest_node = static_cast<std::int16_t>(dest_node);
    s.dest_net = static_cast<std::int16_t>(dest_net);
    s.orig_node = 1;
    s.orig_net = 100;
    // Low bit set for private, the same 0x81/0x80 pair that the packet attribute shows in
    // PrivacyMarkersAndForcePublic.
    s.attribute = m.is_private ? 0x81 : 0x80;
    s.text = text_cr + "\r" + std::string(3, '\0') + "\r\n";
    return fptest::stored_message(s);
}

// Seven messages, one per case: already echoed, new, inactive, forwarded from 300/1 with SEEN-BY
// and PATH, COMMENT subject, NOECHO text, and private.
struct Board {
    BoardMessage old_news = message(1, "Old news\r", true);
    BoardMessage fresh = message(2, "Hello world\r");
    BoardMessage killed = message(3, "Gone\r");
    BoardMessage forwarded = message(4, std::string("Forwarded text\r---\r * Origin: Elsewhere (1:300/1)\r") +
                                            "SEEN-BY: 100/2 300/1\r\x01" "PATH: 300/1\r");
    BoardMessage comment = message(5, "Comment text\r");
    BoardMessage noecho = message(6, "NOECHO please\r");
    BoardMessage secret = message(7, "Secret\r");
    Board() {
        killed.active = false;
        comment.subject = "A COMMENT HERE";
        secret.is_private = true;
        // A different time gives a different serial: 128bbf7d here against 128b645c for the
        // default time.
        secret.time = "23:59:58";
    }
    std::vector<BoardMessage> all() const { return {old_news, fresh, killed, forwarded, comment, noecho, secret}; }
};

TEST(ScanEndToEnd, StoredMessagesFromBoardAndForwardedMessages) {
    ScanNode node;
    node.areas({"GENM.DEF GENERAL 100/2 3 200/1"});
    Board b;
    node.board("GENM.DEF", b.all(), 40);
    const std::string before = node.read("GENM.DEF");
    // The existing stored messages 5 and 9 make the new copies start numbering at 10.
    node.write("IN/5.MSG", fptest::stored_message({}));
    node.write("IN/9.MSG", fptest::stored_message({}));

    auto r = node.scan();
    ASSERT_EQ(r.status, 0);
    // Message 3 is inactive and is never listed. Message 4 goes only to 100/3 and 200/1, because
    // its SEEN-BY already names 100/2. The 8 copies are 3 + 2 + 3.
    EXPECT_NE(r.out.find("# of FIDONET msgs: 2, first msg: 5, highest msg: 9\r\n"), std::string::npos);
    EXPECT_EQ(from_first_area(r.out),
              "\r\nExporting AREA:GENERAL (GENM.DEF)\r\n"
              "Scanning message base...\r\n"
              "Msg #  1   \r"
              "Msg #  2    --> 100/2 3 200/1 \r\n"
              "Msg #  4    --> 100/3 200/1 \r\n"
              "Msg #  5   \r"
              "Msg #  6   \r"
              "Msg # *7    --> 100/2 3 200/1 \r\n"
              "Cleaning up message file.....\r\n"
              " AREA:GENERAL, New msgs........ 3, send out............... 8\r\n"
              "\r\n"
              " Total # new msgs.............. 3, Total # send out....... 8\r\n"
              "\r\n*** SCAN done ***\r\n");

    // The rewritten message file.
    const std::string fresh_text = completed("Hello world" + E, "128b645c") + "SEEN-BY: 100/1 2 3 200/1 " + E +
                                   PATH + "100/1" + E;
    // The forwarded message's SEEN-BY is merged with the targets and this system and sorted, and
    // 100/1 is appended to its PATH. It gets no EID, because it already has an origin line.
    const std::string forwarded_text = fptest::board_text("Forwarded text\r---\r * Origin: Elsewhere (1:300/1)\r") +
                                       "SEEN-BY: 100/1 2 3 200/1 300/1 " + E + PATH + "300/1 100/1" + E;
    const std::string secret_text = completed("Secret" + E, "128bbf7d") + "SEEN-BY: 100/1 2 3 200/1 " + E + PATH +
                                    "100/1" + E;
    BoardMessage fresh = b.fresh, forwarded = b.forwarded, noecho = b.noecho, secret = b.secret;
    fresh.echoed = forwarded.echoed = noecho.echoed = secret.echoed = true;
    fresh.text = fresh_text;
    forwarded.text = forwarded_text;
    secret.text = secret_text;
    // Texts were read with their record padding; what was not rebuilt keeps it.
    BoardMessage old_news = b.old_news, comment = b.comment;
    old_news.text.resize(128, ' ');
    comment.text.resize(128, ' ');
    noecho.text.resize(128, ' ');
    const std::string expected = fptest::message_file({old_news, fresh, forwarded, comment, noecho, secret}, 40);
    const std::string after = node.read("GENM.DEF");
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(after, expected);

    // Stored messages, numbered on from the highest found.
    const std::string hello = "AREA:GENERAL\r" + cr(completed("Hello world" + E, "128b645c"));
    const std::string hello_lines = "SEEN-BY: 100/1 2 3 200/1 \r\x01" "PATH: 100/1\r";
    // The eight copies take numbers 10 to 17 in message and target order: 10 to 12 for message 2,
    // 13 and 14 for message 4, 15 to 17 for message 7.
    EXPECT_EQ(node.read("IN/10.MSG"),
              stored_copy(fresh, "All", "John Doe", "Hello", "11 Apr 89  12:34:56", 100, 2, hello + hello_lines));
    EXPECT_EQ(node.read("IN/12.MSG"),
              stored_copy(fresh, "All", "John Doe", "Hello", "11 Apr 89  12:34:56", 200, 1, hello + hello_lines));
    EXPECT_EQ(node.read("IN/13.MSG"),
              stored_copy(forwarded, "All", "John Doe", "Hello", "11 Apr 89  12:34:56", 100, 3,
                          "AREA:GENERAL\r" + cr(forwarded_text)));
    EXPECT_EQ(node.read("IN/17.MSG"),
              stored_copy(secret, "All", "John Doe", "Hello", "11 Apr 89  23:59:58", 200, 1,
                          "AREA:GENERAL\r" + cr(secret_text)));
    EXPECT_EQ(fptest::list_dir(node.path("IN")),
              (std::vector<std::string>{"10.MSG", "11.MSG", "12.MSG", "13.MSG", "14.MSG", "15.MSG", "16.MSG",
                                        "17.MSG", "5.MSG", "9.MSG"}));

    // The keys of the two completed messages are in the area's history.
    const std::string history = node.read("GEN.EID");
    ASSERT_EQ(history.size(), 8190u);
    const std::uint16_t hash = xmodem_crc(ORIGIN);
    EXPECT_EQ(fptest::le16(history, 0), 3);
    EXPECT_EQ(fptest::le16(history, 12), hash);
    EXPECT_EQ(fptest::le16(history, 14), 0x128b);
    EXPECT_EQ(fptest::le16(history, 16), 0x645c);
    EXPECT_EQ(fptest::le16(history, 18), hash);
    EXPECT_EQ(fptest::le16(history, 22), 0xbf7d);

    // A second run sends nothing; the unmarked COMMENT message makes it
    // rewrite the area, which changes nothing.
    auto again = node.scan();
    EXPECT_NE(again.out.find(" AREA:GENERAL, New msgs........ 0, send out............... 0\r\n"), std::string::npos);
    // No new stored messages: the 10 files are the same as after the first run.
    EXPECT_EQ(fptest::list_dir(node.path("IN")).size(), 10u);
    EXPECT_NE(again.out.find("No new messages, nothing send out.\r\n"), std::string::npos);
    EXPECT_EQ(node.read("GENM.DEF"), expected);
}

}  // namespace

// SCAN's per-area checks, messages and options, end to end.
#include <gtest/gtest.h>

#include "scan/scan_node.h"

namespace {

using namespace scantest;
using fptest::BoardMessage;

// The line break and date and time that the expected error lines below begin with; the tests match
// it byte for byte, so each run under test has to print this same stamp.
const std::string STAMP = "\r\n05 Mar 89 14:07 ";

// One row of the ChecksAndMessages table: the areas file lines, the messages written to M.DEF, the
// second argument for fptest::message_file, and the expected console text. An empty console means
// the run must print no "Exporting" line at all.
struct AreaCase {
    const char* name;
    std::vector<std::string> area_lines;
    std::vector<BoardMessage> messages;
    int last;
    std::string console;  // from the first area on, up to the totals
};

// Each row runs in a fresh node with -O. Every row must end with M.DEF unchanged, no packet in
// OUT, and the "No new messages" totals, whatever it printed for the area.
TEST(ScanAreas, ChecksAndMessages) {
    BoardMessage unechoed = message(1, "Text\r");
    BoardMessage echoed = message(1, "Text\r", true);
    // An echoed message whose record count is forced to -1. In the corrupt row it stands before
    // the unechoed message, so the damage is met before anything could be sent.
    BoardMessage broken = message(1, "Text\r", true);
    broken.record_count_override = -1;
    const AreaCase cases[] = {
        {"path and tag only", {"M.DEF TAG"}, {unechoed}, 0, ""},
        // A node without a net before it is no address: the area waits
        // (it used to be passed over after its "Exporting" line).
        {"bare nodes only", {"M.DEF TAG 5 6"}, {unechoed}, 0, ""},
        {"missing file", {"X.DEF TAG 100/2"}, {unechoed}, 0,
         "\r\nExporting AREA:TAG (X.DEF)\r\n X.DEF not found!\r\n"},
        {"nothing new", {"M.DEF TAG 100/2"}, {echoed}, 0,
         "\r\nExporting AREA:TAG (M.DEF)\r\nScanning message base...\r\nNothing new in TAG\r\n"},
        // N = 5, L = 50 / 9 * 5.
        {"workspace at 90 percent", {"M.DEF TAG 100/2"}, {unechoed}, 0, ""},
        {"corrupt before the first unechoed message", {"M.DEF TAG 100/2"}, {broken, unechoed}, 0,
         "\r\nExporting AREA:TAG (M.DEF)\r\nScanning message base...\r\n File M.DEF may be corrupted!\r\n"},
    };
    // A new ScanNode per row, so no file from an earlier row can change the result.
    for (const AreaCase& c : cases) {
        ScanNode node;
        node.areas(c.area_lines);
        std::string file = fptest::message_file(c.messages, c.last);
        // This row is not built from its table fields. The file is made again with 10 as the
        // second argument, and the 7 bytes at offset 74 are overwritten.
        // FileShorterThanItsCheckpointSaysIsCorrupt patches the same field.
        if (std::string(c.name) == "workspace at 90 percent") {
            // F = 3, N = 9, L = 10: 9 >= 0.9 * 10.
            file = fptest::message_file(c.messages, 10);
            file.replace(74, 7, " 9     ");
        }
        node.write("M.DEF", file);
        auto r = node.scan({"-O"});
        std::string console = from_first_area(r.out);
        // Keeps everything before the last "\r\nNo new messages". If that text is missing, rfind
        // gives npos and substr keeps the whole string, so the comparison below fails instead of
        // throwing.
        console = console.substr(0, console.rfind("\r\nNo new messages"));  // cut off the totals
        std::string expected = c.console;
        // The table holds an empty console for this row. Without this override the row would fall
        // into the branch that demands no "Exporting" line.
        if (std::string(c.name) == "workspace at 90 percent")
            expected = "\r\nExporting AREA:TAG (M.DEF)\r\n" + STAMP + "Not enough workspace left in M.DEF!\r\n";
        // Only "path and tag only" and "bare nodes only" take this branch: those areas must not be
        // exported at all.
        if (expected.empty()) {
            EXPECT_EQ(r.out.find("Exporting"), std::string::npos) << c.name;
        } else {
            EXPECT_EQ(console, expected) << c.name;
        }
        // The file stays byte for byte as written, so no row sets an echoed mark, not even
        // "nothing new", whose message is already marked.
        EXPECT_EQ(node.read("M.DEF"), file) << c.name;
        EXPECT_TRUE(fptest::list_dir(node.path("OUT")).empty()) << c.name;
        EXPECT_NE(r.out.find("No new messages, nothing send out.\r\n\r\n*** SCAN done ***\r\n"), std::string::npos)
            << c.name;
    }
}

// Message 1 is new and goes to 100/2 before the damaged record count of message 2 is found. The
// mark already written for message 1 stays, and nothing else in the file changes.
TEST(ScanAreas, DamagedRecordCountBehindTheFirstNewMessageLeavesTheFileAlone) {
    ScanNode node;
    node.areas({"M.DEF TAG 100/2"});
    BoardMessage first = message(1, "First\r");
    BoardMessage broken = message(2, "Broken\r");
    broken.record_count_override = -3;
    node.board("M.DEF", {first, broken, message(3, "Third\r")});
    std::string expected = node.read("M.DEF");
    // Byte 63 of the record 256 bytes in is the mark that other tests read as header[63]. '.' is
    // the echoed mark, so only message 1 counts as handled.
    expected[2 * 128 + 63] = '.';  // the first message's mark was written at once

    auto r = node.scan({"-O"});
    EXPECT_NE(r.out.find("Msg #  1    --> 100/2 \r\n File M.DEF may be corrupted!\r\n"), std::string::npos);
    EXPECT_EQ(node.read("M.DEF"), expected);
    // The work file must not be left behind after the area is given up.
    EXPECT_FALSE(fptest::exists(node.path("FERNPOST.$$$")));
    // The summary line still appears, so the corrupt area does not end the run.
    EXPECT_NE(r.out.find(" AREA:TAG, New msgs"), std::string::npos);
}

TEST(ScanAreas, FileShorterThanItsCheckpointSaysIsCorrupt) {
    ScanNode node;
    node.areas({"M.DEF TAG 100/2"});
    // Echoed messages up to a next free record that lies past the file's end.
    std::string file = fptest::message_file({message(1, "One\r", true), message(2, "Two\r", true)}, 40);
    // The 7-byte field at offset 74 is set to 30, but the truncation to 6 * 128 = 768 bytes below
    // leaves only six 128-byte records, so the checkpoint points past the end.
    file.replace(74, 7, " 30    ");
    file.resize(6 * 128);
    node.write("M.DEF", file);
    auto r = node.scan({"-O"});
    EXPECT_NE(r.out.find("Scanning message base...\r\n File M.DEF may be corrupted!\r\n"), std::string::npos)
        << r.out;
    // A corrupt file is reported and left exactly as it was, and the run still finishes.
    EXPECT_EQ(node.read("M.DEF"), file);
    EXPECT_NE(r.out.find("*** SCAN done ***"), std::string::npos);
}

// Checks the column padding of the per-area and total lines, and that -L writes a separator row
// into FERNPOST.LOG that the console never shows.
TEST(ScanAreas, SummaryColumnsAndLongTags) {
    ScanNode node;
    const std::string long_tag(40, 'T');
    node.areas({"A.DEF " + long_tag + " 100/2", "B.DEF MID_LENGTH_TAG_X 100/2"});
    node.board("A.DEF", {message(1, "One\r")});
    node.board("B.DEF", {message(1, "Two\r")});
    auto r = node.scan({"-O", "-L"});
    EXPECT_NE(r.out.find(" AREA:" + long_tag + ", New msgs 1, send out 1\r\n"), std::string::npos);
    // Compared with " AREA:GENERAL, New msgs........ 3, send out............... 8" in the
    // end-to-end test, this tag is 9 characters longer. That uses up the 8 dots after "New msgs"
    // and one of the 15 after "send out", leaving 14. The 40-character tag on the line above
    // leaves no dots in either column.
    EXPECT_NE(r.out.find(" AREA:MID_LENGTH_TAG_X, New msgs 1, send out.............. 1\r\n"), std::string::npos);
    EXPECT_NE(r.out.find(" Total # new msgs.............. 2, Total # send out....... 2\r\n"), std::string::npos);
    const std::string log = node.read("FERNPOST.LOG");
    // The underline of the two count columns, followed by a blank line, exists only in the log.
    EXPECT_NE(log.find("\r\n                            ----- +                    ----- +\r\n\r\n"),
              std::string::npos);
    EXPECT_EQ(r.out.find("----- +"), std::string::npos);
}

// The first line of LONG.ORG becomes the origin text. The full line comes to 11 + 75 + 18 = 104
// characters, so the warning is printed before the area is exported, and the line is still used.
TEST(ScanAreas, LongOriginLineIsWarnedAboutAndUsed) {
    ScanNode node;
    const std::string origin_text = std::string(50, 'o') + " and then some more words";
    node.areas({"LONGM.DEF TAG 100/2"});
    node.write("LONG.ORG", origin_text + "\r\nsecond line\r\n");
    node.board("LONGM.DEF", {message(1, "Hi\r")});
    auto r = node.scan({"-O"});
    EXPECT_NE(r.out.find("\r\n\aTotal length of '* Origin' line should be 79 characters or less!!\r\n\a"
                         "\r\nExporting AREA:TAG"),
              std::string::npos);
    // The origin line as built, before wrapping. The EID key below hashes this unwrapped form.
    const std::string origin = " * Origin: " + origin_text + " (RBBS-PC 1:100/1)";
    std::string wrapped = origin;
    // Position 75 holds the space after "some": 11 characters of " * Origin: ", then 50 'o's, then
    // " and then some". It becomes 0xE3, the byte that cr() in the end-to-end test turns into CR,
    // so the stored line breaks after 75 characters.
    wrapped[wrapped.rfind(' ', 75)] = '\xE3';
    auto file = fptest::parse_message_file(node.read("LONGM.DEF"));
    ASSERT_EQ(file.messages.size(), 1u);
    // The first EID field is the four-hex-digit CRC of the whole unwrapped origin line.
    EXPECT_NE(file.messages[0].text.find("\x01" "EID:" + hex4(xmodem_crc(origin)) + " "), std::string::npos);
    EXPECT_NE(file.messages[0].text.find(E + wrapped + E + "SEEN-BY: "), std::string::npos);
}

// An empty origin file is an AREAS.BBS error. The run stops before "*** SCAN done ***", and the
// board is not touched.
TEST(ScanAreas, EmptyOriginFileEndsTheRun) {
    ScanNode node;
    node.areas({"EMPTYM.DEF TAG 100/2"});
    node.write("EMPTY.ORG", "");
    node.board("EMPTYM.DEF", {message(1, "Hi\r")});
    const std::string before = node.read("EMPTYM.DEF");
    auto r = node.scan({"-O"});
    EXPECT_NE(r.out.find(STAMP + "Error processing AREAS.BBS\r\n"), std::string::npos);
    EXPECT_EQ(r.out.find("*** SCAN done ***"), std::string::npos);
    EXPECT_EQ(node.read("EMPTYM.DEF"), before);
}

TEST(ScanAreas, TooManyTargetsEndTheRun) {
    ScanNode node;
    std::string nets;
    // Builds 101 targets, one in each net from 1 to 101, each at node 1. That many makes the run
    // fail as an AREAS.BBS error with the board unchanged.
    for (int net = 1; net <= 101; ++net) nets += " " + std::to_string(net) + "/1";
    node.areas({"M.DEF TAG" + nets});
    node.board("M.DEF", {message(1, "Hi\r")});
    const std::string before = node.read("M.DEF");
    auto r = node.scan({"-O"});
    EXPECT_NE(r.out.find(STAMP + "Error processing AREAS.BBS\r\n"), std::string::npos);
    EXPECT_EQ(node.read("M.DEF"), before);
}

TEST(ScanAreas, AWordThatIsNoAddressIsSkippedWithOneWarning) {
    // "* !" leaves the "*" a target word: it must not become node 0, the net
    // host; a written 100/0 still is a target.
    ScanNode node;
    node.areas({"A.DEF ONE 100/2 * !", "B.DEF TWO 200/0 x y"});
    node.board("A.DEF", {message(1, "One\r")});
    node.board("B.DEF", {message(1, "Two\r")});
    auto r = node.scan({"-O", "-L"});
    const std::string warning_one = " - Target * of AREA:ONE is not an address, skipped\r\n";
    const std::string warning_two = " - Target x of AREA:TWO is not an address, skipped\r\n";
    EXPECT_NE(r.out.find("Exporting AREA:ONE (A.DEF)\r\n" + warning_one), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Exporting AREA:TWO (B.DEF)\r\n" + warning_two), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(" is not an address", r.out.find(warning_two) + warning_two.size()), std::string::npos);
    EXPECT_NE(r.out.find("Msg #  1    --> 100/2 \r\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Msg #  1    --> 200/0 \r\n"), std::string::npos) << r.out;
    // Packet names are net and node as four hex digits each: 100 = 0x0064 and 2 give 00640002, and
    // 200 = 0x00C8 with node 0 gives 00C80000, so 200/0 is sent to as well.
    EXPECT_EQ(fptest::list_dir(node.path("OUT")), (std::vector<std::string>{"00640002.OUT", "00C80000.OUT"}));
    const std::string log = node.read("FERNPOST.LOG");
    EXPECT_NE(log.find(warning_one), std::string::npos);
    EXPECT_NE(log.find(warning_two), std::string::npos);
}

TEST(ScanAreas, MessagesOfOneMomentGetDifferentEchoIdentifiers) {
    // Same date and time: the second key is taken, so its serial counts on;
    // a message of a later run meets the keys in the history file.
    ScanNode node;
    node.areas({"GENM.DEF TAG 100/2"});
    // Both messages share the default date and time, so the first takes serial 128b645c and the
    // second counts on to 128b645d.
    node.board("GENM.DEF", {message(1, "One\r"), message(2, "Two\r")}, 40);
    node.scan({"-O"});
    auto file = fptest::parse_message_file(node.read("GENM.DEF"));
    ASSERT_EQ(file.messages.size(), 2u);
    EXPECT_EQ(file.messages[0].text.rfind(completed("One" + E, "128b645c"), 0), 0u);
    EXPECT_EQ(file.messages[1].text.rfind(completed("Two" + E, "128b645d"), 0), 0u);

    // Message 3 entered behind the two, in the same moment.
    std::vector<BoardMessage> board;
    // Rebuilds the board from the first run's stored texts, marked echoed, and appends a new
    // message 3. This makes the next run meet the keys of messages 1 and 2 only through GEN.EID.
    for (int i = 0; i < 2; ++i) {
        BoardMessage m = message(i + 1, "");
        m.echoed = true;
        m.text = file.messages[static_cast<std::size_t>(i)].text;
        board.push_back(m);
    }
    board.push_back(message(3, "Three\r"));
    node.board("GENM.DEF", board, 40);
    node.scan({"-O"});
    file = fptest::parse_message_file(node.read("GENM.DEF"));
    ASSERT_EQ(file.messages.size(), 3u);
    EXPECT_EQ(file.messages[2].text.rfind(completed("Three" + E, "128b645e"), 0), 0u);

    // GEN.EID is 8190 bytes. Each slot is 6 bytes at slot * 6: a hash word at +0, then the
    // serial's high and low words at +2 and +4. The word at offset 0 equals the highest slot
    // filled, here 4 for slots 2 to 4, and 3 in the end-to-end test with slots 2 and 3.
    const std::string history = node.read("GEN.EID");
    ASSERT_EQ(history.size(), 8190u);
    EXPECT_EQ(fptest::le16(history, 0), 4);
    for (int slot = 2; slot <= 4; ++slot) {
        // For slot 4 this reads offset 26 for 0x128b and offset 28 for 0x645c + 2 = 0x645e.
        EXPECT_EQ(fptest::le16(history, static_cast<std::size_t>(slot) * 6 + 2), 0x128b) << slot;
        EXPECT_EQ(fptest::le16(history, static_cast<std::size_t>(slot) * 6 + 4), 0x645c + slot - 2) << slot;
    }
    // Every copy sent carries its own identifier.
    const std::string packet = node.read("OUT/00640002.OUT");
    // The packet for 100/2 holds all three messages, from both runs, each with its own serial
    // after the origin hash.
    for (const char* serial : {"128b645c", "128b645d", "128b645e"})
        EXPECT_NE(packet.find(std::string("EID:") + hex4(xmodem_crc(ORIGIN)) + " " + serial + "\r"),
                  std::string::npos)
            << serial;
}

TEST(ScanAreas, AMessageWithNoWorkableDestinationsStaysUnsentForALaterRun) {
    // 98 targets in the own net, the own node and this system's SEEN-BY
    // entry overfill one SEEN-BY row: the run ends, and the message must
    // neither keep its echoed mark nor leave the work file behind.
    ScanNode node;
    // 100/2 followed by the bare nodes 3 to 99 of the same net, 98 targets in all.
    std::string targets = "100/2";
    for (int n = 3; n <= 99; ++n) targets += " " + std::to_string(n);
    node.areas({"GENM.DEF TAG " + targets});
    node.board("GENM.DEF", {message(1, "Hello\r")}, 40);
    const std::string before = node.read("GENM.DEF");
    auto r = node.scan({"-O"});
    EXPECT_NE(r.out.find(STAMP + "Cannot figure out were to send msg  1   J of GENM.DEF\r\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("*** SCAN done ***"), std::string::npos);
    // The message keeps its unechoed mark, so the next run still sees it as new.
    EXPECT_EQ(node.read("GENM.DEF"), before);
    EXPECT_FALSE(fptest::exists(node.path("FERNPOST.$$$")));
    EXPECT_TRUE(fptest::list_dir(node.path("OUT")).empty());

    // The areas file mended, the next run sends it.
    node.areas({"GENM.DEF TAG 100/2 3"});
    r = node.scan({"-O"});
    EXPECT_NE(r.out.find("Msg #  1    --> 100/2 3 \r\n"), std::string::npos) << r.out;
    EXPECT_EQ(fptest::list_dir(node.path("OUT")), (std::vector<std::string>{"00640002.OUT", "00640003.OUT"}));
    auto file = fptest::parse_message_file(node.read("GENM.DEF"));
    ASSERT_EQ(file.messages.size(), 1u);
    EXPECT_EQ(file.messages[0].header[63], '.');
    // The serial is 128b645c, the one a first message of this date and time gets (as in
    // MessagesOfOneMomentGetDifferentEchoIdentifiers). So the failed run left no key that would
    // have pushed it on to 128b645d.
    EXPECT_EQ(file.messages[0].text.rfind(completed("Hello" + E, "128b645c"), 0), 0u);
}

TEST(ScanAreas, RescanSendsAgainWithoutASecondEchoIdentifier) {
    ScanNode node;
    node.areas({"M.DEF TAG 100/2"});
    node.board("M.DEF", {message(1, "Hi\r")});
    node.scan({"-O"});
    const std::string after_first = node.read("M.DEF");

    // Without -R nothing is new; with -R the message goes to the systems
    // its SEEN-BY line does not name yet.
    node.areas({"M.DEF TAG 100/2 3"});
    // After the first run the message carries the echoed mark, so without -R adding node 3 sends
    // nothing.
    EXPECT_NE(node.scan({"-O"}).out.find("Nothing new in TAG\r\n"), std::string::npos);
    auto r = node.scan({"-O", "-R"});
    // -R sends only to 100/3, because 100/2 is already named in the message's SEEN-BY line.
    EXPECT_NE(r.out.find("Msg #  1    --> 100/3 \r\n"), std::string::npos);
    std::vector<Packed> packed;
    ASSERT_TRUE(parse_packet(node.read("OUT/00640003.OUT"), packed));
    ASSERT_EQ(packed.size(), 1u);
    const std::size_t eid = packed[0].text.find("EID:");
    ASSERT_NE(eid, std::string::npos);
    // The rescanned copy keeps the one EID line it got in the first run; no second one is added.
    EXPECT_EQ(packed[0].text.find("EID:", eid + 1), std::string::npos);
    EXPECT_NE(packed[0].text.find("SEEN-BY: 100/1 2 3 \r"), std::string::npos);
    auto file = fptest::parse_message_file(node.read("M.DEF"));
    ASSERT_EQ(file.messages.size(), 1u);
    // The board's own copy gets the widened SEEN-BY line too, so a later rescan will not send to
    // 100/3 again.
    EXPECT_NE(file.messages[0].text.find("SEEN-BY: 100/1 2 3 " + E + PATH + "100/1 " + E), std::string::npos);
    EXPECT_NE(after_first, node.read("M.DEF"));
}

TEST(ScanAreas, PrivacyMarkersAndForcePublic) {
    struct Case {
        const char* name;
        std::string area_line;
        std::vector<std::string> args;
        bool sent;
        std::uint16_t attribute;
        char stored_mark;
        // stored_mark is header[0] of the board copy after the run, and password is the six bytes
        // at header offset 100. attribute is the packet attribute, whose low bit is set only while
        // the message stays private.
        std::string password;
    };
    const Case cases[] = {
        {"plain area", "M.DEF TAG 100/2", {"-O"}, true, 0x81, '*', "^JOES^"},
        {"kill private area", "M.DEF TAG 100/2 *", {"-O"}, false, 0, '*', "^JOES^"},
        {"public area", "M.DEF TAG 100/2 !", {"-O"}, true, 0x80, ' ', "^LOMO^"},
        {"both markers", "M.DEF TAG 100/2 ! *", {"-O"}, true, 0x80, ' ', "^LOMO^"},
        {"force public", "M.DEF TAG 100/2", {"-O", "-FP"}, true, 0x80, ' ', "^LOMO^"},
    };
    for (const Case& c : cases) {
        ScanNode node;
        node.areas({c.area_line});
        BoardMessage m = message(1, "Private words\r");
        m.is_private = true;
        node.board("M.DEF", {m});
        auto r = node.scan(c.args);
        auto file = fptest::parse_message_file(node.read("M.DEF"));
        ASSERT_EQ(file.messages.size(), 1u) << c.name;
        // Making the message public rewrites the board copy as well: header[0] turns from '*' to '
        // ', and the six bytes at offset 100 change with it.
        EXPECT_EQ(file.messages[0].header[0], c.stored_mark) << c.name;
        EXPECT_EQ(file.messages[0].header.substr(100, 6), c.password) << c.name;
        EXPECT_EQ(file.messages[0].header[63], '.') << c.name;
        std::vector<Packed> packed;
        if (!c.sent) {
            EXPECT_FALSE(fptest::exists(node.path("OUT/00640002.OUT"))) << c.name;
            continue;
        }
        ASSERT_TRUE(parse_packet(node.read("OUT/00640002.OUT"), packed)) << c.name;
        EXPECT_EQ(packed[0].attribute, c.attribute) << c.name;
    }
}

// Only an uppercase NOECHO at the start of the text, or COMMENT in the subject, keeps a message
// from being sent. The lowercase word is sent.
TEST(ScanAreas, NoechoAndCommentAreKeptButNotSent) {
    ScanNode node;
    node.areas({"M.DEF TAG 100/2"});
    BoardMessage noecho = message(1, "NOECHO this\r");
    BoardMessage lower = message(2, "noecho is not the word\r");
    BoardMessage comment = message(3, "About it\r");
    comment.subject = "NO COMMENTS";
    node.board("M.DEF", {noecho, lower, comment});
    auto r = node.scan({"-O"});
    // A message that is not sent ends its console line with CR alone, so the next "Msg #" line
    // overwrites it. A sent one ends with its targets and CR LF.
    EXPECT_NE(r.out.find("Msg #  1   \rMsg #  2    --> 100/2 \r\nMsg #  3   \r"), std::string::npos);
    auto file = fptest::parse_message_file(node.read("M.DEF"));
    ASSERT_EQ(file.messages.size(), 3u);
    EXPECT_EQ(file.messages[0].header[63], '.');
    // The COMMENT message is left with ':' rather than the echoed '.', as in the end-to-end test,
    // where it stays unmarked from run to run.
    EXPECT_EQ(file.messages[2].header[63], ':');
    EXPECT_EQ(file.messages[0].text.substr(0, 11), "NOECHO this");
    EXPECT_EQ(file.messages[2].text.substr(0, 8), "About it");
}

TEST(ScanAreas, OwnAddressesAmongTheTargetsGetNoCopy) {
    ScanNode node;
    node.areas({"A.DEF ONE 100/9 100/2", "B.DEF TWO 100/9"});
    node.board("A.DEF", {message(1, "One\r")});
    node.board("B.DEF", {message(1, "Two\r")});
    // With -AKA:1, 100/9 counts as this system. It is shown as *SELF* between BEL bytes and gets
    // no packet, and area TWO, whose only target it is, shows "none".
    auto r = node.scan({"-O", "-AKA:1"});
    EXPECT_NE(r.out.find("Msg #  1    --> 100/\a*SELF* \a2 \r\n"), std::string::npos);
    EXPECT_NE(r.out.find("Msg #  1    --> 100/\a*SELF* \a none\r\n"), std::string::npos);
    EXPECT_EQ(fptest::list_dir(node.path("OUT")), std::vector<std::string>{"00640002.OUT"});
    // Without -AKA: the AKA is an ordinary destination.
    ScanNode plain;
    plain.areas({"B.DEF TWO 100/9"});
    plain.board("B.DEF", {message(1, "Two\r")});
    plain.scan({"-O"});
    EXPECT_EQ(fptest::list_dir(plain.path("OUT")), std::vector<std::string>{"00640009.OUT"});
}

TEST(ScanAreas, UnusableSeenByIsStoredMarkedAndNotSent) {
    ScanNode node;
    node.areas({"M.DEF TAG 100/2"});
    // Message 1's SEEN-BY has no address. Message 2's SEEN-BY line has no closing CR, which gives
    // a different console line.
    node.board("M.DEF", {message(1, "Text\rSEEN-BY: abc\r"), message(2, "Text\rSEEN-BY: 105/7 106/1")});
    const std::string before = node.read("M.DEF");
    auto r = node.scan({"-O"});
    EXPECT_NE(r.out.find("Msg #  1    - Invalid SEEN-BY: format in M.DEF\r\n --> none\r\n"), std::string::npos);
    EXPECT_NE(r.out.find("Msg #  2   Cannot figure out SEEN-BY: lines in msg  2    of M.DEF\r\n --> none\r\n"),
              std::string::npos);
    auto file = fptest::parse_message_file(node.read("M.DEF"));
    ASSERT_EQ(file.messages.size(), 2u);
    // Message 1 is stored with its text as it was, SEEN-BY line included.
    EXPECT_EQ(file.messages[0].text.substr(0, 18), fptest::board_text("Text\rSEEN-BY: abc\r"));
    // Message 2 gets the echoed mark even though nothing was sent for it.
    EXPECT_EQ(file.messages[1].header[63], '.');
    EXPECT_TRUE(fptest::list_dir(node.path("OUT")).empty());
}

}  // namespace

// The checker must see what it is there to see: a loop that passes because
// the checker is blind proves nothing.  Each case damages a fixture board by
// hand and expects the finding.
#include <gtest/gtest.h>

#include "reliability/boards.h"
#include "reliability/invariants.h"
#include "support/fixtures.h"

namespace fprel {
namespace {

// A one-byte string appended after each line of the texts the checker compares and the boards
// hold.
const std::string E(1, static_cast<char>(227));

// Each test gets its own empty directory with the toss_move_dups board written into it; the tests
// damage copies of `toss.board.start` and never the files on disk.
struct BoardCase : ::testing::Test {
    fptest::TempDir dir;
    Scenario toss = build_scenario(ScenarioKind::toss_move_dups, dir.path());
};

TEST_F(BoardCase, UntouchedBoardIsWholeButNotDone) {
    // The start snapshot passes when the run need not be complete, but with the second flag set
    // the stored messages still waiting in IN/ are findings.
    Findings f = check_board(toss.board, toss.board.start, {1, false, false});
    EXPECT_TRUE(f.ok()) << f.summary();
    Findings done = check_board(toss.board, toss.board.start, {1, true, false});
    EXPECT_FALSE(done.ok()) << "messages still waiting to be filed count against a completed run";
}

TEST_F(BoardCase, StoredMessageGoneWithoutFilingIsALoss) {
    // Removing a stored message without its text reaching any message file must count exactly one
    // loss.
    Tree end = toss.board.start;
    end.erase("IN/1.MSG");
    Findings f = check_board(toss.board, end, {1, false, false});
    EXPECT_EQ(f.lost_messages, 1);
    // A duplicate moved with -MD must arrive in the duplicates directory.
    end = toss.board.start;
    // IN/3.MSG is the duplicate; gone with no copy in DUPS/ it is a loss like any other.
    end.erase("IN/3.MSG");
    EXPECT_EQ(check_board(toss.board, end, {1, false, false}).lost_messages, 1);
    // A byte-for-byte copy under any DUPS/ name makes the board whole again.
    end["DUPS/2.MSG"] = toss.board.start.at("IN/3.MSG");
    EXPECT_TRUE(check_board(toss.board, end, {1, false, false}).ok());
    // A second, 200-byte copy is flagged even though a whole copy already sits beside it.
    end["DUPS/3.MSG"] = toss.board.start.at("IN/3.MSG").substr(0, 200);
    EXPECT_FALSE(check_board(toss.board, end, {1, false, false}).ok()) << "half a moved duplicate";
    // An empty message is deleted on purpose.
    end = toss.board.start;
    // IN/4.MSG is the empty one, so its deletion is neither a loss nor damage.
    end.erase("IN/4.MSG");
    EXPECT_TRUE(check_board(toss.board, end, {1, false, false}).ok());
}

// IN/2.MSG is taken as filed: its text, as TOSS would store it, follows the board's existing
// message in TECHM.DEF.
TEST_F(BoardCase, FiledTwiceIsADuplicateUnlessCrashed) {
    Tree end = toss.board.start;
    end.erase("IN/2.MSG");
    std::string text = filed_board_text("Tech talk <<T2>>\rA second line.\r--- Far Tosser\r * Origin: Far Board "
                                        "(1:200/5)\rSEEN-BY: 200/5 100/10\r\x01PATH: 200/5\r");
    fptest::BoardMessage old;
    old.text = "Tech board message <<B4>>" + E;
    fptest::BoardMessage m;
    m.number = 2;
    m.text = text;
    end["MSGS/TECHM.DEF"] = fptest::message_file({old, m}, 60);
    Findings once = check_board(toss.board, end, {1, false, false});
    EXPECT_TRUE(once.ok()) << once.summary();
    // The same message stored twice gives one duplicate finding, which the options {2, false,
    // true} accept.
    end["MSGS/TECHM.DEF"] = fptest::message_file({old, m, m}, 60);
    EXPECT_EQ(check_board(toss.board, end, {1, false, false}).duplicates.size(), 1u);
    EXPECT_TRUE(check_board(toss.board, end, {2, false, true}).ok());
    // Filed with a changed text is damage.
    m.text = text.substr(0, 10) + "X" + text.substr(11);
    end["MSGS/TECHM.DEF"] = fptest::message_file({old, m}, 60);
    EXPECT_FALSE(check_board(toss.board, end, {1, false, false}).damage.empty());
}

// A second copy is allowed only for the message whose append the run
// reported as failed, in the file it reported.
TEST_F(BoardCase, FiledTwiceAfterAReportedFailedCloseIsCountedApart) {
    Tree end = toss.board.start;
    end.erase("IN/2.MSG");
    fptest::BoardMessage old;
    old.number = 1;
    old.text = "Tech board message <<B4>>" + E;
    fptest::BoardMessage first;
    first.number = 2;
    first.text = filed_board_text("Tech talk <<T2>>\rA second line.\r--- Far Tosser\r * Origin: Far Board "
                                  "(1:200/5)\rSEEN-BY: 200/5 100/10\r\x01PATH: 200/5\r");
    fptest::BoardMessage second = first;
    second.number = 3;
    end["MSGS/TECHM.DEF"] = fptest::message_file({old, first, second}, 60);
    // The first six header bytes are the label the console prints in an "Error writing msg" line,
    // so the reported failures below can name a single stored message.
    const fptest::ParsedFile parsed = fptest::parse_message_file(end["MSGS/TECHM.DEF"]);
    ASSERT_EQ(parsed.messages.size(), 3u);
    const std::string first_label = parsed.messages[1].header.substr(0, 6);
    const std::string old_label = parsed.messages[0].header.substr(0, 6);

    struct Case {
        const char* name;
        std::vector<FailedAppend> reported;
        bool allowed;
    };
    // The second copy passes only when both the file and the label match the first copy's reported
    // append; then it is counted under `refiled`, not `duplicates`.
    const Case cases[] = {
        {"nothing reported", {}, false},
        {"the append of the first copy reported", {{"MSGS/TECHM.DEF", first_label}}, true},
        {"another message's append reported", {{"MSGS/TECHM.DEF", old_label}}, false},
        {"an append to another file reported", {{"MSGS/FIDOM.DEF", first_label}}, false},
    };
    for (const Case& c : cases) {
        Findings f = check_board(toss.board, end, {1, false, false}, c.reported);
        EXPECT_EQ(f.ok(), c.allowed) << c.name << "\n" << f.summary();
        EXPECT_EQ(f.refiled.size(), c.allowed ? 1u : 0u) << c.name;
    }
    // One reported failure allows one copy more, not two.
    end["MSGS/TECHM.DEF"] = fptest::message_file({old, first, second, second}, 60);
    // With three copies and one matching report, one extra copy is forgiven and the other is still
    // a duplicate.
    EXPECT_EQ(check_board(toss.board, end, {1, false, false}, {{"MSGS/TECHM.DEF", first_label}}).duplicates.size(), 1u);
}

TEST_F(BoardCase, MessageFileShapeAndHistorySize) {
    Tree end = toss.board.start;
    std::string& fido = end["MSGS/FIDOM.DEF"];
    fido.replace(74, 7, " 151   ");  // N beyond L
    EXPECT_FALSE(check_board(toss.board, end, {1, false, false}).damage.empty());
    end = toss.board.start;
    // Changing the history file's size to 4096 bytes (growing it with zeros or cutting it) is
    // flagged: its size is checked, not only its contents.
    end["MSGS/FIDO.EID"].resize(4096);
    EXPECT_FALSE(check_board(toss.board, end, {1, false, false}).damage.empty());
    end = toss.board.start;
    // The user file has 128-byte records; writing 'z' at offset 57 of the second record is damage.
    end["MSGS/FIDOU.DEF"][57 + 128] = 'z';
    EXPECT_FALSE(check_board(toss.board, end, {1, false, false}).damage.empty());
    end = toss.board.start;
    // Setting bit 2 at the same offset in JOHN DOE's own record is allowed. The home record is
    // 1-based, so record r starts at byte 128*(r-1).
    end["MSGS/FIDOU.DEF"][57 + 128 * (users_home("JOHN DOE", 37) - 1)] |= 2;
    EXPECT_TRUE(check_board(toss.board, end, {1, false, false}).ok());
}

// `compare_exported_text(expected, exported)` returns an empty string when the exported text is an
// acceptable form of the body. Trailing spaces and the lines SCAN adds around it pass; a cut body
// or words after PATH do not.
TEST(ScanChecks, ExportedTextForms) {
    const std::string body = "Hello all <<S2>>" + E + "Second line" + E;
    const std::string completed = "\x01" "EID:1f2e 12ab34cd" + E + body + E + "--- FERNPOST 17.2A" + E +
                                  " * Origin: Board (1:100/10)" + E + "SEEN-BY: 100/10 20 21" + E +
                                  "\x01PATH: 100/10" + E;
    EXPECT_EQ(compare_exported_text(body, body + "   "), "");
    EXPECT_EQ(compare_exported_text(body, completed), "");
    EXPECT_NE(compare_exported_text(body, "\x01" "EID:1f2e 12ab34cd" + E + "Hello all" + E), "");
    EXPECT_NE(compare_exported_text(body, completed + "stray words" + E), "");
    // A forwarded message keeps its own origin; SEEN-BY may gain our nodes in front and a PATH
    // line may follow.
    const std::string forwarded = "Fwd <<S4>>" + E + " * Origin: Far (1:200/5)" + E + "SEEN-BY: 200/5" + E;
    EXPECT_EQ(compare_exported_text(forwarded, "Fwd <<S4>>" + E + " * Origin: Far (1:200/5)" + E +
                                                   "SEEN-BY: 100/10 20 200/5" + E + "\x01PATH: 100/10" + E),
              "");
}

TEST(ScanChecks, PacketsAndStoredMessagesMustBeWhole) {
    // A packet cut by 2 or by 9 bytes must fail, while bytes appended after a whole packet are
    // only counted in `trailing` (here the 5 of "AREA:").
    std::string p = packet({"AREA:FIDO\rone\r", "AREA:FIDO\rtwo\r"});
    EXPECT_TRUE(check_packet(p).ok) << check_packet(p).why;
    EXPECT_EQ(check_packet(p).bodies.size(), 2u);
    EXPECT_FALSE(check_packet(p.substr(0, p.size() - 2)).ok);
    EXPECT_FALSE(check_packet(p.substr(0, p.size() - 9)).ok);
    EXPECT_EQ(check_packet(p + "AREA:").trailing, 5u);

    fptest::StoredMessage m;
    // The stored message text ends in NULs and CRLF. Cutting 3 bytes from the end or cutting to
    // 150 bytes must both be caught.
    m.text = std::string("AREA:FIDO\rbody\rSEEN-BY: 100/10\r\r") + std::string(3, '\0') + "\r\n";
    m.attribute = 0x80;
    std::string whole = fptest::stored_message(m);
    EXPECT_EQ(check_outbound_stored(whole), "");
    EXPECT_NE(check_outbound_stored(whole.substr(0, whole.size() - 3)), "");
    EXPECT_NE(check_outbound_stored(whole.substr(0, 150)), "");
}

TEST(RunChecks, TrapMessagesAndCrashes) {
    fptest::RunResult r;
    r.status = 0;
    // With the second argument true (a fault fired), the console must carry an "Error writing msg"
    // line. Without it, the run fails the check; without a fired fault, it passes.
    r.out = "Msg # 3\r\n05 Mar 89 14:07 Error writing msg  3 to MSGS\\FIDOM.DEF\r\n";
    EXPECT_TRUE(check_run(r, true, false).ok());
    r.out = "Msg # 3 --> msg # 4 of AREA:FIDO\r\n";
    EXPECT_FALSE(check_run(r, true, false).ok()) << "a failure that fired must be reported";
    EXPECT_TRUE(check_run(r, false, false).ok());
    // A status of 134 or sanitizer output on stderr fails a run even with no fault fired.
    r.status = 134;
    EXPECT_FALSE(check_run(r, false, false).ok());
    r.status = 0;
    r.err = "==1==ERROR: AddressSanitizer: heap-buffer-overflow";
    EXPECT_FALSE(check_run(r, false, false).ok());
}

TEST(RunChecks, FailedAppendsAreTakenFromTheConsole) {
    const std::string console =
        "Msg # 3 --> msg # 4 of AREA:FIDO\r\n"
        "05 Mar 89 14:07 Error writing msg  4   J to MSGS\\FIDOM.DEF\r\n"
        "05 Mar 89 14:07 Error writing msg to MSGS\\TECHM.DEF\r\n"
        "05 Mar 89 14:07 Error writing msg OUT\\12.MSG, msg skipped.\r\n"
        "05 Mar 89 14:08 Error writing msg *12  S to MSGS\\TECHM.DEF\r\n";
    std::vector<FailedAppend> found = reported_failed_appends(console);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].file, "MSGS/FIDOM.DEF");
    EXPECT_EQ(found[0].label, " 4   J");
    EXPECT_EQ(found[1].file, "MSGS/TECHM.DEF");
    EXPECT_EQ(found[1].label, "*12  S");
    EXPECT_TRUE(reported_failed_appends("Msg # 3 --> msg # 4 of AREA:FIDO\r\n").empty());
}

}  // namespace
}  // namespace fprel

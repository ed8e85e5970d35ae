/*
 * Tests MARK by running the program as a separate binary in a temporary directory holding a
 * configuration and an AREAS file, where ECHO maps to the message file MSGS and OTHER to
 * OTHER.MSG, which is never written. Each test builds a message file with the fixtures, runs MARK,
 * and compares the console text after the configuration line and the file's bytes with what is
 * expected. A successful MARK may change only byte 63 of each 128-byte header: '.' for messages up
 * to the requested number and ':' after it. The fault loop counts the file operations of a clean
 * run, then fails chosen operations with EIO or ENOSPC and checks that each header keeps its old
 * mark or its new one.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "support/fixtures.h"
#include "support/loop_points.h"

namespace {

using fptest::BoardMessage;

// mark() cuts the console output just after this line, so tests compare only what MARK itself
// prints.
const std::string config_line = "Configuration file: FERNPOST.CFG, AREAS file: AREAS.BBS\r\n";

class Mark : public ::testing::Test {
protected:
    void SetUp() override {
        fptest::write_file(dir_ / "FERNPOST.CFG", fptest::crlf({"NODE 1:100/1", "SYSOP John Smith"}));
        // OTHER.MSG is never created, so AREA:OTHER reaches the "File OTHER.MSG not found"
        // refusal.
        fptest::write_file(dir_ / "AREAS.BBS",
                           fptest::crlf({"My Board ! John Smith", "MSGS ECHO 100/2", "OTHER.MSG OTHER !"}));
    }

    // The console output of MARK: what follows the frame's start-up lines.
    // A refused MARK did nothing (status 2), a corrupt file leaves something
    // for the sysop (1).
    std::string mark(const std::vector<std::string>& args, int status = 0) {
        fptest::RunResult result = fptest::run_fernpost(args, dir_.path());
        EXPECT_EQ(result.status, status);
        EXPECT_EQ(result.err, "");
        std::size_t at = result.out.find(config_line);
        EXPECT_NE(at, std::string::npos) << result.out;
        // When the configuration line is missing, the whole output is returned so the failing
        // comparison shows it.
        return at == std::string::npos ? result.out : result.out.substr(at + config_line.size());
    }

    static std::vector<BoardMessage> numbered(int count) {
        std::vector<BoardMessage> messages;
        for (int n = 1; n <= count; ++n) {
            BoardMessage m;
            m.number = n;
            // Messages 3, 6, 9 and so on start out echoed, so a run both sets marks and clears
            // them.
            m.echoed = n % 3 == 0;  // marks to be set and cleared
            // Message 7 is private, which progress() shows as "*7".
            m.is_private = n == 7;
            m.text = std::string(static_cast<std::size_t>(n) * 20, static_cast<char>('a' + n % 26));
            messages.push_back(m);
        }
        return messages;
    }

    static std::string progress(const std::vector<BoardMessage>& messages) {
        std::string out;
        for (const auto& m : messages) {
            std::string label = std::string(m.is_private ? "*" : " ") + std::to_string(m.number);
            // Pads the label to five characters, e.g. " 12  " or "*7   "; each "\r" sends the
            // console back to rewrite the same line.
            label.resize(5, ' ');
            out += "Msg # " + label + "\r";
        }
        return out;
    }

    // The file's headers must differ from the original only in position 64,
    // which is "." for the numbers up to marked_up_to and ":" after it.
    void expect_marked(const std::string& before, const std::string& after, int marked_up_to) {
        ASSERT_EQ(after.size(), before.size());
        fptest::ParsedFile parsed = fptest::parse_message_file(after);
        ASSERT_TRUE(parsed.walk_ok);
        std::string expected = before;
        // parsed.first is the 1-based record number of the first header, so its byte offset is
        // (first - 1) * 128; the walk then moves past each header and its text.
        std::size_t offset = static_cast<std::size_t>(parsed.first - 1) * 128;
        for (const auto& m : parsed.messages) {
            // The message number is read as decimal from header characters 1 to 4.
            int number = fptest::decimal(m.header.substr(1, 4));
            expected[offset + 63] = number <= marked_up_to ? '.' : ':';
            offset += m.text.size() + 128;
        }
        EXPECT_EQ(after, expected);
    }

    std::string read_msgs() { return fptest::read_file(dir_ / "MSGS"); }

    fptest::TempDir dir_;
};

TEST_F(Mark, ValuesOutside1To9999AreRefused) {
    std::string bytes = fptest::message_file(numbered(3));
    fptest::write_file(dir_ / "MSGS", bytes);
    // Zero, values above 9999, negatives, non-numbers and the empty value are refused, as are
    // 9999.5 and 0.4, which round outside the range, and a value too long for any integer type.
    for (std::string value : {"0", "10000", "70000", "-5", "ABC", "", "9999.5", "0.4", "99999999999999999999999"}) {
        EXPECT_EQ(mark({"MARK:" + value, "AREA:ECHO"}, 2), "MARK/UNMARK value must be 1....9999\r\n") << value;
    }
    // Every refusal exits with status 2 and leaves the file byte for byte as written.
    EXPECT_EQ(read_msgs(), bytes);
}

TEST_F(Mark, TheAreaMustBeNamedAndKnown) {
    EXPECT_EQ(mark({"MARK:5"}, 2), "Must give AREA:NAME for MARK\r\n");
    EXPECT_EQ(mark({"MARK:5", "AREA:"}, 2), "No such AREA:\r\n");
    EXPECT_EQ(mark({"MARK:5", "AREA:NOPE"}, 2), "No such AREA:NOPE\r\n");
    EXPECT_EQ(mark({"MARK:5", "AREA:OTHER"}, 2), "File OTHER.MSG not found\r\n");
}

TEST_F(Mark, MarksUpToTheNumberAndUnmarksTheRest) {
    std::vector<BoardMessage> messages = numbered(50);
    // Message 41 is killed, yet it still appears in the progress line and gets its mark.
    messages[40].active = false;  // killed messages are marked like the others
    std::string bytes = fptest::message_file(messages, 0, 4);
    fptest::write_file(dir_ / "MSGS", bytes);

    // The command and the area name are accepted in lower case.
    EXPECT_EQ(mark({"mark:30", "area:echo"}), "Marking AREA:ECHO\r\n" + progress(messages) + "\r\n" +
                                                  "File MSGS marked up to msg # 30 as ECHOED\r\n");
    // Messages 1 to 30 end with '.', and 31 to 50 with ':'.
    expect_marked(bytes, read_msgs(), 30);

    // Rounded halves to even: 40.5 marks up to 40.
    EXPECT_EQ(mark({"MARK:40.5", "AREA:ECHO"}), "Marking AREA:ECHO\r\n" + progress(messages) + "\r\n" +
                                                    "File MSGS marked up to msg # 40 as ECHOED\r\n");
    expect_marked(bytes, read_msgs(), 40);
}

TEST_F(Mark, ANumberAboveTheHighestMarksEverything) {
    std::vector<BoardMessage> messages = numbered(50);
    std::string bytes = fptest::message_file(messages);
    fptest::write_file(dir_ / "MSGS", bytes);
    EXPECT_EQ(mark({"MARK:80", "AREA:ECHO"}),
              "Marking AREA:ECHO\r\n" + progress(messages) + "\r\n" +
                  "Requested mark msg # 80 not found, highest msg found was #  50\r\n" +
                  "File MSGS marked up to msg # 50 as ECHOED\r\n");
    // 9999 stands above every number in the file, so every header is expected to carry '.'.
    expect_marked(bytes, read_msgs(), 9999);
}

TEST_F(Mark, AnEmptyAreaIsLeftAlone) {
    std::string bytes = fptest::message_file({});
    fptest::write_file(dir_ / "MSGS", bytes);
    // With no messages there are no progress lines, the highest number reported is 0, and the file
    // stays unchanged.
    EXPECT_EQ(mark({"MARK:5", "AREA:ECHO"}), "Marking AREA:ECHO\r\n\r\n"
                                             "Requested mark msg # 5 not found, highest msg found was #  0\r\n"
                                             "File MSGS marked up to msg # 0 as ECHOED\r\n");
    EXPECT_EQ(read_msgs(), bytes);
}

TEST_F(Mark, AWalkThatDoesNotMoveOnStopsAtTheCorruptHeader) {
    std::vector<BoardMessage> messages = numbered(5);
    // A record count of -1 keeps the walk from moving past message 3, so progress lists only
    // messages 1 and 2 before the corrupt report and status 1.
    messages[2].record_count_override = -1;  // message 3
    std::string bytes = fptest::message_file(messages);
    fptest::write_file(dir_ / "MSGS", bytes);
    EXPECT_EQ(mark({"MARK:1", "AREA:ECHO"}, 1), "Marking AREA:ECHO\r\n" +
                                                 progress({messages[0], messages[1]}) +
                                                 "\x07\nFile MSGS probably corrupt!\r\n");
    // Messages 1 to 3 carry their new marks; 4 and 5 were not reached.
    std::string after = read_msgs();
    std::string expected = bytes;
    // The first header sits in record 2 (byte 256); every message here has at most 100 bytes of
    // text, one record, so headers lie two records apart.
    std::size_t header1 = 2 * 128;
    std::size_t header2 = header1 + 128 * 2;
    std::size_t header3 = header2 + 128 * 2;
    expected[header1 + 63] = '.';
    expected[header2 + 63] = ':';
    // Message 3's header was already rewritten before the walk failed to move past it.
    expected[header3 + 63] = ':';
    EXPECT_EQ(after, expected);
}

TEST_F(Mark, ACheckpointPointingOutsideTheFileIsCorrupt) {
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
    };
    // The first two cases overwrite the seven bytes at offset 67 of the first record; the third
    // cuts the file to four records.
    for (const Case& c : {Case{"F of 1", [](std::string& b) { b.replace(67, 7, " 1     "); }},
                          Case{"F of -3", [](std::string& b) { b.replace(67, 7, "-3     "); }},
                          Case{"file cut short", [](std::string& b) { b.resize(4 * 128); }}}) {
        std::string bytes = fptest::message_file(numbered(3));
        c.damage(bytes);
        fptest::write_file(dir_ / "MSGS", bytes);
        std::string out = mark({"MARK:2", "AREA:ECHO"}, 1);
        EXPECT_NE(out.find("\x07\nFile MSGS probably corrupt!\r\n"), std::string::npos) << c.what << out;
        EXPECT_EQ(out.find("marked up to"), std::string::npos) << c.what;
        std::string after = read_msgs();
        // After a corrupt report the first record is unchanged and no "marked up to" line is
        // printed.
        EXPECT_EQ(after.substr(0, 128), bytes.substr(0, 128)) << c.what;
    }
}

TEST_F(Mark, ACheckpointFieldAbove32767EndsTheRunAtTheOpening) {
    std::string bytes = fptest::message_file(numbered(3));
    // 99999 written into the field at offset 74 exceeds 32767; MARK stops at the opening with
    // status 1 and does not touch the file.
    bytes.replace(74, 7, "99999  ");
    fptest::write_file(dir_ / "MSGS", bytes);
    EXPECT_EQ(mark({"MARK:2", "AREA:ECHO"}, 1), "\r\n05 Mar 89 14:07 Error opening MSGS\r\n");
    EXPECT_EQ(read_msgs(), bytes);
}

using MarkFaultLoops = Mark;

TEST_F(MarkFaultLoops, AFailingFileOperationNeverDamagesTheMessageFile) {
    std::vector<BoardMessage> messages = numbered(6);
    std::string bytes = fptest::message_file(messages);
    fptest::write_file(dir_ / "MSGS", bytes);
    const std::string count_file = dir_ / "operations";
    // With FERNPOST_TEST_COUNT_FILE set, the run writes the number of file operations it
    // performed, which sets the range of operations to fail.
    fptest::RunResult clean = fptest::run_fernpost({"MARK:4", "AREA:ECHO"}, dir_.path(),
                                                   {{"FERNPOST_TEST_COUNT_FILE", count_file}});
    ASSERT_NE(clean.out.find("marked up to msg # 4"), std::string::npos);
    const long operations = std::stol(fptest::read_file(count_file));
    ASSERT_GT(operations, 5);

    for (int error : {EIO, ENOSPC}) {
        for (const char* persist : {"0", "1"}) {
            // The second argument to loop_points differs for each errno and persist pair.
            for (long k : fptest::loop_points(operations, error + (*persist == '1'))) {
                SCOPED_TRACE("operation " + std::to_string(k) + " errno " + std::to_string(error) + " persist " +
                             persist);
                // Each faulting run starts again from the original file.
                fptest::write_file(dir_ / "MSGS", bytes);
                fptest::RunResult run = fptest::run_fernpost(
                    {"MARK:4", "AREA:ECHO"}, dir_.path(),
                    {{"FERNPOST_TEST_FAULT_AT", std::to_string(k)},
                     {"FERNPOST_TEST_FAULT_ERRNO", std::to_string(error)},
                     {"FERNPOST_TEST_FAULT_PERSIST", persist}});
                // A reported failure leaves something (1), or nothing was
                // done when it came before MARK began (2); a run that says
                // nothing went wrong marked the file (0).
                EXPECT_GE(run.status, 0);
                EXPECT_LE(run.status, 2);
                if (run.status == 0) {
                    EXPECT_NE(run.out.find("marked up to msg # 4"), std::string::npos) << run.out;
                }
                EXPECT_EQ(run.err, "");
                std::string after = read_msgs();
                // Every header has its old mark or its new one; nothing else moved.
                std::string expected = bytes;
                std::size_t offset = 2 * 128;
                for (const auto& m : messages) {
                    // If the size changed, '?' matches neither mark, so every message fails.
                    char mark = after.size() == bytes.size() ? after[offset + 63] : '?';
                    char old_mark = bytes[offset + 63];
                    char new_mark = m.number <= 4 ? '.' : ':';
                    EXPECT_TRUE(mark == old_mark || mark == new_mark) << m.number;
                    expected[offset + 63] = mark;
                    // Each step skips the header plus the text rounded up to whole 128-byte
                    // records; a text of 120 bytes moves on 256 bytes.
                    offset += 128 * (1 + (m.text.size() + 127) / 128);
                }
                // Only the mark bytes are copied from the result, so comparing whole files shows
                // that no other byte moved.
                EXPECT_EQ(after, expected);
            }
        }
    }
}

}  // namespace

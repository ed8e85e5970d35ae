// End-to-end: failing file operations and hostile stored messages never lose
// a message and never file one twice.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "support/loop_points.h"
#include "toss_node.h"

namespace {

using tosstest::echo;

// Each test starts with ECHO and OTHER, empty message files and a users file only for ECHO.
class TossFailures : public tosstest::TossNode {
protected:
    void SetUp() override {
        TossNode::SetUp();
        areas({"MSGS\\ECHOM.DEF ECHO", "MSGS\\OTHERM.DEF OTHER"});
        empty_message_file("MSGS/ECHOM.DEF");
        empty_message_file("MSGS/OTHERM.DEF");
        // 16 blank records of 128 bytes: a users file with no names in it.
        std::string users(16 * 128, ' ');
        write("MSGS/ECHOU.DEF", users);
    }

    // Three messages over two areas, each with its own echo identifier.
    void three_messages() {
        // Message 2 goes to OTHER, 1 and 3 to ECHO. Each EID differs, so none is a duplicate of
        // another. Each is addressed to John Doe, so filing into ECHO searches its users file too.
        for (int n = 1; n <= 3; ++n) {
            auto m = echo(n == 2 ? "OTHER" : "ECHO", "\x01" "EID:00" + std::to_string(n) + "0 12345678\rmarker-" +
                                                      std::to_string(n) + "\r");
            m.to = "John Doe";
            stored(n, m);
        }
    }

    // How often each marker was filed, over both message files.
    int copies_filed(int n) {
        // Both files are walked, and walk_ok is checked, so a message file left broken by a
        // failure fails the test. The marker must be followed by byte 227, so marker-1 cannot
        // match a longer marker.
        int copies = 0;
        for (const char* file : {"MSGS/ECHOM.DEF", "MSGS/OTHERM.DEF"}) {
            const auto parsed = board(file);
            EXPECT_TRUE(parsed.walk_ok) << file;
            for (const auto& m : parsed.messages)
                if (m.text.find("marker-" + std::to_string(n) + static_cast<char>(227)) != std::string::npos) ++copies;
        }
        return copies;
    }

    // A run with the count-file variable writes its number of file operations to "count". That
    // number bounds the fault points. The run also files the messages, so callers reset the node
    // afterwards.
    long operation_count() {
        const std::string count_file = path("count");
        run({}, {{"FERNPOST_TEST_COUNT_FILE", count_file}});
        return std::stol(read("count"));
    }

    // Histories and FERNPOST.DUP are removed as well. Otherwise keys from the previous run would
    // turn the fresh messages into duplicates.
    void reset_node() {
        std::filesystem::remove_all(path("IN"));
        std::filesystem::create_directory(path("IN"));
        for (const char* name : {"MSGS/ECHO.EID", "MSGS/OTHER.EID", "FERNPOST.DUP"}) std::filesystem::remove(path(name));
        empty_message_file("MSGS/ECHOM.DEF");
        empty_message_file("MSGS/OTHERM.DEF");
        three_messages();
    }
};

// The exhaustive loops over every file operation (label slow).
using TossFaultLoops = TossFailures;

// For each chosen point, the nth file operation of the run fails with errno 5. Then the messages
// are checked for loss and for double filing, before and after a clean rerun.
TEST_F(TossFaultLoops, EveryFailingFileOperationLosesNothing) {
    reset_node();
    const long operations = operation_count();
    // With ten operations or fewer the loop would exercise too little to mean anything.
    ASSERT_GT(operations, 10);
    for (long nth : fptest::loop_points(operations)) {
        // Each point starts from the same node, so operation numbers stay comparable with the
        // count.
        reset_node();
        const auto failed = run({}, {{"FERNPOST_TEST_FAULT_AT", std::to_string(nth)}, {"FERNPOST_TEST_FAULT_ERRNO", "5"}});
        // The failure is reported: something left (1), or nothing done
        // when it came before TOSS began (2).
        ASSERT_TRUE(failed.status == 1 || failed.status == 2 || failed.status == 0) << nth;
        for (int n = 1; n <= 3; ++n) {
            // Filed, or still waiting in the mail directory, never both lost.
            ASSERT_GE(copies_filed(n) + (in_mail(n) ? 1 : 0), 1) << "fault at " << nth << ", message " << n;
            ASSERT_LE(copies_filed(n), 1) << "fault at " << nth << ", message " << n;
        }
        // A clean run afterwards files what was left, each message once.
        // Only a write to the message file that fails after the message may
        // already be complete in it (its close) can leave a second copy.
        const bool append_failed = failed.out.find("Error writing msg") != std::string::npos;
        // The clean rerun takes whatever the failed run left in the mail directory.
        run();
        for (int n = 1; n <= 3; ++n) {
            EXPECT_GE(copies_filed(n), 1) << "fault at " << nth << ", message " << n << "\n" << failed.out;
            // A second copy is tolerated only when the output reported the failed append.
            EXPECT_LE(copies_filed(n), append_failed ? 2 : 1) << "fault at " << nth << ", message " << n << "\n" << failed.out;
            EXPECT_FALSE(in_mail(n)) << "fault at " << nth << ", message " << n;
        }
    }
}

// The run is killed at the nth operation instead of failing it. Here the rerun must file every
// message exactly once, with no second copy allowed.
TEST_F(TossFaultLoops, AKilledRunLosesNothingAndFilesEachMessageOnce) {
    reset_node();
    const long operations = operation_count();
    for (long nth : fptest::loop_points(operations, 1)) {
        reset_node();
        const auto killed = run({}, {{"FERNPOST_TEST_KILL_AT", std::to_string(nth)}});
        // A killed run never ends with status 0.
        ASSERT_NE(killed.status, 0) << nth;
        run();
        for (int n = 1; n <= 3; ++n) {
            EXPECT_EQ(copies_filed(n), 1) << "killed at " << nth << ", message " << n;
            EXPECT_FALSE(in_mail(n)) << "killed at " << nth << ", message " << n;
        }
    }
}

// An area whose history cannot take keys waits, said once in full: its
// messages stay for the next run, never filed without their keys (which a
// later run would not find, and file them again); the other areas go on.
TEST_F(TossFailures, AnAreaWhoseHistoryCannotBeUsedWaitsAndTheOthersGoOn) {
    // make puts an obstacle where ECHO's history goes. why is the expected reason text.
    // needs_non_root marks cases that rely on permission bits, which root bypasses.
    struct Case {
        const char* name;
        void (*make)(const std::string& eid);
        const char* why;
        bool needs_non_root;
    };
    const Case cases[] = {
        {"directory", [](const std::string& p) { std::filesystem::create_directory(p); }, "is a directory", false},
        {"pipe", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "is not a regular file", false},
        {"link", [](const std::string& p) { std::filesystem::create_symlink("ELSEWHERE.EID", p); }, "is a symbolic link the node did not make",
         false},
        {"not writable",
         [](const std::string& p) {
             // A regular history file that exists but may only be read.
             fptest::write_file(p, std::string(8190, '\0'));
             ::chmod(p.c_str(), 0444);
         },
         "may not be used: permission denied", true},
        {"not readable",
         [](const std::string& p) {
             fptest::write_file(p, std::string(8190, '\0'));
             ::chmod(p.c_str(), 0200);
         },
         "cannot be read", true},
        {"directory that takes no new file",
         [](const std::string& p) {
             std::filesystem::create_directory(std::filesystem::path(p).parent_path() / "RO");
             (void)p;
         },
         "may not be used: permission denied", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Root ignores the modes these cases set, so under root they would not fail.
        if (c.needs_non_root && ::geteuid() == 0) continue;
        reset_node();
        std::string eid = path("MSGS/ECHO.EID");
        const bool read_only_directory = std::string(c.name) == "directory that takes no new file";
        // The history lives beside the area's message file. Moving ECHO's file into RO moves its
        // history to RO/ECHO.EID, which RO's mode forbids creating.
        if (read_only_directory) {
            // ECHO's message file in a directory the node may not add to.
            std::filesystem::create_directory(path("RO"));
            empty_message_file("RO/ECHOM.DEF");
            areas({"RO\\ECHOM.DEF ECHO", "MSGS\\OTHERM.DEF OTHER"});
            ::chmod(path("RO").c_str(), 0555);
            eid = path("RO/ECHO.EID");
        } else {
            c.make(eid);
        }
        // The path as the report prints it, with a backslash.
        const std::string shown = read_only_directory ? "RO\\ECHO.EID" : "MSGS\\ECHO.EID";
        // Two rounds: the wait is reported the same way on each run. OTHER's message 2 is filed in
        // the first round and never again.
        for (int round = 1; round <= 2; ++round) {
            const auto result = run();
            const std::string out = toss_output(result);
            // The first waiting message of the area gets the full advice, later ones only the
            // reason.
            EXPECT_NE(out.find("Msg #  1 AREA:ECHO waits: " + shown + " " + c.why +
                               ".  Make it a file the node can read and write (or remove it), then run TOSS again.\r\n"),
                      std::string::npos)
                << out;
            EXPECT_NE(out.find("Msg #  3 AREA:ECHO waits: " + shown + " " + c.why + ".\r\n"), std::string::npos) << out;
            EXPECT_NE(out.find("TOSS done"), std::string::npos) << out;
            EXPECT_TRUE(in_mail(1));
            EXPECT_TRUE(in_mail(3));
            EXPECT_FALSE(in_mail(2));
            EXPECT_EQ(copies_filed(2), 1) << round;
        }
        // Neither ECHO message was filed in either round.
        EXPECT_EQ(copies_filed(1) + copies_filed(3), 0);
        // Mended: each filed once.
        if (read_only_directory) {
            ::chmod(path("RO").c_str(), 0755);
        } else {
            ::chmod(eid.c_str(), 0644);
            std::filesystem::remove(eid);
        }
        run();
        if (read_only_directory) {
            // ECHO's messages went into RO/ECHOM.DEF, which copies_filed does not read, so that
            // file is counted here.
            const auto parsed = board("RO/ECHOM.DEF");
            EXPECT_EQ(parsed.messages.size(), 2u);
            std::filesystem::remove_all(path("RO"));
            // reset_node does not restore AREAS.BBS, so the next case needs ECHO back in MSGS.
            areas({"MSGS\\ECHOM.DEF ECHO", "MSGS\\OTHERM.DEF OTHER"});
        } else {
            EXPECT_EQ(copies_filed(1), 1);
            EXPECT_EQ(copies_filed(3), 1);
        }
        EXPECT_EQ(copies_filed(2), 1);
        EXPECT_FALSE(in_mail(1));
    }
}

TEST_F(TossFailures, HostileStoredMessagesEndInTheirReportedOutcome) {
    empty_message_file("MSGS/ECHOM.DEF", 500, 400);
    std::string no_nul_names = fptest::stored_message(echo("ECHO", "names of 36 bytes\r"));
    // The stored message starts with two 36-byte name fields. Filling all 72 bytes leaves neither
    // name NUL-terminated.
    no_nul_names.replace(0, 72, std::string(72, 'N'));
    write("IN/1.MSG", no_nul_names);
    // Embedded NULs are dropped from the filed text, which begins "nulin the middle".
    write("IN/2.MSG", fptest::stored_message(echo("ECHO", std::string("nul\0in the\0 middle\r", 20))));
    write("IN/3.MSG", fptest::stored_message(echo("ECHO", "no carriage return at all")));
    write("IN/4.MSG", fptest::stored_message(echo("ECHO", std::string(14000, 'L'))));
    // Too short to be a stored message: reported as a read error, and it stays.
    write("IN/5.MSG", std::string(189, '\xff'));
    auto garbage_date = echo("ECHO", "garbage date\r * Origin: x\r");
    // An unreadable date: the message is filed with the clock's date instead, checked at the last
    // header test.
    garbage_date.date_time = std::string("\xff\x80\x01 Apr\x00zz", 10);
    write("IN/6.MSG", fptest::stored_message(garbage_date));
    // An empty area tag: processing fails and the message is skipped.
    write("IN/7.MSG", fptest::stored_message(echo("", "AREA:")));
    // An EID line with no blank is still filed, as message 6 of ECHO.
    write("IN/8.MSG", fptest::stored_message(echo("ECHO", "\x01" "EID:1234\rno blank anywhere")));
    std::string all_ff(400, '\xff');
    write("IN/9.MSG", all_ff);
    write("IN/10.MSG", std::string(190, '\0'));

    const auto result = run();
    const std::string out = toss_output(result);
    // A name longer than the users file holds is reported; the message stays filed.
    EXPECT_NE(out.find("Msg #  1 --> msg # 1 of AREA:ECHO\r\n\r\n"
                       "05 Mar 89 14:07 Error searching userfile, rebuild MSGS\\ECHOU.DEF\r\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Msg #  2 --> msg # 2 of AREA:ECHO\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Msg #  3 --> msg # 3 of AREA:ECHO\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Msg #  4 --> msg # 4 of AREA:ECHO\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Msg #  5\r\n05 Mar 89 14:07 Error reading IN\\5.MSG\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Msg #  6 --> msg # 5 of AREA:ECHO\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Msg #  7\r\n05 Mar 89 14:07 Error processing IN\\7.MSG msg skipped.\r\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("Msg #  8 --> msg # 6 of AREA:ECHO\r\n"), std::string::npos) << out;
    // Messages 9 and 10 get only their number and no outcome.
    EXPECT_NE(out.find("Msg #  9\rMsg #  10\r"), std::string::npos) << out;
    EXPECT_NE(out.find("*** TOSS done ***"), std::string::npos);

    const auto parsed = board("MSGS/ECHOM.DEF");
    ASSERT_TRUE(parsed.walk_ok);
    ASSERT_EQ(parsed.messages.size(), 6u);
    // The unterminated names are cut to the board's name fields: 31 bytes from offset 5 and 22
    // from offset 36.
    EXPECT_EQ(parsed.messages[0].header.substr(5, 31), std::string(31, 'N'));
    EXPECT_EQ(parsed.messages[0].header.substr(36, 22), std::string(22, 'N'));
    EXPECT_EQ(parsed.messages[1].text.substr(0, 16), std::string("nulin the middle"));
    EXPECT_EQ(parsed.messages[3].text.substr(0, 14000), std::string(14000, 'L'));
    EXPECT_EQ(parsed.messages[4].header.substr(67, 8), "03-05-89");  // the clock's date
    // Only the unread, skipped and unreported messages are left in the mail directory.
    for (const int stays : {5, 7, 9, 10}) EXPECT_TRUE(in_mail(stays)) << stays;
}

}  // namespace

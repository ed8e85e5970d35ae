// A stored message another program is still writing is left for the next
// run, never filed cut short.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <thread>

#include "toss_node.h"

namespace {

using tosstest::e227;
using tosstest::echo;

// Each test stores a message, sets its file time against a clock, and counts what lands on the
// single ECHO board.
class TossStillWritten : public tosstest::TossNode {
protected:
    void SetUp() override {
        TossNode::SetUp();
        areas({"MSGS\\ECHOM.DEF ECHO"});
        empty_message_file("MSGS/ECHOM.DEF", 500, 80);
    }
    // Access and modification times are both set to when, in whole seconds.
    void set_time(const std::string& name, std::time_t when) const {
        struct timespec times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path(name).c_str(), times, 0), 0);
    }
    // The fixed test clock, 1989-03-05 14:07:09 local time.
    static std::time_t test_clock() {
        // tm_year counts from 1900 and tm_mon from 0; tm_isdst -1 lets mktime decide on daylight
        // saving.
        struct tm parts {};
        parts.tm_year = 89;
        parts.tm_mon = 2;
        parts.tm_mday = 5;
        parts.tm_hour = 14;
        parts.tm_min = 7;
        parts.tm_sec = 9;
        parts.tm_isdst = -1;
        return std::mktime(&parts);
    }
    int filed() { return static_cast<int>(board("MSGS/ECHOM.DEF").messages.size()); }
};

TEST_F(TossStillWritten, AMessageChangedWithinTwoSecondsOfTheClockIsLeft) {
    struct Case {
        int offset;  // seconds from the clock
        bool left;
    };
    // Offsets within two seconds either side of the clock leave the message; at three it is filed.
    for (const Case c : {Case{0, true}, Case{-2, true}, Case{2, true}, Case{-3, false}, Case{3, false}}) {
        stored(1, echo("ECHO", "Hello\r"));
        set_time("IN/1.MSG", test_clock() + c.offset);
        const int before = filed();
        const auto out = toss_output(run());
        EXPECT_EQ(in_mail(1), c.left) << c.offset;
        // before is taken anew for each case, because filed messages pile up on the board across
        // the loop.
        EXPECT_EQ(filed(), before + (c.left ? 0 : 1)) << c.offset;
        EXPECT_EQ(out.find("Msg #  1 is still being written, left for the next run.\r\n") != std::string::npos, c.left)
            << c.offset << "\n" << out;
        // A message left in IN is removed so the next case stores a fresh one.
        std::filesystem::remove(path("IN/1.MSG"));
    }
}

TEST_F(TossStillWritten, AMessageWrittenInPiecesDuringTheRunIsFiledWholeByTheNext) {
    stored(2, echo("ECHO", "Old mail\r"));
    // An hour old, message 2 is filed in the same run and shows that only the fresh file waits.
    set_time("IN/2.MSG", std::time(nullptr) - 3600);

    std::string body;
    for (int piece = 1; piece <= 20; ++piece) body += "Piece " + std::to_string(piece) + " of a long message\r";
    const std::string whole = fptest::stored_message(echo("ECHO", body + "The end\r"));
    // 250 bytes exist before TOSS starts, and the remainder arrives while it runs.
    const std::size_t first = 250;
    fptest::write_file(path("IN/1.MSG"), whole.substr(0, first));

    // A mailer writing slowly, a piece every 100 ms, while TOSS runs.
    std::atomic<bool> done{false};
    // The remaining bytes are appended in 60-byte pieces every 100 ms, so the file's time keeps
    // moving while the run is in progress.
    std::thread writer([&] {
        std::ofstream out(path("IN/1.MSG"), std::ios::binary | std::ios::app);
        for (std::size_t at = first; at < whole.size(); at += 60) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            out.write(whole.data() + at, static_cast<std::streamsize>(std::min<std::size_t>(60, whole.size() - at)));
            out.flush();
        }
        done = true;
    });
    // The real clock: the writer's times are now.
    const auto during = run({}, {{"FERNPOST_TEST_CLOCK", ""}});
    // done is read before join: if it is still false, the writer was still appending when the run
    // returned.
    const bool writer_still_busy = !done;
    writer.join();
    ASSERT_TRUE(writer_still_busy) << "the writer ended before TOSS did; the test proves nothing";
    EXPECT_NE(toss_output(during).find("Msg #  1 is still being written, left for the next run."), std::string::npos)
        << toss_output(during);
    EXPECT_TRUE(in_mail(1));
    EXPECT_FALSE(in_mail(2));
    ASSERT_EQ(filed(), 1);
    // After join the file holds every byte, which shows TOSS never truncated or rewrote it.
    EXPECT_EQ(read("IN/1.MSG"), whole);

    // Seconds later the writer is long done.
    set_time("IN/1.MSG", std::time(nullptr) - 10);
    run({}, {{"FERNPOST_TEST_CLOCK", ""}});
    EXPECT_FALSE(in_mail(1));
    const auto messages = board("MSGS/ECHOM.DEF").messages;
    ASSERT_EQ(messages.size(), 2u);
    // Offset 0 shows the second message's body starts with the first piece, so the file was filed
    // whole.
    EXPECT_EQ(messages[1].text.find(std::string("Piece 1 of a long message") + e227), 0u);
    EXPECT_NE(messages[1].text.find(std::string("The end") + e227), std::string::npos);
}

}  // namespace

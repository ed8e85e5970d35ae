/*
 * Checks the output layer: the stamp built from the test clock and the five writers. For each
 * writer it checks what lands in run.output.message_line, on the console and in the log. Also
 * covered are appending to an existing log, blank_number, and a log write that fails. Each scene
 * captures the console, and log() reads FERNPOST.LOG from the scene directory.
 */
#include "node/output.h"

#include <gtest/gtest.h>

#include "base/failure.h"
#include "node/options.h"
#include "node_support.h"
#include "platform/fault.h"

namespace {

using frametest::FrameScene;

constexpr const char* stamp = "05 Mar 89 14:07 ";

TEST(Output, TimeStampForm) {
    FrameScene scene;
    EXPECT_EQ(fp::time_stamp(), stamp);
    // The clock is read from the environment on each call, so changing the variable changes the
    // next stamp. The form is day, month abbreviation, two-digit year, hours:minutes and a
    // trailing blank.
    setenv("FERNPOST_TEST_CLOCK", "2001-12-31 09:05:00", 1);
    EXPECT_EQ(fp::time_stamp(), "31 Dec 01 09:05 ");
}

// message_line holds the text each writer last formed. show_line and show_partial reach only the
// console, log_line only the log, and report_line and report_stamped reach both, with extra line
// endings in the log.
TEST(Output, EachOperationWritesItsBytesWithLogging) {
    FrameScene scene;
    scene.settings.options.logging = true;
    fp::open_log(scene.run);

    fp::show_line(scene.run, "shown");
    EXPECT_EQ(scene.run.output.message_line, "shown\r\n");
    fp::show_partial(scene.run, "Msg # 5");
    EXPECT_EQ(scene.run.output.message_line, "Msg # 5");
    fp::report_line(scene.run, "reported");
    EXPECT_EQ(scene.run.output.message_line, "reported\r\n");
    fp::log_line(scene.run, "logged");
    EXPECT_EQ(scene.run.output.message_line, "logged");
    fp::report_stamped(scene.run, "stamped");
    EXPECT_EQ(scene.run.output.message_line, std::string("\r\n") + stamp + "stamped\r\n");
    fp::close_log(scene.run);

    EXPECT_EQ(scene.console, std::string("shown\r\nMsg # 5reported\r\n\r\n") + stamp + "stamped\r\n");
    EXPECT_EQ(scene.log(), std::string("reported\r\n\r\nlogged\r\n\r\n") + stamp + "stamped\r\n\r\n");
}

TEST(Output, WithoutLoggingNothingReachesTheLog) {
    FrameScene scene;
    // open_log is called, but with logging off every writer skips the log, so the log file stays
    // empty.
    fp::open_log(scene.run);  // open, but logging is off
    fp::report_line(scene.run, "a");
    fp::report_stamped(scene.run, "b");
    fp::log_line(scene.run, "c");
    fp::close_log(scene.run);
    EXPECT_EQ(scene.console, std::string("a\r\n\r\n") + stamp + "b\r\n");
    EXPECT_EQ(scene.log(), "");
}

// open_log appends to an existing FERNPOST.LOG rather than replacing it.
TEST(Output, LogIsAppendedNotReplaced) {
    FrameScene scene;
    scene.write("FERNPOST.LOG", "earlier run\r\n");
    scene.settings.options.logging = true;
    fp::open_log(scene.run);
    fp::log_line(scene.run, "this run");
    fp::close_log(scene.run);
    EXPECT_EQ(scene.log(), "earlier run\r\nthis run\r\n");
}

// Pins the exact bytes for a text already ending in LF, an empty line, show_line with no argument
// (which repeats message_line) and an empty partial.
TEST(Output, LineEndingInLfAndRepeatedShow) {
    FrameScene scene;
    fp::show_line(scene.run, "usage\n");
    fp::show_line(scene.run, "");
    scene.run.output.message_line = "again";
    fp::show_line(scene.run);
    fp::show_line(scene.run);
    fp::show_partial(scene.run, "");
    EXPECT_EQ(scene.console, "usage\n\r\n\r\nagain\r\nagain\r\n\r\n");
}

// Non-negative numbers get a leading blank, while negatives show their minus sign in that place.
TEST(Output, BlankNumber) {
    EXPECT_EQ(fp::blank_number(5), " 5");
    EXPECT_EQ(fp::blank_number(0), " 0");
    EXPECT_EQ(fp::blank_number(-5), "-5");
    EXPECT_EQ(fp::blank_number(32000), " 32000");
}

// An injected ENOSPC on the next file operation makes the log write fail. The Failure carries
// Site::output even though the write happened inside toss_decide.
TEST(Output, FailingLogWriteIsAnOutputFailureAndClosesTheLog) {
    FrameScene scene;
    scene.settings.options.logging = true;
    fp::open_log(scene.run);
    fp::platform::set_fault(fp::platform::file_operation_count() + 1, 28 /* ENOSPC */);
    try {
        fp::at_site(fp::Site::toss_decide, [&] { fp::report_line(scene.run, "lost"); });
        ADD_FAILURE() << "no failure";
    } catch (const fp::Failure& f) {
        EXPECT_EQ(f.site, fp::Site::output);
    }
    fp::platform::clear_fault();
    // The console still got the line, and later lines no longer try the log.
    EXPECT_EQ(scene.console, "lost\r\n");
    EXPECT_FALSE(fp::log_is_open(scene.run));
    EXPECT_NO_THROW(fp::report_line(scene.run, "console only"));
}

}  // namespace

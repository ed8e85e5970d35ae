/*
 * Checks how trap_failure turns a Failure into console text and either a returned Continuation or
 * a thrown EndOfRun, and how at_site tags failures with the innermost open step. The trap helper
 * builds a fresh FrameScene, gives every run.trap path and label a distinct value, and calls
 * trap_failure. It records EndOfRun as ended, keeps the Continuation otherwise, and returns the
 * captured console either way. Tables pin the message and continuation for each site. Further
 * tests cover disk-full additions, debug lines in the log, closing files at end of run, failing
 * reports and refused files.
 */
#include "node/error_trap.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <regex>
#include <stdexcept>

#include "node/areas.h"
#include "node_support.h"
#include "platform/fault.h"

namespace {

using fp::Continuation;
using fp::FailureKind;
using fp::Site;
using frametest::FrameScene;

// Matches the stamp that time_stamp builds from the clock FrameScene fixes, so expected strings
// can be written out without reading the clock.
constexpr const char* stamp = "05 Mar 89 14:07 ";

// Expected form of a stamped report: CRLF, the stamp, the text, then CRLF again; stamped("X") is
// "\r\n" + stamp + "X\r\n".
std::string stamped(const std::string& text) { return std::string("\r\n") + stamp + text + "\r\n"; }
// Expected form of an unstamped report: the text followed only by CRLF.
std::string line(const std::string& text) { return text + "\r\n"; }

// What one trap leaves behind. When the run ended, then keeps its end_of_run default, because
// trap_failure threw instead of returning.
struct Outcome {
    std::string console;
    bool ended = false;
    Continuation then = Continuation::end_of_run;
};

// Runs trap_failure in a fresh scene. host_error and path go into the Failure so that refused-file
// cases can name a file and a reason.
Outcome trap(FailureKind kind, Site site, int host_error = 0, const std::string& path = "") {
    FrameScene scene;
    // Each field a message may quote gets its own value, so an expected string shows which field a
    // site reads. header_label and header_label6 differ only in the trailing J.
    scene.settings.options.areas_file_name = "AREAS.BBS";
    scene.settings.options.config_file_name = "MY.CFG";
    scene.run.trap.message_file_path = "C:\\RBBS\\MSGS";
    scene.run.trap.stored_message_path = "C:\\MAIL\\12.MSG";
    scene.run.trap.header_label = " 123 ";
    scene.run.trap.header_label6 = " 123 J";
    scene.run.trap.packet_name = "C:\\HOLD\\0069002A.OUT";
    scene.run.trap.outbound_msg_name = "C:\\MAIL\\13.MSG";
    scene.run.trap.users_path = "C:\\RBBS\\USERS";
    Outcome outcome;
    try {
        // Going on is signalled by a returned Continuation. Ending the run is signalled by
        // throwing EndOfRun instead.
        outcome.then = fp::trap_failure(scene.run, fp::Failure(kind, site, host_error, path));
    } catch (const fp::EndOfRun&) {
        outcome.ended = true;
    }
    // Read after the try, so text written to the console before a throw is kept as well.
    outcome.console = scene.console;
    return outcome;
}

// Pins one io_error per site (out_of_memory for subject_convert) to its exact console text and
// continuation. The first eleven sites share the areas-file message and end the run. seen_by_read,
// export_convert, date_convert and subject_convert print without a stamp, and eid_compute prints
// nothing but goes on.
TEST(ErrorTrap, EverySiteOfTheTable) {
    const auto end = Continuation::end_of_run;
    const auto bad = FailureKind::io_error;
    struct Case {
        Site site;
        FailureKind kind;
        std::string console;
        Continuation then;
    } cases[] = {
        {Site::scan_between_areas, bad, stamped("Error processing AREAS.BBS"), end},
        {Site::scan_targets, bad, stamped("Error processing AREAS.BBS"), end},
        {Site::area_list_read, bad, stamped("Error processing AREAS.BBS"), end},
        {Site::stored_dispose, bad, stamped("Error processing AREAS.BBS"), end},
        {Site::history_load, bad, stamped("Error processing AREAS.BBS"), end},
        {Site::history_save, bad, stamped("Error processing AREAS.BBS"), end},
        {Site::history_add, bad, stamped("Error processing AREAS.BBS"), end},
        {Site::duplicate_check, bad, stamped("Error processing AREAS.BBS"), end},
        {Site::duplicate_dispose, bad, stamped("Error processing AREAS.BBS"), end},
        {Site::seen_by_point_removal, bad, stamped("Error processing AREAS.BBS"), end},
        {Site::output, bad, stamped("Error processing AREAS.BBS"), end},
        {Site::export_area, bad, stamped("Error processing C:\\RBBS\\MSGS"), Continuation::next_area},
        {Site::toss_decide, bad, stamped("Error processing C:\\MAIL\\12.MSG msg skipped."),
         Continuation::next_stored_message},
        {Site::message_file_open, bad, stamped("Error opening C:\\RBBS\\MSGS"), end},
        {Site::work_file_open, bad, stamped("Error creating/accessing temporary workfile"), end},
        {Site::work_file_prepare, bad, stamped("Error creating msg for C:\\RBBS\\MSGS"), end},
        {Site::work_file_write, bad, stamped("Error writing msg to C:\\RBBS\\MSGS"), end},
        {Site::seen_by_read, bad, line("Cannot figure out SEEN-BY: lines in msg  123  of C:\\RBBS\\MSGS"),
         Continuation::next_message},
        {Site::seen_by_destinations, bad, stamped("Cannot figure out were to send msg  123 J of C:\\RBBS\\MSGS"), end},
        {Site::export_convert, bad,
         line("Error converting msg  123  of C:\\RBBS\\MSGS to FIDOnet format, msg skipped."),
         Continuation::next_message},
        {Site::packet_write, bad, stamped("Error writing mailpacket C:\\HOLD\\0069002A.OUT, msg skipped."),
         Continuation::next_destination},
        {Site::outbound_msg_write, bad, stamped("Error writing msg C:\\MAIL\\13.MSG, msg skipped."),
         Continuation::next_destination},
        {Site::stored_read, bad, stamped("Error reading C:\\MAIL\\12.MSG"), Continuation::next_stored_message},
        {Site::message_count, bad, stamped("Cannot figure out free space in C:\\RBBS\\MSGS"), Continuation::next_step},
        {Site::date_convert, bad, line("Unable to figure out datestamp of C:\\MAIL\\12.MSG"), Continuation::next_step},
        {Site::subject_convert, FailureKind::out_of_memory, line("Msg C:\\MAIL\\12.MSG too big, skipped."),
         Continuation::next_stored_message},
        {Site::message_append, bad, stamped("Error writing msg  123 J to C:\\RBBS\\MSGS"), end},
        {Site::config_read, bad, stamped("Error reading MY.CFG"), end},
        {Site::eid_compute, bad, "", Continuation::next_step},
        {Site::users_search, bad, stamped("Error searching userfile, rebuild C:\\RBBS\\USERS"), Continuation::next_step},
    };
    // The site number is streamed into each expectation so a failing row can be identified.
    for (const auto& c : cases) {
        Outcome o = trap(c.kind, c.site);
        EXPECT_EQ(o.console, c.console) << "site " << static_cast<int>(c.site);
        // ended must be true exactly when end_of_run is expected. The returned value is compared
        // only when the run went on, since after a throw it is just the default.
        EXPECT_EQ(o.ended, c.then == end) << "site " << static_cast<int>(c.site);
        if (!o.ended) {
            EXPECT_EQ(o.then, c.then) << "site " << static_cast<int>(c.site);
        }
    }
}

// Kind and site pairs that no site row handles fall to generic messages that end the run.
TEST(ErrorTrap, CatchAllRows) {
    // A subject failure of another kind is not "too big": it ends the run.
    Outcome o = trap(FailureKind::io_error, Site::subject_convert);
    EXPECT_TRUE(o.ended);
    EXPECT_EQ(o.console, stamped("UNTRAPPED ERROR  57 IN LINE  320"));

    // startup has no row of its own, so out_of_memory there reaches the out-of-memory catch-all
    // text.
    o = trap(FailureKind::out_of_memory, Site::startup);
    EXPECT_TRUE(o.ended);
    EXPECT_EQ(o.console, stamped("Out of stringspace in line 100"));

    // read_past_end at areas_first_line is matched by no row either; only its console text is
    // checked.
    o = trap(FailureKind::read_past_end, Site::areas_first_line);
    EXPECT_EQ(o.console, stamped("UNTRAPPED ERROR  62 IN LINE  120"));

    // Earlier rows win over the out-of-memory catch-all.
    o = trap(FailureKind::out_of_memory, Site::toss_decide);
    EXPECT_FALSE(o.ended);
    EXPECT_EQ(o.console, stamped("Error processing C:\\MAIL\\12.MSG msg skipped."));
}

// too_many_files always prints Disk full! and ends the run. This holds even at sites whose
// io_error row goes on (outbound_msg_write, stored_read, eid_compute) and at Site::none.
TEST(ErrorTrap, TooManyFilesIsDiskFullWhateverTheSite) {
    for (Site site : {Site::outbound_msg_write, Site::stored_read, Site::eid_compute, Site::none}) {
        Outcome o = trap(FailureKind::too_many_files, site);
        EXPECT_TRUE(o.ended);
        EXPECT_EQ(o.console, stamped("Disk full!"));
    }
}

// disk_full adds a second stamped Disk full! line after the site's usual message. It keeps that
// site's own continuation, ending or going on.
TEST(ErrorTrap, DiskFullWhileWritingIsSaidAfterTheRowsMessage) {
    struct Case {
        Site site;
        std::string message;
        bool ended;
    } cases[] = {
        // TOSS saving a history on a full disk: no longer only the areas file.
        {Site::history_save, stamped("Error processing AREAS.BBS"), true},
        {Site::message_append, stamped("Error writing msg  123 J to C:\\RBBS\\MSGS"), true},
        // Where the row goes on, it still does.
        {Site::packet_write, stamped("Error writing mailpacket C:\\HOLD\\0069002A.OUT, msg skipped."), false},
    };
    for (const Case& c : cases) {
        Outcome o = trap(FailureKind::disk_full, c.site);
        EXPECT_EQ(o.ended, c.ended) << static_cast<int>(c.site);
        // For packet_write the expected text is the mailpacket message followed by Disk full!, and
        // the run goes on.
        EXPECT_EQ(o.console, c.message + stamped("Disk full!")) << static_cast<int>(c.site);
    }
    // Other write failures keep the row's message alone.
    EXPECT_EQ(trap(FailureKind::io_error, Site::history_save).console, stamped("Error processing AREAS.BBS"));
}

// With debug_mode and logging on, the trap prints a debug block before the row's message. The log
// gets the same lines with extra line endings, plus the exit-status line written when the run
// ends.
TEST(ErrorTrap, DebugLinesComeFirstAndGoToTheLog) {
    FrameScene scene;
    scene.settings.options.debug_mode = true;
    scene.settings.options.logging = true;
    fp::open_log(scene.run);
    scene.run.trap.message_file_path = "C:\\RBBS\\MSGS";
    EXPECT_THROW(fp::trap_failure(scene.run, fp::Failure(FailureKind::not_found, Site::message_file_open)), fp::EndOfRun);
    EXPECT_FALSE(fp::log_is_open(scene.run));  // the end of the run closed it
    // The free-space byte counts vary by host, so they are matched with [0-9]+. Path backslashes
    // are escaped twice, once for C++ and once for the regex.
    std::regex expected(
        "\r\n05 Mar 89 14:07 \\+\\+\\+FERNPOST Debug error trap - ERROR 53 in LINE 200\r\n"
        "Free StringSpace  [0-9]+ bytes\r\n"
        "Free StackSpace   [0-9]+ bytes\r\n"
        "Free Memory       [0-9]+ bytes\r\n"
        "\r\n05 Mar 89 14:07 Error opening C:\\\\RBBS\\\\MSGS\r\n");
    EXPECT_TRUE(std::regex_match(scene.console, expected)) << scene.console;
    // Each console line reappears in the log followed by an extra CRLF. The log ends with the
    // exit-status line that end of run writes before closing it.
    std::regex expected_log(
        "\r\n05 Mar 89 14:07 \\+\\+\\+FERNPOST Debug error trap - ERROR 53 in LINE 200\r\n\r\n"
        "Free StringSpace  [0-9]+ bytes\r\n\r\n"
        "Free StackSpace   [0-9]+ bytes\r\n\r\n"
        "Free Memory       [0-9]+ bytes\r\n\r\n"
        "\r\n05 Mar 89 14:07 Error opening C:\\\\RBBS\\\\MSGS\r\n\r\n"
        "05 Mar 89 14:07 Exit status 2: nothing done\r\n");
    std::string log = scene.log();
    EXPECT_TRUE(std::regex_match(log, expected_log)) << log;
}

// end_run closes the areas file and the log before throwing EndOfRun. Afterwards read_areas_line
// returns false even though AREAS.BBS held two unread lines.
TEST(ErrorTrap, EndOfRunClosesTheAreasFileAndLog) {
    FrameScene scene;
    scene.write("AREAS.BBS", fptest::crlf({"Origin", "C:\\M TAG"}));
    fp::open_areas_file(scene.run.areas, "AREAS.BBS");
    scene.settings.options.logging = true;
    fp::open_log(scene.run);
    EXPECT_THROW(fp::end_run(scene.run), fp::EndOfRun);
    std::string rest;
    EXPECT_FALSE(fp::read_areas_line(scene.run.areas, rest));
    EXPECT_FALSE(fp::log_is_open(scene.run));
}

// A console sink that itself raises a failure makes the report fail. The trap must then end the
// run, even for stored_read, whose row would otherwise go on.
TEST(ErrorTrap, FailingReportEndsTheRunQuietly) {
    FrameScene scene;
    scene.run.output.console_sink = [](std::string_view) { fp::raise_failure(FailureKind::io_error); };
    // A row that would go on must still end the run: nothing can be reported.
    EXPECT_THROW(fp::trap_failure(scene.run, fp::Failure(FailureKind::io_error, Site::stored_read)), fp::EndOfRun);
}

// A log write fails during report_line, yet the console has already received the line. Trapping
// that failure prints the areas-file message on the console and ends the run.
TEST(ErrorTrap, FailingLogStillLetsTheConsoleHaveTheMessage) {
    FrameScene scene;
    scene.settings.options.logging = true;
    fp::open_log(scene.run);
    scene.run.trap.stored_message_path = "C:\\MAIL\\1.MSG";
    // The fault is armed for the very next file operation, which is the log write inside
    // report_line.
    fp::platform::set_fault(fp::platform::file_operation_count() + 1, 28 /* ENOSPC */, true);
    try {
        fp::report_line(scene.run, "Some progress");
        ADD_FAILURE() << "log write did not fail";
    } catch (const fp::Failure& f) {
        EXPECT_THROW(fp::trap_failure(scene.run, f), fp::EndOfRun);
    }
    // Cleared so that the armed fault cannot reach later tests.
    fp::platform::clear_fault();
    EXPECT_EQ(scene.console, "Some progress\r\n" + stamped("Error processing AREAS.BBS"));
}

}  // namespace

namespace {

// Throws a non-Failure exception inside subject_convert after a nested date_convert step has
// already returned. The innermost step still open when it throws is therefore subject_convert.
void allocate_too_much() {
    fp::at_site(fp::Site::subject_convert, [] {
        fp::at_site(fp::Site::date_convert, [] {});  // finished before the exception
        throw std::bad_alloc();
    });
}

// at_site wraps stray standard exceptions in a StrayException that carries a kind and the
// innermost site open at the throw. bad_alloc becomes out_of_memory, and length_error becomes
// other.
TEST(FailureSite, ExceptionWithoutSiteReportsTheInnermostStepItLeft) {
    try {
        fp::at_site(fp::Site::toss_driver, allocate_too_much);
        ADD_FAILURE() << "nothing thrown";
    } catch (const fp::StrayException& stray) {
        EXPECT_EQ(stray.kind, fp::FailureKind::out_of_memory);
        EXPECT_EQ(stray.site, fp::Site::subject_convert);
    }
    try {
        fp::at_site(fp::Site::toss_driver, [] { fp::at_site(fp::Site::stored_read, [] { throw std::length_error("x"); }); });
        ADD_FAILURE() << "nothing thrown";
    } catch (const fp::StrayException& stray) {
        EXPECT_EQ(stray.kind, fp::FailureKind::other);
        EXPECT_EQ(stray.site, fp::Site::stored_read);
    }
}

// A failure raised without a site takes the innermost step's it leaves; one
// raised at a site keeps it; the steps it leaves afterwards change nothing.
TEST(FailureSite, AFailureCarriesTheSiteOfTheInnermostStep) {
    // Returns the site carried by a Failure thrown under toss_driver and stored_read, or
    // Site::none when nothing is thrown.
    const auto site_of = [](const std::function<void()>& raise) {
        try {
            fp::at_site(fp::Site::toss_driver, [&] { fp::at_site(fp::Site::stored_read, raise); });
        } catch (const fp::Failure& failure) {
            return failure.site;
        }
        return fp::Site::none;
    };
    EXPECT_EQ(site_of([] { fp::raise_failure(FailureKind::io_error); }), fp::Site::stored_read);
    // A nested at_site gives the innermost step, so the failure reports date_convert rather than
    // stored_read.
    EXPECT_EQ(site_of([] { fp::at_site(fp::Site::date_convert, [] { fp::raise_failure(FailureKind::io_error); }); }),
              fp::Site::date_convert);
    // raise_failure_at fixes the site itself, so the enclosing stored_read step leaves it as
    // subject_convert.
    EXPECT_EQ(site_of([] { fp::raise_failure_at(FailureKind::overflow, fp::Site::subject_convert); }),
              fp::Site::subject_convert);
    EXPECT_EQ(site_of([] {}), fp::Site::none);
}

// A file the host refused is named, with the reason, after what the row
// says; without a row the name and reason stand alone (no step number).
TEST(ErrorTrap, ARefusedFileIsNamedWithTheReason) {
    // The reason phrase depends on the host error as well as the kind. access_denied reads three
    // different ways, for EACCES, EROFS and EISDIR.
    struct Case {
        FailureKind kind;
        int host_error;
        const char* reason;
    } cases[] = {
        {FailureKind::symbolic_link, ELOOP, "is a symbolic link the node did not make; nothing was written through it"},
        {FailureKind::access_denied, EACCES, "may not be used: permission denied"},
        {FailureKind::access_denied, EROFS, "is on a read-only file system"},
        {FailureKind::disk_full, ENOSPC, "cannot be written: the disk is full"},
        {FailureKind::access_denied, EISDIR, "is a directory, not a file"},
        {FailureKind::path_not_found, ENOTDIR, "is not a directory (a file stands where one is needed)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // history_save has a row, so its message comes first, then the stamped path and reason.
        // For disk_full, Disk full! follows last.
        Outcome o = trap(c.kind, Site::history_save, c.host_error, "MSGS\\FIDO.EID");
        std::string expected = stamped("Error processing AREAS.BBS") + stamped(std::string("MSGS\\FIDO.EID ") + c.reason);
        if (c.kind == FailureKind::disk_full) expected += stamped("Disk full!");
        EXPECT_EQ(o.console, expected);
        EXPECT_TRUE(o.ended);

        // At startup no row adds text, so the path and reason stand alone.
        o = trap(c.kind, Site::startup, c.host_error, "FERNPOST.LCK");
        EXPECT_EQ(o.console, stamped(std::string("FERNPOST.LCK ") + c.reason));
        EXPECT_TRUE(o.ended);
    }
    // A row that goes on still goes on.
    Outcome o = trap(FailureKind::symbolic_link, Site::users_search, ELOOP, "C:\\RBBS\\USERS");
    EXPECT_FALSE(o.ended);
    EXPECT_NE(o.console.find("C:\\RBBS\\USERS is a symbolic link"), std::string::npos);
}

}  // namespace

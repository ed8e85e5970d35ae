#include "app/entry.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <string>
#include <vector>

#include "areafix/area_add.h"
#include "node/areas.h"
#include "node/config.h"
#include "node/error_trap.h"
#include "base/failure.h"
#include "node/options.h"
#include "node/output.h"
#include "node/run.h"
#include "node/settings.h"
#include "node/statistics_file.h"
#include "mark/mark.h"
#include "platform/fault.h"
#include "platform/files.h"
#include "platform/run_lock.h"
#include "platform/system.h"
#include "post/post.h"
#include "scan/scan.h"
#include "stats/stats.h"
#include "status/status.h"
#include "toss/toss.h"
#include "write/write.h"

namespace fp {

namespace {

constexpr std::string_view release_notice = " of 06-01-89, FidoNet echomail for RBBS-PC, free for all";

void show_usage(Run& run) {
    show_line(run, " FERNPOST moves FidoNet echomail between an RBBS-PC board and its mailer:");
    show_line(run, "   TOSS files the stored messages of the mail directory into the conferences,");
    show_line(run, "   SCAN sends the new messages of the conferences out to the network,");
    show_line(run, "   MARK sets how far one conference counts as sent.");
    show_line(run, " It may be copied and used freely; it comes without warranty of any kind.");
    show_line(run, " Press <spacebar>");
    platform::wait_for_space_key();
    show_line(run, "\r\nValid commands and options are:\n");
    show_line(run, " MARK:msg# AREA:areaname [-c:CFGFILE] [-f:AREASFILE] [-l]\n");
    show_line(run, " TOSS [-c:CFGFILE] [-f:AREASFILE] [-d] [-fp] [-ku|tu] [-l] [-md] [-s]\n");
    show_line(run, " SCAN [/c:CFGFILE] [-f:AREASFILE] [-aka:#] [-fp] [-l] [-m:#] [-o|oz] [-r]\n");
    show_line(run, " WRITE TO:name@zone:net/node SUBJ:subject [-c:CFGFILE]   (text from stdin)\n");
    show_line(run, " -aka: = put '#' number of AKA adress in SEEN-BY: line of outgoing msgs");
    show_line(run, " -c:   = use CFGFILE as alternate FERNPOST.CFG file");
    show_line(run, " -d    = put received mail WITHOUT an AREA: tag in AREA:GENERAL");
    show_line(run, " -f:   = use AREASFILE as alternate AREAS.BBS file");
    show_line(run, " -fp   = Force ALL incoming & outgoing msgs to be Public");
    show_line(run, " -ku   = Kill msgs with Unkown AREA: tag");
    show_line(run, " -l    = Log activities and statistics to FERNPOST.LOG");
    show_line(run, " -m:   = Shell to packer after '#' msgs exported");
    show_line(run, " -md   = Move (don't kill) duplicates to DUPS directory");
    show_line(run, " -o    = Build .OUT type packets in HOLD directory");
    show_line(run, " -oz   = Handle .OUT type packets in zone-aware mode");
    show_line(run, " -r    = Force a re-scan on all areas.");
    show_line(run, " -s    = Your node is a Cul-de-Sac. Never SCAN mail once it is TOSSed");
    show_line(run, " -tu   = Toss msgs with Unkown AREA: tag to AREA:UNKNOWN");
}

void open_log_when_asked(Run& run) {
    const Options& options = run.settings.options;
    if (!options.logging) return;
    at_site(Site::log_open, [&] { open_log(run); });
    report_stamped(run, "-" + std::string(program_name) + " run started");
    if (options.debug_mode) report_line(run, "<<Running in DEBUG mode>>");
}

const char* const run_lock_name = "FERNPOST.LCK";

// The message files the areas file names (the first word of each area
// line), read before the run begins so that the lock covers them; an areas
// file that cannot be read names none (the run reports it after the lock).
std::vector<std::string> message_files_of(const std::string& areas_file_name) {
    std::vector<std::string> files;
    try {
        platform::LineReader reader(areas_file_name);
        std::string line;
        bool origin_seen = false;
        while (reader.next_line(line)) {
            if (line.empty() || line[0] == ';' || line[0] == '-') continue;
            if (!origin_seen) {
                origin_seen = true;  // the origin line names no file
                continue;
            }
            const std::size_t start = line.find_first_not_of(" \t");
            if (start == std::string::npos) continue;
            const std::size_t end = line.find_first_of(" \t", start);
            std::string path = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
            for (char& c : path)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
            files.push_back(std::move(path));
        }
    } catch (const Failure&) {
    }
    return files;
}

// The board directories a command works in: TOSS reads the mail directory
// and the inbound, SCAN writes the mail and hold directories, WRITE the mail
// directory; MARK works in its message files alone.  Two runs that share
// one of these lock it both, so they never work on it at the same time,
// and runs that share nothing (a MARK beside a WRITE) need not wait.
std::vector<std::string> board_directories_of(const Config& config, const Options& options) {
    if (is_write_command(options.command_line)) return {config.mail_dir};
    switch (command_word(options)) {
    case CommandWord::toss: return {config.mail_dir, config.inbound_dir};
    case CommandWord::scan: return {config.mail_dir, config.hold_dir};
    case CommandWord::mark: return {};
    case CommandWord::none: break;
    }
    return {config.mail_dir, config.hold_dir, config.inbound_dir};
}

// One run per board: a second run that shares the working directory, a
// message file, or a board directory it works in waits for the first, and
// ends without touching anything if the first is still at work.  The
// kernel drops the locks with their holder, so a crashed run never keeps
// the board locked.
void take_run_lock(Run& run) {
    const Config& config = run.settings.config;
    const Options& options = run.settings.options;
    const std::vector<std::string> directories = board_directories_of(config, options);
    const std::vector<std::string> files =
        is_write_command(options.command_line) ? std::vector<std::string>{} : message_files_of(options.areas_file_name);
    run.lock = platform::try_lock_board(run_lock_name, directories, files);
    if (run.lock) return;
    const std::int32_t seconds = std::max<std::int32_t>(config.lock_wait_seconds, 0);
    report_line(run, "Another FERNPOST run is working on this node, waiting up to " +
                     std::to_string(seconds) + " seconds...");
    run.lock = platform::lock_board_waiting(run_lock_name, directories, files, std::chrono::seconds(seconds));
    if (run.lock) return;
    report_line(run, "Another FERNPOST run is still working on this node, nothing done.");
    end_run(run);
}

// Fills the settings the run holds read-only: the command line, the
// configuration file and the sysop name the areas file may give, all before
// any command runs.
void start_and_dispatch(Run& run, Settings& settings, const std::string& command_tail) {
    Options& options = settings.options;
    Config& config = settings.config;
    at_site(Site::startup, [&] {
        // STATUS and STATS only read (no banner: their output may be a document).
        if (is_report_command(command_tail)) return report_command(run, settings, command_tail);
        show_line(run, "\n" + std::string(program_name) + std::string(release_notice) + "\n");

        if (platform::os_version().major < 3) {
            show_line(run, "You need at least DOS 3.10 to run this program!");
            end_run(run);
        }

        normalise_command_line(options, command_tail);
        if (wants_usage(options) && !is_post_command(options.command_line)) {
            show_usage(run);
            end_run(run);
        }

        set_general_options(options);
        open_log_when_asked(run);

        show_line(run, "Configuration file: " + options.config_file_name + ", AREAS file: " + options.areas_file_name);
        read_configuration(run, config, options.config_file_name);
        take_run_lock(run);
        if (is_write_command(options.command_line)) {  // needs no areas file
            write_command(run, command_tail);
            return;
        }
        if (is_area_add_command(options.command_line)) {
            area_add_command(run, command_tail);
            return;
        }

        if (!platform::find_file(options.areas_file_name)) {
            report_line(run, "Cannot find " + options.areas_file_name);
            end_run(run);
        }
        open_areas_file(run.areas, options.areas_file_name);
        if (run.areas.sysop_name) config.sysop_name = *run.areas.sysop_name;
        if (is_post_command(options.command_line)) {  // its subject may hold any command word
            read_area_list(run.areas);
            post_command(run, command_tail);
            return;
        }

        switch (command_word(options)) {
            case CommandWord::scan:
                set_scan_options(options, config.aka_count);
                scan_command(run);
                break;
            case CommandWord::toss:
                set_toss_options(options);
                read_area_list(run.areas);
                toss_command(run);
                break;
            case CommandWord::mark:
                read_area_list(run.areas);
                mark_command(run);
                break;
            case CommandWord::none:
                break;
        }
    });
}

// A TOSS or SCAN that held the board lock adds what it moved, when it ran
// and how it ended to the statistics file, still under the lock.
void save_statistics_of_run(Run& run, std::int64_t started, platform::FileTime clock_at_start, int exit_status) {
    const Options& options = run.settings.options;
    if (!run.lock || is_write_command(options.command_line) || is_post_command(options.command_line)) return;
    const CommandWord word = command_word(options);
    if (word != CommandWord::toss && word != CommandWord::scan) return;
    const platform::FileTime now = platform::clock_file_time();
    const std::int64_t milliseconds =
        (now.seconds - clock_at_start.seconds) * 1000 + (now.nanoseconds - clock_at_start.nanoseconds) / 1000000;
    save_run_statistics(run, word == CommandWord::toss ? CountedCommand::toss : CountedCommand::scan, started,
                        static_cast<std::uint32_t>(std::max<std::int64_t>(milliseconds, 0)), exit_status);
    try {
        platform::flush_console();
    } catch (...) {
    }
}

// Every way out of a run passes the trap and end_run; only EndOfRun leaves.
void run_guarded(Run& run, Settings& settings, const std::string& command_tail) {
    try {
        start_and_dispatch(run, settings, command_tail);
    } catch (const EndOfRun&) {
        throw;
    } catch (const GoOnAt&) {
        // Reported already, but no step of the command goes on at that level.
    } catch (const Failure& failure) {
        trap_failure(run, failure);
    } catch (const StrayException& stray) {
        trap_failure(run, Failure(stray.kind, stray.site));
    } catch (const std::bad_alloc&) {
        trap_failure(run, Failure(FailureKind::out_of_memory, Site::none));
    } catch (...) {
        trap_failure(run, Failure(FailureKind::other, Site::none));
    }
    end_run(run);
}

}  // namespace

int run_program(const std::string& command_tail) {
    char stack_base = 0;
    Settings settings;  // filled by start-up, read-only once a command runs
    Run run(settings);
    run.stack_base = &stack_base;
    const std::int64_t started = local_seconds_now();
    const platform::FileTime clock_at_start = platform::clock_file_time();
    try {
        platform::load_fault_settings_from_environment();
        run_guarded(run, settings, command_tail);
    } catch (const EndOfRun&) {
    } catch (...) {
        // Not even the trap could finish; close what is open and stop.
        try {
            end_run(run);
        } catch (...) {
        }
    }
    // What the program returns, as the statistics keep it for STATUS.
    const int exit_status = 0;
    save_statistics_of_run(run, started, clock_at_start, exit_status);
    return exit_status;
}

}  // namespace fp

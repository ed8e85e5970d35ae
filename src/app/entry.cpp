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
#include "base/text.h"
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
#include "check/check.h"
#include "write/write.h"

namespace fp {

namespace {

constexpr std::string_view release_notice = " of 06-01-89, FidoNet echomail for RBBS-PC, free for all";

void show_notice(Run& run) {
    show_line(run, " FERNPOST moves FidoNet echomail between an RBBS-PC board and its mailer:");
    show_line(run, "   TOSS files the stored messages of the mail directory into the conferences,");
    show_line(run, "   SCAN sends the new messages of the conferences out to the network,");
    show_line(run, "   MARK sets how far one conference counts as sent.");
    show_line(run, " It may be copied and used freely; it comes without warranty of any kind.");
}

void show_command_lines(Run& run) {
    show_line(run, "\r\nValid commands and options are:\n");
    show_line(run, " MARK:msg# AREA:areaname [-c:CFGFILE] [-f:AREASFILE] [-l]\n");
    show_line(run, " TOSS [-c:CFGFILE] [-f:AREASFILE] [-d] [-fp] [-ku|tu] [-l] [-md] [-s]\n");
    show_line(run, " SCAN [/c:CFGFILE] [-f:AREASFILE] [-aka:#] [-fp] [-l] [-m:#] [-o|oz] [-r]\n");
    show_line(run, " WRITE TO:name@zone:net/node SUBJ:subject [-c:CFGFILE]   (text from stdin)\n");
    show_line(run, " CHECK [-c:CFGFILE] [-f:AREASFILE] [-l]   (lists what a run would refuse)\n");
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

void show_usage(Run& run) {
    show_notice(run);
    show_line(run, " Press <spacebar>");
    platform::wait_for_space_key();
    show_command_lines(run);
}

void open_log_when_asked(Run& run) {
    const Options& options = run.settings.options;
    if (!options.logging) return;
    at_site(Site::log_open, [&] { open_log(run); });
    report_stamped(run, "-" + std::string(program_name) + " run started");
    if (options.debug_mode) report_line(run, "<<Running in DEBUG mode>>");
    // The log alone: which command and options this run was.
    log_line(run, time_stamp() + "Command: fernpost " + trim_both(options.command_line));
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
    case CommandWord::mark:
    case CommandWord::check: return {};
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
    if (run.lock) {
        platform::tell_lock_holder(*run.lock, "fernpost " + trim_both(options.command_line));
        return;
    }
    const std::int32_t seconds = std::max<std::int32_t>(config.lock_wait_seconds, 0);
    report_line(run, "Another FERNPOST run is working on this node, waiting up to " +
                     std::to_string(seconds) + " seconds...");
    const std::string holder = platform::lock_holder(run_lock_name);
    run.lock = platform::lock_board_waiting(run_lock_name, directories, files, std::chrono::seconds(seconds));
    if (run.lock) {
        platform::tell_lock_holder(*run.lock, "fernpost " + trim_both(options.command_line));
        return;
    }
    report_line(run, "Another FERNPOST run is still working on this node, nothing done.");
    const std::string holder_now = platform::lock_holder(run_lock_name);
    if (!holder_now.empty() || !holder.empty())
        report_line(run, "The board is held by " + (holder_now.empty() ? holder : holder_now) + " (" +
                             std::string(run_lock_name) + ")");
    else
        report_line(run, "The board is held by a run that works on the same directories from elsewhere");
    note_board_busy(run);
    end_run(run);
}

// A directory the command works in must be one the configuration names:
// a keyword left out would read as the root of the drive (packets written
// into "/").  Says what is wrong, naming the keyword, and false.
bool directory_ready(Run& run, const std::string& keyword, const std::string& directory, bool must_exist,
                     const std::string& command) {
    const Config& config = run.settings.config;
    const std::string& file = run.settings.options.config_file_name;
    if (!config.has_keyword(keyword) || directory.empty() || directory == "\\") {
        if (config.has_keyword(keyword) && directory == "\\") return true;  // written so: the root it names
        report_line(run, keyword + " is not set in " + file + ": " + command + " needs that directory, nothing done.");
        return false;
    }
    const std::string named = keyword + " " + directory + " (" + file + " line " +
                              std::to_string(config.keyword_lines.at(keyword)) + ")";
    switch (platform::directory_state(directory)) {
        case platform::DirectoryState::writable:
        case platform::DirectoryState::read_only: return true;
        case platform::DirectoryState::missing:
            if (!must_exist) return true;
            report_line(run, named + " does not exist, nothing done.");
            return false;
        case platform::DirectoryState::not_a_directory:
            report_line(run, named + " is not a directory, nothing done.");
            return false;
        case platform::DirectoryState::unmapped_drive:
            report_line(run, named + " is on a drive that no FERNPOST_DRIVE_ variable maps, nothing done.");
            return false;
    }
    return true;
}

// The directories each command needs, checked before it touches anything.
void refuse_without_directories(Run& run) {
    const Config& config = run.settings.config;
    const Options& options = run.settings.options;
    bool ready = true;
    if (is_write_command(options.command_line)) {
        ready = directory_ready(run, "MAIL", config.mail_dir, true, "WRITE");
    } else {
        switch (command_word(options)) {
            case CommandWord::toss:
                ready = directory_ready(run, "MAIL", config.mail_dir, true, "TOSS");
                if (ready && !config.inbound_dir.empty())
                    ready = directory_ready(run, "INBOUND", config.inbound_dir, true, "TOSS");
                // A duplicate that cannot be moved stays in the mail directory.
                if (ready && has_option(options, "-MD"))
                    ready = directory_ready(run, "DUPS", config.dups_dir, false, "TOSS -MD");
                break;
            case CommandWord::scan:
                ready = directory_ready(run, "MAIL", config.mail_dir, true, "SCAN");
                // The hold directory is made when missing; its keyword is not.
                if (ready && (has_option(options, "-O") || has_option(options, "-OZ")))
                    ready = directory_ready(run, "HOLD", config.hold_dir, false, "SCAN -O");
                break;
            case CommandWord::mark:
            case CommandWord::check:
            case CommandWord::none: break;
        }
    }
    if (ready) return;
    note_nothing_done(run);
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
            note_nothing_done(run);
            end_run(run);
        }

        switch (program_question(command_tail)) {
            case ProgramQuestion::help:  // for scripts and man: no key to wait for
                show_notice(run);
                show_command_lines(run);
                end_run(run);
            case ProgramQuestion::version: end_run(run);  // the banner says it
            case ProgramQuestion::none: break;
        }

        normalise_command_line(options, command_tail);
        if (wants_usage(options) && !is_post_command(options.command_line)) {
            show_usage(run);
            end_run(run);
        }

        set_general_options(options);
        set_file_names_from_tail(options, command_tail);
        open_log_when_asked(run);
        // POST and AREA ADD read their own words (a subject may hold any).
        const bool own_words = is_post_command(options.command_line) || is_area_add_command(options.command_line);
        if (const std::string refusal = own_words ? std::string() : command_line_refusal(options); !refusal.empty()) {
            report_line(run, refusal + ", nothing done.");
            show_command_lines(run);
            note_nothing_done(run);
            end_run(run);
        }

        show_line(run, "Configuration file: " + options.config_file_name + ", AREAS file: " + options.areas_file_name);
        if (command_word(options) == CommandWord::check) {  // reads past every problem, touches nothing
            note_command_begun(run);
            check_command(run);
            return;
        }
        read_configuration(run, config, options.config_file_name);
        if (!own_words) refuse_without_directories(run);
        take_run_lock(run);
        if (is_write_command(options.command_line)) {  // needs no areas file
            note_command_begun(run);
            write_command(run, command_tail);
            return;
        }
        if (is_area_add_command(options.command_line)) {
            note_command_begun(run);
            area_add_command(run, command_tail);
            return;
        }

        if (!platform::find_file(options.areas_file_name)) {
            report_line(run, "Cannot find " + options.areas_file_name);
            note_nothing_done(run);
            end_run(run);
        }
        open_areas_file(run.areas, options.areas_file_name);
        if (run.areas.sysop_name) config.sysop_name = *run.areas.sysop_name;
        if (is_post_command(options.command_line)) {  // its subject may hold any command word
            read_area_list(run.areas);
            note_command_begun(run);
            post_command(run, command_tail);
            return;
        }

        switch (command_word(options)) {
            case CommandWord::scan:
                set_scan_options(options, config.aka_count);
                note_command_begun(run);
                scan_command(run);
                break;
            case CommandWord::toss:
                set_toss_options(options);
                read_area_list(run.areas);
                note_command_begun(run);
                toss_command(run);
                break;
            case CommandWord::mark:
                read_area_list(run.areas);
                note_command_begun(run);
                mark_command(run);
                break;
            case CommandWord::check:
            case CommandWord::none:
                note_nothing_done(run);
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
        run.outcome.raise(run.outcome.command_begun ? ExitStatus::left_for_sysop : ExitStatus::nothing_done);
        try {
            end_run(run);
        } catch (...) {
        }
    }
    const int exit_status = exit_status_of(run.outcome);
    save_statistics_of_run(run, started, clock_at_start, exit_status);
    return exit_status;
}

}  // namespace fp

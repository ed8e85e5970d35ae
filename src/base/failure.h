// Failures: every failing operation throws a Failure carrying what went wrong
// (kind) and where (site).  The one error trap (error_trap.h) maps the site to
// the message, the report operation and the place where the command resumes.
#pragma once

#include <exception>
#include <new>
#include <string>

namespace fp {

// Kinds are numbered once and for all; the trap shows unknown ones by number.
enum class FailureKind : int {
    out_of_memory = 7,      // no room for a further text
    overflow = 6,           // a number outside the range of its type
    table_full = 9,         // a table index beyond its capacity
    bad_value = 5,          // an argument or field that cannot be used
    not_found = 53,         // file not found
    io_error = 57,          // device or file I/O failed
    disk_full = 61,         // no space left while writing
    read_past_end = 62,     // a read beyond the end of a file
    bad_file_name = 64,     // a name the file system refuses
    too_many_files = 67,    // no directory entry or handle free: "Disk full!"
    access_denied = 75,     // permission or path/file access error
    symbolic_link = 74,     // a symbolic link where the node writes a file of its own
    path_not_found = 76,    // a directory of the path does not exist
    other = 51              // anything else the host reports
};

// Failure sites: unique and stable numbers, one per step the trap knows.
// The error trap's table (error_trap.cpp) is keyed by these.
enum class Site : int {
    none = 0,
    // program frame
    startup = 100,
    log_open = 101,
    option_value = 102,
    config_read = 110,
    areas_first_line = 120,
    area_list_read = 121,
    output = 130,
    // message base
    message_file_open = 200,
    message_count = 201,
    work_file_open = 210,
    work_file_prepare = 211,
    work_file_write = 212,
    message_append = 220,
    mark_walk = 230,
    users_search = 240,
    // import
    toss_decide = 300,
    stored_read = 301,
    stored_dispose = 302,
    date_convert = 310,
    subject_convert = 320,
    board_header_build = 321,
    history_load = 330,
    history_save = 331,
    history_add = 332,
    duplicate_check = 333,
    duplicate_dispose = 334,
    eid_compute = 335,
    duplicate_base_open = 336,  // reported where it fails; the TOSS ends
    duplicate_base = 337,
    toss_driver = 340,
    inbound_bundle = 350,
    inbound_packet = 351,
    // export
    scan_between_areas = 400,
    scan_targets = 401,
    export_area = 410,
    export_convert = 420,
    msgid_serial = 421,
    msgid_serial_wait = 422,  // under MSGID YES: the message waits
    seen_by_read = 430,
    seen_by_destinations = 431,
    seen_by_point_removal = 432,
    packet_write = 440,
    outbound_msg_write = 441,
    packer_run = 442,
    // the board's own links
    area_add = 500,
};

struct Failure : std::exception {
    FailureKind kind;
    Site site;
    int host_error;  // errno from the host, 0 when the failure is our own
    std::string path;  // the file or directory the host refused, when known

    Failure(FailureKind k, Site s, int err = 0) : kind(k), site(s), host_error(err) {}
    Failure(FailureKind k, Site s, int err, std::string on) : kind(k), site(s), host_error(err), path(std::move(on)) {}
    const char* what() const noexcept override { return "fernpost failure"; }
};

// A failure raised without a site gets the site of the innermost step it
// leaves: run a step's block through at_site.  An exception of the host
// library (std::bad_alloc and the like) leaving a step becomes a
// StrayException carrying that step's site for the program entry's trap;
// the guarded steps leave it alone as they leave the host's exceptions.
struct StrayException : std::exception {
    FailureKind kind;
    Site site;
    StrayException(FailureKind k, Site s) : kind(k), site(s) {}
    const char* what() const noexcept override { return "fernpost stray exception"; }
};

template <typename Block>
decltype(auto) at_site(Site site, Block&& block) {
    try {
        return block();
    } catch (Failure& failure) {
        if (failure.site == Site::none) failure.site = site;
        throw;
    } catch (const StrayException&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw StrayException(FailureKind::out_of_memory, site);
    } catch (const std::exception&) {
        throw StrayException(FailureKind::other, site);
    }
}

[[noreturn]] void raise_failure(FailureKind kind, int host_error = 0);
// The same, naming the file or directory (a DOS path) that was refused.
[[noreturn]] void raise_failure_on(FailureKind kind, const std::string& path, int host_error = 0);
[[noreturn]] void raise_failure_at(FailureKind kind, Site site, int host_error = 0);

// Thrown by end_run: unwinds to the program entry, which closes every file
// and exits with status 0.
struct EndOfRun {};

}  // namespace fp

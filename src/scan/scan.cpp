// The SCAN command: exports unechoed board messages to FidoNet.
#include "scan/scan.h"

#include "node/areas.h"
#include "node/config.h"
#include "node/error_trap.h"
#include "base/failure.h"
#include "platform/file_helpers.h"
#include "node/options.h"
#include "node/output.h"
#include "msgbase/message_file.h"
#include "platform/files.h"
#include "scan/area_line.h"
#include "scan/export.h"
#include "scan/outbound.h"
#include "scan/seen_by.h"
#include "fido/history.h"
#include "fido/stored_message.h"

namespace fp {

namespace {

struct RunTotals {
    long new_messages = 0;
    long sent = 0;
};

// text + dots + number, so that the number ends at column; a text already
// past the column gets no dots and simply runs on.
void add_column(std::string& line, const std::string& text, long number, std::size_t column) {
    const std::string digits = blank_number(number);
    line += text;
    if (line.size() + digits.size() < column) line.append(column - line.size() - digits.size(), '.');
    line += digits;
}

std::string two_columns(const std::string& first, long first_number, const std::string& second, long second_number) {
    std::string line;
    add_column(line, first, first_number, 33);
    add_column(line, second, second_number, 60);
    return line;
}

std::string origin_for(const std::string& message_file_path) {
    const std::string override_path = file_stem(message_file_path) + ".ORG";
    if (!platform::file_exists(override_path)) return origin_text;
    platform::LineReader reader(override_path);
    std::string line;
    if (!reader.next_line(line)) raise_failure(FailureKind::read_past_end);
    return line;
}

enum class Search { unechoed_found, nothing_new, corrupt };

// Headers only, from F while they carry the echoed mark.
Search search_unechoed() {
    const long first = message_file.first;
    const long next_free = message_file.next_free;
    if (first < 2 || first > next_free || next_free > message_file.last) return Search::corrupt;
    long position = first;
    try {
        while (position < next_free) {
            const Record header = read_record(message_file.file, position);
            if (at(header, hd_echoed_pos) != echoed_mark) return Search::unechoed_found;
            const long count = read_decimal_field(header, hd_count_pos, hd_count_width);
            if (count < 1) return Search::corrupt;
            position += count;
        }
    } catch (const Failure& failure) {
        // A header beyond the file's end or a count no record count can be.
        if (failure.kind == FailureKind::read_past_end || failure.kind == FailureKind::overflow ||
            failure.kind == FailureKind::bad_value)
            return Search::corrupt;
        throw;
    }
    return Search::nothing_new;
}

// The checks and the export of one area whose message file exists.
void scan_area(ExportArea& area, const OwnIdentity& own, RunTotals& totals) {
    open_message_file(area.path, nullptr);

    {
        SiteScope scope(Site::scan_between_areas);
        if (static_cast<float>(message_file.next_free) >= 0.9f * static_cast<float>(message_file.last)) {
            report_stamped("Not enough workspace left in " + area.path + "!");
            return;
        }
        const platform::DiskSpace space = platform::free_disk_space();
        const double free_bytes = static_cast<double>(space.bytes_per_sector) * space.sectors_per_cluster *
                                  static_cast<double>(space.free_clusters);
        if (!(free_bytes > 1.5 * static_cast<double>(message_file.file.size()))) {
            report_stamped("Not enough diskspace to process " + area.path + "!");
            return;
        }
    }

    Search search;
    try {
        SiteScope scope(Site::export_area);
        show_line("Scanning message base...");
        search = search_unechoed();
    } catch (const Failure& failure) {
        trap_failure(failure);  // the file cannot be read: on to the next area
        return;
    }
    if (search == Search::corrupt) {
        report_line(" File " + area.path + " may be corrupted!");
        return;
    }
    if (search == Search::nothing_new && !options.rescan) {
        report_line("Nothing new in " + area.tag);
        return;
    }

    load_history(area.path);
    try {
        export_area(area, own);
    } catch (const Failure& failure) {
        trap_failure(failure);  // ends the run, or goes on with the next area
        abandon_rewrite();
    }
    // Copies already written carry the keys added: keep them even when the
    // rest of the area was given up.
    save_history(area.path);
    report_line(two_columns(" AREA:" + area.tag + ", New msgs", area.new_count, ", send out", area.sent_count));
    totals.new_messages += area.new_count;
    totals.sent += area.sent_count;
}

void scan_area_line(const std::string& line, std::string& zone_text, const OwnIdentity& own, RunTotals& totals) {
    ExportArea area;
    {
        SiteScope scope(Site::scan_between_areas);
        std::optional<AreaLine> parts = split_area_line(line);
        if (!parts) return;
        area.path = parts->path;
        area.tag = parts->tag;
        area.kill_private = parts->kill_private;
        area.area_public = parts->area_public;

        const std::string origin_line = origin_line_for(origin_for(area.path), config.node_text);
        if (origin_line.size() > 79) {
            show_partial("\a");
            report_line("Total length of '* Origin' line should be 79 characters or less!!");
            show_partial("\a");
        }
        set_origin_texts(area, origin_line);
        {
            SiteScope targets_scope(Site::scan_targets);
            area.targets = parse_targets(parts->targets, zone_text, config.node_zone_text);
        }
        delete_stale_work_file();
        show_line("\r\nExporting AREA:" + area.tag + " (" + area.path + ")");
        if (const std::string word = first_non_address_word(parts->targets); !word.empty())
            report_line(" - Target " + word + " of AREA:" + area.tag + " is not an address, skipped");
        if (area.targets.empty()) return;
        if (!platform::file_exists(area.path)) {
            report_line(" " + area.path + " not found!");
            return;
        }
    }
    scan_area(area, own, totals);
    close_message_file();
}

}  // namespace

void scan_command() {
    const OwnIdentity own = own_identity_from_config();
    std::int32_t highest = 0;
    if (!options.out_packets) {
        SiteScope scope(Site::scan_between_areas);
        std::int32_t count = 0;
        std::int32_t lowest = 0;
        scan_msg_dir(config.mail_dir, count, lowest, highest);
        show_line("# of FIDONET msgs:" + blank_number(count) + ", first msg:" + blank_number(lowest) +
                  ", highest msg:" + blank_number(highest));
    }
    start_outbound(highest, own);

    RunTotals totals;
    std::string zone_text = config.aka_zone_text;
    std::string line;
    for (;;) {
        {
            SiteScope scope(Site::scan_between_areas);
            if (!read_areas_line(line)) break;
        }
        scan_area_line(line, zone_text, own, totals);
    }

    SiteScope scope(Site::scan_between_areas);
    log_line("                            ----- +                    ----- +\r\n");
    show_line("");
    if (totals.new_messages == 0)
        report_line("No new messages, nothing send out.");
    else
        report_line(two_columns(" Total # new msgs", totals.new_messages, ", Total # send out", totals.sent));
    close_areas_file();
    close_message_file();
    show_line("\r\n*** SCAN done ***");
}

}  // namespace fp

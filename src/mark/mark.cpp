// The MARK command: messages up to a number count as echoed, later ones not.
#include "mark/mark.h"

#include "node/areas.h"
#include "node/run.h"
#include "node/error_trap.h"
#include "base/failure.h"
#include "node/options.h"
#include "node/output.h"
#include "base/text.h"
#include "msgbase/message_file.h"
#include "msgbase/record.h"
#include "platform/files.h"

namespace fp {

namespace {

// The text behind the first key up to the next blank; nothing when the
// command line does not hold the key.
std::optional<std::string> word_after(const std::string& line, const std::string& key) {
    std::size_t at = line.find(key);
    if (at == std::string::npos) return std::nullopt;
    std::size_t from = at + key.size();
    std::size_t to = line.find(' ', from);
    return line.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// The requested number, or 0 for anything outside 1..9999, however large.
long requested_number(const std::string& text) {
    double value = leading_number(text);
    if (!(value > 0.0 && value < 10000.0)) return 0;
    long number = round_half_even(value);
    return number >= 1 && number <= 9999 ? number : 0;
}

void show_corrupt(Run& run, const std::string& path) {
    show_line(run, std::string("\x07") + "\n" + "File " + path + " probably corrupt!");
}

// Marks every header from F below N; false when the file turned out corrupt
// (reported here).  A header is marked as soon as it is read, so a header
// whose count ends the walk carries its mark too.
bool mark_headers(Run& run, MessageBase& base, const std::string& path, long requested, long& highest) {
    return at_site(Site::mark_walk, [&] {
        std::string progress;
        HeaderVisits visits;
        visits.on_header = [&](Record& header) {
            progress = "Msg # " + field(header, hd_label_pos, hd_label_width) + "\r";
            long number = read_decimal_field(header, hd_number_pos, hd_number_width);
            char mark = number <= requested ? echoed_mark : ':';
            if (at(header, hd_echoed_pos) != mark) {
                set_at(header, hd_echoed_pos, mark);
                write_record(base.message_file.file, base.message_file.cursor, header);
            }
            highest = number;
            return WalkStep::go_on;
        };
        visits.on_message = [&](Record&, int) {
            show_partial(run, progress);
            return WalkStep::go_on;
        };
        if (walk_headers(base, visits) == WalkEnd::corrupt) {
            note_left_for_sysop(run);
            show_corrupt(run, path);
            return false;
        }
        return true;
    });
}

void run_mark(Run& run) {
    const Options& options = run.settings.options;
    const std::string& line = options.command_line;
    long requested = requested_number(word_after(line, "MARK:").value_or(""));
    if (requested == 0) {
        note_nothing_done(run);
        show_line(run, "MARK/UNMARK value must be 1....9999");
        return;
    }
    std::optional<std::string> name = word_after(line, "AREA:");
    if (!name) {
        note_nothing_done(run);
        show_line(run, "Must give AREA:NAME for MARK");
        return;
    }
    std::optional<std::size_t> index = find_area(run.areas, *name);
    if (!index) {
        note_nothing_done(run);
        show_line(run, "No such AREA:" + *name);
        return;
    }
    Area& area = run.areas.list[*index];
    const std::string path = area.area_path;
    if (!platform::file_exists(path)) {
        note_nothing_done(run);
        show_line(run, "File " + path + " not found");
        return;
    }

    MessageBase base(base_notes(run));
    run.trap.message_file_path = path;
    open_message_file(base, path);
    area.max_messages = base.message_file.max_messages;
    show_line(run, "Marking AREA:" + area.area_tag);
    long highest = 0;
    if (!mark_headers(run, base, path, requested, highest)) {
        close_message_file(base);
        return;
    }
    show_line(run, "");
    close_message_file(base);
    if (requested > highest) {
        show_line(run, "Requested mark msg #" + decimal_text(requested) + " not found, highest msg found was # " +
                  decimal_text(highest));
        requested = highest;
    }
    show_line(run, "File " + path + " marked up to msg #" + decimal_text(requested) + " as ECHOED");
}

}  // namespace

void mark_command(Run& run) {
    // No step of MARK goes on after a failure: the trap ends the run.
    // MARK runs as part of the start-up step: what its walk does not claim
    // is reported as start-up's.
    guarded_step(run, Continuation::end_of_run, [&] { at_site(Site::startup, [&] { run_mark(run); }); });
}

}  // namespace fp

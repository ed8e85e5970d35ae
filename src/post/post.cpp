/*
 * Handles POST: post_command parses the arguments with read_post_request and checks them with
 * refusal_of. It then reads standard input up to post_text_limit, converts it with board_text and
 * rejects text that holds echo lines. file_post appends the records to the area's message file and
 * flags the addressee. Every refusal shows a line, calls note_nothing_done and returns before the
 * message file is opened. Paths and header labels are stored in run.trap before the steps that use
 * them.
 */
#include "post/post.h"

#include <optional>

#include "base/failure.h"
#include "base/text.h"
#include "msgbase/message_file.h"
#include "msgbase/record.h"
#include "msgbase/users_file.h"
#include "node/areas.h"
#include "node/config.h"
#include "node/error_trap.h"
#include "node/output.h"
#include "node/run.h"
#include "platform/files.h"
#include "platform/standard_input.h"
#include "platform/system.h"

namespace fp {

namespace {

// Lines SCAN would take for echo lines of a message that came from elsewhere.
bool holds_echo_lines(const std::string& text) {
    // Only the start of each line is tested. For example, "HI", byte 227, then "SEEN-BY: 1/2"
    // matches on the second line, while "SEEN-BY: " in the middle of a line does not.
    std::size_t at = 0;
    while (at < text.size()) {
        const std::string_view line = std::string_view(text).substr(at);
        if (line.starts_with("SEEN-BY: ") || line.starts_with("\x01")) return true;
        const std::size_t end = text.find(board_line_end, at);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return false;
}

long highest_number(const std::string& highest_text) {
    const double value = leading_number(highest_text);
    // The negated test also catches NaN, so unreadable or huge values give 0. round_half_even
    // turns 12.5 into 12.
    if (!(value < 1e9 && value > -1e9)) return 0;
    return round_half_even(value);
}

Record post_header(const Config& config, const PostRequest& request, long number) {
    const platform::LocalTime now = platform::local_time();
    Record header = blank_record();
    put_field(header, hd_label_pos, hd_label_width, header_number_text(number));
    // An empty FROM falls back to the configured sysop name, and to "SYSOP" when that is empty
    // too.
    std::string from = request.from.empty() ? (config.sysop_name.empty() ? std::string("SYSOP") : config.sysop_name)
                                            : request.from;
    upper_case(from);
    std::string to = request.to;
    upper_case(to);
    std::string subject = request.subject;
    upper_case(subject);
    put_field(header, hd_from_pos, hd_from_width, from);
    put_field(header, hd_to_pos, hd_to_width, to);
    put_field(header, hd_time_pos, hd_time_width,
              two_digits(now.hour) + ":" + two_digits(now.minute) + ":" + two_digits(now.second));
    put_field(header, hd_date_pos, hd_date_width,
              two_digits(now.month) + "-" + two_digits(now.day) + "-" + two_digits(now.year));
    put_field(header, hd_subject_pos, hd_subject_width, subject);
    set_at(header, hd_active_pos, active_flag);
    // The level is stored in two bytes, low byte first: 100 gives 0x64 then 0x00, and 300 gives
    // 0x2C then 0x01.
    const auto security = static_cast<std::uint16_t>(config.security_level);
    set_at(header, hd_security_pos, static_cast<char>(security & 0xFF));
    set_at(header, hd_security_pos + 1, static_cast<char>(security >> 8));
    return header;
}

// What is wrong with the request, or nothing.
std::optional<std::string> refusal_of(const Run& run, const PostRequest& request) {
    // The checks run in order and the first failing one is reported, so a missing TO: is reported
    // even when the area is also unknown.
    if (request.area.empty() || request.to.empty() || request.subject.empty())
        return "POST needs AREA:tag TO:name SUBJ:subject";
    if (request.to.size() > post_to_limit)
        return "Name after TO: longer than " + std::to_string(post_to_limit) + " characters, nothing posted.";
    if (request.from.size() > post_from_limit)
        return "Name after FROM: longer than " + std::to_string(post_from_limit) + " characters, nothing posted.";
    if (request.subject.size() > post_subject_limit)
        return "Subject longer than " + std::to_string(post_subject_limit) + " characters, nothing posted.";
    std::string tag = request.area;
    upper_case(tag);
    if (!find_area(run.areas, tag)) return "No AREA:" + tag + " in " + run.settings.options.areas_file_name + ", nothing posted.";
    // Posting into the netmail conference is refused by its upper-cased tag.
    if (!run.settings.config.net_area.empty() && tag == run.settings.config.net_area)
        return "AREA:" + tag + " is the netmail conference: write netmail with WRITE, nothing posted.";
    return std::nullopt;
}

// The addressee's mail-waiting flag in the area's users file, as TOSS sets
// it for a message it files (and the board for one of its users); a
// failure is reported and changes nothing of the message posted.
void flag_addressee(Run& run, const Area& area, const std::string& to_field) {
    // The header field is fixed-width and padded, so trailing blanks are trimmed before comparing
    // with "ALL" and searching the users file.
    const std::string to = trim_right(to_field);
    const std::optional<std::string> users_path = users_file_path(area.area_path);
    if (to == "ALL" || !users_path || !platform::file_exists(*users_path)) return;
    run.trap.users_path = *users_path;
    guarded_step(run, Continuation::next_step,
                 [&] { at_site(Site::users_search, [&] { mark_mail_waiting(*users_path, to); }); });
}

// Files the message at the end of the message file.  Its records go into
// the free space first and are synced; only then does record 1 count them
// (append_message writes the same records again, then record 1), and that
// is synced before the command says the message is there.
void file_post(Run& run, const Area& area, const PostRequest& request, std::string text) {
    MessageBase base(base_notes(run));
    run.trap.message_file_path = area.area_path;
    // The guard closes the message file on every return and on exceptions thrown after it is
    // built.
    struct Close {
        MessageBase& base;
        ~Close() { close_message_file(base); }
    } close{base};
    open_message_file(base, area.area_path);
    std::int16_t count = 0;
    count_messages(base, count);
    OpenMessageFile& file = base.message_file;
    // A full file is reported and the post is dropped before any record is written.
    if (count >= file.max_messages) {
        report_line(run, " File " + area.area_path + " FULL!, nothing posted.");
        note_nothing_done(run);
        return;
    }
    const long number = next_message_number(highest_number(file.highest_text));
    const Record header = post_header(run.settings.config, request, number);
    run.trap.header_label = header.substr(0, 5);
    run.trap.header_label6 = header.substr(0, 6);
    const std::string records = message_records(header, text);
    // end is the record number just past the message, since records.size() is a whole number of
    // record_size units.
    const long end = file.next_free + static_cast<long>(records.size() / record_size);
    at_site(Site::message_append, [&] {
        // The early write happens only when the checkpoint is sound, the message fits before
        // file.last, and writing would leave no gap past the current file size. Otherwise it is
        // skipped, and append_message still writes the records.
        if (checkpoint_is_sound(file) && end <= file.last &&
            static_cast<std::uint64_t>(file.next_free - 1) * record_size <= file.file.size()) {
            file.file.write_at(static_cast<std::uint64_t>(file.next_free - 1) * record_size, records.data(), records.size());
            file.file.sync();
        }
    });
    std::string highest_text = decimal_text(number);
    // When the new number does not exceed the stored highest, the decimal text is padded with
    // blanks to cp_highest_width; otherwise it is stored bare.
    if (number <= highest_number(file.highest_text)) highest_text.resize(cp_highest_width, ' ');
    if (!append_message(base, header, std::move(text), highest_text)) {
        report_line(run, " Cannot write to " + area.area_path + ", nothing posted.");
        note_nothing_done(run);
        return;
    }
    // This second sync covers record 1, which append_message wrote last; only after it is the
    // message reported as posted.
    at_site(Site::message_append, [&] { file.file.sync(); });
    report_line(run, "Msg #" + blank_number(number) + " posted to AREA:" + area.area_tag + " in " + area.area_path);
    // The addressee is read back from the header, so the lookup uses the upper-cased name as
    // stored.
    flag_addressee(run, area, field(header, hd_to_pos, hd_to_width));
}

}  // namespace

// The trailing blank in the prefix means a bare "POST" or a word such as "POSTED" does not match.
bool is_post_command(std::string_view normalised_line) { return normalised_line.starts_with("POST "); }

// value points at the field being filled. For "TO: John Smith -x Jr", TO: clears to and adds
// nothing itself, "John" and "Smith" join to make "John Smith", "-x" ends the value, and "Jr" is
// dropped. A key typed twice keeps only its last value.
PostRequest read_post_request(std::string_view command_tail) {
    PostRequest request;
    std::string* value = nullptr;
    std::size_t at = 0;
    while (at < command_tail.size()) {
        const auto start = command_tail.find_first_not_of(' ', at);
        if (start == std::string_view::npos) break;
        auto end = command_tail.find(' ', start);
        if (end == std::string_view::npos) end = command_tail.size();
        std::string_view word = command_tail.substr(start, end - start);
        at = end;
        const struct {
            std::string_view key;
            std::string* value;
        } keys[] = {{"AREA:", &request.area}, {"TO:", &request.to}, {"SUBJ:", &request.subject}, {"FROM:", &request.from}};
        bool keyed = false;
        for (const auto& key : keys) {
            if (!starts_with_word(word, key.key)) continue;
            value = key.value;
            value->clear();
            word.remove_prefix(key.key.size());
            keyed = true;
            break;
        }
        // A word before any key, or after an option, has no value to join and is skipped.
        if (!keyed) {
            if (is_option_word(word)) {
                value = nullptr;
                continue;
            }
            if (!value) continue;
            if (!value->empty()) *value += ' ';
        }
        *value += word;
    }
    return request;
}

std::string board_text(std::string_view input) {
    std::string text;
    text.reserve(input.size() + 1);
    for (std::size_t i = 0; i < input.size(); ++i) {
        const char c = input[i];
        if (c == '\0') continue;
        // An LF right after a CR is skipped, so CR LF becomes one line end; every other CR or LF
        // becomes one line end too.
        if (c == '\n' && i > 0 && input[i - 1] == '\r') continue;
        text += (c == '\r' || c == '\n') ? board_line_end : c;
    }
    // Blanks at the ends of lines and empty lines at the end go.
    while (!text.empty() && (text.back() == board_line_end || text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    // Line ends, blanks and tabs are trimmed only from the end of the whole text. For example,
    // "AB", CR LF, CR LF becomes "AB" plus one line end.
    if (text.empty()) return text;
    text += board_line_end;
    // reflow_text breaks lines at 76 characters, and the count it returns is cut from the end of
    // the text.
    text.resize(text.size() - reflow_text(text, 76));
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

void post_command(Run& run, std::string_view command_tail) {
    const PostRequest request = read_post_request(command_tail);
    // Checks run before standard input is read, so a refused command consumes none of it.
    if (const std::optional<std::string> refusal = refusal_of(run, request)) {
        show_line(run, *refusal);
        note_nothing_done(run);
        return;
    }
    std::string tag = request.area;
    upper_case(tag);
    // Dereferencing the lookup is sound here because refusal_of already rejected an unknown tag.
    const Area& area = run.areas.list[*find_area(run.areas, tag)];
    std::optional<std::string> input;
    try {
        input = platform::read_standard_input(post_text_limit);
    } catch (const Failure&) {
        show_line(run, "Cannot read the text from standard input, nothing posted.");
        note_nothing_done(run);
        return;
    }
    if (!input) {
        show_line(run, "Text longer than " + std::to_string(post_text_limit) + " bytes, nothing posted.");
        note_nothing_done(run);
        return;
    }
    std::string text = board_text(*input);
    if (text.empty()) {
        show_line(run, "No text on standard input, nothing posted.");
        note_nothing_done(run);
        return;
    }
    if (holds_echo_lines(text)) {
        show_line(run, "Text holds SEEN-BY: or control lines (byte 1), nothing posted.");
        note_nothing_done(run);
        return;
    }
    file_post(run, area, request, std::move(text));
}

}  // namespace fp

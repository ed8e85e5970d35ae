#include "toss/import.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>

#include "areafix/area_add.h"
#include "areafix/request.h"
#include "fido/address.h"
#include "node/areas.h"
#include "node/config.h"
#include "node/error_trap.h"
#include "base/failure.h"
#include "node/options.h"
#include "node/output.h"
#include "base/text.h"
#include "msgbase/message_file.h"
#include "msgbase/users_file.h"
#include "platform/file_age.h"
#include "platform/file_helpers.h"
#include "platform/files.h"
#include "toss/duplicates.h"
#include "toss/settle.h"
#include "toss/journal.h"
#include "toss/kept_files.h"
#include "toss/net_area.h"
#include "fido/history.h"
#include "toss/toss_run.h"

namespace fp {

namespace {

constexpr std::string_view fmpt_start = "\x01" "FMPT";
constexpr std::string_view topt_mark = "\x01" "TOPT";
// A stored message changed this recently is left alone.
constexpr int still_writing_seconds = 2;

bool addressed_to_us(const Config& config, const StoredMessage& message) {
    const int last = std::min(config.aka_count, 10);
    for (int i = 0; i <= last; ++i) {
        const Address& own = config.addresses[static_cast<std::size_t>(i)];
        if (own.net == message.dest_net && own.node == message.dest_node) return true;
    }
    return false;
}

// Keeps only what stands before the first occurrence of word.
std::string_view cut_at(std::string_view name, std::string_view word) { return name.substr(0, name.find(word)); }

// A message that came for the area, and what became of it (statistics).
void count_arrival(TossRun& toss, const std::string& tag, std::uint32_t AreaCounts::*outcome) {
    count_area(toss.run.counters, tag, &AreaCounts::received);
    count_area(toss.run.counters, tag, outcome);
}

// A duplicate left in place (its copy for the duplicates directory failed)
// comes again next run and is counted then; so does a message left for a
// full or skipped area, counted once it is filed.
void count_duplicate(TossRun& toss, const std::string& tag, const IncomingSource& source) {
    if (source.outcome() == Outcome::disposed) count_arrival(toss, tag, &AreaCounts::duplicates);
}

bool is_sysop_area(const std::string& tag) { return tag == "PRIVATE" || tag == "GENERAL"; }

// "SYSOP @ zone:net/node" names this system's sysop when net and node are
// those of the main address.  An address that cannot be read names nobody:
// a garbled recipient must not stop the toss.
bool names_our_sysop(const Config& config, const std::string& recipient) {
    const auto at = recipient.find(" @ ");
    if (at == std::string::npos || recipient.find("SYSOP") == std::string::npos) return false;
    std::string address = recipient.substr(at + 3);
    std::string zone_text, net_text, node_text;
    try {
        parse_address(address, zone_text, net_text, node_text);
        return read_int16(net_text) == config.addresses[0].net && read_int16(node_text) == config.addresses[0].node;
    } catch (const Failure&) {
        return false;
    }
}

BoardDateTime board_date_time(Run& run, const std::string& date_field) {
    BoardDateTime when;
    if (guarded_step(run, Continuation::next_step, [&] {
            at_site(Site::date_convert, [&] {
                when = convert_fido_date(date_field);
            });
        })) {
        // Starts from nothing, not from the previous message's date, so the
        // final check gives this message the clock's date and time.
        when = BoardDateTime{};
        finish_board_date(when);
    }
    return when;
}

void count_area_messages(Run& run, MessageBase& base, Area& area) {
    if (guarded_step(run, Continuation::next_step, [&] { count_messages(base, area.message_count); }))
        area.message_count = 32000;
}

// The checkpoint's highest number, read without failing on garbage (the
// numbering starts over at 1 for anything the header cannot show).
long highest_number(const std::string& highest_text) {
    const double value = leading_number(highest_text);
    if (!(value < 1e9 && value > -1e9)) return 0;
    return round_half_even(value);
}

// The subject as the header shows it: the first hd_subject_width bytes of
// the field upper-cased (the rest of the field never shows).
std::string subject_text(const std::string& field) {
    try {
        std::string subject = field.substr(0, hd_subject_width);
        upper_case(subject);
        if (subject.starts_with("RE:")) subject.replace(0, 3, "(R)");
        return subject;
    } catch (const std::bad_alloc&) {
        raise_failure_at(FailureKind::out_of_memory, Site::subject_convert);
    }
}

// Whether the file exists, remembered per area once it was found.
bool found_before(std::vector<bool>& seen, std::size_t area_count, std::size_t index, const std::string& path) {
    if (seen.size() <= index) seen.resize(area_count > index ? area_count : index + 1);
    if (!seen[index]) seen[index] = platform::file_exists(path);
    return seen[index];
}

void mark_addressee(TossRun& toss, std::size_t index, const std::optional<std::string>& users_path,
                    const std::string& recipient) {
    if (recipient == "ALL" || !users_path) return;
    guarded_step(toss.run, Continuation::next_step, [&] {
        at_site(Site::users_search, [&] {
            toss.run.trap.users_path = *users_path;
            if (!found_before(toss.users_file_seen, toss.run.areas.list.size(), index, *users_path)) return;
            note_area_change(toss, index, users_file_changed);
            // A failure: the trap reports it, the import goes on.
            const std::string searched = searched_user_name(recipient);
            KeptUsersFile& users = use_users_file(toss, index, *users_path);
            if (users.absent.count(searched)) return;
            if (!mark_mail_waiting(users.file, users.records, searched)) users.absent.insert(searched);
        });
    });
}

// What follows a filing, by this run or by the stopped one: the key into
// the history, the addressee flagged, the source queued for removal.
// known_new: the key was just looked for in the history and is not there.
void count_filing(TossRun& toss, std::size_t index, Area& area, const std::optional<DuplicateKey>& key,
                  const std::optional<std::string>& users_path, const std::string& recipient,
                  IncomingSource& source, bool known_new = false) {
    if (key && (known_new || !history_contains(*toss.history, *key))) {
        add_history(*toss.history, *key);
        note_area_change(toss, index, history_changed);
    }
    if (key) note_filed_for_database(toss, index, *key);
    ++area.imported_count;
    count_arrival(toss, area.area_tag, &AreaCounts::filed);
    mark_addressee(toss, index, users_path, recipient);
    source.filed(toss);
}

// An area whose history cannot take keys waits: its messages stay (a
// packet's go to the mail directory) until the sysop mends the history.
// Said in full for its first message, shortly for the others.
bool area_waits(TossRun& toss, std::size_t index, const std::string& tag) {
    if (const auto found = toss.waiting_areas.find(index); found != toss.waiting_areas.end()) {
        report_line(toss.run, " AREA:" + tag + " waits: " + area_history_path(toss, index) + " " + found->second + ".");
        return true;
    }
    const std::string problem = history_problem(toss, index);
    if (problem.empty()) return false;
    toss.waiting_areas[index] = problem;
    // Exit status 1: an area waits for the sysop.
    report_line(toss.run, " AREA:" + tag + " waits: " + area_history_path(toss, index) + " " + problem +
                              ".  Make it a file the node can read and write (or remove it), then run TOSS again.");
    // What a stopped run may have filed there stays named in the filing
    // journal for the run that files into the area again.
    if (toss.journal.tails.count(index)) toss.journal.keep_tails = true;
    return true;
}

}  // namespace

FiledMessage build_board_header(const Config& config, const StoredMessage& message, std::string text, const std::string& tag,
                                long new_number, bool private_mail, const BoardDateTime& when) {
    return at_site(Site::board_header_build, [&] {
        FiledMessage filed;
        Record& header = filed.header;
        header = blank_record();
        put_field(header, hd_label_pos, hd_label_width, header_number_text(new_number));

        const std::string_view sender = cut_at(cut_at(message.from, " OF "), " ON ");
        if (sender == "SYSOP" && is_sysop_area(tag)) private_mail = true;
        if (sender.size() < 2)
            put_field(header, hd_from_pos, hd_from_width,
                      "UNKNOWN ON" + blank_number(message.orig_net) + "/" + std::to_string(message.orig_node));
        else
            put_field(header, hd_from_pos, hd_from_width, sender);

        std::string recipient(cut_at(cut_at(message.to, " OF "), " ON "));
        if (names_our_sysop(config, recipient)) recipient = "SYSOP";
        // An unset sysop name must not make every unaddressed message the sysop's.
        const bool for_sysop = recipient == "SYSOP" || (!config.sysop_name.empty() && recipient == config.sysop_name);
        if (for_sysop) {
            put_field(header, hd_to_pos, 5, "SYSOP");
            recipient = config.sys_alias;
            if (is_sysop_area(tag)) private_mail = true;
        } else {
            put_field(header, hd_to_pos, hd_to_width, recipient);
        }
        filed.recipient = recipient.size() < 2 ? "ALL" : recipient;

        if (private_mail) set_at(header, hd_privacy_pos, '*');
        put_field(header, hd_password_pos, hd_password_width, private_mail ? "^JOES^" : "^LOMO^");
        set_at(header, hd_active_pos, active_flag);
        const auto security = static_cast<std::uint16_t>(config.security_level);
        set_at(header, hd_security_pos, static_cast<char>(security & 0xFF));
        set_at(header, hd_security_pos + 1, static_cast<char>(security >> 8));
        put_field(header, hd_date_pos, hd_date_width, when.date);
        put_field(header, hd_time_pos, hd_time_width, when.time);
        put_field(header, hd_subject_pos, hd_subject_width, subject_text(message.subject));

        text.resize(text.size() - reflow_text(text, 76));
        while (text.size() >= 2 && text[text.size() - 1] == board_line_end && text[text.size() - 2] == board_line_end)
            text.pop_back();
        filed.text = std::move(text);
        return filed;
    });
}

namespace {

// A stored message of the mail directory: deleted by the rules, copied into
// the duplicates directory, and unlinked once its filing is on the disk.
class StoredSource final : public IncomingSource {
public:
    explicit StoredSource(std::string path) : path_(std::move(path)) {}
    std::string stored_path() const override { return path_; }

private:
    void on_dispose(TossRun&) override {
        at_site(Site::stored_dispose, [&] {
            platform::delete_file(path_);
        });
    }
    bool on_keep_duplicate(TossRun& toss, std::int32_t number) override {
        return copy_file_keep_date(path_, stored_message_path(toss.run.settings.config.dups_dir, number)) == 0;
    }
    void on_filed(TossRun& toss) override { unlink_once_durable(toss, path_); }

    std::string path_;
};

// Reads stored message n when it is there, small enough, addressed to this
// system and not empty; nothing when it is passed over, left or deleted.
std::optional<StoredMessage> read_incoming(TossRun& toss, IncomingSource& source, std::int32_t n,
                                           const std::string& path) {
    const auto still_being_written = [&] {
        show_line(toss.run, "Msg # " + blank_number(n) + " is still being written, left for the next run.");
        return std::nullopt;
    };
    // Opened once for its size, its age and its bytes, all as the open found
    // them; only a file that exists but cannot be opened is looked up in its
    // directory for its size, and then fails to be read below.
    platform::File file;
    std::uint32_t size = 0;
    try {
        file = platform::File::open_read(path);
    } catch (const Failure& failure) {
        if (failure.kind == FailureKind::not_found || failure.kind == FailureKind::path_not_found) return std::nullopt;
        if (platform::changed_within(path, still_writing_seconds)) return still_being_written();
        const auto found = platform::find_file(path);
        if (!found) return std::nullopt;
        size = found->size;
    }
    if (file.is_open()) {
        const platform::FileState& state = file.state_at_open();
        // A mailer or editor may still be writing it: what is there now could
        // be cut short.  The next run takes it whole.
        if (platform::changed_within(state.modified.seconds, still_writing_seconds)) {
            close_quietly(file);
            return still_being_written();
        }
        size = static_cast<std::uint32_t>(std::min<std::uint64_t>(state.size, UINT32_MAX));
    }
    const auto read = [&] {
        return file.is_open() ? read_stored_message(file, size, std::move(toss.spare_text))
                              : read_stored_message(path, size);
    };
    // Handed on by reference: the function object then needs no allocation.
    return check_before_routing(toss, source, size, n, std::cref(read));
}

// Route: the area the message's AREA: line (or -D, -TU) names, when it can
// be filed there; nothing when it is ignored, killed or its area is skipped.
// Takes the text out of message.
std::optional<Route> route_message(TossRun& toss, StoredMessage& message, IncomingSource& source) {
    const Config& config = toss.run.settings.config;
    const Options& options = toss.run.settings.options;
    Route route;
    std::string& text = route.text;
    text = std::move(message.text);
    bool& private_mail = route.private_mail;
    private_mail = (static_cast<std::uint16_t>(message.attribute) & attribute_private) != 0;
    bool routed = false;
    bool from_area_line = false;
    std::string& tag = route.tag;
    if (const auto area_at = std::string_view(text).substr(0, 20).find("AREA:"); area_at != std::string::npos) {
        const auto line_end = text.find('\r', area_at);
        if (line_end == std::string::npos) raise_failure(FailureKind::bad_value);
        tag = trim_both(std::string_view(text).substr(area_at + 5, line_end - area_at - 5));
        text.erase(0, line_end + 1);
        routed = true;
        from_area_line = true;
        if (message.orig_net == config.point_net)
            text.insert(0, std::string(fmpt_start) + blank_number(message.orig_node) + "\r");
        if (tag == "PRIVATE") private_mail = true;
    } else if (net_area_configured(toss.run.settings.config)) {
        // With NETAREA, -D takes no netmail: what is not for us stays for SCAN.
        if (netmail_for_net_area(toss, message, text)) {
            tag = toss.run.areas.list[*toss.net_area].area_tag;
            routed = true;
            private_mail = true;
            route.netmail = true;
        }
    } else if (text.find(topt_mark) == std::string::npos && options.no_area_to_general) {
        tag = "GENERAL";
        routed = true;
        private_mail = true;
    }
    if (!routed) {
        show_line(toss.run, " direct msg, ignored.");
        return std::nullopt;
    }

    auto index = find_area(toss.run.areas, tag);
    // AUTOCREATE: an echo from a link allowed to bring new ones gets its area.
    // The sender is the packet's, checked against its link: a message's own
    // address is the last packer's or the writer's, and anyone may set it.
    // A point never brings a new echo.
    if (!index && from_area_line) {
        if (!toss.packet_sender)
            index = autocreate_area(toss.run, message.orig_net, message.orig_node, tag);
        else if (toss.packet_sender->point == 0)
            index = autocreate_area(toss.run, static_cast<std::int16_t>(toss.packet_sender->net),
                                    static_cast<std::int16_t>(toss.packet_sender->node), tag);
    }
    if (!index && options.toss_unknown && !options.kill_unknown) {
        text.insert(0, "<UNKNOWN AREA:" + tag + ">\r");
        tag = "UNKNOWN";
        index = find_area(toss.run.areas, tag);
    }
    if (!index || *index >= toss.run.areas.list.size()) {
        std::string line = " unknown AREA:" + tag;
        if (options.kill_unknown) {
            source.dispose(toss);
            line += ", killed.";
        }
        if (!options.kill_unknown) note_left_for_sysop(toss.run);
        show_line(toss.run, line);
        return std::nullopt;
    }
    route.index = *index;
    const Area& area = toss.run.areas.list[*index];

    // Netmail stays private whatever the conference's flags say: it is
    // never public, and never killed for being private.
    if (!route.netmail && (area.area_public || options.force_public)) private_mail = false;
    if (!route.netmail && area.kill_private && private_mail) {
        source.dispose(toss);
        count_arrival(toss, area.area_tag, &AreaCounts::refused);
        show_line(toss.run, " private msg, killed.");
        return std::nullopt;
    }
    if (area.area_skipped) {
        note_left_for_sysop(toss.run);
        show_line(toss.run, " skipped.");
        return std::nullopt;
    }
    toss.run.trap.message_file_path = area.area_path;
    if (!found_before(toss.message_file_seen, toss.run.areas.list.size(), *index, area.area_path)) {
        note_left_for_sysop(toss.run);
        report_line(toss.run, " skipped.");
        return std::nullopt;
    }
    return route;
}

void file_message(TossRun& toss, const StoredMessage& message, Route route, IncomingSource& source) {
    Area& area = toss.run.areas.list[route.index];
    const std::optional<std::string> users_path = area_file_names(toss, route.index).users;

    if (area_waits(toss, route.index, route.tag)) return;
    use_area_history(toss, route.index);
    const BoardDateTime when = board_date_time(toss.run, message.date_time);
    const std::optional<DuplicateKey> key = message_key(route.text, when.date, when.time);
    // Where the stopped run may have filed it, a message known by its key is
    // looked for there first: found, it is filed, not a duplicate.
    const bool in_tail_area = toss.journal.tails.count(route.index) > 0;
    if (!in_tail_area && dispose_if_duplicate(toss, key, source))
        return count_duplicate(toss, route.tag, source);

    use_message_file(toss, route.index);
    area.max_messages = toss.base.message_file.max_messages;
    if (area.message_count == 0) count_area_messages(toss.run, toss.base, area);
    if (area.message_count >= area.max_messages) {
        area.area_skipped = true;
        note_left_for_sysop(toss.run);
        if (area.message_count != 32767) report_line(toss.run, " File " + area.area_path + " FULL!");
        return;
    }

    const long old_highest = highest_number(toss.base.message_file.highest_text);
    const long new_number = next_message_number(old_highest);
    // Record 1 gets the number over its first positions, the rest kept; once
    // the numbering has started over, the old number's digits behind the new
    // one must go, or it would read as another number.
    std::string highest_text = decimal_text(new_number);
    if (new_number <= old_highest) highest_text.resize(cp_highest_width, ' ');
    FiledMessage filed =
        build_board_header(toss.run.settings.config, message, std::move(route.text), route.tag, new_number, route.private_mail, when);
    // A cul-de-sac node never sends on what it tossed, and what comes into
    // the netmail conference is never SCAN's to send: both filed as echoed.
    if (toss.run.settings.options.cul_de_sac || toss.net_area == route.index)
        set_at(filed.header, hd_echoed_pos, echoed_mark);
    toss.run.trap.header_label = filed.header.substr(0, 5);
    toss.run.trap.header_label6 = filed.header.substr(0, 6);
    if (in_tail_area) {
        if (filed_by_stopped_run(toss, route.index, message_records(filed.header, filed.text))) {
            show_line(toss.run, " --> filed before the stop, AREA:" + route.tag);
            count_filing(toss, route.index, area, key, users_path, filed.recipient, source);
            return;
        }
        if (dispose_if_duplicate(toss, key, source)) return count_duplicate(toss, route.tag, source);
    }
    // The journal names the area before its message file changes; the
    // message file gets the records first and record 1 last; the source goes
    // only once they are on the disk.
    journal_area(toss, route.index);
    bool appended = false;
    try {
        appended = append_message_in_place(toss.base, std::move(filed.header), filed.text, highest_text);
    } catch (...) {
        // What the run holds of the file may no longer be what it says.
        drop_message_file(toss);
        throw;
    }
    if (!appended) {
        drop_message_file(toss);
        area.area_skipped = true;
        note_left_for_sysop(toss.run);
        report_line(toss.run, " Cannot write to " + area.area_path + "!");
        return;
    }
    note_area_change(toss, route.index, message_file_changed);
    // Its room serves the next message read.
    toss.spare_text = std::move(filed.text);
    ++area.message_count;
    // decimal_text: blank_number's text, made without temporaries.
    show_line(toss.run, " --> msg #" + decimal_text(new_number) + " of AREA:" + route.tag);
    // Looked for by dispose_if_duplicate above, and not found.
    count_filing(toss, route.index, area, key, users_path, filed.recipient, source, true);
}

}  // namespace

std::optional<StoredMessage> check_before_routing(TossRun& toss, IncomingSource& source, std::uint64_t size,
                                                  long label, const std::function<StoredMessage()>& read) {
    const Config& config = toss.run.settings.config;
    if (static_cast<std::int64_t>(std::min<std::uint64_t>(size, INT64_MAX)) >=
        static_cast<std::int64_t>(config.size_limit)) {
        note_left_for_sysop(toss.run);
        show_line(toss.run, " larger than" + blank_number(config.size_limit) + ", " + " skipped.");
        return std::nullopt;
    }
    show_partial(toss.run, "Msg # " + decimal_text(label));
    StoredMessage message = read();
    // Requests to the board's AreaFix (LINK lines) are answered here.
    const RequestResult request = take_areafix_request(toss.run, source.stored_path(), message);
    if (request.turn == RequestTurn::stays || request.turn == RequestTurn::deleted) {
        request.line.empty() ? show_partial(toss.run, "\r") : show_line(toss.run, request.line);
        return std::nullopt;
    }
    if (request.turn == RequestTurn::answered) return message;
    if (message.to == "AUTOECHO" || message.to == "AREAFIX" || !addressed_to_us(config, message)) {
        show_partial(toss.run, "\r");
        return std::nullopt;
    }
    if (message.text.size() <= 3) {
        source.dispose(toss);
        show_line(toss.run, " NULL msg, killed.");
        return std::nullopt;
    }
    return message;
}

void import_incoming(TossRun& toss, IncomingSource& source, StoredMessage&& message) {
    std::optional<Route> route = route_message(toss, message, source);
    if (!route) return;
    file_message(toss, message, std::move(*route), source);
}

void import_message(TossRun& toss, std::int32_t n) {
    const Config& config = toss.run.settings.config;
    const std::string path = stored_message_path(config.mail_dir, n);
    toss.run.trap.stored_message_path = path;
    at_site(Site::toss_decide, [&] {
        StoredSource source(path);
        std::optional<StoredMessage> message = read_incoming(toss, source, n, path);
        if (!message) return;
        import_incoming(toss, source, std::move(*message));
    });
}

void import_areafix_requests(TossRun& toss, std::int32_t after) {
    const Config& config = toss.run.settings.config;
    std::int32_t count = 0, lowest = 0, highest = 0;
    std::vector<std::int32_t> numbers;
    scan_msg_dir(config.mail_dir, count, lowest, highest, &numbers);
    for (const std::int32_t n : numbers) {
        if (n <= after) continue;
        guarded_step(toss.run, Continuation::next_stored_message, [&] {
            at_site(Site::toss_decide, [&] {
                // Written by this run a moment ago: not left for being new.
                const std::string path = stored_message_path(config.mail_dir, n);
                toss.run.trap.stored_message_path = path;
                const std::optional<platform::FoundFile> found = platform::find_file(path);
                if (!found || !is_areafix_request(toss.run, read_stored_message(path, found->size))) return;
                StoredSource source(path);
                std::optional<StoredMessage> message =
                    check_before_routing(toss, source, found->size, n, [&] { return read_stored_message(path, found->size); });
                if (message) import_incoming(toss, source, std::move(*message));
            });
        });
    }
    guarded_step(toss.run, Continuation::next_stored_message, [&] {
        at_site(Site::toss_driver, [&] { settle_filed_messages(toss.run, toss); });
    });
}

}  // namespace fp

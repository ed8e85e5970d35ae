#include "scan/publish.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <unordered_map>

#include "base/failure.h"
#include "base/text.h"
#include "fido/busy_flag.h"
#include "fido/stored_message.h"
#include "msgbase/record.h"
#include "node/config.h"
#include "node/output.h"
#include "node/run.h"
#include "platform/file_helpers.h"
#include "platform/files.h"
#include "scan/export.h"
#include "scan/netmail_out.h"
#include "scan/seen_by.h"

namespace fp {

namespace {

// Sets the echoed mark of the journal's records in the message file: the
// one the walk read (appended to since, at most), as no other SCAN rewrites
// it while the journal is there.
void mark_in_place(const AreaJournal& journal) {
    if (journal.marked_records.empty()) return;
    platform::File file = platform::File::open_read_write(journal.message_file, platform::Links::follow);
    for (const MarkedRecord& marked : journal.marked_records) {
        Record header = read_record(file, marked.record);
        if (bytes_hash(header, hd_echoed_pos - 1) != marked.header_hash) continue;
        set_at(header, hd_echoed_pos, echoed_mark);
        write_record(file, marked.record, header);
    }
    file.sync();
    file.close();
}

// The work file takes the message file's place, unless it has already (it
// is gone: a rename leaves no name behind) or the message file changed since
// the walk (a TOSS run appended to it: the marks are set in place then, and
// the work file goes).
void put_marks_in_place(const AreaJournal& journal) {
    if (journal.message_file.empty()) return;
    if (!journal.work_file) {
        mark_in_place(journal);
        return;
    }
    const FileMark now = file_mark_of(journal.message_file);
    if (!platform::file_exists(work_file_name)) {
        // Renamed into place, or lost with the directory entry a power cut
        // took back: then the marks go in place (only where the record still
        // holds its message).
        if (!(now == journal.work_file_mark)) mark_in_place(journal);
        return;
    }
    // A work file still there has not been renamed (the message file the
    // walk read is still in place), unless the message file is the work file
    // and only its old name came back with a power cut.
    if (now == journal.message_file_mark) {
        put_work_file_in_place(journal.message_file);
        return;
    }
    if (now == journal.work_file_mark) {
        platform::delete_file(work_file_name);
        return;
    }
    mark_in_place(journal);
    platform::delete_file(work_file_name);
}

// A packet named by a journal of an earlier run: under its node's flag, the
// copies behind the end marker at `at` are published unless they are
// already.  A packet that is gone or was changed meanwhile is reported: its
// copies cannot be published any more.
bool publish_left_packet(Run& run, const JournalPacket& packet) {
    const Config& config = run.settings.config;
    BusyFlag flag = busy_flag_for(packet.name);
    const bool kept = dos_directory(packet.name) == kept_directory(config) + "\\";
    const BusyNote note = [&](const std::string& line) { report_notice(run, line); };
    if (!kept && !acquire_busy_flag(flag, outbound_busy_settings(config), note)) raise_failure(FailureKind::access_denied);
    struct Release {
        BusyFlag& flag;
        ~Release() {
            try {
                release_busy_flag(flag);
            } catch (const Failure&) {
                // Ours and stale from now on: the next run removes it.
            }
        }
    } release{flag};
    platform::File file;
    if (platform::file_exists(packet.name)) file = platform::File::open_read_write(packet.name);
    char word[2] = {1, 1};
    if (file.is_open() && file.size() == packet.size) file.read_at(packet.at, word, 2);
    const bool waiting = word[0] == 0 && word[1] == 0;
    const bool published = word[0] == 2 && word[1] == 0;
    if (!waiting && !published) {
        note_left_for_sysop(run);
        report_line(run, " Copies in " + packet.name + " could not be published: the packet was changed meanwhile");
        return false;
    }
    if (waiting) {
        const char type_word[2] = {2, 0};
        file.write_at(packet.at, type_word, 2);
        file.sync();
    }
    file.close();
    return true;
}

void remove_moved_kept_packets(const std::vector<std::string>& kept_moved) {
    for (const std::string& kept : kept_moved)
        if (platform::file_exists(kept)) platform::delete_file(kept);
    if (!kept_moved.empty()) platform::sync_directory_of(kept_moved.front());
}

// The packets of a journal left by an earlier run: published, or found
// gone or changed (their copies lost).  Once settled, that is recorded in
// the journal, so that a packet the mailer takes after this run published
// it is never taken for one whose copies were lost.
std::vector<std::size_t> settle_left_packets(Run& run, const AreaJournal& journal) {
    if (journal.lost_packets) return *journal.lost_packets;
    std::vector<std::size_t> lost;
    for (std::size_t i = 0; i < journal.packets.size(); ++i)
        if (!publish_left_packet(run, journal.packets[i])) lost.push_back(i);
    if (!journal.copies.empty()) note_packets_settled(lost);
    return lost;
}

bool is_lost(const std::vector<std::size_t>& lost, std::size_t packet) {
    return std::find(lost.begin(), lost.end(), packet) != lost.end();
}

void publish_left_copies(Run& run, const AreaJournal& journal, const std::vector<std::size_t>& lost) {
    std::vector<std::string> unpublished;
    for (std::size_t packet : lost) unpublished.push_back(journal.packets[packet].name);
    // Kept mail moved into a packet that went or changed meanwhile stays
    // kept: the next run moves it again.
    std::vector<std::string> kept_moved;
    for (const std::string& kept : journal.kept_moved) {
        const std::string packet = packet_name_of_kept(run.settings.config, kept);
        if (std::find(unpublished.begin(), unpublished.end(), packet) == unpublished.end())
            kept_moved.push_back(kept);
        else
            report_line(run, " The kept mail in " + kept + " stays kept, to be moved into " + packet +
                                 " again by the next run");
    }
    remove_moved_kept_packets(kept_moved);
    if (journal.stored_copies.empty()) return;
    std::int32_t count = 0, lowest = 0, highest = 0;
    scan_msg_dir(journal.mail_directory, count, lowest, highest);
    for (const std::string& copy : journal.stored_copies) {
        if (!platform::file_exists(copy)) continue;  // numbered before the crash
        publish_stored_copy(copy, journal.mail_directory, highest);
    }
    // Also when every copy was numbered before: the run that numbered them
    // may have stopped before their names reached the disk.
    platform::sync_directory_of(journal.mail_directory);
}

// The journal with the messages whose every copy was lost left out of the
// marks set in place: they go again as they stand.
AreaJournal without_lost_marks(const AreaJournal& journal, const std::vector<std::size_t>& lost) {
    AreaJournal kept = journal;
    if (lost.empty()) return kept;
    for (const JournalCopy& copy : journal.copies) {
        if (!std::all_of(copy.packets.begin(), copy.packets.end(), [&](std::size_t p) { return is_lost(lost, p); }))
            continue;
        std::erase_if(kept.marked_records, [&](const MarkedRecord& marked) { return marked.record == copy.record; });
    }
    return kept;
}

// The messages whose copies went with a lost packet, in the message file
// the work file became: each unmarked, the nodes it did not reach taken out
// of its SEEN-BY lines (the record count kept, the text padded with blanks),
// so that the next run sends it to them again with the MSGID it carries.
// Where the marks were set in place instead, a message that lost some of
// its copies only keeps its mark (its other copies went), and is named.
void unmark_lost_copies(Run& run, const AreaJournal& journal, const std::vector<std::size_t>& lost) {
    if (lost.empty() || journal.copies.empty() || journal.message_file.empty()) return;
    const bool rewritten = journal.work_file && file_mark_of(journal.message_file) == journal.work_file_mark;
    platform::File file;
    if (rewritten) file = platform::File::open_read_write(journal.message_file, platform::Links::follow);
    for (const JournalCopy& copy : journal.copies) {
        std::vector<Address> gone;
        for (std::size_t packet : copy.packets)
            if (is_lost(lost, packet) && journal.packets[packet].net != 0)
                gone.push_back(Address{0, journal.packets[packet].net, journal.packets[packet].node});
        if (gone.empty()) continue;
        if (!rewritten) {
            // Left for the sysop: that node does not get this message.
            if (gone.size() != copy.packets.size()) {
                std::string nodes;
                for (const Address& node : gone) nodes += " " + std::to_string(node.net) + "/" + std::to_string(node.node);
                note_left_for_sysop(run);
                report_line(run, " The message at record " + std::to_string(copy.record) + " of " +
                                     journal.message_file + " keeps its mark (its other copies went out): send it to" +
                                     nodes + " by hand");
            }
            continue;
        }
        Record header = read_record(file, copy.work_record);
        if (copy_header_hash(header) != copy.header_hash) continue;
        const long count = read_decimal_field(header, hd_count_pos, hd_count_width);
        if (count < 1 || copy.work_record + count > INT16_MAX) continue;
        const std::uint64_t text_at = static_cast<std::uint64_t>(copy.work_record) * record_size;
        std::string text(static_cast<std::size_t>(count - 1) * record_size, ' ');
        if (!text.empty() && file.read_at(text_at, text.data(), text.size()) != text.size()) continue;
        if (std::optional<std::string> fewer = without_seen_by_nodes(text, gone)) {
            fewer->resize(text.size(), ' ');
            if (*fewer != text) file.write_at(text_at, fewer->data(), fewer->size());
        }
        if (at(header, hd_echoed_pos) == echoed_mark) {
            set_at(header, hd_echoed_pos, ':');
            write_record(file, copy.work_record, header);
        }
    }
    if (file.is_open()) {
        file.sync();
        file.close();
    }
    if (rewritten)
        for (std::size_t packet : lost)
            report_line(run, " The messages of " + journal.message_file + " whose copies were in " +
                                 journal.packets[packet].name + " are unmarked, to go out again with their MSGIDs");
}

// The area given up before anything of it was published.
void give_up(MessageBase& base, ExportArea& area, Outbound& outbound) {
    drop_unpublished_copies(outbound);
    abandon_rewrite(base);
    area.marked_records.clear();
    area.sent_count = 0;
}

}  // namespace

namespace {

// The journal is on the disk: the copies it names are published, the kept
// packets moved go, and the marks are put in place.  Every step can be
// done twice, so a failure gets a second try at once; should that fail too,
// the rest is the next run's (journal_open).
void publish_journaled(Outbound& outbound, const AreaJournal& journal, MessageBase* base) {
    outbound.journal_open = true;
    mark_copies_journaled(outbound.packets);
    // The stored copies numbered so far, by either try: the names of all of
    // them reach the disk before anything is marked.
    std::size_t numbered = 0;
    for (int attempt = 1;; ++attempt) {
        try {
            publish_journaled_copies(outbound.packets);
            if (!journal.copies.empty()) note_packets_settled({});
            remove_moved_kept_packets(journal.kept_moved);
            for (; numbered < journal.stored_copies.size(); ++numbered) {
                const std::string& copy = journal.stored_copies[numbered];
                // This run wrote them just now under their unseen names; only
                // the copy a failed try stopped at may have its number already.
                if (attempt > 1 && !platform::file_exists(copy)) continue;
                publish_unseen_copy(outbound.stored, copy);
            }
            if (numbered != 0) platform::sync_directory_of(journal.mail_directory);
            settle_sent_netmail(journal.sent_netmail);
            if (base && journal.work_file && !base->work_file.replaced)
                put_work_file_in_place(journal.message_file, &base->work_file.replaced);
            else if (!base || !journal.work_file)
                put_marks_in_place(journal);
            remove_area_journal();
            break;
        } catch (const Failure&) {
            // Every step can be done again: the first failure gets a second
            // try, the second goes to the trap.
            if (attempt == 2) throw;
        }
    }
    outbound.kept.moved.clear();
    outbound.stored.unpublished.clear();
    outbound.packet_copies.clear();
    outbound.journal_open = false;
}

// Writes the journal.  Should that fail, a journal that may have reached
// its name is taken back before the area is given up (give_up_area, and the
// failure thrown); one that cannot be taken back may stand on the disk, and
// the area is published after all.
template <typename GiveUp>
void write_journal_or_give_up(const AreaJournal& journal, GiveUp&& give_up_area) {
    try {
        write_area_journal(journal);
    } catch (const Failure&) {
        // The temporary is ours, made exclusively.
        delete_quietly(std::string(area_journal_name) + ".NEW");
        try {
            if (platform::file_exists(area_journal_name)) remove_area_journal();
        } catch (const Failure&) {
            // It may stand: its copies must be published, never dropped.
            return;
        }
        give_up_area();
        throw;
    }
}

// The messages the packets' copies came from, each packet given its node.
std::vector<JournalCopy> journal_copies(const std::vector<PacketCopy>& copies, std::vector<JournalPacket>& packets) {
    std::map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < packets.size(); ++i) index[packets[i].name] = i;
    // Each packet's name is looked up once: the copies point to the run's own.
    std::unordered_map<const std::string*, std::size_t> by_name;
    constexpr std::size_t not_listed = static_cast<std::size_t>(-1);
    std::vector<JournalCopy> listed;
    for (const PacketCopy& copy : copies) {
        auto [known, added] = by_name.try_emplace(copy.packet, not_listed);
        if (added) {
            const auto found = index.find(*copy.packet);
            if (found != index.end()) known->second = found->second;
        }
        if (known->second == not_listed) continue;
        JournalPacket& packet = packets[known->second];
        packet.net = copy.destination.net;
        packet.node = copy.destination.node;
        if (listed.empty() || listed.back().record != copy.origin.record ||
            listed.back().work_record != copy.origin.work_record)
            listed.push_back(JournalCopy{copy.origin.record, copy.origin.work_record, copy.origin.header_hash, {}});
        std::vector<std::size_t>& in = listed.back().packets;
        if (std::find(in.begin(), in.end(), known->second) == in.end()) in.push_back(known->second);
    }
    return listed;
}

// The journal of what is written so far: the packets' and stored copies
// still unseen, the kept packets moved.
AreaJournal copies_journal(const Config& config, const HeldPackets& packets, const StoredOutput& stored,
                           const KeptMail& kept) {
    AreaJournal journal;
    journal.packets = unpublished_packets(packets);
    journal.mail_directory = config.mail_dir;
    journal.stored_copies = stored.unpublished;
    journal.kept_moved = kept.moved;
    return journal;
}

}  // namespace

void publish_area(Run& run, MessageBase& base, ExportArea& area, Outbound& outbound, AreaEnd end) {
    // A rewrite given up after a copy failed: the board's copy of the message
    // left unmarked (which keeps its MSGID) goes with the work file, so none
    // of its other copies may be seen; nothing of the area is published.
    if (end == AreaEnd::given_up && outbound.copies_failed != area.copies_failed_before) {
        give_up(base, area, outbound);
        return;
    }
    AreaJournal journal;
    try {
        // The work file reaches the disk with the copies: one flush of the
        // file system for both where the host is quiet.
        if (end == AreaEnd::walk_done) {
            complete_work_file(base, false);
            outbound.unsynced.paths.insert(work_file_name);
        } else if (end == AreaEnd::given_up) {
            abandon_rewrite(base);
        }
        sync_unpublished_copies(outbound.packets, outbound.unsynced);
        journal = copies_journal(run.settings.config, outbound.packets, outbound.stored, outbound.kept);
        journal.message_file = area.path;
        journal.message_file_mark = file_mark_of(area.path);
        journal.work_file = end == AreaEnd::walk_done;
        if (end == AreaEnd::walk_done) journal.work_file_mark = file_mark_of(work_file_name);
        journal.marked_records = area.marked_records;
        journal.copies = journal_copies(outbound.packet_copies, journal.packets);
        if (!journal.work_file && journal.marked_records.empty() && journal.packets.empty() &&
            journal.stored_copies.empty()) {
            drop_unpublished_copies(outbound);
            return;
        }
    } catch (...) {
        give_up(base, area, outbound);
        throw;
    }
    write_journal_or_give_up(journal, [&] { give_up(base, area, outbound); });
    // From here on the copies go out, by this run or the next one.
    keep_pending_counts(run.counters);
    publish_journaled(outbound, journal, &base);
    if (end != AreaEnd::so_far) area.marked_records.clear();
}

void publish_netmail(Run& run, Outbound& outbound, const std::vector<SentNetmail>& sent) {
    AreaJournal journal;
    try {
        sync_unpublished_copies(outbound.packets, outbound.unsynced);
        journal = copies_journal(run.settings.config, outbound.packets, outbound.stored, outbound.kept);
        journal.sent_netmail = sent;
        if (journal.packets.empty() && journal.sent_netmail.empty()) {
            drop_unpublished_copies(outbound);
            return;
        }
    } catch (...) {
        drop_unpublished_copies(outbound);
        throw;
    }
    write_journal_or_give_up(journal, [&] { drop_unpublished_copies(outbound); });
    publish_journaled(outbound, journal, nullptr);
}

void publish_kept_moves(Run& run, Outbound& outbound) { publish_netmail(run, outbound, {}); }

void roll_forward_export(Run& run, Outbound& outbound) {
    // Until the journal is read and finished nothing is exported: its area's
    // copies may be published and its messages not yet marked.
    outbound.journal_open = true;
    std::string refusal;
    std::optional<AreaJournal> journal;
    try {
        journal = read_area_journal(refusal);
    } catch (const Failure&) {
        if (!refusal.empty())
            report_line(run, std::string(area_journal_name) + " " + refusal +
                                 ": SCAN exports nothing while it stands.  Restore it from a backup if there is "
                                 "one; otherwise move it away once the mailer has sent what waits in the "
                                 "outbound: the messages of that export not yet marked then go again (a hub "
                                 "that checks MSGIDs drops those it has).");
        throw;
    }
    if (!journal) {
        outbound.journal_open = false;
        return;
    }
    log_line(run, "Finishing the export of " + (journal->message_file.empty() ? std::string("kept mail") : journal->message_file) +
                      " left by an earlier run");
    const std::vector<std::size_t> lost = settle_left_packets(run, *journal);
    publish_left_copies(run, *journal, lost);
    settle_sent_netmail(journal->sent_netmail);
    put_marks_in_place(without_lost_marks(*journal, lost));
    unmark_lost_copies(run, *journal, lost);
    remove_area_journal();
    outbound.journal_open = false;
    outbound.finished_earlier = true;
    outbound.finished_marked += static_cast<long>(journal->marked_records.size());
    report_line(run, "Finished the export of " +
                         (journal->message_file.empty() ? std::string("kept mail") : journal->message_file) +
                         " left by an earlier run: " + std::to_string(journal->marked_records.size()) +
                         " msgs marked as sent, copies published in " + std::to_string(journal->packets.size()) +
                         " packets and " + std::to_string(journal->stored_copies.size()) + " stored msgs");
}

}  // namespace fp

// State of one TOSS run, made by the command and handed to the import of each
// message and the duplicate handling.  Everything starts at zero.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "fido/history.h"
#include "toss/duplicate_base.h"
#include "fido/packet.h"
#include "node/run.h"
#include "msgbase/message_file.h"

namespace fp {

// What the run changed in one area since the last settle (bits).
enum AreaChange : std::uint8_t {
    message_file_changed = 1,
    users_file_changed = 2,
    history_changed = 4,     // keys added since it was last written
    history_unsynced = 8,    // written, not yet synced
    history_file_new = 16,   // written under a new name: its directory needs a sync
    history_left_once = 32,  // the run left the area once already
};

// The names of an area's history and users files, as its message file's
// name gives them: asked for every message filed, worked out once a run.
struct AreaFileNames {
    bool known = false;
    std::string history;
    std::optional<std::string> users;  // none when the message file's name leaves no room for it
    std::uint64_t database_seed = 0;   // duplicate_base_area_seed of the history's name
};

// An area's history as the run holds it: loaded on first use, written back
// when the filed messages are made durable.
struct HeldHistory {
    DuplicateHistory keys;
};

// What waits for the filed messages to reach the disk.
struct Settlement {
    std::vector<std::uint8_t> changes;             // AreaChange bits, by area index
    std::vector<std::string> stored_to_unlink;     // stored messages whose copies are filed
    std::vector<std::function<void()>> once_durable;
    bool sync_failed = false;  // nothing may be unlinked for the rest of the run
    // Makes the progress through the packet being tossed durable, once the
    // files its filings changed are.
    std::function<void()> progress_sync;
};

// Records first to end-1 of a message file: what a stopped run filed there
// since its last settle (toss/journal.h); matched: headers already found to
// be messages of this run's sources.
struct FilingTail {
    long first = 0;
    long end = 0;
    std::vector<bool> matched;  // by record - first: the message there was matched
    // Where the next look begins: after the last match, for the stopped run
    // filed in the order this run files again.
    long resume = 0;
};

struct FilingJournal {
    platform::File file;
    std::uint64_t size = 0;
    bool new_entry = false;       // its directory entry not yet synced
    bool unsettled = false;       // names areas filed into since the last settle
    bool keep_tails = false;      // an area with a tail waits: the journal outlives the run
    std::vector<bool> journaled;  // by area index: named since the last settle
    std::size_t areas_named = 0;  // how many of them
    bool kept_areas_named = false;  // the areas with kept files, named together
    std::map<std::size_t, FilingTail> tails;  // by area index
};

// A message file the run keeps open while it files into it, parked here
// while another one is the message base's open file.
struct KeptMessageFile {
    OpenMessageFile file;
    platform::FileState identity;  // device and inode: areas naming one file share it
    std::uint64_t last_use = 0;
};

// A users file kept open, with its record count (the run never changes its size).
struct KeptUsersFile {
    platform::File file;
    long records = 0;
    // Names looked for and not found there: the run changes none of the
    // file's names, so they are not looked for again.
    std::unordered_set<std::string> absent;
};

// The files the run keeps open between the messages it files: opening,
// reading record 1 and closing for every message cost more than the
// filing itself.  Nothing but this run writes them while it holds the run
// lock, so what it read stays true.
struct KeptFiles {
    std::vector<KeptMessageFile> slots;
    std::vector<int> slot_of_area;       // by area index; -1: none
    std::optional<std::size_t> current;  // the slot whose file is in the message base
    std::uint64_t uses = 0;
    std::map<std::size_t, KeptUsersFile> users;  // by area index
    // History files of full size, written in place (by area index).
    std::map<std::size_t, platform::File> histories;
};

struct TossRun {
    explicit TossRun(Run& whole_run) : run(whole_run), base(base_notes(whole_run)) {}

    Run& run;                                 // the run this command is part of
    std::int32_t dups_high = 0;               // number of the last duplicate moved to dups_dir
    MessageBase base;                         // the message file being filed into
    // The histories of the areas the run touched (by area index), and the
    // one of the area being filed into.
    std::vector<std::unique_ptr<HeldHistory>> histories;
    std::size_t histories_held = 0;
    DuplicateHistory* history = nullptr;
    std::optional<std::size_t> current_area;
    Settlement settlement;
    FilingJournal journal;
    long total_duplicates = 0;
    // Files found once stay for the run (nothing else changes the board
    // meanwhile), so each is looked for once and not for every message.
    std::vector<bool> message_file_seen;  // by area index
    std::vector<bool> users_file_seen;    // by area index
    // The board's netmail conference (NETAREA), when it names an area.
    std::optional<std::size_t> net_area;
    KeptFiles kept;
    // Areas whose history cannot be used (by area index): they take no
    // message this run, and why.
    std::map<std::size_t, std::string> waiting_areas;
    std::vector<bool> history_ready;  // by area index: its history file can take its keys
    std::vector<AreaFileNames> area_file_names;  // by area index, worked out at first use
    // The board-wide duplicate database, opened at the first message that
    // needs it (DUPEDEPTH above 0).
    DuplicateBase dupes;
    bool dupes_opened = false;
    // The system whose packet is being tossed, as its checked header names
    // it; none for stored messages.  Who brought an echo is that system,
    // whatever the message's own header says.
    std::optional<PacketAddress> packet_sender;
    // The bytes of the stored message filed last, its room kept for the
    // next one read: a message's bytes are read into it and filed from it.
    std::string spare_text;
};

}  // namespace fp

// State of one TOSS run, made by the command and handed to the import of each
// message and the duplicate handling.  Everything starts at zero.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "fido/history.h"
#include "fido/packet.h"
#include "node/run.h"
#include "msgbase/message_file.h"

namespace fp {

struct InboundPacket;  // toss/inbound.h

// What became of a packet's message: nothing yet (it is written to the mail
// directory), deleted by a rule, or filed in its area.
enum class PackedOutcome { left, disposed, filed };

struct TossRun {
    explicit TossRun(Run& whole_run) : run(whole_run), base(whole_run) {}

    Run& run;                                 // the run this command is part of
    std::int32_t dups_high = 0;               // number of the last duplicate moved to dups_dir
    MessageBase base;                         // the message file being filed into
    DuplicateHistory history;                 // of loaded_area
    std::optional<std::size_t> loaded_area;   // area whose history is in memory
    bool history_loaded = false;
    bool history_changed = false;             // keys added since the last load or save
    long total_duplicates = 0;
    // Files found once stay for the run (nothing else changes the board
    // meanwhile), so each is looked for once and not for every message.
    std::vector<bool> message_file_seen;  // by area index
    std::vector<bool> users_file_seen;    // by area index
    // Set while a message of a packet is imported: it has no file of its
    // own to delete or copy, so what the rules decide is noted instead.
    const PackedMessage* packed = nullptr;
    InboundPacket* packet = nullptr;
    PackedOutcome packed_outcome = PackedOutcome::left;
};

}  // namespace fp

// TOSS from the mailer's inbound (INBOUND): bundles are unpacked, packets
// checked and their messages imported one at a time under the rules of
// stored messages, with the progress through the packet kept on disk.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fido/history.h"
#include "fido/packet.h"
#include "node/areas.h"
#include "toss/toss_run.h"

namespace fp {

// Names the progress file in the working directory: the packet being
// tossed and where its next message starts.  Not a *.PKT name, so it is
// never taken for a packet whatever the inbound is.
constexpr std::string_view progress_file_name = "FERNPOST.TOS";

// Why a packet is not tossed.
enum class PacketRefusal {
    none,
    unreadable,      // too short or not type 2                       -> .bad
    damaged,         // messages after the damage cannot be read      -> .bad
    not_ours,        // addressed to none of our addresses            -> .dst
    wrong_password,  // the sender has a PASSWORD line, not this one  -> .sec
    unknown_system,  // no PASSWORD line and no target of any area    -> .sec
};

std::string_view refusal_extension(PacketRefusal refusal);

// The header checks: destination, password, known sender.
PacketRefusal check_packet_sender(const Config& config, const PacketHeader& header, const std::vector<Area>& areas);

// The name the refused packet gets: its stem with the extension, then the
// extension's first two characters and a digit; nothing when all are taken.
std::optional<std::string> refused_name(const std::string& packet_name, std::string_view extension,
                                        const std::function<bool(const std::string&)>& taken);

// With INBOUND: unpacks the bundles, then tosses the packets oldest first.
// Returns whether the inbound held any.
bool toss_inbound(TossRun& toss);

}  // namespace fp

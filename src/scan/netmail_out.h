// Netmail out of the mail directory: with NETMAIL YES, SCAN -O packs the
// stored netmail that is ours to send or in transit into the packet of the
// node it is routed to, with the flavour its attributes ask for.  Its
// copies go through the export journal like an area's: the stored messages
// are deleted or get their Sent bit only once the copies are published, and
// a rerun after a crash finishes that, so each is sent once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fido/address.h"
#include "scan/area_journal.h"

namespace fp {

struct Run;
struct Outbound;

// Packs the mail directory's netmail (SCAN -O with NETMAIL YES).
void export_netmail(Run& run, Outbound& outbound);

// What becomes of the stored netmail a journal names once its copies are
// published; each step can be done again without harm.
void settle_sent_netmail(const std::vector<SentNetmail>& sent);

// The hash a journal keeps of a stored message's names, subject and date.
std::uint32_t stored_netmail_hash(const std::string& stored_bytes);

// NODE, then the AKAs.
std::vector<Address> own_node_addresses();

}  // namespace fp

// What one TOSS or SCAN moved, counted in memory while it runs and merged
// into the statistics file once at its end (stats/statistics_file.h): a run
// that is cut short adds nothing, so no message is ever counted twice.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace fp {

struct AreaCounts {
    std::uint32_t received = 0;    // messages that came for the area
    std::uint32_t filed = 0;       // of those, filed into its message file
    std::uint32_t duplicates = 0;  // of those, known already and not filed
    std::uint32_t refused = 0;     // of those, not filed for another reason (full, private, skipped)
    std::uint32_t exported = 0;    // board messages sent out with at least one copy
    std::uint32_t copies = 0;      // copies of them written for the linked systems
};

struct LinkCounts {
    std::uint32_t packets_in = 0;
    std::uint32_t messages_in = 0;
    std::uint32_t packets_out = 0;  // packets the run wrote copies into
    std::uint32_t messages_out = 0;
};

struct RunCounters {
    std::map<std::string, AreaCounts> areas;  // by area tag
    std::map<std::string, LinkCounts> links;  // by address, "zone:net/node[.point]" or "net/node"
    // SCAN: what an area's walk wrote and has not published yet; kept when
    // its copies are published, dropped when they are given up.
    std::map<std::string, AreaCounts> pending_areas;
    std::map<std::string, LinkCounts> pending_links;
    std::set<std::string> pending_packets;  // link + " " + packet name
    std::set<std::string> packets_counted;  // the same, once counted
    // Counts the times the pending counts were kept or dropped: a packet
    // noted in this generation is in pending_packets still.
    std::uint64_t pending_generation = 1;
};

// "zone:net/node", and ".point" when there is one: how a link is named.
std::string link_name(int zone, int net, int node, int point = 0);

// Adds n to one counter of the area (the run's own record).
void count_area(RunCounters& counters, const std::string& tag, std::uint32_t AreaCounts::*field, std::uint32_t n = 1);
void count_link(RunCounters& counters, const std::string& link, std::uint32_t LinkCounts::*field, std::uint32_t n = 1);

// A pending counter as its user keeps it between copies: found by name
// once, good while the pending counts are those of the generation it was
// found in (keeping or dropping them empties the maps).
template <typename Counts>
struct PendingSlot {
    Counts* counts = nullptr;
    std::uint64_t generation = 0;
};

// SCAN's copies, counted when their area's copies are published.  The
// slots spare a search by name for every copy.
void count_pending_copy(RunCounters& counters, const std::string& tag, PendingSlot<AreaCounts>& area_slot,
                        const std::string& link, PendingSlot<LinkCounts>& link_slot);
// A packet written to for a link, named by pending_packet_key.
void note_pending_packet(RunCounters& counters, const std::string& link_and_packet);
std::string pending_packet_key(const std::string& link, const std::string& packet_name);
void count_pending_export(RunCounters& counters, const std::string& tag);
void keep_pending_counts(RunCounters& counters);
void drop_pending_counts(RunCounters& counters);

}  // namespace fp

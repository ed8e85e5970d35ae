/*
 * Run counters are kept in maps keyed by area tag or link name, and operator[] creates a zeroed
 * entry on first use. SCAN's counts go to the pending maps first. keep_pending_counts merges them
 * into the run's own counts, and drop_pending_counts throws them away. Both calls empty the
 * pending maps and raise pending_generation, so cached slots go stale.
 */
#include "node/run_counters.h"

namespace fp {

void count_area(RunCounters& counters, const std::string& tag, std::uint32_t AreaCounts::*field, std::uint32_t n) {
    counters.areas[tag].*field += n;
}

void count_link(RunCounters& counters, const std::string& link, std::uint32_t LinkCounts::*field, std::uint32_t n) {
    counters.links[link].*field += n;
}

std::string link_name(int zone, int net, int node, int point) {
    std::string text = std::to_string(zone) + ":" + std::to_string(net) + "/" + std::to_string(node);
    if (point != 0) text += "." + std::to_string(point);
    return text;
}

namespace {

template <typename Counts>
Counts& pending_in(RunCounters& counters, std::map<std::string, Counts>& pending, const std::string& name,
                   PendingSlot<Counts>& slot) {
    // A slot found in an earlier generation would point into an emptied map, so it is looked up
    // again; within one generation the pointer holds, because std::map does not move its elements
    // when others are inserted.
    if (!slot.counts || slot.generation != counters.pending_generation) {
        slot.counts = &pending[name];
        slot.generation = counters.pending_generation;
    }
    return *slot.counts;
}

}  // namespace

void count_pending_copy(RunCounters& counters, const std::string& tag, PendingSlot<AreaCounts>& area_slot,
                        const std::string& link, PendingSlot<LinkCounts>& link_slot) {
    ++pending_in(counters, counters.pending_areas, tag, area_slot).copies;
    ++pending_in(counters, counters.pending_links, link, link_slot).messages_out;
}

std::string pending_packet_key(const std::string& link, const std::string& packet_name) {
    return link + " " + packet_name;
}

void note_pending_packet(RunCounters& counters, const std::string& link_and_packet) {
    counters.pending_packets.insert(link_and_packet);
}

void count_pending_export(RunCounters& counters, const std::string& tag) { ++counters.pending_areas[tag].exported; }

void keep_pending_counts(RunCounters& counters) {
    for (const auto& [tag, counts] : counters.pending_areas) {
        AreaCounts& kept = counters.areas[tag];
        kept.exported += counts.exported;
        kept.copies += counts.copies;
    }
    for (const std::string& packet : counters.pending_packets) {
        // The key is link, blank, packet name, and a name from link_name has no blank, so the
        // first blank ends the link.
        const std::string link = packet.substr(0, packet.find(' '));
        // Netmail's packets are not counted: only the echomail copies are.
        if (counters.pending_links.count(link) == 0 || !counters.packets_counted.insert(packet).second) continue;
        ++counters.links[link].packets_out;
    }
    for (const auto& [link, counts] : counters.pending_links) counters.links[link].messages_out += counts.messages_out;
    drop_pending_counts(counters);
}

void drop_pending_counts(RunCounters& counters) {
    counters.pending_areas.clear();
    counters.pending_links.clear();
    counters.pending_packets.clear();
    ++counters.pending_generation;
}

}  // namespace fp

// Bundles of mail (ARCmail): archives of packets that arrive in the inbound
// beside bare packets.  Which files are bundles, which members are packets,
// and taking the packets out whole or not at all.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fp {

// Any stem, then ".MO" ".TU" ".WE" ".TH" ".FR" ".SA" ".SU" and one more
// character, in any case: "0000FFF6.su0".
bool is_bundle_name(std::string_view name);
// Any stem ending in ".PKT" in any case.
bool is_packet_name(std::string_view name);
// A packet member fit to be a file of ours: no directory part, one to eight
// letters, digits, "_" or "-", then ".PKT" in any case.
bool is_safe_packet_member(std::string_view member_name);

struct BundleLimits {
    std::uint64_t member_bytes = 64ull * 1024 * 1024;   // one packet unpacked
    std::uint64_t total_bytes = 256ull * 1024 * 1024;   // all packets of one bundle
    std::size_t members = 4096;                         // members of any kind
};

enum class BundleOutcome {
    taken,         // every packet is in the directory, synced
    unreadable,    // not an archive, or damaged, encrypted, an unknown method
    too_large,     // past one of the limits
    unsafe_member  // a packet member with a path or a name unfit for a file
};

struct BundleResult {
    BundleOutcome outcome = BundleOutcome::taken;
    std::vector<std::string> packets;  // names in the directory, in archive order
    std::vector<std::string> skipped;  // members left out: not packets
    std::string problem_member;        // the member the outcome is about, if any
    // too_large: which limit, in words ("more than 4096 members", ...).
    std::string limit_passed;
};

// Takes the packet members of the bundle (a DOS path) into the directory (a
// DOS directory path ending in "\").  Members that are not packets are left
// out.  Each packet keeps its member name; when a different file has that
// name, a name of the same form is made up (the stem's first six characters
// and two more).  A packet already there with the very same bytes (taken
// before a crash) is taken as it is.  Anything but taken leaves no file of
// this call behind, so the bundle holds everything still: the caller renames
// it and deletes it only after taken.  A failing file operation throws
// Failure, also leaving none of the new files.  The members are counted
// before anything is unpacked: a bundle of too many is refused at once.
BundleResult unpack_bundle(const std::string& bundle_path, const std::string& directory,
                           const BundleLimits& limits = BundleLimits{});

}  // namespace fp

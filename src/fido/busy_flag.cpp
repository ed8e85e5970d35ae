/*
 * Takes and gives back a node's busy flag file. acquire_busy_flag repeats try_busy_flag until it
 * succeeds or wait_seconds pass. Each try first calls clear_stale_busy_flags, which removes flags
 * of any spelling whose owner stale_reason finds gone. It then creates our flag and withdraws it
 * if another owner's flag shows up in another spelling. BusyFlag.held is set only by a successful
 * try and cleared by release_busy_flag.
 */
#include "fido/busy_flag.h"

#include <chrono>
#include <vector>

#include "platform/flag_file.h"

namespace fp {

namespace {

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Why a flag found on the disk is nobody's any more; empty while it is held.
std::string stale_reason(const platform::FlagFileState& found, const BusySettings& settings) {
    // A flag carrying our own process id that this process does not hold is taken as left by an
    // earlier run. Ids of zero or less skip the liveness check and are judged by age alone.
    if (found.owner_pid == platform::own_process_id())
        return "left by an earlier run of ours (process " + std::to_string(found.owner_pid) + ")";
    if (found.owner_pid > 0 && !platform::process_running(found.owner_pid))
        return "process " + std::to_string(found.owner_pid) + " no longer runs";
    if (found.age_seconds > settings.stale_seconds) return std::to_string(found.age_seconds) + " seconds old";
    return "";
}

// One try: clear what is stale, then take the flag when nobody else holds
// one in any spelling.
bool try_busy_flag(BusyFlag& flag, const BusySettings& settings, const BusyNote& note) {
    // While any other holder's flag remains, the try fails without creating ours.
    if (clear_stale_busy_flags(flag, settings, note)) return false;
    if (!platform::create_flag_file(flag.directory, flag.name)) return false;
    // Someone may have taken the flag under another spelling meanwhile:
    // theirs stands and ours goes.
    bool ours_alone = true;
    platform::FlagFileState ours;
    // Flags carrying our process id in another spelling do not count against us.
    for (const auto& found : platform::find_flag_files(flag.directory, flag.name)) {
        if (found.name == flag.name)
            ours = found;
        else if (found.owner_pid != platform::own_process_id())
            ours_alone = false;
    }
    if (!ours_alone) {
        // ours.name is empty when our own file was not found, and then nothing is removed.
        if (!ours.name.empty()) platform::remove_flag_file(flag.directory, ours);
        return false;
    }
    flag.held = true;
    return true;
}

}  // namespace

std::string busy_flag_name(const std::string& packet_name) {
    // Without a dot, rfind gives npos and the whole name is kept: "NODE" gives "node.bsy".
    std::string base = packet_name.substr(0, packet_name.rfind('.'));
    for (char& c : base) c = lower_ascii(c);
    return base + ".bsy";
}

BusyFlag busy_flag_for(const std::string& packet_dos_path) {
    BusyFlag flag;
    const std::size_t slash = packet_dos_path.rfind('\\');
    // A path with no "\" gives an empty directory.
    const std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
    flag.directory = packet_dos_path.substr(0, name_at);
    flag.name = busy_flag_name(packet_dos_path.substr(name_at));
    return flag;
}

bool clear_stale_busy_flags(const BusyFlag& flag, const BusySettings& settings, const BusyNote& note) {
    bool held_by_other = false;
    for (const auto& found : platform::find_flag_files(flag.directory, flag.name)) {
        // Our own held flag is passed over, so clearing flags while holding one never removes
        // ours.
        if (flag.held && found.name == flag.name && found.owner_pid == platform::own_process_id()) continue;
        const std::string reason = stale_reason(found, settings);
        if (reason.empty()) {
            held_by_other = true;
            continue;
        }
        if (platform::remove_flag_file(flag.directory, found)) {
            if (note) note("Removed stale busy flag " + flag.directory + found.name + ": " + reason);
        } else {
            held_by_other = true;  // replaced meanwhile, perhaps by a new owner: look again
        }
    }
    return held_by_other;
}

bool acquire_busy_flag(BusyFlag& flag, const BusySettings& settings, const BusyNote& note) {
    if (flag.held) return true;
    // A wait_seconds of 0 puts the deadline at now, so exactly one try is made.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(settings.wait_seconds);
    for (;;) {
        if (try_busy_flag(flag, settings, note)) return true;
        if (std::chrono::steady_clock::now() >= give_up) return false;
        platform::pause_milliseconds(settings.poll_milliseconds);
    }
}

void release_busy_flag(BusyFlag& flag) {
    if (!flag.held) return;
    // held is cleared first, and the removal's result is not checked.
    flag.held = false;
    for (const auto& found : platform::find_flag_files(flag.directory, flag.name)) {
        if (found.name == flag.name && found.owner_pid == platform::own_process_id())
            platform::remove_flag_file(flag.directory, found);
    }
}

}  // namespace fp

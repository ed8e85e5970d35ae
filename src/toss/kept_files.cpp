#include "toss/kept_files.h"

#include <algorithm>
#include <utility>

#include "base/failure.h"
#include "fido/history.h"
#include "msgbase/message_file.h"
#include "msgbase/users_file.h"
#include "platform/file_helpers.h"
#include "platform/system.h"

namespace fp {

std::size_t kept_files_limit() {
    // A quarter of what may be open, shared by the three kinds; never fewer
    // than 32 of each (the number kept where the host allows less).
    static const std::size_t limit = std::clamp<std::size_t>(platform::open_files_limit() / 12, 32, 128);
    return limit;
}

namespace {

// The current file goes back to its slot; the message base then holds none.
void park_current(TossRun& toss) {
    KeptFiles& kept = toss.kept;
    if (!kept.current) return;
    KeptMessageFile& slot = kept.slots[*kept.current];
    std::swap(slot.file, toss.base.message_file);
    kept.current.reset();
    close_message_file(toss.base);
}

void forget_slot(KeptFiles& kept, std::size_t slot) {
    close_quietly(kept.slots[slot].file.file);
    for (int& mapped : kept.slot_of_area)
        if (mapped == static_cast<int>(slot)) mapped = -1;
}

// A slot for a file opened just now: a free one, or the least recently used
// one closed.
std::size_t free_slot(KeptFiles& kept) {
    for (std::size_t slot = 0; slot < kept.slots.size(); ++slot)
        if (!kept.slots[slot].file.file.is_open()) {
            forget_slot(kept, slot);
            return slot;
        }
    if (kept.slots.size() < kept_files_limit()) {
        kept.slots.emplace_back();
        return kept.slots.size() - 1;
    }
    std::size_t oldest = 0;
    for (std::size_t slot = 1; slot < kept.slots.size(); ++slot)
        if (kept.slots[slot].last_use < kept.slots[oldest].last_use) oldest = slot;
    forget_slot(kept, oldest);
    return oldest;
}

// The slot's file becomes the message base's (swapped in unless it is there already).
void make_current(TossRun& toss, std::size_t slot, std::size_t area_index, bool swap_in = true) {
    KeptFiles& kept = toss.kept;
    if (swap_in) std::swap(kept.slots[slot].file, toss.base.message_file);
    kept.current = slot;
    kept.slots[slot].last_use = ++kept.uses;
    kept.slot_of_area[area_index] = static_cast<int>(slot);
}

}  // namespace

void use_message_file(TossRun& toss, std::size_t area_index) {
    KeptFiles& kept = toss.kept;
    const std::string& path = toss.run.areas.list[area_index].area_path;
    if (kept.slot_of_area.size() <= area_index)
        kept.slot_of_area.resize(std::max(area_index + 1, toss.run.areas.list.size()), -1);
    const int mapped = kept.slot_of_area[area_index];
    if (mapped >= 0 && kept.current == static_cast<std::size_t>(mapped) && toss.base.message_file.file.is_open()) {
        kept.slots[static_cast<std::size_t>(mapped)].last_use = ++kept.uses;
        if (toss.base.message_file.path != path) toss.base.message_file.path = path;
        return;
    }
    if (mapped >= 0 && kept.slots[static_cast<std::size_t>(mapped)].file.file.is_open()) {
        const auto slot = static_cast<std::size_t>(mapped);
        if (kept.current) {
            // From one kept file to another (the usual change of area): the
            // current one goes back to its slot and the other comes, two
            // moves where parking and swapping in take six.  What the
            // slot of the current file held is a closed leftover.
            kept.slots[*kept.current].file = std::move(toss.base.message_file);
            toss.base.message_file = std::move(kept.slots[slot].file);
            make_current(toss, slot, area_index, false);
        } else {
            make_current(toss, slot, area_index);
        }
        toss.base.message_file.path = path;
        return;
    }
    park_current(toss);
    kept.slot_of_area[area_index] = -1;
    open_message_file(toss.base, path);
    platform::FileState identity;
    try {
        identity = at_site(Site::message_file_open, [&] { return toss.base.message_file.file.state(); });
    } catch (...) {
        close_message_file(toss.base);
        throw;
    }
    // Another area's name for a file kept open: the one kept holds what
    // this run wrote last, so it is used and the new handle closed.
    for (std::size_t slot = 0; slot < kept.slots.size(); ++slot) {
        KeptMessageFile& other = kept.slots[slot];
        if (other.file.file.is_open() && other.identity.same_file_as(identity)) {
            close_message_file(toss.base);
            make_current(toss, slot, area_index);
            toss.base.message_file.path = path;
            return;
        }
    }
    const std::size_t slot = free_slot(kept);
    kept.slots[slot].identity = identity;
    // The open file stays in the message base as the current one.
    make_current(toss, slot, area_index, false);
}

void drop_message_file(TossRun& toss) {
    KeptFiles& kept = toss.kept;
    if (kept.current) {
        const std::size_t slot = *kept.current;
        kept.current.reset();
        for (int& mapped : kept.slot_of_area)
            if (mapped == static_cast<int>(slot)) mapped = -1;
    }
    close_quietly(toss.base.message_file.file);
    close_message_file(toss.base);
}

KeptUsersFile& use_users_file(TossRun& toss, std::size_t area_index, const std::string& users_path) {
    auto& users = toss.kept.users;
    if (auto found = users.find(area_index); found != users.end() && found->second.file.is_open()) return found->second;
    KeptUsersFile opened;
    opened.file = platform::File::open_read_write(users_path);
    try {
        opened.records = users_record_count(opened.file);
    } catch (...) {
        close_quietly(opened.file);
        throw;
    }
    if (users.size() >= kept_files_limit()) {
        for (auto& [index, kept] : users) close_quietly(kept.file);
        users.clear();
    }
    KeptUsersFile& slot = users[area_index];
    slot = std::move(opened);
    return slot;
}

void keep_history_file(TossRun& toss, std::size_t area_index) {
    auto& histories = toss.kept.histories;
    if (histories.size() >= kept_files_limit()) {
        for (auto& [index, file] : histories) close_quietly(file);
        histories.clear();
    }
    try {
        histories[area_index] = platform::File::open_read_write(history_file_path(toss.run.areas.list[area_index].area_path));
    } catch (const Failure&) {
        histories.erase(area_index);
    }
}

void close_kept_files(TossRun& toss) {
    KeptFiles& kept = toss.kept;
    if (kept.current) {
        std::swap(kept.slots[*kept.current].file, toss.base.message_file);
        kept.current.reset();
    }
    for (KeptMessageFile& slot : kept.slots) close_quietly(slot.file.file);
    kept.slots.clear();
    kept.slot_of_area.clear();
    for (auto& [index, users] : kept.users) close_quietly(users.file);
    kept.users.clear();
    for (auto& [index, file] : kept.histories) close_quietly(file);
    kept.histories.clear();
}

}  // namespace fp

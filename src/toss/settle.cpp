#include "toss/settle.h"

#include <algorithm>
#include <utility>

#include "base/failure.h"
#include "fido/history.h"
#include "msgbase/users_file.h"
#include "node/config.h"
#include "platform/files.h"
#include "toss/journal.h"
#include "toss/kept_files.h"
#include "platform/file_helpers.h"

namespace fp {

namespace {

bool has(const TossRun& toss, std::size_t index, AreaChange change) {
    return index < toss.settlement.changes.size() && (toss.settlement.changes[index] & change) != 0;
}

void clear(TossRun& toss, std::size_t index, AreaChange change) {
    if (index < toss.settlement.changes.size())
        toss.settlement.changes[index] = static_cast<std::uint8_t>(toss.settlement.changes[index] & ~change);
}

const std::string& area_path(const TossRun& toss, std::size_t index) { return toss.run.areas.list[index].area_path; }

void write_history(TossRun& toss, std::size_t index) {
    at_site(Site::history_save, [&] {
        const std::string& path = area_path(toss, index);
        DuplicateHistory& keys = toss.histories[index]->keys;
        auto& kept = toss.kept.histories;
        if (auto found = kept.find(index); found != kept.end()) {
            // Known to be of full size: overwritten in place, as save_history does.
            try {
                write_history_over(keys, found->second);
            } catch (...) {
                close_quietly(found->second);
                kept.erase(found);
                throw;
            }
        } else {
            // A history without a full-size file is written under a new name (see
            // save_history): its directory entry needs a sync of its own.
            const auto found_file = platform::find_file(history_file_path(path));
            if (!found_file || found_file->size != history_file_size) note_area_change(toss, index, history_file_new);
            save_history(keys, path);
            keep_history_file(toss, index);
        }
        clear(toss, index, history_changed);
        note_area_change(toss, index, history_unsynced);
    });
}

void sync_file(const std::string& path) {
    platform::File file = platform::File::open_read(path);
    file.sync();
    file.close();
}

void write_back_histories(TossRun& toss) {
    for (std::size_t index = 0; index < toss.settlement.changes.size(); ++index)
        if (has(toss, index, history_changed) && index < toss.histories.size() && toss.histories[index])
            write_history(toss, index);
}

// The files the run changed since the last settle, and the directories
// whose entries it changed (a history written under a new name).
struct ChangedFiles {
    std::vector<std::string> files, directories;
};

ChangedFiles changed_files(const TossRun& toss) {
    ChangedFiles changed;
    for (std::size_t index = 0; index < toss.settlement.changes.size(); ++index) {
        if (toss.settlement.changes[index] == 0) continue;
        const std::string& path = area_path(toss, index);
        if (has(toss, index, message_file_changed)) changed.files.push_back(path);
        if (has(toss, index, users_file_changed)) {
            if (const auto users = users_file_path(path)) changed.files.push_back(*users);
        }
        if (has(toss, index, history_unsynced)) changed.files.push_back(history_file_path(path));
        if (has(toss, index, history_file_new)) changed.directories.push_back(history_file_path(path));
    }
    return changed;
}

void clear_synced_changes(TossRun& toss) {
    for (std::size_t index = 0; index < toss.settlement.changes.size(); ++index)
        clear(toss, index, static_cast<AreaChange>(message_file_changed | users_file_changed | history_unsynced |
                                                   history_file_new));
}

// Every file the run changed since the last settle reaches the disk.
void sync_changed_files(TossRun& toss) {
    at_site(Site::history_save, [&] {
        const ChangedFiles changed = changed_files(toss);
        if (!platform::sync_one_by_one(changed.files.size())) {
            // Many areas took mail (a file each, synced on its own, cost a
            // flush of the disk each): one flush of each file system holding
            // them makes every file and directory entry there durable.
            platform::sync_file_systems_of(changed.files);
            clear_synced_changes(toss);
            return;
        }
        for (const std::string& path : changed.files) sync_file(path);
        // Directories last: a directory sync makes every rename in it last, also
        // that of another area's new history, whose bytes must be on the disk
        // first, and after the messages its keys stand for.
        for (const std::string& path : changed.directories) platform::sync_directory_of(path);
        clear_synced_changes(toss);
    });
}

void unlink_stored_messages(TossRun& toss) {
    const Config& config = toss.run.settings.config;
    std::vector<std::string>& names = toss.settlement.stored_to_unlink;
    if (names.empty()) return;
    at_site(Site::stored_dispose, [&] {
        std::size_t done = 0;
        try {
            // A name gone already counts as deleted: what the unlink was for.
            platform::delete_files(names, done);
        } catch (...) {
            names.erase(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(std::min(done + 1, names.size())));
            throw;
        }
        names.clear();
        platform::sync_directory_of(config.mail_dir);
    });
}

void run_queued_actions(TossRun& toss) {
    std::vector<std::function<void()>>& actions = toss.settlement.once_durable;
    std::size_t done = 0;
    try {
        for (; done < actions.size(); ++done) actions[done]();
    } catch (...) {
        actions.erase(actions.begin(), actions.begin() + static_cast<std::ptrdiff_t>(done + 1));
        throw;
    }
    actions.clear();
}

void settle(TossRun& toss, bool histories_must_be_written) {
    // Histories first: should a sync fail, the next run still knows the keys
    // of what was filed, and takes the stored messages left for duplicates.
    try {
        write_back_histories(toss);
    } catch (const Failure&) {
        // At the end of a run a history that cannot be written does not keep
        // the stored messages: their messages are filed, and a stored message
        // left would only be filed a second time.
        if (histories_must_be_written) throw;
    }
    if (toss.settlement.sync_failed) return;
    try {
        sync_changed_files(toss);
        // The keys of the batch go into the duplicate database only now that
        // their filings are on the disk, and it is synced before any source goes.
        if (toss.dupes_opened && duplicate_base_has_pending(toss.dupes))
            at_site(Site::duplicate_base, [&] { flush_duplicate_base(toss.dupes); });
        // The packet's progress only after what it passes is on the disk.
        if (toss.settlement.progress_sync) toss.settlement.progress_sync();
    } catch (...) {
        toss.settlement.sync_failed = true;
        throw;
    }
    unlink_stored_messages(toss);
    run_queued_actions(toss);
    // Everything the journal's areas took is durable and its sources gone.
    reset_filing_journal(toss);
}

}  // namespace

void note_area_change(TossRun& toss, std::size_t area_index, AreaChange change) {
    std::vector<std::uint8_t>& changes = toss.settlement.changes;
    if (changes.size() <= area_index) changes.resize(std::max(area_index + 1, toss.run.areas.list.size()), 0);
    changes[area_index] = static_cast<std::uint8_t>(changes[area_index] | change);
}

void settle_filed_messages(Run& run, TossRun& toss) {
    (void)run;  // the same as toss.run
    settle(toss, true);
}

void settle_quietly(Run& run, TossRun& toss) {
    (void)run;
    try {
        settle(toss, false);
    } catch (const Failure&) {
    }
}

std::size_t settle_batch_of(const TossRun& toss) {
    return std::max(settle_batch, settle_filings_per_area * toss.journal.areas_named);
}

void once_durable(TossRun& toss, std::function<void()> action) {
    toss.settlement.once_durable.push_back(std::move(action));
    if (toss.settlement.once_durable.size() >= settle_batch_of(toss)) settle_filed_messages(toss.run, toss);
}

void write_back_held_histories(TossRun& toss) { write_back_histories(toss); }

void unlink_once_durable(TossRun& toss, const std::string& stored_path) {
    std::vector<std::string>& names = toss.settlement.stored_to_unlink;
    names.push_back(stored_path);
    if (names.size() >= settle_batch_of(toss)) {
        settle_filed_messages(toss.run, toss);
    } else if (names.size() % std::max(history_write_back_batch, toss.journal.areas_named) == 0) {
        // Written, not synced: after a killed run the kernel still has them,
        // and the rerun takes the stored messages filed before for duplicates
        // instead of filing them again.
        write_back_histories(toss);
    }
}

const AreaFileNames& area_file_names(TossRun& toss, std::size_t area_index) {
    if (toss.area_file_names.size() <= area_index)
        toss.area_file_names.resize(std::max(area_index + 1, toss.run.areas.list.size()));
    AreaFileNames& names = toss.area_file_names[area_index];
    if (!names.known) {
        names.history = history_file_path(area_path(toss, area_index));
        names.users = users_file_path(area_path(toss, area_index));
        names.database_seed = duplicate_base_area_seed(names.history);
        names.known = true;
    }
    return names;
}

std::string history_problem(TossRun& toss, std::size_t area_index) {
    if (toss.history_ready.size() <= area_index)
        toss.history_ready.resize(std::max(area_index + 1, toss.run.areas.list.size()), false);
    if (toss.history_ready[area_index]) return {};
    const std::string path = area_history_path(toss, area_index);  // a copy: the names may grow meanwhile
    const auto kind = platform::entry_kind(path);
    if (kind == platform::EntryKind::directory) return "is a directory";
    if (kind == platform::EntryKind::symbolic_link) return "is a symbolic link the node did not make";
    if (kind == platform::EntryKind::other) return "is not a regular file";
    try {
        use_area_history(toss, area_index);
    } catch (const Failure& failure) {
        if (failure.site != Site::history_load) throw;
        return "cannot be read";
    }
    try {
        if (!kind) {
            // Made now, of full size, as the first write-back would make it.
            save_history(toss.histories[area_index]->keys, area_path(toss, area_index));
            note_area_change(toss, area_index, history_file_new);
        } else {
            // Opened for writing now: written in place from then on.
            platform::File probe = platform::File::open_read_write(path);
            probe.close();
        }
        keep_history_file(toss, area_index);
    } catch (const Failure& failure) {
        if (failure.kind == FailureKind::access_denied) return "may not be used: permission denied";
        if (failure.kind == FailureKind::disk_full || failure.kind == FailureKind::too_many_files)
            return "cannot be written (the disk is full)";
        return "cannot be written";
    }
    toss.history_ready[area_index] = true;
    return {};
}

void use_area_history(TossRun& toss, std::size_t area_index) {
    if (toss.history && toss.current_area == area_index) return;
    if (toss.current_area && *toss.current_area != area_index) {
        const std::size_t left = *toss.current_area;
        // Written at the first leave only: a history that cannot be written
        // shows before many more messages are filed without their keys.
        if (!has(toss, left, history_left_once)) {
            note_area_change(toss, left, history_left_once);
            if (has(toss, left, history_changed)) write_history(toss, left);
        }
    }
    toss.history = nullptr;
    toss.current_area.reset();
    if (toss.histories.size() <= area_index)
        toss.histories.resize(std::max(area_index + 1, toss.run.areas.list.size()));
    if (!toss.histories[area_index]) {
        if (toss.histories_held >= held_histories_limit) {
            settle_filed_messages(toss.run, toss);
            for (auto& held : toss.histories) held.reset();
            toss.histories_held = 0;
        }
        auto held = std::make_unique<HeldHistory>();
        load_history(held->keys, area_path(toss, area_index));
        index_history(held->keys);  // asked for every message filed
        toss.histories[area_index] = std::move(held);
        ++toss.histories_held;
    }
    toss.history = &toss.histories[area_index]->keys;
    toss.current_area = area_index;
}

}  // namespace fp

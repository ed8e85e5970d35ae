// Making what TOSS filed last a power cut before its sources go.
//
// Filing a message appends it to its area's message file, flags its
// addressee in the users file and adds its key to the area's history, all
// without a flush.  The source (a stored message, a packet) may only go once
// those bytes are on the disk, so its removal is queued and carried out by
// the next settle: histories written back, every changed file synced, then
// the queued actions run and the mail directory synced.  Settles come every
// few hundred filed messages, when the held histories reach their bound,
// and at the end of the run; in between, changed histories are written back
// (not synced) every few dozen, so a killed run's rerun files few again.
#pragma once

#include <functional>
#include <string>

#include "node/run.h"
#include "toss/toss_run.h"

namespace fp {

// Filed messages between two settles; also the bound of each queue.  Each
// settle waits for a sync of every file its batch changed (a packet of
// 10 000 messages over five areas spent half its time in them at 256); a
// rerun after a kill finds a batch again through the filing journal, in
// the order it was filed.
constexpr std::size_t settle_batch = 1024;
// A settle syncs every file each area of its batch changed, and each area
// costs the journal a sync of its own: when many areas take mail in turn,
// a batch grows to this many filings per area named.
constexpr std::size_t settle_filings_per_area = 8;
// The filings of the current batch that call for a settle.
std::size_t settle_batch_of(const TossRun& toss);
// Filed messages between two write-backs of the changed histories (not
// synced) inside a batch; at least as many as areas named in the batch.
constexpr std::size_t history_write_back_batch = 32;
// Histories held in memory at most (8 190 bytes each on disk).
constexpr std::size_t held_histories_limit = 500;

// Makes everything filed so far durable, then runs the queued actions (stored
// messages unlinked first, in the order queued) and syncs the mail directory.
// Failures leave with their site for the caller's trap; after a failed sync
// nothing queued is carried out for the rest of the run (its sources stay,
// and the next run knows their keys).
void settle_filed_messages(Run& run, TossRun& toss);

// Queues action for the next settle; settles first when the queue is full.
void once_durable(TossRun& toss, std::function<void()> action);

// Queues the unlink of a stored message whose message is filed; settles
// first when the queue is full.
void unlink_once_durable(TossRun& toss, const std::string& stored_path);

// Writes the changed held histories back without a sync: after a kill the
// rerun knows the keys of what was filed (the settle makes them durable).
void write_back_held_histories(TossRun& toss);

// Records what filing into the area changed, for the next settle.
void note_area_change(TossRun& toss, std::size_t area_index, AreaChange change);

// Makes the history of the area the current one (toss.history), loading it
// on first use.  The run's first leave of an area writes its history once,
// so a history that cannot be written ends the run early.
void use_area_history(TossRun& toss, std::size_t area_index);

// The names of the area's history and users files, worked out once a run
// (the duplicate database keys every message filed by the history's name).
const AreaFileNames& area_file_names(TossRun& toss, std::size_t area_index);
inline const std::string& area_history_path(TossRun& toss, std::size_t area_index) {
    return area_file_names(toss, area_index).history;
}

// Why the area's history cannot take the keys of what is filed there: its
// name is no regular file, or the file cannot be read or written (made
// when missing, so a directory that refuses it shows now).  Empty when it
// can.  Asked before the area's first filing of the run: an area whose
// history fails is never filed into, so no message of it is filed again
// by a later run that did not find its key.
std::string history_problem(TossRun& toss, std::size_t area_index);

// At an early end of the run: settles what can be settled, never failing.
void settle_quietly(Run& run, TossRun& toss);

}  // namespace fp

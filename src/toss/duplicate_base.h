// The board-wide duplicate database, FERNPOST.DUP in the working directory:
// the keys of the echomail TOSS filed over the last DUPEDEPTH days, each
// tied to its area, kept on disk as an open-addressing hash table.  An
// area's history (fido/history.h) forgets a key after 1 364 more; the
// database catches a hub re-sending a packet of any size.  It holds a slot
// per key on disk and nothing but the keys of the current batch in memory.
//
// Layout, little-endian throughout:
//   0   8  "FPDUPDB" and byte 26
//   8   4  format version, 1
//  12   4  log2 of the number of slots (16 to 27)
//  16   8  slots not empty (filled since the table was built)
//  24   4  FNV-1a (32 bits) of bytes 0-23
//  28  36  zero
//  64      the slots, 16 bytes each:
//            0  8  key (0: an empty slot)
//            8  4  day it was filed (days since 1970-01-01, UTC)
//           12  4  zero
// A key is looked for from its home slot (key modulo the slot count) over
// at most duplicate_probe_limit slots, up to the first empty one.  A key
// older than the depth counts as absent and its slot is taken again.  Once
// half the slots are filled the table is rebuilt without the aged keys,
// under a new name, synced, and renamed over the old one.
//
// Durability: the keys of a batch of filings go in only once those filings
// are on the disk, and the table is synced before their sources go.  A key
// is therefore never in the table for a message a power cut took back;
// a filing whose key was lost still has its source and its filing journal
// line, and the rerun adds the key when it finds the filing.
#pragma once

#include "base/text.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "fido/history.h"
#include "platform/files.h"

namespace fp {

constexpr std::string_view duplicate_base_name = "FERNPOST.DUP";
constexpr std::int32_t default_duplicate_depth_days = 60;
constexpr int smallest_duplicate_table_log2 = 16;
constexpr int largest_duplicate_table_log2 = 27;
constexpr std::uint64_t duplicate_base_header_size = 64;
constexpr std::uint64_t duplicate_slot_size = 16;
constexpr std::uint64_t duplicate_probe_limit = 64;
// The table is read in blocks of this many bytes, and this many are kept
// for the run (1 MiB, the whole of the smallest table), each block in the
// place its number modulo the count gives: a toss looks a key up as it
// files the message and again as the batch's keys go in, and a run of many
// messages meets most blocks of a table more than once.
constexpr std::uint64_t duplicate_block_size = 4096;
constexpr std::size_t duplicate_cached_blocks = 256;

struct DuplicateBase {
    std::string path;
    platform::File file;
    int log2_slots = 0;
    std::uint64_t used = 0;        // slots not empty
    std::int32_t depth_days = 0;
    std::uint32_t today = 0;       // days since 1970-01-01
    std::vector<std::uint64_t> pending;          // keys of filings not yet in the table
    std::unordered_set<std::uint64_t> pending_set;
    // Blocks of the open table as they stand on the disk (each write of the
    // table goes to both): block_numbers[i] is the block held at
    // block_bytes[i * duplicate_block_size], or none.
    std::vector<std::uint64_t> block_numbers;
    std::vector<char> block_bytes;
    // While a flush puts its keys in, the slots it writes go into the held
    // blocks first, and each block's changed bytes (from .. to within it)
    // reach the file with one write: before the block leaves its place,
    // before a rebuild reads the file, and before the header and the sync.
    bool gathering_writes = false;
    std::vector<std::uint32_t> changed_from, changed_to;
};

// What opening found.
enum class BaseOpening {
    opened,         // a sound table
    created,        // there was none: a new, empty one
    started_again,  // the file was damaged (why): replaced by an empty table
};
struct BaseOpened {
    BaseOpening how = BaseOpening::opened;
    std::string why;
};

// Opens the table at path, making an empty one where there is none or the
// file is damaged.  A name that is not a regular file (a directory, a
// pipe, a link) or a file that cannot be read and written fails with the
// host's reason; nothing is changed then.
BaseOpened open_duplicate_base(DuplicateBase& base, const std::string& path, std::int32_t depth_days,
                               std::uint32_t today);
void close_duplicate_base(DuplicateBase& base);

// The key of an area's duplicate key: areas are told apart by name (the
// area's history file, ASCII case ignored).  Never 0.
std::uint64_t duplicate_base_key(std::string_view area_name, const DuplicateKey& key);
// The same in two steps: what the area's name contributes (the same for
// every key of the area), then the key.
std::uint64_t duplicate_base_area_seed(std::string_view area_name);
std::uint64_t duplicate_base_key_of(std::uint64_t area_seed, const DuplicateKey& key);

// Whether the key is in the table, live, or among the keys noted since the
// last flush.
bool duplicate_base_holds(DuplicateBase& base, std::uint64_t key);

// A filing's key, for the next flush.
void note_filed_key(DuplicateBase& base, std::uint64_t key);
bool duplicate_base_has_pending(const DuplicateBase& base);

// Puts the noted keys into the table (rebuilding it when it fills) and
// syncs it.  Call only once the filings the keys stand for are on the disk.
void flush_duplicate_base(DuplicateBase& base);


}  // namespace fp

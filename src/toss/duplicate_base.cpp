#include "toss/duplicate_base.h"

#include <algorithm>
#include <cerrno>
#include <array>
#include <cstring>
#include <optional>

#include "base/failure.h"

namespace fp {

namespace {

constexpr char magic[8] = {'F', 'P', 'D', 'U', 'P', 'D', 'B', '\x1A'};
constexpr std::uint32_t format_version = 1;
// Slots read at once while probing, and while walking a whole table.
constexpr std::uint64_t probe_block_slots = 16;
constexpr std::uint64_t walk_block_slots = 4096;

void put32(char* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}
void put64(char* at, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}
std::uint32_t get32(const char* at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(at[i]);
    return value;
}
std::uint64_t get64(const char* at) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(at[i]);
    return value;
}

std::uint32_t fnv32(const char* bytes, std::size_t n) {
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < n; ++i) {
        hash ^= static_cast<unsigned char>(bytes[i]);
        hash *= 16777619u;
    }
    return hash;
}

std::uint64_t slot_count(int log2) { return std::uint64_t{1} << log2; }
std::uint64_t table_file_size(int log2) {
    return duplicate_base_header_size + duplicate_slot_size * slot_count(log2);
}
std::uint64_t slot_offset(std::uint64_t slot) { return duplicate_base_header_size + slot * duplicate_slot_size; }

std::array<char, duplicate_base_header_size> header_bytes(int log2, std::uint64_t used) {
    std::array<char, duplicate_base_header_size> bytes{};
    std::memcpy(bytes.data(), magic, sizeof magic);
    put32(bytes.data() + 8, format_version);
    put32(bytes.data() + 12, static_cast<std::uint32_t>(log2));
    put64(bytes.data() + 16, used);
    put32(bytes.data() + 24, fnv32(bytes.data(), 24));
    return bytes;
}

// Why the header does not describe a table the file can be; empty when it does.
std::string header_problem(const char* bytes, std::size_t got, std::uint64_t file_size, int& log2,
                           std::uint64_t& used) {
    if (got < duplicate_base_header_size) return "shorter than its header";
    if (std::memcmp(bytes, magic, sizeof magic) != 0) return "not a duplicate database";
    if (get32(bytes + 8) != format_version) return "of another format version";
    if (get32(bytes + 24) != fnv32(bytes, 24)) return "its header is damaged";
    const std::uint32_t size_log2 = get32(bytes + 12);
    if (size_log2 < smallest_duplicate_table_log2 || size_log2 > largest_duplicate_table_log2)
        return "its header is damaged";
    log2 = static_cast<int>(size_log2);
    used = get64(bytes + 16);
    if (used > slot_count(log2)) return "its header is damaged";
    if (file_size != table_file_size(log2)) return "its size does not match its header";
    return {};
}

bool live(const DuplicateBase& base, std::uint32_t day) {
    // A day ahead of today (the clock was put back) counts as today.
    const std::int64_t age = static_cast<std::int64_t>(base.today) - static_cast<std::int64_t>(day);
    return age < base.depth_days;
}

void read_whole(platform::File& file, std::uint64_t offset, char* buffer, std::size_t n) {
    std::size_t total = 0;
    while (total < n) {
        const std::size_t got = file.read_at(offset + total, buffer + total, n - total);
        if (got == 0) raise_failure_on(FailureKind::read_past_end, file.dos_path());
        total += got;
    }
}

constexpr std::uint64_t no_block = ~std::uint64_t{0};

void forget_blocks(DuplicateBase& base) {
    base.block_numbers.clear();
    base.block_bytes.clear();
    base.block_bytes.shrink_to_fit();
    base.changed_from.clear();
    base.changed_to.clear();
}

bool has_changes(const DuplicateBase& base, std::size_t place) {
    return place < base.changed_to.size() && base.changed_to[place] > base.changed_from[place];
}

// The changed bytes of the block held at place go to the file; should the
// write fail, the block is read again when next asked for.
void write_changes(DuplicateBase& base, std::size_t place) {
    if (!has_changes(base, place)) return;
    const std::uint32_t from = base.changed_from[place];
    const std::uint32_t to = base.changed_to[place];
    base.changed_from[place] = base.changed_to[place] = 0;
    const std::uint64_t number = base.block_numbers[place];
    base.block_numbers[place] = no_block;
    base.file.write_at(number * duplicate_block_size + from,
                       base.block_bytes.data() + place * duplicate_block_size + from, to - from);
    base.block_numbers[place] = number;
}

void write_all_changes(DuplicateBase& base) {
    for (std::size_t place = 0; place < base.changed_to.size(); ++place) write_changes(base, place);
}

// After a failure while gathering: the blocks with changes not written are
// read again from the file, which does not hold those keys.
void drop_changes(DuplicateBase& base) {
    for (std::size_t place = 0; place < base.changed_to.size(); ++place)
        if (has_changes(base, place)) {
            base.block_numbers[place] = no_block;
            base.changed_from[place] = base.changed_to[place] = 0;
        }
}

// The bytes of the table file at offset (n of them, within one block),
// from the run's blocks of the base's own file; any other file (a table
// being built) is read directly into scratch.
const char* table_bytes(DuplicateBase& base, platform::File& file, std::uint64_t offset, std::size_t n, char* scratch) {
    if (&file != &base.file) {
        read_whole(file, offset, scratch, n);
        return scratch;
    }
    if (base.block_numbers.empty()) {
        base.block_numbers.assign(duplicate_cached_blocks, no_block);
        base.block_bytes.assign(duplicate_cached_blocks * duplicate_block_size, '\0');
        base.changed_from.assign(duplicate_cached_blocks, 0);
        base.changed_to.assign(duplicate_cached_blocks, 0);
    }
    const std::uint64_t number = offset / duplicate_block_size;
    const std::size_t place = static_cast<std::size_t>(number % duplicate_cached_blocks);
    char* block = base.block_bytes.data() + place * duplicate_block_size;
    if (base.block_numbers[place] != number) {
        write_changes(base, place);
        base.block_numbers[place] = no_block;
        const std::uint64_t start = number * duplicate_block_size;
        const std::uint64_t size = table_file_size(base.log2_slots);
        read_whole(file, start, block, static_cast<std::size_t>(std::min(duplicate_block_size, size - start)));
        base.block_numbers[place] = number;
    }
    return block + (offset - number * duplicate_block_size);
}

// Writes bytes at offset into the table file, and into its block where the
// run holds it; a write that fails leaves the block to be read again.
void write_table(DuplicateBase& base, platform::File& file, std::uint64_t offset, const char* bytes, std::size_t n) {
    if (&file != &base.file || base.block_numbers.empty()) {
        file.write_at(offset, bytes, n);
        return;
    }
    const std::uint64_t number = offset / duplicate_block_size;
    const std::size_t place = static_cast<std::size_t>(number % duplicate_cached_blocks);
    const bool held = base.block_numbers[place] == number;
    const auto within = static_cast<std::uint32_t>(offset - number * duplicate_block_size);
    if (held && base.gathering_writes && within + n <= duplicate_block_size) {
        std::memcpy(base.block_bytes.data() + place * duplicate_block_size + within, bytes, n);
        const auto end = static_cast<std::uint32_t>(within + n);
        if (!has_changes(base, place)) {
            base.changed_from[place] = within;
            base.changed_to[place] = end;
        } else {
            base.changed_from[place] = std::min(base.changed_from[place], within);
            base.changed_to[place] = std::max(base.changed_to[place], end);
        }
        return;
    }
    write_changes(base, place);
    base.block_numbers[place] = no_block;
    file.write_at(offset, bytes, n);
    if (held && offset + n <= (number + 1) * duplicate_block_size) {
        std::memcpy(base.block_bytes.data() + place * duplicate_block_size + (offset - number * duplicate_block_size),
                    bytes, n);
        base.block_numbers[place] = number;
    }
}

struct Probe {
    std::optional<std::uint64_t> found;  // the slot holding the key, live
    std::optional<std::uint64_t> free;   // the first slot it may take
    bool free_was_empty = false;
};

Probe probe(DuplicateBase& base, platform::File& file, int log2, std::uint64_t key) {
    Probe result;
    const std::uint64_t mask = slot_count(log2) - 1;
    const std::uint64_t home = key & mask;
    std::array<char, probe_block_slots * duplicate_slot_size> scratch;
    for (std::uint64_t done = 0; done < duplicate_probe_limit;) {
        const std::uint64_t start = (home + done) & mask;
        std::uint64_t n = std::min({probe_block_slots, slot_count(log2) - start, duplicate_probe_limit - done});
        // Within one block of the file.
        const std::uint64_t block_end = (slot_offset(start) / duplicate_block_size + 1) * duplicate_block_size;
        n = std::min(n, (block_end - slot_offset(start)) / duplicate_slot_size);
        const char* block = table_bytes(base, file, slot_offset(start), static_cast<std::size_t>(n * duplicate_slot_size),
                                        scratch.data());
        for (std::uint64_t i = 0; i < n; ++i) {
            const char* slot = block + i * duplicate_slot_size;
            const std::uint64_t held = get64(slot);
            if (held == 0) {
                if (!result.free) {
                    result.free = start + i;
                    result.free_was_empty = true;
                }
                return result;
            }
            const bool is_live = live(base, get32(slot + 8));
            if (held == key && is_live) {
                result.found = start + i;
                return result;
            }
            if (!is_live && !result.free) result.free = start + i;
        }
        done += n;
    }
    return result;
}

// Puts the key into the table file; false when its probe run has no room.
bool insert(DuplicateBase& base, platform::File& file, int log2, std::uint64_t& used, std::uint64_t key,
            std::uint32_t day) {
    const Probe found = probe(base, file, log2, key);
    if (found.found) return true;
    if (!found.free) return false;
    std::array<char, duplicate_slot_size> slot{};
    put64(slot.data(), key);
    put32(slot.data() + 8, day);
    write_table(base, file, slot_offset(*found.free), slot.data(), slot.size());
    if (found.free_was_empty) ++used;
    return true;
}

// Walks every slot of the open table, giving each live key and its day.
template <typename Each>
void walk_live(DuplicateBase& base, Each&& each) {
    std::vector<char> block(walk_block_slots * duplicate_slot_size);
    const std::uint64_t slots = slot_count(base.log2_slots);
    for (std::uint64_t start = 0; start < slots; start += walk_block_slots) {
        const std::uint64_t n = std::min(walk_block_slots, slots - start);
        read_whole(base.file, slot_offset(start), block.data(),
                   static_cast<std::size_t>(n * duplicate_slot_size));
        for (std::uint64_t i = 0; i < n; ++i) {
            const char* slot = block.data() + i * duplicate_slot_size;
            const std::uint64_t key = get64(slot);
            const std::uint32_t day = get32(slot + 8);
            if (key != 0 && live(base, day)) each(key, day);
        }
    }
}

std::string temporary_path(const DuplicateBase& base) { return base.path + ".NEW"; }

// An empty table of the size under the temporary name, open; one a crashed
// run left there goes first.
platform::File start_table(const DuplicateBase& base, int log2) {
    const std::string temporary = temporary_path(base);
    if (platform::entry_kind(temporary)) platform::delete_file(temporary);
    platform::File file = platform::File::create_new(temporary);
    file.truncate(table_file_size(log2));
    return file;
}

// The table under the temporary name reaches the disk, then takes the
// table's name; the base holds it open from then on.
void put_in_place(DuplicateBase& base, platform::File& file, int log2, std::uint64_t used) {
    const auto header = header_bytes(log2, used);
    file.write_at(0, header.data(), header.size());
    file.sync();
    file.close();
    if (base.file.is_open()) base.file.close();
    forget_blocks(base);
    platform::rename_file(temporary_path(base), base.path);
    platform::sync_directory_of(base.path);
    base.file = platform::File::open_read_write(base.path);
    base.log2_slots = log2;
    base.used = used;
}

// Runs build (which makes the table under the temporary name and puts it
// in place); whatever fails, nothing stays under the temporary name.
template <typename Build>
void building(DuplicateBase& base, Build&& build) {
    try {
        build();
    } catch (...) {
        try {
            if (platform::entry_kind(temporary_path(base)) == platform::EntryKind::regular)
                platform::delete_file(temporary_path(base));
        } catch (const Failure&) {
        }
        throw;
    }
}

void make_empty(DuplicateBase& base) {
    building(base, [&] {
        platform::File file = start_table(base, smallest_duplicate_table_log2);
        put_in_place(base, file, smallest_duplicate_table_log2, 0);
    });
}

// A table of room enough for the live keys (a quarter of it filled at
// most), built afresh from them.
void rebuild(DuplicateBase& base, bool grow) {
    std::uint64_t live_keys = 0;
    walk_live(base, [&](std::uint64_t, std::uint32_t) { ++live_keys; });
    int log2 = smallest_duplicate_table_log2;
    while (log2 < largest_duplicate_table_log2 && live_keys * 4 > slot_count(log2)) ++log2;
    if (grow && log2 <= base.log2_slots) log2 = std::min(base.log2_slots + 1, largest_duplicate_table_log2);
    building(base, [&] {
        platform::File file = start_table(base, log2);
        std::uint64_t used = 0;
        walk_live(base, [&](std::uint64_t key, std::uint32_t day) { insert(base, file, log2, used, key, day); });
        put_in_place(base, file, log2, used);
    });
}

}  // namespace

namespace {

// One byte into an FNV-1a hash.
void mix(std::uint64_t& hash, unsigned char byte) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
}

}  // namespace

std::uint64_t duplicate_base_key(std::string_view area_name, const DuplicateKey& key) {
    return duplicate_base_key_of(duplicate_base_area_seed(area_name), key);
}

std::uint64_t duplicate_base_area_seed(std::string_view area_name) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : area_name) mix(hash, static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c));
    mix(hash, 0);
    return hash;
}

std::uint64_t duplicate_base_key_of(std::uint64_t area_seed, const DuplicateKey& key) {
    std::uint64_t hash = area_seed;
    for (const std::int16_t word : {key.origin, key.date, key.time}) {
        const auto bits = static_cast<std::uint16_t>(word);
        mix(hash, static_cast<unsigned char>(bits & 0xFF));
        mix(hash, static_cast<unsigned char>(bits >> 8));
    }
    // Spread over every bit: the home slot is taken from the low ones.
    hash ^= hash >> 30;
    hash *= 0xbf58476d1ce4e5b9ULL;
    hash ^= hash >> 27;
    hash *= 0x94d049bb133111ebULL;
    hash ^= hash >> 31;
    return hash == 0 ? 1 : hash;
}

BaseOpened open_duplicate_base(DuplicateBase& base, const std::string& path, std::int32_t depth_days,
                               std::uint32_t today) {
    close_duplicate_base(base);
    base.path = path;
    base.depth_days = depth_days;
    base.today = today;
    const auto kind = platform::entry_kind(path);
    if (!kind) {
        make_empty(base);
        return {BaseOpening::created, {}};
    }
    if (*kind == platform::EntryKind::symbolic_link) raise_failure_on(FailureKind::symbolic_link, path);
    if (*kind != platform::EntryKind::regular) raise_failure_on(FailureKind::access_denied, path, EISDIR);
    platform::File file = platform::File::open_read_write(path);
    std::array<char, duplicate_base_header_size> header{};
    const std::size_t got = file.read_at(0, header.data(), header.size());
    int log2 = 0;
    std::uint64_t used = 0;
    const std::string problem = header_problem(header.data(), got, file.size(), log2, used);
    if (!problem.empty()) {
        file.close();
        make_empty(base);
        return {BaseOpening::started_again, problem};
    }
    base.file = std::move(file);
    base.log2_slots = log2;
    base.used = used;
    return {BaseOpening::opened, {}};
}

void close_duplicate_base(DuplicateBase& base) {
    if (base.file.is_open()) base.file.close();
    forget_blocks(base);
    base.pending.clear();
    base.pending_set.clear();
}

bool duplicate_base_holds(DuplicateBase& base, std::uint64_t key) {
    if (base.pending_set.count(key)) return true;
    return probe(base, base.file, base.log2_slots, key).found.has_value();
}

void note_filed_key(DuplicateBase& base, std::uint64_t key) {
    if (base.pending_set.insert(key).second) base.pending.push_back(key);
}

bool duplicate_base_has_pending(const DuplicateBase& base) { return !base.pending.empty(); }

void flush_duplicate_base(DuplicateBase& base) {
    if (base.pending.empty()) return;
    // Many keys of a batch fall into one block: their slots reach the file
    // with a write per block, not a write each.
    base.gathering_writes = true;
    try {
        for (const std::uint64_t key : base.pending) {
            const bool at_largest = base.log2_slots >= largest_duplicate_table_log2;
            if (!insert(base, base.file, base.log2_slots, base.used, key, base.today) && !at_largest) {
                // Its probe run is full: a bigger table has room.
                write_all_changes(base);
                rebuild(base, true);
                insert(base, base.file, base.log2_slots, base.used, key, base.today);
            }
            // A table of the largest size keeps what it can hold: the area
            // histories still catch what it cannot.
            if (base.used * 2 > slot_count(base.log2_slots) && !at_largest) {
                write_all_changes(base);
                rebuild(base, false);
            }
        }
        write_all_changes(base);
    } catch (...) {
        drop_changes(base);
        base.gathering_writes = false;
        throw;
    }
    base.gathering_writes = false;
    const auto header = header_bytes(base.log2_slots, base.used);
    write_table(base, base.file, 0, header.data(), header.size());
    base.file.sync();
    base.pending.clear();
    base.pending_set.clear();
}

}  // namespace fp

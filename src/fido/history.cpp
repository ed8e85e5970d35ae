#include "fido/history.h"

#include <array>
#include <bit>
#include <cstring>

#include "base/failure.h"
#include "base/text.h"
#include "platform/file_helpers.h"
#include "platform/files.h"

namespace fp {

namespace {

// Digit value of the character at 1-based position: its code minus 48,
// modulo 256, so a blank counts 240.  A missing character counts as the
// blank the board's fixed-width field would hold there.
int digit_at(const std::string& text, std::size_t position) {
    const unsigned char c = position <= text.size() ? static_cast<unsigned char>(text[position - 1]) : ' ';
    return (c - 48 + 256) % 256;
}

int two_digits_at(const std::string& text, std::size_t position) {
    return 10 * digit_at(text, position) + digit_at(text, position + 1);
}

// Hexadecimal digits of value as a 16-bit number, upper case, no leading
// zeros; empty when the value does not fit 16 bits at all (the placement is
// then left out).
std::string hex_digits(long value) {
    if (value < -32768 || value > 65535) return {};
    return hex_text(static_cast<std::uint32_t>(value) & 0xFFFFu, 1, true);
}

// "0000", the high byte's digits ending at position 2 when there are at most
// two of them, then the low byte's digits ending at position 4 over as many
// positions as they have.
std::string word_text(long high, long low) {
    std::string text = "0000";
    if (const auto digits = hex_digits(high); !digits.empty() && digits.size() <= 2)
        text.replace(2 - digits.size(), digits.size(), digits);
    if (const auto digits = hex_digits(low); !digits.empty())
        text.replace(4 - digits.size(), digits.size(), digits);
    return text;
}

std::int16_t hex_word(const std::string& text) {
    unsigned value = 0;
    for (char c : text) {
        const int d = c >= '0' && c <= '9' ? c - '0' : c - 'A' + 10;
        value = value * 16 + static_cast<unsigned>(d);
    }
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
}

std::string lower(std::string text) {
    lower_case(text);
    return text;
}

}  // namespace

DateTimeWords make_date_time_words(const std::string& board_date, const std::string& board_time) {
    const long month = two_digits_at(board_date, 1);
    const long day = two_digits_at(board_date, 4);
    long year = two_digits_at(board_date, 7);
    if (year <= 1900) year += 1900;

    const long hours = two_digits_at(board_time, 1);
    const long minutes = two_digits_at(board_time, 4);
    const long seconds = board_time.size() == 8 ? two_digits_at(board_time, 7) : 0;

    // Packed like the DOS file system's date and time stamps.
    const long date_high = (year - 1980) * 2 + ((month & 8) ? 1 : 0);
    const long date_low = (month & ~8L) * 32 + day;
    const long time_high = hours * 8 + minutes / 8;
    const long time_low = (minutes & ~0x38L) * 32 + seconds / 2;

    const std::string date_text = word_text(date_high, date_low);
    const std::string time_text = word_text(time_high, time_low);
    return DateTimeWords{hex_word(date_text), hex_word(time_text), lower(date_text + time_text)};
}

std::string history_file_path(const std::string& message_file_path) {
    return file_stem(message_file_path) + ".EID";
}

namespace {

std::int16_t word_at(const std::array<char, history_file_size>& bytes, std::size_t offset) {
    const auto low = static_cast<unsigned char>(bytes[offset]);
    const auto high = static_cast<unsigned char>(bytes[offset + 1]);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
}

void put_word(std::array<char, history_file_size>& bytes, std::size_t offset, std::int16_t word) {
    const auto bits = static_cast<std::uint16_t>(word);
    bytes[offset] = static_cast<char>(bits & 0xFF);
    bytes[offset + 1] = static_cast<char>(bits >> 8);
}

}  // namespace

void load_history(DuplicateHistory& history, const std::string& message_file_path) {
    at_site(Site::history_load, [&] {
        // Every area starts empty: keys left over from another area must never
        // make this area's mail look like duplicates.
        std::array<char, history_file_size> bytes{};
        const std::string path = history_file_path(message_file_path);
        // A link is refused before the area takes any message: found only when
        // the history is written back, it would leave a filed message unsettled.
        platform::refuse_symbolic_link(path);
        // A missing file is a fresh history; one that is there but cannot be
        // read fails, rather than pass for empty and be overwritten.
        if (platform::file_exists(path)) {
            auto file = platform::File::open_read(path);
            std::size_t total = 0;
            while (total < bytes.size()) {
                const std::size_t got = file.read_at(total, bytes.data() + total, bytes.size() - total);
                if (got == 0) break;
                total += got;
            }
            file.close();
        }
        history = DuplicateHistory{};
        for (std::size_t slot = 0; slot <= history_slots; ++slot) {
            history.slots[slot] = DuplicateKey{word_at(bytes, slot * 6), word_at(bytes, slot * 6 + 2),
                                               word_at(bytes, slot * 6 + 4)};
        }
        const int position = history.slots[0].origin;
        // 0 starts a fresh history; a position no table can have (a damaged
        // file) starts over the same way rather than write outside the table.
        history.position = position >= 1 && position <= history_slots ? position : 1;
    });
}

std::array<char, history_file_size> history_file_bytes(DuplicateHistory& history) {
    history.slots[0].origin = static_cast<std::int16_t>(history.position);
    std::array<char, history_file_size> bytes{};
    static_assert(sizeof(history.slots) == history_file_size);
    if constexpr (std::endian::native == std::endian::little) {
        // The table in memory is the file's little-endian words already.
        std::memcpy(bytes.data(), history.slots.data(), bytes.size());
        return bytes;
    }
    for (std::size_t slot = 0; slot <= history_slots; ++slot) {
        put_word(bytes, slot * 6, history.slots[slot].origin);
        put_word(bytes, slot * 6 + 2, history.slots[slot].date);
        put_word(bytes, slot * 6 + 4, history.slots[slot].time);
    }
    return bytes;
}

void write_history_over(DuplicateHistory& history, platform::File& file) {
    if constexpr (std::endian::native == std::endian::little) {
        history.slots[0].origin = static_cast<std::int16_t>(history.position);
        file.write_at(0, history.slots.data(), history_file_size);
    } else {
        const std::array<char, history_file_size> bytes = history_file_bytes(history);
        file.write_at(0, bytes.data(), bytes.size());
    }
}

void save_history(DuplicateHistory& history, const std::string& message_file_path) {
    at_site(Site::history_save, [&] {
        const std::array<char, history_file_size> bytes = history_file_bytes(history);
        const std::string path = history_file_path(message_file_path);
        // A history file of full size is overwritten in place with one write: it
        // needs no new disk space, and replacing it by rename at every change of
        // area makes the file system flush it each time.  A missing or short
        // file is written under a temporary name and renamed into place, so no
        // short history file is ever left behind.
        if (const auto found = platform::find_file(path); found && found->size == history_file_size) {
            auto file = platform::File::open_read_write(path);
            file.write_at(0, bytes.data(), bytes.size());
            file.close();
            return;
        }
        if (!write_file_block(path, bytes.size(), bytes.data())) raise_failure(FailureKind::io_error);
    });
}

namespace {

std::uint64_t key_word(const DuplicateKey& key) {
    return static_cast<std::uint64_t>(static_cast<std::uint16_t>(key.origin)) << 32 |
           static_cast<std::uint64_t>(static_cast<std::uint16_t>(key.date)) << 16 |
           static_cast<std::uint64_t>(static_cast<std::uint16_t>(key.time));
}

}  // namespace

namespace {

constexpr std::size_t index_mask = history_index_size - 1;

std::size_t index_home(const DuplicateKey& key) {
    return static_cast<std::size_t>((key_word(key) * 0x9E3779B97F4A7C15ULL) >> 52) & index_mask;
}

void index_slot(HistoryIndex& index, const DuplicateHistory& history, std::uint16_t slot) {
    const DuplicateKey& key = history.slots[slot];
    if (key == DuplicateKey{}) return;
    std::size_t at = index_home(key);
    while (index.slot_at[at] != 0) at = (at + 1) & index_mask;
    index.slot_at[at] = slot;
}

// Takes the slot out before its key is overwritten; the entries after it in
// its run move back, so that every key stays reachable from its home.
void unindex_slot(HistoryIndex& index, const DuplicateHistory& history, std::uint16_t slot) {
    const DuplicateKey& key = history.slots[slot];
    if (key == DuplicateKey{}) return;
    std::size_t hole = index_home(key);
    while (index.slot_at[hole] != slot) {
        if (index.slot_at[hole] == 0) return;  // not indexed: nothing to take out
        hole = (hole + 1) & index_mask;
    }
    for (std::size_t next = (hole + 1) & index_mask; index.slot_at[next] != 0; next = (next + 1) & index_mask) {
        const std::size_t home = index_home(history.slots[index.slot_at[next]]);
        // The entry may fill the hole unless its home lies after the hole, up to it.
        const bool home_between = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
        if (home_between) continue;
        index.slot_at[hole] = index.slot_at[next];
        hole = next;
    }
    index.slot_at[hole] = 0;
}

}  // namespace

void index_history(DuplicateHistory& history) {
    HistoryIndex& index = history.index;
    index.slot_at.fill(0);
    for (std::uint16_t slot = 1; slot <= history_slots; ++slot) index_slot(index, history, slot);
    index.built = true;
}

void add_history(DuplicateHistory& history, const DuplicateKey& key) {
    at_site(Site::history_add, [&] {
        history.position = history.position >= history_slots || history.position < 1 ? 1 : history.position + 1;
        const auto slot = static_cast<std::uint16_t>(history.position);
        if (history.index.built) unindex_slot(history.index, history, slot);
        history.slots[slot] = key;
        if (history.index.built) index_slot(history.index, history, slot);
    });
}

bool history_contains(const DuplicateHistory& history, const DuplicateKey& key) {
    if (key == DuplicateKey{}) return history_holds_zero_key(history);
    if (history.index.built) {
        for (std::size_t at = index_home(key); history.index.slot_at[at] != 0; at = (at + 1) & index_mask)
            if (history.slots[history.index.slot_at[at]] == key) return true;
        return false;
    }
    // Each slot compared as one 48-bit word: the table is looked through for
    // every message filed.
    static_assert(sizeof(DuplicateKey) == 6);
    // The six bytes of a slot are the low ones of the word read at it.
    constexpr std::uint64_t low48 =
        std::endian::native == std::endian::little ? 0xFFFFFFFFFFFFULL : 0xFFFFFFFFFFFFULL << 16;
    std::uint64_t wanted = 0;
    std::memcpy(&wanted, &key, sizeof key);
    const auto* bytes = reinterpret_cast<const unsigned char*>(history.slots.data());
    bool found = false;
    // Eight bytes read from each slot but the last, which is compared alone.
    for (std::size_t slot = 1; slot < history_slots; ++slot) {
        std::uint64_t word;
        std::memcpy(&word, bytes + slot * sizeof(DuplicateKey), sizeof word);
        found |= ((word ^ wanted) & low48) == 0;
    }
    return found || history.slots[history_slots] == key;
}

DuplicateKey first_free_key(const DuplicateHistory& history, DuplicateKey key) {
    // The history holds at most history_slots keys, so a free one is near.
    while (history_contains(history, key)) {
        const auto time = static_cast<std::uint16_t>(key.time);
        key.time = static_cast<std::int16_t>(static_cast<std::uint16_t>(time + 1));
        if (time == 0xFFFF) key.date = static_cast<std::int16_t>(static_cast<std::uint16_t>(key.date) + 1);
    }
    return key;
}

bool history_holds_zero_key(const DuplicateHistory& history) {
    // An empty slot holds 0,0,0 too, so the key 0,0,0 may only be compared
    // with slots that were filled.  A history fills slots 2 up to its
    // position before it first wraps to slot 1; once any slot outside that
    // run holds a key, the table has wrapped and every slot is filled.
    const int position = history.position;
    auto in_first_run = [&](int slot) { return slot >= 2 && slot <= position; };
    bool wrapped = false;
    for (int slot = 1; slot <= history_slots && !wrapped; ++slot)
        wrapped = !in_first_run(slot) && history.slots[static_cast<std::size_t>(slot)] != DuplicateKey{};
    for (int slot = 1; slot <= history_slots; ++slot)
        if ((wrapped || in_first_run(slot)) && history.slots[static_cast<std::size_t>(slot)] == DuplicateKey{})
            return true;
    return false;
}

}  // namespace fp

// Echo identifiers and the per-area duplicate history.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/files.h"

namespace fp {

struct DuplicateKey {
    std::int16_t origin = 0;
    std::int16_t date = 0;
    std::int16_t time = 0;
    bool operator==(const DuplicateKey&) const = default;
};

constexpr int history_slots = 1364;
constexpr std::size_t history_file_size = 8190;

// Where each filled slot's key is, so that a lookup does not look through
// the whole table: TOSS asks for every message it files, SCAN twice for
// every message it sends.  An open-addressed table of slot numbers (0 =
// empty) at a third full, 8 KiB an area; the key 0,0,0 is not indexed (an
// empty slot holds it too).  Built by index_history and kept current by
// add_history.
constexpr std::size_t history_index_size = 4096;
struct HistoryIndex {
    bool built = false;
    std::array<std::uint16_t, history_index_size> slot_at{};
};

struct DuplicateHistory {
    std::array<DuplicateKey, history_slots + 1> slots{};  // slot 0 word 0 = position
    int position = 1;
    // Slots are written by load_history and add_history only once the
    // index is built (a fresh or reloaded history starts without one).
    HistoryIndex index;
};

struct DateTimeWords {
    std::int16_t date_word;
    std::int16_t time_word;
    std::string serial;  // 8 lower-case hex digits, date word first
};
DateTimeWords make_date_time_words(const std::string& board_date, const std::string& board_time);

std::string history_file_path(const std::string& message_file_path);  // stem + ".EID"
// Starts from an empty table, then reads what the file holds.
void load_history(DuplicateHistory& history, const std::string& message_file_path);
void save_history(DuplicateHistory& history, const std::string& message_file_path);
// The bytes save_history writes (the position goes into slot 0 first).
std::array<char, history_file_size> history_file_bytes(DuplicateHistory& history);
// Writes those bytes over the start of an open history file of full size,
// straight from the table where its words are the file's already.
void write_history_over(DuplicateHistory& history, platform::File& file);
void add_history(DuplicateHistory& history, const DuplicateKey& key);
// Builds the history's index of keys (see HistoryIndex).
void index_history(DuplicateHistory& history);
// Empty slots never match: the key 0,0,0 is looked for in filled slots only.
bool history_contains(const DuplicateHistory& history, const DuplicateKey& key);
bool history_holds_zero_key(const DuplicateHistory& history);
// key, or the first key after it not in the history: the time word counts
// up, carrying into the date word.  Two messages of one area never share
// an echo identifier, even when entered within the same two seconds.
DuplicateKey first_free_key(const DuplicateHistory& history, DuplicateKey key);

}  // namespace fp

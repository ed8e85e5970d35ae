// FidoNet stored messages (*.MSG): the 190-byte header plus the text, and the
// scan of a directory for their numbers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace fp {

constexpr std::size_t stored_header_size = 190;

// Header offsets (0-based) and widths.
constexpr std::size_t sm_from_offset = 0, sm_from_width = 36;
constexpr std::size_t sm_to_offset = 36, sm_to_width = 36;
constexpr std::size_t sm_subject_offset = 72, sm_subject_width = 72;
constexpr std::size_t sm_date_offset = 144, sm_date_width = 20;
constexpr std::size_t sm_times_read_offset = 164;
constexpr std::size_t sm_dest_node_offset = 166;
constexpr std::size_t sm_orig_node_offset = 168;
constexpr std::size_t sm_cost_offset = 170;
constexpr std::size_t sm_orig_net_offset = 172;
constexpr std::size_t sm_dest_net_offset = 174;
constexpr std::size_t sm_reply_to_offset = 184;
constexpr std::size_t sm_attribute_offset = 186;
constexpr std::size_t sm_next_reply_offset = 188;

constexpr std::uint16_t attribute_private = 0x0001;
constexpr std::uint16_t attribute_kill_sent = 0x0080;

// One stored message as the import reads it.
struct StoredMessage {
    std::string from;        // upper case, trailing blanks and controls removed
    std::string to;          // likewise
    std::string subject;     // the 72-byte field as stored
    std::string date_time;   // the 20-byte field as stored
    std::int16_t dest_node = 0;
    std::int16_t orig_node = 0;
    std::int16_t orig_net = 0;
    std::int16_t dest_net = 0;
    std::int16_t attribute = 0;
    std::string text;        // every byte behind the header
};

// The fields a stored message is written with: each text goes into its
// field cut at the field's width, NULs behind it; the words little-endian;
// what is not named here stays zero.
struct StoredHeader {
    std::string_view from, to, subject, date_time;
    std::uint16_t dest_node = 0, orig_node = 0, cost = 0, orig_net = 0, dest_net = 0;
    std::uint16_t attribute = 0;
};
// The 190 header bytes for those fields.
std::string stored_header_bytes(const StoredHeader& header);

// Splits a header and text already in memory; bytes shorter than the header
// fail with read_past_end at the current site.
StoredMessage parse_stored_message(std::string_view bytes);

// Room a text read from a file has beyond its bytes, so that the header
// record and the padding of its filing fit without a new allocation.
constexpr std::size_t stored_text_room = 256;

// Reads the stored message of the given size (as the directory search found
// it) at Site::stored_read.  A file shorter than its header, or shorter than
// the size found, cannot be read.
StoredMessage read_stored_message(const std::string& path, std::uint32_t size);
// The same from a file already open for reading (closed afterwards); the
// text is read into buffer, whose room is used as far as it goes.
StoredMessage read_stored_message(platform::File& file, std::uint32_t size, std::string buffer = {});

// The number a file name stands for: its leading decimal digits (0 when it
// does not begin with a digit).  Names of more than nine digits count as
// max_message_number, which no file name written back by us can match.
constexpr std::int32_t max_message_number = 999999999;
std::int32_t message_number_of(std::string_view file_name);

// directory + n + ".MSG"; directory ends with a backslash.
std::string stored_message_path(const std::string& directory, std::int32_t number);
// Appends its name alone, "N.MSG".
void append_stored_message_name(std::string& out, std::int32_t number);

// Counts the *.MSG files of the directory and widens lowest/highest to their
// numbers.  lowest and highest are left as they were when none is found.
// When numbers is given, it receives every number found, ascending, each once.
void scan_msg_dir(const std::string& directory, std::int32_t& count, std::int32_t& lowest,
                  std::int32_t& highest, std::vector<std::int32_t>* numbers = nullptr);

}  // namespace fp

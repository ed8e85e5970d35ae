// Type-2 packets as they arrive from other systems: the 58-byte header in
// its three variants (type 2, 2+ with the capability word, 2.2), and the
// packed messages behind it, read one at a time so that a packet is never
// held in memory whole.  All words are little-endian.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace fp {

constexpr std::size_t type2_header_size = 58;
constexpr std::size_t packed_fixed_size = 14;  // type word and six words
constexpr std::size_t packed_date_size = 20;
// Longest fields, their NUL included.
constexpr std::size_t packed_to_limit = 36;
constexpr std::size_t packed_from_limit = 36;
constexpr std::size_t packed_subject_limit = 72;
// Longest text a packed message may have, its NUL not counted.  Far beyond
// any message a board files, yet it bounds what one message holds in memory.
// A longer text is damage: the packet stops there and is kept whole, so the
// message is never cut short.
constexpr std::size_t packed_text_limit = 1024 * 1024;

enum class PacketVariant { type_2, type_2_plus, type_2_2 };

// Zone and point 0 stand for "not given by the header".
struct PacketAddress {
    std::uint16_t zone = 0;
    std::uint16_t net = 0;
    std::uint16_t node = 0;
    std::uint16_t point = 0;
    bool operator==(const PacketAddress&) const = default;
};

struct PacketHeader {
    PacketVariant variant = PacketVariant::type_2;
    PacketAddress orig;
    PacketAddress dest;
    std::string password;        // up to 8 bytes, ends at the first NUL
    std::uint16_t product = 0;   // low byte at 24; 2+ adds the high byte at 42
    std::string orig_domain;     // 2.2 only, up to 8 bytes
    std::string dest_domain;
};

enum class HeaderProblem { none, too_short, not_type_2 };

struct HeaderCheck {
    HeaderProblem problem = HeaderProblem::none;
    PacketHeader header;  // meaningful when problem is none
};

// The header from the packet's first bytes (at least type2_header_size of
// them, else too_short).  A 2+ header is one whose capability word at 44
// equals the byte-swapped copy at 40 and has bit 0 set; otherwise a word 2
// at 16 makes it 2.2; otherwise it is read as plain type 2.
HeaderCheck check_packet_header(std::string_view bytes);

// One packed message.  date_time is the 20-byte field as it came; the
// names and the subject and the text end before their NUL.
struct PackedMessage {
    std::uint64_t offset = 0;  // where its type word begins in the packet
    std::uint16_t orig_node = 0;
    std::uint16_t dest_node = 0;
    std::uint16_t orig_net = 0;
    std::uint16_t dest_net = 0;
    std::uint16_t attribute = 0;
    std::uint16_t cost = 0;
    std::string date_time;
    std::string to;
    std::string from;
    std::string subject;
    std::string text;
};

enum class PacketDamage {
    none,
    bad_message_type,  // the word where a message starts is neither 2 nor 0
    ends_in_message,   // the file ends inside a message
    missing_end,       // the file ends where a message or the end word should start
    field_too_long,    // a name or the subject has no NUL within its limit
    text_too_long,     // no NUL within packed_text_limit bytes of text
};

struct DamageReport {
    PacketDamage kind = PacketDamage::none;
    std::uint64_t begins_at = 0;  // start of the first message not read whole
    std::uint64_t found_at = 0;   // where the reading found it wrong
};

enum class PacketStep { message, end, damaged };

// Reads a packet from its start: the header first, then message after
// message.  Failing reads of the file throw Failure as every file operation
// does; what the bytes themselves get wrong is reported as damage.
class PacketReader {
public:
    // Reads up to n bytes at the offset into buffer; 0 only at the end.
    using ReadAt = std::function<std::size_t(std::uint64_t offset, char* buffer, std::size_t n)>;

    explicit PacketReader(platform::File file);
    explicit PacketReader(ReadAt read_at);
    // Over bytes the caller keeps alive (tests, fuzzing).
    static PacketReader over_bytes(std::string_view bytes);

    HeaderCheck read_header();
    // Goes on at the offset of a message reached before (a resumed run);
    // call after read_header.
    void resume_at(std::uint64_t offset);
    // The next message into message, or the packet's end, or damage.  After
    // end or damage every further call gives the same answer.
    PacketStep next(PackedMessage& message);
    // Where the next message starts: after a message, the offset to resume
    // at; after the end, the offset of the end word.
    std::uint64_t next_offset() const { return position_; }
    const DamageReport& damage() const { return damage_; }
    void close();

private:
    enum class Take { done, file_end, too_long };
    bool fill();
    Take take_exact(std::size_t n, std::string& out);
    Take take_until_nul(std::size_t limit, std::string& out);
    PacketStep fail(PacketDamage kind, std::uint64_t begins_at, std::optional<std::uint64_t> found_at = std::nullopt);

    platform::File file_;
    ReadAt read_at_;
    std::string buffer_;
    std::uint64_t buffer_start_ = 0;  // packet offset of buffer_[0]
    std::size_t used_ = 0;            // bytes of buffer_ already taken
    std::uint64_t position_ = 0;      // packet offset of the next message
    bool file_end_ = false;
    std::optional<PacketStep> final_;
    DamageReport damage_;
};

// The end marker's offset of a packet read from its start: -1 when its
// header is not one of type 2 or it does not read whole to an end marker.
std::int64_t find_packet_end(PacketReader& reader);
std::int64_t find_packet_end(std::string_view packet_bytes);

// What this system writes into the header of a type-2 packet it makes; the
// rest of the 58 bytes stays zero.
struct PacketHeaderFields {
    std::uint16_t orig_node = 0, dest_node = 0, orig_net = 0, dest_net = 0;
    // The time it was made: month 0 to 11, as the header counts them.
    std::uint16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::uint8_t product = 0;
    const std::string* password = nullptr;  // the link's, when it has one
};
// The header's 58 bytes, little-endian words at their offsets.
std::string packet_header_bytes(const PacketHeaderFields& fields);

// The fields of a packed message ahead of its text.
struct PackedFields {
    std::uint16_t orig_node = 0, dest_node = 0, orig_net = 0, dest_net = 0, attribute = 0, cost = 0;
    std::string_view date_time;  // up to 19 bytes used, NUL-filled to 20
    std::string_view to, from, subject;  // written as they are, each with its NUL
};
// Appends the type word, the six words, the date field, the names and the
// subject; the caller appends the text and then packed_message_end.
void append_packed_fields(std::string& bytes, const PackedFields& fields);
// The text's NUL and the packet's end marker behind it.
constexpr std::string_view packed_message_end{"\0\0\0", 3};

// A packed message as a stored message (*.MSG): the 190-byte header, the
// text and its NUL.  Names and subject are cut to their fields' widths.
std::string stored_bytes_of(const PackedMessage& message);

// Writes the message whole as the next stored message of the mail directory
// (a DOS directory path ending in "\"): numbers go on from highest_number,
// which is raised to the number taken; a number someone else took meanwhile
// is passed over, never overwritten.  With sync_now the file and the
// directory entry are on the disk before it returns.  Returns the number.
std::int32_t write_packed_as_stored(const std::string& mail_directory, const PackedMessage& message,
                                    std::int32_t& highest_number, bool sync_now);

}  // namespace fp

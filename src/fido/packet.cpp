/*
 * Reads and writes FidoNet type-2 packets and their stored copies. check_packet_header decodes the
 * fixed header and tells the 2+ and 2.2 layouts apart. PacketReader streams messages out of a file
 * or a byte view through a buffer that drops consumed bytes, keeps its position so a caller can
 * resume at an offset, and stops for good at the end word or at the first damage, whose kind and
 * offsets it records. find_packet_end runs a reader to learn where the end word lies. The writers
 * build a header, append a packed message's fixed part and names, and store a packed message as a
 * numbered .MSG file.
 */
#include "fido/packet.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "base/failure.h"
#include "fido/packet_password.h"
#include "fido/stored_message.h"

namespace fp {

namespace {

// Exchanges the two bytes: 0x0001 becomes 0x0100.
std::uint16_t swapped(std::uint16_t word) { return static_cast<std::uint16_t>((word >> 8) | (word << 8)); }

// A fixed field of up to width bytes that ends at its first NUL.
std::string padded_text(std::string_view bytes, std::size_t offset, std::size_t width) {
    // substr clamps a short input, and a field with no NUL keeps all its bytes, so an 8-byte
    // password without NUL keeps all 8.
    std::string_view field = bytes.substr(offset, width);
    return std::string(field.substr(0, field.find('\0')));
}

constexpr std::size_t chunk_size = 64 * 1024;
constexpr std::uint16_t capability_2_plus = 0x0001;

}  // namespace

HeaderCheck check_packet_header(std::string_view bytes) {
    HeaderCheck check;
    if (bytes.size() < type2_header_size) {
        check.problem = HeaderProblem::too_short;
        return check;
    }
    // The packet type word sits at offset 18, after the eight date words and the baud word.
    if (get_le16(bytes, 18) != 2) {
        check.problem = HeaderProblem::not_type_2;
        return check;
    }
    PacketHeader& header = check.header;
    header.orig.node = get_le16(bytes, 0);
    header.dest.node = get_le16(bytes, 2);
    header.orig.net = get_le16(bytes, 20);
    header.dest.net = get_le16(bytes, 22);
    header.orig.zone = get_le16(bytes, 34);
    header.dest.zone = get_le16(bytes, 36);
    header.product = static_cast<unsigned char>(bytes[24]);
    header.password = padded_text(bytes, 26, 8);

    const std::uint16_t capability = get_le16(bytes, 44);
    // The capability word at 44 counts only when the byte-swapped copy at 40 equals it and carries
    // the 2+ bit, e.g. 0x0001 at 44 and 0x0100 at 40; an all-zero pair matches but lacks the bit.
    if (capability == swapped(get_le16(bytes, 40)) && (capability & capability_2_plus) != 0) {
        header.variant = PacketVariant::type_2_plus;
        // The product code's high byte comes from offset 42.
        header.product = static_cast<std::uint16_t>(header.product | static_cast<unsigned char>(bytes[42]) << 8);
        // The zones of the 2+ part win where they are given.
        if (std::uint16_t zone = get_le16(bytes, 46)) header.orig.zone = zone;
        if (std::uint16_t zone = get_le16(bytes, 48)) header.dest.zone = zone;
        header.orig.point = get_le16(bytes, 50);
        header.dest.point = get_le16(bytes, 52);
        // A point may send with net 0xFFFF and its boss's net in the aux net.
        const std::uint16_t aux_net = get_le16(bytes, 38);
        if (header.orig.net == 0xFFFF && aux_net != 0) header.orig.net = aux_net;
    } else if (get_le16(bytes, 16) == 2) {
        header.variant = PacketVariant::type_2_2;
        header.orig.point = get_le16(bytes, 4);
        header.dest.point = get_le16(bytes, 6);
        header.orig_domain = padded_text(bytes, 38, 8);
        header.dest_domain = padded_text(bytes, 46, 8);
    }
    return check;
}

// ---- PacketReader ------------------------------------------------------------

PacketReader::PacketReader(platform::File file) : file_(std::move(file)) {}

// file_ stays unopened here, which is how fill knows to call read_at_.
PacketReader::PacketReader(ReadAt read_at) : read_at_(std::move(read_at)) {}

// The lambda holds the string_view, not a copy of the bytes, so they must outlive the reader.
PacketReader PacketReader::over_bytes(std::string_view bytes) {
    return PacketReader([bytes](std::uint64_t offset, char* buffer, std::size_t n) -> std::size_t {
        // A read at or past the end returns 0, which fill takes as end of file.
        if (offset >= bytes.size()) return 0;
        const std::size_t count = std::min<std::uint64_t>(n, bytes.size() - offset);
        std::memcpy(buffer, bytes.data() + offset, count);
        return count;
    });
}

void PacketReader::close() { file_.close(); }

HeaderCheck PacketReader::read_header() {
    resume_at(0);
    std::string header;
    // A header cut short leaves partial bytes; they are dropped so the check reports too_short.
    if (take_exact(type2_header_size, header) != Take::done) header.resize(0);
    HeaderCheck check = check_packet_header(header);
    if (check.problem == HeaderProblem::none) {
        position_ = type2_header_size;
    } else {
        final_ = PacketStep::damaged;  // nothing to read behind a header that is not one
    }
    return check;
}

// Forgets the buffer, end-of-file flag, final step and damage report, so the next read starts
// fresh at offset; read_header relies on it to restart at 0.
void PacketReader::resume_at(std::uint64_t offset) {
    buffer_.clear();
    buffer_start_ = offset;
    used_ = 0;
    position_ = offset;
    file_end_ = false;
    final_.reset();
    damage_ = DamageReport{};
}

// Consumed bytes are erased first, so the buffer holds only unread ones; up to 64 KiB more are
// read at buffer_start_ plus what is kept. A zero-byte read sets file_end_, and later calls return
// false without reading until resume_at clears it.
bool PacketReader::fill() {
    if (file_end_) return false;
    if (used_ > 0) {
        buffer_.erase(0, used_);
        buffer_start_ += used_;
        used_ = 0;
    }
    const std::size_t kept = buffer_.size();
    buffer_.resize(kept + chunk_size);
    const std::uint64_t offset = buffer_start_ + kept;
    const std::size_t got =
        file_.is_open() ? file_.read_at(offset, buffer_.data() + kept, chunk_size) : read_at_(offset, buffer_.data() + kept, chunk_size);
    buffer_.resize(kept + got);
    if (got == 0) file_end_ = true;
    return got != 0;
}

// On file end the partial bytes stay in out and count as consumed.
PacketReader::Take PacketReader::take_exact(std::size_t n, std::string& out) {
    out.clear();
    while (out.size() < n) {
        if (used_ == buffer_.size() && !fill()) return Take::file_end;
        const std::size_t count = std::min(n - out.size(), buffer_.size() - used_);
        out.append(buffer_, used_, count);
        used_ += count;
    }
    return Take::done;
}

// With limit 4, "abc\0" gives done and "abc"; "abcd" gives too_long with four bytes consumed,
// since the NUL must fall within the limit.
PacketReader::Take PacketReader::take_until_nul(std::size_t limit, std::string& out) {
    out.clear();
    for (;;) {
        if (used_ == buffer_.size() && !fill()) return Take::file_end;
        // Up to limit bytes in all, the NUL counted.
        const std::size_t look = std::min(buffer_.size() - used_, limit - out.size());
        const char* start = buffer_.data() + used_;
        if (const void* nul = std::memchr(start, '\0', look)) {
            const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(nul) - start);
            out.append(start, length);
            used_ += length + 1;
            return Take::done;
        }
        out.append(start, look);
        used_ += look;
        if (out.size() >= limit) return Take::too_long;
    }
}

// found_at defaults to the current read offset; position_ is set back to the damaged message's
// start, and final_ makes each later next() return damaged without reading.
PacketStep PacketReader::fail(PacketDamage kind, std::uint64_t begins_at, std::optional<std::uint64_t> found_at) {
    damage_ = DamageReport{kind, begins_at, found_at ? *found_at : buffer_start_ + used_};
    position_ = begins_at;
    final_ = PacketStep::damaged;
    return PacketStep::damaged;
}

PacketStep PacketReader::next(PackedMessage& message) {
    // After the end word or damage the same result comes back.
    if (final_) return *final_;
    const std::uint64_t start = buffer_start_ + used_;
    // date_time is scratch for the type word and the fixed words until the real date overwrites
    // it.
    std::string& field = message.date_time;
    // Fewer than two bytes left: the packet stops without its end word.
    if (take_exact(2, field) != Take::done) return fail(PacketDamage::missing_end, start);
    const std::uint16_t type = get_le16(field, 0);
    if (type == 0) {
        // next_offset() points at the end word.
        position_ = start;
        final_ = PacketStep::end;
        return PacketStep::end;
    }
    // Damage is reported as found at the type word itself.
    if (type != 2) return fail(PacketDamage::bad_message_type, start, start);
    if (take_exact(packed_fixed_size - 2, field) != Take::done) return fail(PacketDamage::ends_in_message, start);
    // Offsets are now relative to the byte after the type word.
    message.orig_node = get_le16(field, 0);
    message.dest_node = get_le16(field, 2);
    message.orig_net = get_le16(field, 4);
    message.dest_net = get_le16(field, 6);
    message.attribute = get_le16(field, 8);
    message.cost = get_le16(field, 10);
    if (take_exact(packed_date_size, message.date_time) != Take::done) return fail(PacketDamage::ends_in_message, start);

    struct Part {
        std::string* out;
        std::size_t limit;
        PacketDamage too_long;
    };
    // Packed order is to, from, subject, text; the text limit is one more so a text of exactly
    // packed_text_limit bytes plus its NUL still fits.
    const Part parts[] = {
        {&message.to, packed_to_limit, PacketDamage::field_too_long},
        {&message.from, packed_from_limit, PacketDamage::field_too_long},
        {&message.subject, packed_subject_limit, PacketDamage::field_too_long},
        {&message.text, packed_text_limit + 1, PacketDamage::text_too_long},
    };
    for (const Part& part : parts) {
        switch (take_until_nul(part.limit, *part.out)) {
        case Take::done:
            break;
        case Take::file_end:
            return fail(PacketDamage::ends_in_message, start);
        case Take::too_long:
            return fail(part.too_long, start);
        }
    }
    message.offset = start;
    // position_ now lies just past the text's NUL, the start of the next message.
    position_ = buffer_start_ + used_;
    return PacketStep::message;
}

// ---- stored copies -----------------------------------------------------------

std::int64_t find_packet_end(PacketReader& reader) {
    // -1 for a bad header or any damage; otherwise the end word's offset, so a header followed
    // directly by a zero word gives type2_header_size.
    if (reader.read_header().problem != HeaderProblem::none) return -1;
    PackedMessage message;
    for (;;) {
        switch (reader.next(message)) {
            case PacketStep::message: break;
            case PacketStep::end: return static_cast<std::int64_t>(reader.next_offset());
            case PacketStep::damaged: return -1;
        }
    }
}

std::int64_t find_packet_end(std::string_view packet_bytes) {
    PacketReader reader = PacketReader::over_bytes(packet_bytes);
    return find_packet_end(reader);
}

// Zone, point and capability words stay zero, so check_packet_header reads the result as plain
// type 2 with zone 0.
std::string packet_header_bytes(const PacketHeaderFields& fields) {
    std::string bytes;
    bytes.reserve(type2_header_size);
    for (const std::uint16_t word : {fields.orig_node, fields.dest_node, fields.year, fields.month, fields.day,
                                     fields.hour, fields.minute, fields.second})
        append_le16(bytes, word);
    append_le16(bytes, 0);  // baud
    append_le16(bytes, 2);  // packet type
    append_le16(bytes, fields.orig_net);
    append_le16(bytes, fields.dest_net);
    bytes += static_cast<char>(fields.product);
    bytes += '\0';  // serial number
    // The header is padded to full size before the password is put in, so that write lands inside
    // an already full-length buffer.
    bytes.append(type2_header_size - bytes.size(), '\0');
    if (fields.password) put_packet_password(bytes, *fields.password);
    return bytes;
}

// Only the fixed part and the three names, each ending in a NUL, are appended; no text is written
// here.
void append_packed_fields(std::string& bytes, const PackedFields& fields) {
    // The fixed part (type word, six words, date field) is put together
    // apart and appended whole: it is written for every copy.
    char fixed[14 + packed_date_size] = {};
    std::size_t at = 0;
    for (const std::uint16_t word : {std::uint16_t{2}, fields.orig_node, fields.dest_node, fields.orig_net,
                                     fields.dest_net, fields.attribute, fields.cost}) {
        fixed[at++] = static_cast<char>(word & 0xFF);
        fixed[at++] = static_cast<char>(word >> 8);
    }
    // At most packed_date_size - 1 bytes are copied, so the zeroed array always leaves a NUL
    // ending the date field.
    const std::size_t date_length = std::min<std::size_t>(fields.date_time.size(), packed_date_size - 1);
    std::copy_n(fields.date_time.data(), date_length, fixed + at);
    bytes.append(fixed, sizeof fixed);
    bytes += fields.to;
    bytes += '\0';
    bytes += fields.from;
    bytes += '\0';
    bytes += fields.subject;
    bytes += '\0';
}

std::string stored_bytes_of(const PackedMessage& message) {
    StoredHeader header;
    header.from = message.from;
    header.to = message.to;
    header.subject = message.subject;
    header.date_time = message.date_time;
    header.dest_node = message.dest_node;
    header.orig_node = message.orig_node;
    header.cost = message.cost;
    header.orig_net = message.orig_net;
    header.dest_net = message.dest_net;
    header.attribute = message.attribute;
    std::string bytes = stored_header_bytes(header);
    bytes.reserve(stored_header_size + message.text.size() + 1);
    // The text is followed by a single NUL, which netmail_text reads up to.
    bytes += message.text;
    bytes += '\0';
    return bytes;
}

// The message is written under the temporary name PKTMSG.$$$, and each name the callback offers is
// one past the last: with highest_number 41 the first is 42.MSG.
std::int32_t write_packed_as_stored(const std::string& mail_directory, const PackedMessage& message,
                                    std::int32_t& highest_number, bool sync_now) {
    const std::string bytes = stored_bytes_of(message);
    std::int32_t number = highest_number;
    const std::string name =
        platform::create_file_whole(mail_directory, "PKTMSG.$$$", bytes, [&]() -> std::optional<std::string> {
            // Past max_message_number no name is offered.
            if (number >= max_message_number) return std::nullopt;
            ++number;
            return std::to_string(number) + ".MSG";
        });
    // highest_number advances to the last number offered, which is also the number returned.
    highest_number = number;
    // The file contents are synced, then its directory, so both the data and the new name reach
    // the disk.
    if (sync_now) {
        platform::File file = platform::File::open_read_write(mail_directory + name);
        file.sync();
        file.close();
        platform::sync_directory_of(mail_directory + name);
    }
    return number;
}

}  // namespace fp

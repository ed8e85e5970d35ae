#include "fido/stored_message.h"

#include <algorithm>

#include "base/bytes.h"
#include "base/failure.h"
#include "base/text.h"
#include "platform/files.h"

namespace fp {

namespace {

// A name field: upper-cased up to its first NUL (the rest blank), then
// trailing blanks and control bytes removed.
std::string name_field(std::string_view bytes, std::size_t offset, std::size_t width) {
    const std::string_view field = bytes.substr(offset, width);
    std::string name = trim_right(field.substr(0, field.find('\0')));
    upper_case(name);
    return name;
}

}  // namespace

std::string stored_header_bytes(const StoredHeader& header) {
    std::string bytes(stored_header_size, '\0');
    const auto put_text = [&bytes](std::size_t offset, std::size_t width, std::string_view text) {
        bytes.replace(offset, std::min(width, text.size()), text.substr(0, width));
    };
    put_text(sm_from_offset, sm_from_width, header.from);
    put_text(sm_to_offset, sm_to_width, header.to);
    put_text(sm_subject_offset, sm_subject_width, header.subject);
    put_text(sm_date_offset, sm_date_width, header.date_time);
    put_le16(bytes, sm_dest_node_offset, header.dest_node);
    put_le16(bytes, sm_orig_node_offset, header.orig_node);
    put_le16(bytes, sm_cost_offset, header.cost);
    put_le16(bytes, sm_orig_net_offset, header.orig_net);
    put_le16(bytes, sm_dest_net_offset, header.dest_net);
    put_le16(bytes, sm_attribute_offset, header.attribute);
    return bytes;
}

namespace {

// Everything but the text.
void parse_header_fields(std::string_view bytes, StoredMessage& message) {
    message.from = name_field(bytes, sm_from_offset, sm_from_width);
    message.to = name_field(bytes, sm_to_offset, sm_to_width);
    message.subject = std::string(bytes.substr(sm_subject_offset, sm_subject_width));
    message.date_time = std::string(bytes.substr(sm_date_offset, sm_date_width));
    message.dest_node = get_le16_signed(bytes, sm_dest_node_offset);
    message.orig_node = get_le16_signed(bytes, sm_orig_node_offset);
    message.orig_net = get_le16_signed(bytes, sm_orig_net_offset);
    message.dest_net = get_le16_signed(bytes, sm_dest_net_offset);
    message.attribute = get_le16_signed(bytes, sm_attribute_offset);
}

}  // namespace

StoredMessage parse_stored_message(std::string_view bytes) {
    if (bytes.size() < stored_header_size) raise_failure(FailureKind::read_past_end);
    StoredMessage message;
    parse_header_fields(bytes, message);
    message.text = std::string(bytes.substr(stored_header_size));
    return message;
}

StoredMessage read_stored_message(platform::File& file, std::uint32_t size, std::string buffer) {
    return at_site(Site::stored_read, [&] {
        if (size < stored_header_size) raise_failure(FailureKind::read_past_end);
        // Read into what becomes the text: the header's bytes go from its
        // front, and the room kept behind takes the board's header record and
        // the padding to whole records when the text is filed.  Bytes the
        // buffer holds already are read over, not cleared first.
        std::string bytes = std::move(buffer);
        bytes.reserve(std::size_t{size} + stored_text_room);
        if (bytes.size() < size) bytes.resize(size);
        const std::size_t got = file.read_at(0, bytes.data(), size);
        file.close();
        // A file that shrank since its size was taken is not the message we
        // were told about; leave it for the next run rather than file a stub.
        if (got != size) raise_failure(FailureKind::read_past_end);
        bytes.resize(size);
        StoredMessage message;
        parse_header_fields(bytes, message);
        bytes.erase(0, stored_header_size);
        message.text = std::move(bytes);
        return message;
    });
}

StoredMessage read_stored_message(const std::string& path, std::uint32_t size) {
    return at_site(Site::stored_read, [&] {
        if (size < stored_header_size) raise_failure(FailureKind::read_past_end);
        auto file = platform::File::open_read(path);
        return read_stored_message(file, size);
    });
}

std::int32_t message_number_of(std::string_view file_name) {
    std::int64_t number = 0;
    for (char c : file_name) {
        if (c < '0' || c > '9') break;
        number = number * 10 + (c - '0');
        if (number > max_message_number) return max_message_number;
    }
    return static_cast<std::int32_t>(number);
}

std::string stored_message_path(const std::string& directory, std::int32_t number) {
    std::string path = directory;
    append_stored_message_name(path, number);
    return path;
}

void append_stored_message_name(std::string& out, std::int32_t number) {
    append_decimal(out, number);
    out += ".MSG";
}

void scan_msg_dir(const std::string& directory, std::int32_t& count, std::int32_t& lowest,
                  std::int32_t& highest, std::vector<std::int32_t>* numbers) {
    count = 0;
    if (numbers) numbers->clear();
    platform::list_file_names(directory + "*.MSG", [&](const std::string& name) {
        const std::int32_t number = message_number_of(name);
        if (count == 0) {
            lowest = highest = number;
        } else {
            lowest = std::min(lowest, number);
            highest = std::max(highest, number);
        }
        ++count;
        if (numbers) numbers->push_back(number);
    });
    if (numbers) {
        std::sort(numbers->begin(), numbers->end());
        numbers->erase(std::unique(numbers->begin(), numbers->end()), numbers->end());
    }
}

}  // namespace fp

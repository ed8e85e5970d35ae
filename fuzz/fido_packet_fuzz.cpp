// Arbitrary bytes as an inbound packet: the header check and the message
// reader, once over the bytes in large reads and once in tiny pieces (the
// first byte chooses their size), which must agree message for message and
// on where and how the packet is damaged.  Offsets only ever grow, every
// message resumes where the one before it ended, and each stored copy has
// its header and its text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fido/packet.h"
#include "fido/stored_message.h"

namespace {

// Holds what one pass over a packet yields, so the whole-buffer pass and the piecewise pass can be
// compared field by field. `stop` is the reader's next offset after its last step.
struct Walk {
    fp::HeaderProblem header = fp::HeaderProblem::none;
    std::vector<fp::PackedMessage> messages;
    fp::PacketStep last = fp::PacketStep::end;
    fp::DamageReport damage;
    std::uint64_t stop = 0;
};

// Reads the header, then steps until `next` returns anything other than a message, trapping the
// moment an offset or field size breaks the rules.
Walk walk(fp::PacketReader reader, std::size_t size) {
    Walk w;
    w.header = reader.read_header().problem;
    fp::PackedMessage message;
    // The first message must begin right after the type 2 header, and each later one exactly where
    // the previous one's `next_offset` pointed.
    std::uint64_t expected = fp::type2_header_size;
    while ((w.last = reader.next(message)) == fp::PacketStep::message) {
        if (message.offset != expected || reader.next_offset() <= message.offset || reader.next_offset() > size)
            __builtin_trap();
        if (message.to.size() >= fp::packed_to_limit || message.from.size() >= fp::packed_from_limit ||
            message.subject.size() >= fp::packed_subject_limit || message.text.size() > fp::packed_text_limit ||
            message.date_time.size() != fp::packed_date_size)
            __builtin_trap();
        expected = reader.next_offset();
        const std::string stored = fp::stored_bytes_of(message);
        // A stored copy is the fixed header, the text and one more byte. For example, 100 bytes of
        // text give `stored_header_size` + 101.
        if (stored.size() != fp::stored_header_size + message.text.size() + 1) __builtin_trap();
        w.messages.push_back(message);
    }
    w.damage = reader.damage();
    w.stop = reader.next_offset();
    if (w.header == fp::HeaderProblem::none) {
        // After a clean header and a clean end, at least two bytes must remain past `stop`.
        if (w.last == fp::PacketStep::end && w.stop + 2 > size) __builtin_trap();
        // Damage must begin where the last good message ended and be found no earlier than that
        // and within the bytes.
        if (w.last == fp::PacketStep::damaged &&
            (w.damage.begins_at != expected || w.damage.found_at < w.damage.begins_at || w.damage.found_at > size))
            __builtin_trap();
    }
    fp::PackedMessage again;
    // Asking again after the last step must repeat that step, so the reader stays at its end or
    // its damage.
    if (reader.next(again) != w.last) __builtin_trap();
    return w;
}

// Compares the offset, addresses, attribute, cost, date and every text field.
bool same(const fp::PackedMessage& a, const fp::PackedMessage& b) {
    return a.offset == b.offset && a.orig_node == b.orig_node && a.dest_node == b.dest_node &&
           a.orig_net == b.orig_net && a.dest_net == b.dest_net && a.attribute == b.attribute && a.cost == b.cost &&
           a.date_time == b.date_time && a.to == b.to && a.from == b.from && a.subject == b.subject && a.text == b.text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte only sets the read size and is left out of the packet. A first byte of 10
    // gives 1 + 10 % 7 = 4 bytes per read.
    const std::size_t piece = 1 + data[0] % 7;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    const Walk whole = walk(fp::PacketReader::over_bytes(bytes), bytes.size());
    const Walk pieces = walk(fp::PacketReader([&](std::uint64_t offset, char* buffer, std::size_t n) -> std::size_t {
                                 if (offset >= bytes.size()) return 0;
                                 // Each read returns at most `piece` bytes, fewer at the end, and
                                 // 0 from the end on.
                                 const std::size_t count = std::min<std::uint64_t>({n, piece, bytes.size() - offset});
                                 std::memcpy(buffer, bytes.data() + offset, count);
                                 return count;
                             }),
                             bytes.size());
    if (whole.header != pieces.header || whole.last != pieces.last || whole.stop != pieces.stop ||
        whole.messages.size() != pieces.messages.size() || whole.damage.kind != pieces.damage.kind ||
        whole.damage.begins_at != pieces.damage.begins_at || whole.damage.found_at != pieces.damage.found_at)
        __builtin_trap();
    for (std::size_t i = 0; i < whole.messages.size(); ++i)
        if (!same(whole.messages[i], pieces.messages[i])) __builtin_trap();

    // Resumed at the second message, the rest reads the same.
    if (whole.messages.size() >= 2) {
        auto reader = fp::PacketReader::over_bytes(bytes);
        reader.read_header();
        // Resuming at the second message's offset must read messages 1 onward identically and stop
        // at the same offset.
        reader.resume_at(whole.messages[1].offset);
        fp::PackedMessage message;
        std::size_t i = 1;
        while (reader.next(message) == fp::PacketStep::message) {
            if (i >= whole.messages.size() || !same(message, whole.messages[i])) __builtin_trap();
            ++i;
        }
        if (i != whole.messages.size() || reader.next_offset() != whole.stop) __builtin_trap();
    }
    return 0;
}

// An independent reading of a message file's walk, for the fuzz targets'
// checks of what the program left on disk.
#pragma once

#include <cstddef>
#include <string>

#include "base/failure.h"
#include "msgbase/record.h"

namespace {

// The decimal field at offset, or -1 when it does not read as one.
inline long decimal_at(const std::string& bytes, std::size_t offset, std::size_t width) {
    try {
        return fp::read_decimal_field(bytes.substr(offset, 128), 1, width);
    } catch (const fp::Failure&) {
        return -1;
    }
}

// Walks F..N of the file's bytes; the number of messages, or -1 when the
// walk does not land exactly on N inside the file.
inline long messages_walked(const std::string& bytes) {
    if (bytes.size() < 128) return -1;
    const long first = decimal_at(bytes, 67, 7), next_free = decimal_at(bytes, 74, 7);
    long cursor = first, n = 0;
    if (first < 2) return -1;
    while (cursor < next_free) {
        const std::size_t off = static_cast<std::size_t>(cursor - 1) * 128;
        if (off + 128 > bytes.size()) return -1;
        const long count = decimal_at(bytes, off + 116, 4);
        if (count < 1) return -1;
        cursor += count;
        ++n;
    }
    return cursor == next_free && static_cast<std::size_t>(next_free - 1) * 128 <= bytes.size() ? n : -1;
}

}  // namespace

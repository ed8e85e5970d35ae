// Archives read through libarchive (ZIP and LHA, the formats bundles of
// mail come in), member after member, never extracting anything by itself:
// what becomes of a member's bytes is the caller's choice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace fp::platform {

struct ArchiveMember {
    std::string name;              // the path as the archive gives it, unchecked
    bool regular_file = false;     // not a directory, link or device
    std::int64_t stated_size = -1; // as the archive states it; -1 when it does not
};

enum class ArchiveStep { member, end, unreadable };
enum class DataStep { done, unreadable, stopped };

class ArchiveReader {
public:
    // Opens the archive file (never through a symbolic link).  A file that
    // cannot be opened throws Failure; bytes that are no archive read as
    // unreadable at the first next().
    explicit ArchiveReader(const std::string& dos_path);
    ~ArchiveReader();
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    // The next member's description.  Unreadable stays the answer afterwards.
    ArchiveStep next(ArchiveMember& member);
    // Hands the current member's bytes to sink piece by piece; sink returns
    // false to stop (the member is then left).  Unreadable: the archive's
    // bytes are wrong (corrupt, encrypted, an unknown method).
    DataStep read_data(const std::function<bool(const char* bytes, std::size_t n)>& sink);

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace fp::platform

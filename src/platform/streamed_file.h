// New files written piece by piece, for data that comes from elsewhere (a
// member of an archive) and is too large to hold whole.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace fp::platform {

// Hands one piece of the new file's bytes to the host (throws on failure).
using PieceWriter = std::function<void(const char* bytes, std::size_t n)>;

// Creates a file in one directory (a DOS directory path such as "IN\") from
// what fill writes through the PieceWriter it is given; fill returns false
// to give the file up.  The bytes go to temporary_name first (created
// exclusively, never through a symbolic link; one left by a crash is
// removed), are synced, and only then linked under the first name from
// next_name that no entry of the directory has, ignoring case: an existing
// file is never replaced.  An existing file that holds exactly the same
// bytes is taken as this one (the same data written before a crash), and
// its name returned.  next_name gives bare names, an empty optional when no
// further name may be tried (then the create fails with access_denied).
// Nothing stays under the temporary name, whatever happens.  Returns the
// name taken, or an empty optional when fill gave the file up.  The caller
// syncs the directory (sync_directory_of) before relying on the entry.
// Fault-seam operations: open, each write, sync, close, each link tried.
struct StreamedFile {
    std::string name;       // as spelled in the directory
    bool already_there = false;  // an existing file held the same bytes
};
std::optional<StreamedFile> create_file_streamed(const std::string& dos_directory, const std::string& temporary_name,
                                                const std::function<bool(const PieceWriter&)>& fill,
                                                const std::function<std::optional<std::string>()>& next_name);

}  // namespace fp::platform

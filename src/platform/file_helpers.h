// File helpers built on the host layer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/files.h"

namespace fp {

// Reads up to n bytes of the file into buffer; a file that cannot be opened
// leaves buffer as it is.  Returns the count read.
std::size_t read_file_block(const std::string& dos_path, std::size_t n, char* buffer);
// The whole file, opened once; nothing when it is larger than limit bytes
// (size, when given, gets its size either way).  Failures to open or read
// are thrown.
std::optional<std::string> read_file_within(const std::string& dos_path, std::uint64_t limit,
                                            std::uint64_t* size = nullptr);
// Creates or replaces the file with the n bytes.  Returns false when the file
// could not be written completely (a partial file is not left in place: the
// bytes go to a temporary name, dos_path + ".$$$", created fresh and never
// through a link, that replaces the target only when complete).  A target
// that is a symbolic link is refused: Failure symbolic_link is thrown; so is
// any failure the host gave naming its file (permissions, a read-only or
// full disk), for the caller to report.  Synced: the
// bytes reach the disk before the rename, the directory after it.
bool write_file_block(const std::string& dos_path, std::size_t n, const char* buffer,
                      platform::Durability durability = platform::Durability::as_written);
// Replaces the file with the bytes the durable way: written under
// dos_path + ".NEW" (created exclusively; one left by a crashed run is
// removed first, nobody else writes it while the run lock is held), synced,
// renamed over the file, and the directory synced.  Failures are passed on
// as the host gave them.
void replace_file_synced(const std::string& dos_path, const std::string& bytes);
// 0 = done, on the disk; > 0 = host error opening the source; -1 =
// destination failed; -2 = destination whole, but the sync of its directory
// failed, so it may not outlast a power cut (its source must stay).  The
// destination is written under a temporary name, synced and renamed into
// place, so a failed copy never leaves a partial destination.
int copy_file_keep_date(const std::string& source, const std::string& destination);

// Closes the file, ignoring a failing close: for paths that are already
// failing or only read.
void close_quietly(platform::File& file);
// Deletes the file when there is one, ignoring failure: for leftovers and
// temporaries, whose staying harms nothing.
void delete_quietly(const std::string& dos_path);

// The directory part of a DOS path, up to and with its last "\" or the
// drive's ":" ("" for a bare name): "MAIL\1.MSG" -> "MAIL\".
std::string directory_of(const std::string& dos_path);

// Where the file name of a DOS path has its first "." (npos: none).  Only
// the name counts: a "." in a directory (C:\RBBS.2\, ..\MSGS\) would
// put the board's companion files outside the message file's directory.
std::size_t first_dot_of_file_name(const std::string& path);

// The file stem of a message file path: the path without the character in
// front of its file name's first "." and everything after; the whole path
// when the name has no ".".
std::string file_stem(const std::string& path);

}  // namespace fp

// File helpers built on the host layer.
#pragma once

#include <string>

namespace fp {

// Reads up to n bytes of the file into buffer; a file that cannot be opened
// leaves buffer as it is.  Returns the count read.
std::size_t read_file_block(const std::string& dos_path, std::size_t n, char* buffer);
// Creates or replaces the file with the n bytes.  Returns false when the file
// could not be written completely (a partial file is not left in place: the
// bytes go to a temporary name that replaces the target only when complete).
bool write_file_block(const std::string& dos_path, std::size_t n, const char* buffer);
// 0 = done; > 0 = host error opening the source; -1 = destination failed.
// The destination is written under a temporary name and renamed into place,
// so a failed copy never leaves a partial destination.
int copy_file_keep_date(const std::string& source, const std::string& destination);

// The file stem of a message file path: the path without the character in
// front of its first "." and everything after; the whole path without ".".
std::string file_stem(const std::string& path);

}  // namespace fp

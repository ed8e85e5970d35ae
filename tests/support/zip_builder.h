// ZIP archives made in the tests with libarchive's writer.
#pragma once

#include <string>
#include <vector>

namespace fptest {

struct ZipEntry {
    enum class Kind { file, directory, symlink };
    std::string name;
    std::string bytes;       // the file's bytes, or the link's target
    Kind kind = Kind::file;
};

// Writes the entries as a ZIP archive (deflated) to the host path, encrypted
// with the passphrase when one is given.
void write_zip(const std::string& host_path, const std::vector<ZipEntry>& entries,
               const std::string& passphrase = "");

}  // namespace fptest

/*
 * Writes a ZIP archive to a host path through libarchive's writer, so tests can hand the program
 * archives with chosen contents. Each entry gets a header built from its kind, followed by data
 * for regular files only. A non-empty passphrase switches on traditional ZIP encryption for the
 * whole archive. If the output file cannot be opened, the function throws `std::runtime_error`
 * after freeing the writer.
 */
#include "support/zip_builder.h"

#include <archive.h>
#include <archive_entry.h>

#include <stdexcept>

namespace fptest {

void write_zip(const std::string& host_path, const std::vector<ZipEntry>& entries, const std::string& passphrase) {
    struct archive* zip = archive_write_new();
    archive_write_set_format_zip(zip);
    // An empty passphrase leaves the archive unencrypted, so the default argument gives a plain
    // ZIP.
    if (!passphrase.empty()) {
        archive_write_set_options(zip, "zip:encryption=traditional");
        archive_write_set_passphrase(zip, passphrase.c_str());
    }
    // The writer is freed before throwing, so a failed open leaks nothing.
    if (archive_write_open_filename(zip, host_path.c_str()) != ARCHIVE_OK) {
        archive_write_free(zip);
        throw std::runtime_error("cannot write " + host_path);
    }
    for (const ZipEntry& e : entries) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_perm(entry, 0644);
        // Every entry gets the same fixed modification time, so two archives with the same entries
        // carry the same timestamps.
        archive_entry_set_mtime(entry, 600000000, 0);
        switch (e.kind) {
        case ZipEntry::Kind::file:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.bytes.size()));
            break;
        case ZipEntry::Kind::directory:
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, 0755);
            break;
        case ZipEntry::Kind::symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.bytes.c_str());
            break;
        }
        archive_write_header(zip, entry);
        if (e.kind == ZipEntry::Kind::file && !e.bytes.empty()) archive_write_data(zip, e.bytes.data(), e.bytes.size());
        archive_entry_free(entry);
    }
    // Closing writes the end of the archive, so the file is a complete ZIP only after this call.
    archive_write_close(zip);
    archive_write_free(zip);
}

}  // namespace fptest

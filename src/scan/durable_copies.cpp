/*
 * Makes the outbound files written since the last sync durable. It does this either with one sync
 * of the file systems that hold them, or file by file followed by a sync of each directory that
 * holds one. sync_one_by_one decides which, from the file count. Either way the set is then
 * emptied and the generation advanced.
 */
#include "scan/durable_copies.h"

#include "base/failure.h"
#include "base/text.h"
#include "platform/files.h"

namespace fp {

void make_copies_durable(UnsyncedFiles& unsynced) {
    // When the platform prefers not to sync this many files one at a time, it syncs their file
    // systems in one call instead.
    if (!platform::sync_one_by_one(unsynced.paths.size())) {
        platform::sync_file_systems_of(std::vector<std::string_view>(unsynced.paths.begin(), unsynced.paths.end()));
        unsynced.paths.clear();
        ++unsynced.generation;
        return;
    }
    std::set<std::string> directories;
    for (const std::string& path : unsynced.paths) {
        platform::File file;
        try {
            file = platform::File::open_read(path);
        } catch (const Failure& failure) {
            // Taken by a mailer or the packer since it was written: nothing
            // of it is left to sync.
            if (failure.kind == FailureKind::not_found) continue;
            throw;
        }
        file.sync();
        file.close();
        // A set, so each directory is synced once, after all of its files, however many files it
        // holds.
        directories.insert(dos_directory(path));
    }
    for (const std::string& directory : directories) platform::sync_directory_of(directory);
    // Paths are cleared only after every sync has returned; a throw above leaves them noted for
    // the next attempt.
    unsynced.paths.clear();
    ++unsynced.generation;
}

}  // namespace fp

// A directory the node fills with many files of its own, such as the stored
// copies a SCAN writes into the mail directory: looked up once and held
// open, so that making and naming each file costs only the calls that make
// and name it (no path lookup, no case matching, no name-cache upkeep).
#pragma once

#include <string>
#include <string_view>

#include "platform/descriptor.h"

namespace fp::platform {

class OwnDirectory {
public:
    OwnDirectory() = default;
    // The directory a DOS directory path names ("MAIL\", or "" for the
    // working one); a link to it is followed, as for every configured
    // directory.  Fails as opening a file in a missing directory does.
    static OwnDirectory open(const std::string& dos_directory);

    bool is_open() const { return fd_.is_open(); }

    // Makes the file name (a bare name) holding bytes.  Never through a
    // link and never over an entry of that exact name: false then, with
    // nothing changed.  Whatever fails after the file was made, it goes
    // again.  Fault-seam operations: open, write, close.  Every 4 MiB of
    // files made, the host is asked to start writing them to the disk (a
    // SCAN writing 48 000 stored copies otherwise waited 0.3 s for the one
    // flush that makes them durable).
    bool create_new(const std::string& name, std::string_view bytes);
    // Gives the entry from the name to, unless an entry has exactly that
    // name (false, nothing changed).  For files create_new made in this
    // run: a link at from is not looked for.  One operation.
    bool rename_no_replace(const std::string& from, const std::string& to);

    // Whether something else changed the directory since this object last
    // changed it or last asked (made, renamed or removed an entry).  Another
    // process changing it within the same clock tick as this object may go
    // unseen on a file system with coarse times.
    bool changed_by_others();

private:
    void forget_names() const;
    void note_own_change();
    void look_for_others();

    Descriptor fd_;
    unsigned long long device_ = 0, inode_ = 0;
    long long seen_seconds_ = 0, seen_nanoseconds_ = 0, seen_size_ = 0;  // after the last own change
    bool others_changed_ = false;
    std::string host_;  // the host path it was opened by
    std::string dos_;   // the DOS directory path, for messages
    // Bytes of files made here since the host was last asked to start
    // writing the file system back (see create_new).
    unsigned long long unwritten_back_ = 0;
};

}  // namespace fp::platform

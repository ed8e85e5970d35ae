// The floors the export benchmark measures against.  Each line of the list
// is "name size": the floor opens the file (creating it, appending), writes
// that many bytes and closes it, as one outbound copy needs at least.  Given
// message files as well, it first rewrites each of them as an export must:
// reads it whole, writes the same bytes to a new file beside it, syncs that
// and renames it over the old one.  With --marker each packet copy is
// written the way a packet is extended safely: open, look at the size, write
// the message behind the old end marker, then its first two bytes over the
// marker, close.  With --renamed each stored copy is first written under a
// name of its own and renamed to its name once all are written, as a copy
// must be that no mailer may see before its area is done.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

bool rewrite(const std::string& path) {
    const std::string work = path + ".$$$";
    const int in = ::open(path.c_str(), O_RDONLY);
    const int out = ::open(work.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (in < 0 || out < 0) return false;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0) return false;
        if (got == 0) break;
        if (::write(out, buffer.data(), static_cast<size_t>(got)) != got) return false;
    }
    return ::fsync(out) == 0 && ::close(out) == 0 && ::close(in) == 0 && ::rename(work.c_str(), path.c_str()) == 0;
}

}  // namespace

// One packet copy behind the end marker; the first copy makes the file.
bool extend_packet(const std::string& path, const char* bytes, size_t size) {
    const int fd = ::open(path.c_str(), O_CREAT | O_RDWR, 0644);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) return false;
    if (st.st_size < 2) return ::write(fd, bytes, size) == static_cast<ssize_t>(size) && ::close(fd) == 0;
    const off_t marker = st.st_size - 2;
    return ::pwrite(fd, bytes + 2, size - 2, marker + 2) == static_cast<ssize_t>(size - 2) &&
           ::pwrite(fd, bytes, 2, marker) == 2 && ::close(fd) == 0;
}

int main(int argc, char** argv) {
    const bool marker = argc > 1 && std::string(argv[1]) == "--marker";
    const bool renamed = argc > 1 && std::string(argv[1]) == "--renamed";
    if (marker || renamed) {
        --argc;
        ++argv;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: scan_floor [--marker | --renamed] LIST DIRECTORY [MESSAGE_FILE...]\n");
        return 2;
    }
    for (int i = 3; i < argc; ++i) {
        if (!rewrite(argv[i])) {
            std::perror(argv[i]);
            return 1;
        }
    }
    std::ifstream list(argv[1]);
    std::vector<char> bytes;
    std::string name;
    unsigned long size = 0;
    std::vector<std::pair<std::string, std::string>> unseen_names;
    while (list >> name >> size) {
        if (bytes.size() < size) bytes.resize(size, 'x');
        const std::string path = std::string(argv[2]) + "/" + name;
        if (marker) {
            if (!extend_packet(path, bytes.data(), size)) {
                std::perror(path.c_str());
                return 1;
            }
            continue;
        }
        std::string written = path;
        if (renamed) {
            char unseen[16];
            std::snprintf(unseen, sizeof unseen, "%08zX.$MS", unseen_names.size() + 1);
            written = std::string(argv[2]) + "/" + unseen;
            unseen_names.emplace_back(written, path);
        }
        const int fd = ::open(written.c_str(), renamed ? O_CREAT | O_EXCL | O_WRONLY : O_CREAT | O_APPEND | O_WRONLY, 0644);
        if (fd < 0 || ::write(fd, bytes.data(), size) != static_cast<ssize_t>(size) || ::close(fd) != 0) {
            std::perror(written.c_str());
            return 1;
        }
    }
    for (const auto& [from, to] : unseen_names) {
        if (::rename(from.c_str(), to.c_str()) != 0) {
            std::perror(to.c_str());
            return 1;
        }
    }
    return 0;
}

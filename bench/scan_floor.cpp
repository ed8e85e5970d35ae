// The floor the export benchmark measures against: the same outbound writes
// with nothing else.  Each line of the list is "name size": the floor opens
// the file (creating it, appending), writes that many bytes and closes it,
// as one outbound copy needs at least.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: scan_floor LIST DIRECTORY\n");
        return 2;
    }
    std::ifstream list(argv[1]);
    std::vector<char> bytes;
    std::string name;
    unsigned long size = 0;
    while (list >> name >> size) {
        if (bytes.size() < size) bytes.resize(size, 'x');
        const std::string path = std::string(argv[2]) + "/" + name;
        const int fd = ::open(path.c_str(), O_CREAT | O_APPEND | O_WRONLY, 0644);
        if (fd < 0 || ::write(fd, bytes.data(), size) != static_cast<ssize_t>(size) || ::close(fd) != 0) {
            std::perror(path.c_str());
            return 1;
        }
    }
    return 0;
}

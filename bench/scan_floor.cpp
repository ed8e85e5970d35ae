// The floor the export benchmark measures against: writes files of the
// given sizes (one size per line of the list) into a directory, each with
// one create, one write and one close, and nothing else.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: scan_floor SIZES-LIST DIRECTORY\n");
        return 2;
    }
    std::ifstream list(argv[1]);
    std::vector<char> bytes;
    unsigned long size = 0;
    long number = 0;
    while (list >> size) {
        if (bytes.size() < size) bytes.resize(size, 'x');
        const std::string name = std::string(argv[2]) + "/" + std::to_string(++number) + ".OUT";
        const int fd = ::open(name.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        if (fd < 0 || ::write(fd, bytes.data(), size) != static_cast<ssize_t>(size) || ::close(fd) != 0) {
            std::perror(name.c_str());
            return 1;
        }
    }
    return 0;
}

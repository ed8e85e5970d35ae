// The floor for the import benchmark: list the mail directory, read each
// stored message, append its bytes to one file per area, delete it.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: minimal_import MAILDIR OUTDIR\n");
        return 2;
    }
    const std::string mail = argv[1];
    const std::string out = argv[2];
    std::vector<std::string> names;
    if (DIR* dir = opendir(mail.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".MSG") == 0) names.push_back(name);
        }
        closedir(dir);
    }
    std::string bytes;
    for (const std::string& name : names) {
        const std::string path = mail + "/" + name;
        const int in = open(path.c_str(), O_RDONLY);
        if (in < 0) continue;
        bytes.clear();
        char block[16384];
        for (ssize_t got; (got = read(in, block, sizeof block)) > 0;) bytes.append(block, static_cast<std::size_t>(got));
        close(in);
        // The area tag of the AREA: line decides the file.
        std::string tag = "NETMAIL";
        if (bytes.size() > 195 && bytes.compare(190, 5, "AREA:") == 0) {
            const auto end = bytes.find('\r', 195);
            if (end != std::string::npos) tag = bytes.substr(195, end - 195);
        }
        const std::string target = out + "/" + tag + ".DAT";
        const int file = open(target.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (file < 0 || write(file, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return 1;
        close(file);
        unlink(path.c_str());
    }
    return 0;
}

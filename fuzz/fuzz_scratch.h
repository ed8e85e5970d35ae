// Scratch-directory helpers shared by the fuzz targets that run each input
// inside a directory of their own.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace {

// The fuzzer's own paths (corpus, artifacts) are relative to where it was
// started, so each input goes into the scratch directory and comes back.
inline std::filesystem::path& work_dir() {
    static std::filesystem::path dir;
    return dir;
}

// The paths on the fuzzer's command line (corpus directories, inputs, the
// artifact prefix) are made absolute before the fuzzer reads them, so a
// crash found inside the scratch directory is still saved where asked.
inline void absolute_arguments(int* argc, char*** argv) {
    static std::vector<std::string> texts;
    static std::vector<char*> pointers;
    for (int i = 0; i < *argc; ++i) {
        std::string arg = (*argv)[i];
        for (const char* flag : {"-artifact_prefix=", "-exact_artifact_path="}) {
            std::string f = flag;
            if (arg.compare(0, f.size(), f) == 0 && arg.size() > f.size())
                arg = f + std::filesystem::absolute(arg.substr(f.size())).string();
        }
        if (i > 0 && !arg.empty() && arg[0] != '-') arg = std::filesystem::absolute(arg).string();
        texts.push_back(arg);
    }
    for (auto& t : texts) pointers.push_back(t.data());
    pointers.push_back(nullptr);
    *argv = pointers.data();
}

struct InWorkDir {
    std::filesystem::path back = std::filesystem::current_path();
    InWorkDir() { std::filesystem::current_path(work_dir()); }
    ~InWorkDir() { std::filesystem::current_path(back); }
};

}  // namespace

// Scratch-directory helpers shared by the fuzz targets that run each input
// inside a directory of their own.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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

// Sets up the process's scratch directory, named prefix + pid under /dev/shm
// (or the temp directory), removes those of processes that are gone (a crash
// or a timed end skips the clean-up at exit), and silences the console.
inline void set_up_scratch(int* argc, char*** argv, const std::string& prefix) {
    absolute_arguments(argc, argv);
    std::filesystem::path base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(base, ignored)) {
        std::string name = entry.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        if (!std::filesystem::exists("/proc/" + name.substr(prefix.size()))) std::filesystem::remove_all(entry, ignored);
    }
    std::filesystem::path dir = base / (prefix + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    work_dir() = dir;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(work_dir(), ignored);
    });
    // Console lines are not what is fuzzed.
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
}

}  // namespace

// Arbitrary bytes as a bundle in the inbound, unpacked into a directory of
// its own.  Whatever the bytes: taken means every packet named is there
// under a safe name and nothing else is; any other outcome leaves the
// directory empty; no file ever appears outside it, and the bundle itself
// is never changed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/failure.h"
#include "fido/bundle.h"

#include "fuzz_scratch.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    set_up_scratch(argc, argv, "fernpost-fuzz-bundle-");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 16)) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    InWorkDir in_work_dir;
    fs::remove_all("IN");
    fs::remove_all("TAKE");
    fs::create_directories("IN");
    fs::create_directories("TAKE");
    {
        std::ofstream out("IN/0000fff6.su0", std::ios::binary);
        out.write(input.data(), static_cast<std::streamsize>(input.size()));
    }
    fp::BundleLimits limits;
    limits.member_bytes = 1024 * 1024;
    limits.total_bytes = 2 * 1024 * 1024;
    limits.members = 64;

    fp::BundleResult result;
    try {
        result = fp::unpack_bundle("IN\\0000fff6.su0", "TAKE\\", limits);
    } catch (const fp::Failure&) {
        __builtin_trap();  // nothing on this scratch disk fails
    }
    const std::vector<std::string> taken = names_in("TAKE");
    if (result.outcome == fp::BundleOutcome::taken) {
        std::vector<std::string> named = result.packets;
        std::sort(named.begin(), named.end());
        if (named != taken) __builtin_trap();
        std::uint64_t total = 0;
        for (const std::string& name : taken) {
            if (!fp::is_safe_packet_member(name)) __builtin_trap();
            const auto bytes = fs::file_size(fs::path("TAKE") / name);
            if (bytes > limits.member_bytes) __builtin_trap();
            total += bytes;
        }
        if (total > limits.total_bytes) __builtin_trap();
    } else if (!taken.empty() || !result.packets.empty()) {
        __builtin_trap();
    }
    if (names_in(".") != std::vector<std::string>{"IN", "TAKE"}) __builtin_trap();
    if (names_in("IN") != std::vector<std::string>{"0000fff6.su0"}) __builtin_trap();
    if (read_bytes("IN/0000fff6.su0") != input) __builtin_trap();
    return 0;
}

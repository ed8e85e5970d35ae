#include "platform/file_helpers.h"

#include <vector>

#include "base/failure.h"
#include "platform/files.h"

namespace fp {

namespace {

constexpr std::size_t copy_block_size = 4096;

// Beside the target, so that the final rename stays on one file system.
std::string temporary_name(const std::string& dos_path) { return dos_path + ".$$$"; }

}  // namespace

void close_quietly(platform::File& file) {
    try {
        if (file.is_open()) file.close();
    } catch (const Failure&) {
    }
}

void delete_quietly(const std::string& dos_path) {
    try {
        if (platform::file_exists(dos_path)) platform::delete_file(dos_path);
    } catch (const Failure&) {
    }
}

std::string directory_of(const std::string& dos_path) {
    const std::size_t cut = dos_path.find_last_of("\\:");
    return cut == std::string::npos ? std::string() : dos_path.substr(0, cut + 1);
}

std::size_t read_file_block(const std::string& dos_path, std::size_t n, char* buffer) {
    std::size_t total = 0;
    try {
        platform::File file = platform::File::open_read(dos_path);
        while (total < n) {
            std::size_t got = file.read(buffer + total, n - total);
            if (got == 0) break;
            total += got;
        }
        close_quietly(file);
    } catch (const Failure&) {
        // What was read stays; the count tells the caller how much.
    }
    return total;
}

std::optional<std::string> read_file_within(const std::string& dos_path, std::uint64_t limit, std::uint64_t* size) {
    platform::File file = platform::File::open_read(dos_path);
    const std::uint64_t found = file.size();
    if (size != nullptr) *size = found;
    if (found > limit) {
        file.close();
        return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(found), '\0');
    const std::size_t got = bytes.empty() ? 0 : file.read(bytes.data(), bytes.size());
    file.close();
    bytes.resize(got);
    return bytes;
}

bool write_file_block(const std::string& dos_path, std::size_t n, const char* buffer,
                      platform::Durability durability) {
    const std::string temp = temporary_name(dos_path);
    const bool synced = durability == platform::Durability::synced;
    try {
        platform::File file = platform::File::create(temp);
        file.write(buffer, n);
        // Unsynced by default: the rename already makes a killed run leave
        // either the old or the new file, and these small files are
        // rewritten often (a duplicate history at every change of area).
        if (synced) file.sync();
        file.close();
        platform::rename_file(temp, dos_path);
    } catch (const Failure& failure) {
        delete_quietly(temp);
        // A refusal of the host that names its file (a link, permissions, a
        // read-only or full disk) is passed on, so that it is said as such.
        if (failure.kind == FailureKind::symbolic_link || !failure.path.empty()) throw;
        return false;
    }
    if (synced) {
        try {
            platform::sync_directory_of(dos_path);
        } catch (const Failure&) {
            return false;  // in place, but not known to last
        }
    }
    return true;
}

void replace_file_synced(const std::string& dos_path, const std::string& bytes) {
    const std::string temporary = dos_path + ".NEW";
    platform::File file;
    try {
        file = platform::File::create_new(temporary);
    } catch (const Failure& failure) {
        if (failure.kind != FailureKind::access_denied || !platform::file_exists(temporary)) throw;
        platform::delete_file(temporary);
        file = platform::File::create_new(temporary);
    }
    file.write(bytes);
    file.sync();
    file.close();
    platform::rename_file(temporary, dos_path);
    platform::sync_directory_of(dos_path);
}

int copy_file_keep_date(const std::string& source, const std::string& destination) {
    platform::File in;
    try {
        in = platform::File::open_read(source);
    } catch (const Failure& f) {
        return f.host_error > 0 ? f.host_error : 1;
    }
    const std::string temp = temporary_name(destination);
    try {
        platform::FileTime stamp = platform::get_file_time(source);
        platform::File out = platform::File::create(temp);
        std::vector<char> block(copy_block_size);
        for (;;) {
            std::size_t got = in.read(block.data(), block.size());
            if (got == 0) break;
            out.write(block.data(), got);
            if (got < block.size()) break;
        }
        close_quietly(in);
        out.sync();
        out.close();
        platform::set_file_time(temp, stamp);
        platform::rename_file(temp, destination);
    } catch (const Failure&) {
        close_quietly(in);
        delete_quietly(temp);
        return -1;
    }
    try {
        platform::sync_directory_of(destination);
    } catch (const Failure&) {
        return -2;  // whole, but its name may not outlast a power cut
    }
    return 0;
}

std::size_t first_dot_of_file_name(const std::string& path) {
    const std::size_t cut = path.find_last_of("\\:");
    return path.find('.', cut == std::string::npos ? 0 : cut + 1);
}

std::string file_stem(const std::string& path) {
    const std::size_t dot = first_dot_of_file_name(path);
    if (dot == std::string::npos) return path;
    if (dot == directory_of(path).size()) return directory_of(path);
    return path.substr(0, dot - 1);
}

}  // namespace fp

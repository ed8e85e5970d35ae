#include "platform/dos_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "platform/host_internal.h"

namespace fp::platform {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string folded(const std::string& name) {
    std::string out = name;
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool entry_exists(const std::string& host_path) {
    struct stat st;
    return ::fstatat(AT_FDCWD, host_path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// ---- per-directory name cache ------------------------------------------
//
// Resolving a name that does not exist with its exact spelling needs the
// directory's list of names.  Reading the directory for every such lookup
// would make a run over a large mail directory quadratic, so each directory
// read is kept, keyed by device and inode, and trusted while the directory's
// modification time (to the nanosecond) is unchanged.  Changes the layer makes
// itself are applied to the cache directly (DirectoryEdit), so a toss that
// deletes message after message never rereads the directory.
//
// The time stamp comes from a clock that ticks every few milliseconds, so a
// change by another process in the same tick as the last change we saw
// leaves it unchanged.  A name found in the cache is still sound (opening it
// tells if it went away), but "no such name" is only believed from a cache
// read well after the directory's last change.  Otherwise a miss is checked
// on the disk: by trying every ASCII case spelling of a short name (a few
// stat calls), or by reading the directory again for a long one.

struct DirectoryKey {
    unsigned long long device;
    unsigned long long inode;
    bool operator==(const DirectoryKey&) const = default;
};

struct DirectoryKeyHash {
    std::size_t operator()(const DirectoryKey& k) const { return std::hash<unsigned long long>()(k.inode * 31 + k.device); }
};

struct NameCache {
    long long seconds = 0;
    long long nanoseconds = 0;
    long long size = 0;           // some file systems count entries in it
    bool misses_trusted = false;  // read long enough after the last change
    // Folded name -> the spellings on the disk, in byte order.
    std::unordered_map<std::string, std::vector<std::string>> spellings;

    void insert(const std::string& name) {
        auto& list = spellings[folded(name)];
        auto at = std::lower_bound(list.begin(), list.end(), name);
        if (at == list.end() || *at != name) list.insert(at, name);
    }
    void erase(const std::string& name) {
        auto found = spellings.find(folded(name));
        if (found == spellings.end()) return;
        auto& list = found->second;
        auto at = std::lower_bound(list.begin(), list.end(), name);
        if (at != list.end() && *at == name) list.erase(at);
        if (list.empty()) spellings.erase(found);
    }
};

// A handful of directories are in use in one run; the bound only keeps a
// pathological run from holding every directory it ever touched.
constexpr std::size_t max_cached_directories = 64;

std::unordered_map<DirectoryKey, NameCache, DirectoryKeyHash>& caches() {
    static std::unordered_map<DirectoryKey, NameCache, DirectoryKeyHash> all;
    return all;
}

DirectoryKey key_of(const struct stat& st) {
    return {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
}

struct timespec now() {
    struct timespec t;
    ::clock_gettime(CLOCK_REALTIME, &t);
    return t;
}

// Whether a change after `seen` could still carry the time stamp `changed`.
bool settled(const struct timespec& changed, const struct timespec& seen) {
    // File systems that keep whole seconds (tv_nsec 0) may round to two.
    long long window = changed.tv_nsec == 0 ? 2'000'000'000LL : 50'000'000LL;
    long long gap = (static_cast<long long>(seen.tv_sec) - changed.tv_sec) * 1'000'000'000LL +
                    (static_cast<long long>(seen.tv_nsec) - changed.tv_nsec);
    return gap >= window;
}

bool same_time(const NameCache& cache, const struct stat& st) {
    return cache.seconds == st.st_mtim.tv_sec && cache.nanoseconds == st.st_mtim.tv_nsec && cache.size == st.st_size;
}

// Reads the directory afresh; the time recorded is the one from before the
// read, so a change during the read shows up as a changed time later.
NameCache* rebuild(const std::string& host_directory, const struct stat& before) {
    struct timespec reading = now();
    DIR* dir = ::opendir(host_directory.c_str());
    if (dir == nullptr) return nullptr;
    NameCache fresh;
    fresh.seconds = before.st_mtim.tv_sec;
    fresh.nanoseconds = before.st_mtim.tv_nsec;
    fresh.size = before.st_size;
    fresh.misses_trusted = settled(before.st_mtim, reading);
    while (struct dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        fresh.insert(name);
    }
    ::closedir(dir);
    auto& all = caches();
    if (all.size() >= max_cached_directories && all.find(key_of(before)) == all.end()) all.clear();
    NameCache& slot = all[key_of(before)];
    slot = std::move(fresh);
    return &slot;
}

NameCache* current_cache(const std::string& host_directory, bool fresh) {
    struct stat st;
    if (::stat(host_directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
    auto& all = caches();
    auto found = all.find(key_of(st));
    if (!fresh && found != all.end() && same_time(found->second, st)) return &found->second;
    return rebuild(host_directory, st);
}

std::optional<std::string> best_spelling(const NameCache& cache, const std::string& name) {
    auto found = cache.spellings.find(folded(name));
    if (found == cache.spellings.end() || found->second.empty()) return std::nullopt;
    const auto& list = found->second;
    // The exact spelling wins when it is there, else the first in byte order.
    if (std::binary_search(list.begin(), list.end(), name)) return name;
    return list.front();
}

std::string directory_prefix(const std::string& host_directory) {
    if (host_directory == ".") return "";
    return host_directory.back() == '/' ? host_directory : host_directory + "/";
}

// Tries every ASCII case spelling of a name with few letters; false when
// there are too many spellings to try.
constexpr int max_probed_letters = 6;

bool probe_spellings(const std::string& host_directory, const std::string& name, std::optional<std::string>& match) {
    std::vector<std::size_t> letters;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (ascii_letter(name[i])) letters.push_back(i);
    }
    if (letters.size() > static_cast<std::size_t>(max_probed_letters)) return false;
    std::string prefix = directory_prefix(host_directory);
    std::string spelling = name;
    for (unsigned mask = 0; mask < (1u << letters.size()); ++mask) {
        for (std::size_t bit = 0; bit < letters.size(); ++bit) {
            char c = ascii_lower(name[letters[bit]]);
            spelling[letters[bit]] = (mask & (1u << bit)) ? static_cast<char>(c - 32) : c;
        }
        if ((!match || spelling < *match) && entry_exists(prefix + spelling)) match = spelling;
    }
    return true;
}

// ---- DOS path text to host path text -------------------------------------

struct MappedPath {
    std::string text;          // host path, "/" separated
    std::size_t fixed_prefix;  // leading part taken as it stands (drive root, "/")
};

std::optional<MappedPath> map_text(const std::string& dos_path) {
    std::string rest = dos_path;
    std::string root;
    bool drive = false;
    if (rest.size() >= 2 && rest[1] == ':' && ascii_letter(rest[0])) {
        char letter = rest[0];
        if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
        std::string variable = std::string("FERNPOST_DRIVE_") + letter;
        const char* value = std::getenv(variable.c_str());
        if (value == nullptr || *value == '\0') return std::nullopt;
        root = value;
        while (root.size() > 1 && root.back() == '/') root.pop_back();
        rest.erase(0, 2);
        drive = true;
    }
    std::replace(rest.begin(), rest.end(), '\\', '/');
    MappedPath out;
    if (drive) {
        // "C:NAME" has no working directory per drive here: it is the drive's root.
        if (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
        out.text = root;
        out.fixed_prefix = root.size();
        if (!rest.empty()) {
            if (out.text.empty() || out.text.back() != '/') out.text += '/';
            out.text += rest;
        }
        return out;
    }
    out.text = rest;
    out.fixed_prefix = (!rest.empty() && rest.front() == '/') ? 1 : 0;
    return out;
}

// Walks the components after the fixed prefix and replaces each one that does
// not exist with its exact spelling by its case-insensitive match.
std::string resolve_case(const MappedPath& mapped) {
    const std::string& text = mapped.text;
    if (text.empty() || entry_exists(text)) return text;

    std::string current = text.substr(0, mapped.fixed_prefix);
    std::size_t pos = mapped.fixed_prefix;
    bool directory_exists = true;
    while (pos < text.size()) {
        std::size_t slash = text.find('/', pos);
        std::size_t end = slash == std::string::npos ? text.size() : slash;
        std::string component = text.substr(pos, end - pos);
        pos = slash == std::string::npos ? text.size() : slash + 1;
        if (component.empty()) continue;

        std::string directory = current.empty() ? "." : current;
        if (!current.empty() && current.back() != '/') current += '/';
        if (component == "." || component == ".." || !directory_exists) {
            current += component;
            continue;
        }
        std::string candidate = current + component;
        if (entry_exists(candidate)) {
            current = std::move(candidate);
            continue;
        }
        if (auto match = detail::cached_case_match(directory, component)) {
            current += *match;
        } else {
            current = std::move(candidate);
            directory_exists = false;  // nothing below a missing entry can match
        }
    }
    if (!text.empty() && text.back() == '/' && (current.empty() || current.back() != '/')) current += '/';
    return current;
}

}  // namespace

std::optional<std::string> host_path(const std::string& dos_path) {
    auto mapped = map_text(dos_path);
    if (!mapped) return std::nullopt;
    return resolve_case(*mapped);
}

namespace detail {

std::optional<std::string> cached_case_match(const std::string& host_directory, const std::string& name) {
    NameCache* cache = current_cache(host_directory, false);
    if (cache == nullptr) return std::nullopt;
    std::string prefix = directory_prefix(host_directory);
    if (auto match = best_spelling(*cache, name)) {
        if (entry_exists(prefix + *match)) return match;
        // Gone behind our back: the cache missed a change, so trust none of it.
        cache->erase(*match);
        cache->misses_trusted = false;
    } else if (cache->misses_trusted) {
        return std::nullopt;
    }
    std::optional<std::string> probed;
    if (probe_spellings(host_directory, name, probed)) {
        if (probed) cache->insert(*probed);
        return probed;
    }
    cache = current_cache(host_directory, true);
    if (cache == nullptr) return std::nullopt;
    return best_spelling(*cache, name);
}

std::optional<std::vector<std::string>> read_directory_names(const std::string& host_directory) {
    struct stat st;
    if (::stat(host_directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    NameCache* cache = rebuild(host_directory, st);
    if (cache == nullptr) return std::nullopt;
    std::vector<std::string> names;
    names.reserve(cache->spellings.size());
    for (const auto& [fold, list] : cache->spellings) names.insert(names.end(), list.begin(), list.end());
    return names;
}

void split_host_path(const std::string& host_path, std::string& directory, std::string& name) {
    std::string path = host_path;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        directory = ".";
        name = path;
    } else if (slash == 0) {
        directory = "/";
        name = path.substr(1);
    } else {
        directory = path.substr(0, slash);
        name = path.substr(slash + 1);
    }
}

DirectoryEdit::DirectoryEdit(const std::string& host_directory) : directory_(host_directory) {
    if (caches().empty()) return;  // nothing to keep current
    struct stat st;
    if (::stat(directory_.c_str(), &st) != 0) return;
    known_ = true;
    device_ = static_cast<unsigned long long>(st.st_dev);
    inode_ = static_cast<unsigned long long>(st.st_ino);
    seconds_ = st.st_mtim.tv_sec;
    nanoseconds_ = st.st_mtim.tv_nsec;
    size_ = st.st_size;
}

bool DirectoryEdit::same_directory_as(const DirectoryEdit& other) const {
    return known_ && other.known_ && device_ == other.device_ && inode_ == other.inode_;
}

void DirectoryEdit::commit() {
    if (!known_) return;
    auto& all = caches();
    auto found = all.find(DirectoryKey{device_, inode_});
    if (found == all.end()) return;
    NameCache& cache = found->second;
    // Only a cache that was current before our change can be carried over;
    // a stale one is left to be reread on its next use.
    if (cache.seconds != seconds_ || cache.nanoseconds != nanoseconds_ || cache.size != size_) return;
    struct stat st;
    if (::stat(directory_.c_str(), &st) != 0 || key_of(st) != DirectoryKey{device_, inode_}) {
        all.erase(found);
        return;
    }
    if (removed_) cache.erase(*removed_);
    if (added_) cache.insert(*added_);
    // Our own change is known; whether another one shares its tick is not.
    cache.misses_trusted = cache.misses_trusted && settled(st.st_mtim, now());
    cache.seconds = st.st_mtim.tv_sec;
    cache.nanoseconds = st.st_mtim.tv_nsec;
    cache.size = st.st_size;
}

}  // namespace detail

}  // namespace fp::platform

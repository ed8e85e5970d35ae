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

using detail::ascii_lower;

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool has_lower_case(const std::string& name) {
    return std::any_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

std::string upper_cased(const std::string& name) {
    std::string out = name;
    for (char& c : out) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    return out;
}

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
// A change by another process right after a read could leave the
// directory's time stamp as it was, where the file system keeps its times
// coarser than the change came.  A name found in the cache is still sound
// (opening it tells if it went away), but "no such name" is only believed
// from a read the directory's last change lies clearly before (settled,
// below).  Otherwise a miss is checked on the disk: by trying every ASCII
// case spelling of a short name (a few stat calls), or by reading the
// directory again for a long one.
//
// The program asks for names in upper case, and of all the spellings of one
// name the upper-case one comes first in byte order.  So the upper-case
// spelling is looked for on the disk directly (one stat call, always
// current), and the cache keeps only the names with a lower-case letter: a
// mail directory the program fills itself costs no memory however large.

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
    std::size_t entries = 0;      // names in it at the read
    bool misses_trusted = false;  // read long enough after the last change
    // When misses are not trusted: the directory's time at that read.  Once
    // it lies a window behind, one more read settles the cache.
    struct timespec unsettled_since {};
    // Folded name -> the spellings on the disk that have a lower-case
    // letter, in byte order.
    std::unordered_map<std::string, std::vector<std::string>> spellings;

    void insert(const std::string& name) {
        if (!has_lower_case(name)) return;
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

// What the layer remembers of the directories it has looked at, for the
// process's whole life: the names of each directory (below), and the host
// spelling of directory paths (resolve_directory).  Both are checked
// against the disk on use, so they are never wrong for long, and neither is
// part of any run's state.
struct NameCaches {
    std::unordered_map<DirectoryKey, NameCache, DirectoryKeyHash> directories;
    std::unordered_map<std::string, std::string> resolved_directories;
};

NameCaches& name_caches() {
    static NameCaches all;
    return all;
}

std::unordered_map<DirectoryKey, NameCache, DirectoryKeyHash>& caches() { return name_caches().directories; }

DirectoryKey key_of(const struct stat& st) {
    return {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
}

// The clock the kernel stamps file times from, read before a directory is
// read: a change after that read gets this time or a later one.
struct timespec now() {
    struct timespec t;
    ::clock_gettime(CLOCK_REALTIME_COARSE, &t);
    return t;
}

// Whether a change after `seen` could still carry the time stamp `changed`.
// Times kept to the nanosecond are stamped from the clock read by now() (or
// a finer one, after a read of the time), so any later change stamps a
// later time; times kept to the microsecond or millisecond may round a
// later change down to the same stamp, times kept to the second (seen as
// whole seconds) to the same or the next even second.
bool settled(const struct timespec& changed, const struct timespec& seen) {
    long long window = 0;
    if (changed.tv_nsec == 0)
        window = 2'000'000'000LL;
    else if (changed.tv_nsec % 1'000'000 == 0)
        window = 50'000'000LL;
    else if (changed.tv_nsec % 1'000 == 0)
        window = 1'000'000LL;
    long long gap = (static_cast<long long>(seen.tv_sec) - changed.tv_sec) * 1'000'000'000LL +
                    (static_cast<long long>(seen.tv_nsec) - changed.tv_nsec);
    return gap > window;
}

bool same_time(const NameCache& cache, const struct stat& st) {
    return cache.seconds == st.st_mtim.tv_sec && cache.nanoseconds == st.st_mtim.tv_nsec && cache.size == st.st_size;
}

// Reads the directory afresh; the time recorded is the one from before the
// read, so a change during the read shows up as a changed time later.  Every
// name read goes to all_names when given.
NameCache* rebuild(const std::string& host_directory, const struct stat& before,
                   std::vector<std::string>* all_names = nullptr) {
    struct timespec reading = now();
    DIR* dir = ::opendir(host_directory.c_str());
    if (dir == nullptr) return nullptr;
    NameCache fresh;
    fresh.seconds = before.st_mtim.tv_sec;
    fresh.nanoseconds = before.st_mtim.tv_nsec;
    fresh.size = before.st_size;
    fresh.misses_trusted = settled(before.st_mtim, reading);
    {
        // A directory unchanged since an earlier read whose unsettled time
        // now lies a window behind: only our own changes (see commit) can
        // share a clock tick with what this read sees.
        auto& all = caches();
        auto old = all.find(key_of(before));
        if (!fresh.misses_trusted && old != all.end() && same_time(old->second, before) &&
            !old->second.misses_trusted && settled(old->second.unsettled_since, reading))
            fresh.misses_trusted = true;
    }
    if (!fresh.misses_trusted) fresh.unsettled_since = before.st_mtim;
    while (struct dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        ++fresh.entries;
        fresh.insert(name);
        if (all_names != nullptr) all_names->push_back(std::move(name));
    }
    ::closedir(dir);
    auto& all = caches();
    if (all.size() >= max_cached_directories && all.find(key_of(before)) == all.end()) all.clear();
    NameCache& slot = all[key_of(before)];
    slot = std::move(fresh);
    return &slot;
}

// The directory's cache, read afresh when asked or when it changed since;
// st is the directory's state looked up just now.
NameCache* current_cache(const std::string& host_directory, const struct stat& st, bool fresh) {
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

// Tries the ASCII case spellings of a name with few letters that have a
// lower-case letter, except the one asked for (known missing); false when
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
        if (spelling == name || !has_lower_case(spelling) || (match && !(spelling < *match))) continue;
        if (entry_exists(prefix + spelling)) match = spelling;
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
    out.fixed_prefix = (!rest.empty() && rest.front() == '/') ? 1 : 0;
    out.text = std::move(rest);
    return out;
}

// Walks the components after the fixed prefix and replaces each one that does
// not exist with its exact spelling by its case-insensitive match.
std::string walk_components(const MappedPath& mapped) {
    const std::string& text = mapped.text;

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

// Directories whose spelling differs from the one asked for, as resolved
// before.  A directory is looked up for every file in it, and walking its
// path each time costs a stat call per component.  An entry is used while it
// still names a directory; a directory that meanwhile gained a case twin
// that would sort before it is not noticed during the run.
constexpr std::size_t max_resolved_directories = 64;

std::unordered_map<std::string, std::string>& resolved_directories() { return name_caches().resolved_directories; }

bool is_directory(const std::string& host_path, struct stat& st) {
    return ::stat(host_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The host spelling of a directory path; st is filled when it is one.
std::string resolve_directory(const MappedPath& directory, struct stat& st, bool& exists) {
    exists = true;
    if (is_directory(directory.text, st)) return directory.text;
    auto& known = resolved_directories();
    auto found = known.find(directory.text);
    if (found != known.end()) {
        if (is_directory(found->second, st)) return found->second;
        known.erase(found);
    }
    std::string resolved = walk_components(directory);
    exists = is_directory(resolved, st);
    if (exists) {
        if (known.size() >= max_resolved_directories) known.clear();
        known[directory.text] = resolved;
    }
    return resolved;
}

std::string resolve_case(const MappedPath& mapped) {
    const std::string& text = mapped.text;
    if (text.empty() || entry_exists(text)) return text;

    // The usual shape: a name in a directory.  The directory is resolved as
    // a whole, the name against the directory's cache.
    std::size_t slash = text.rfind('/');
    std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    std::string name = text.substr(name_start);
    if (name_start < mapped.fixed_prefix || name.empty() || name == "." || name == "..") {
        return walk_components(mapped);
    }
    struct stat st;
    bool exists = true;
    std::string directory;
    std::string prefix;
    if (slash == std::string::npos) {
        directory = ".";
        exists = is_directory(directory, st);
    } else {
        MappedPath directory_path{text.substr(0, slash == 0 ? 1 : slash), std::min(mapped.fixed_prefix, slash == 0 ? 1 : slash)};
        directory = resolve_directory(directory_path, st, exists);
        prefix = directory == text.substr(0, slash) ? text.substr(0, slash + 1) : directory_prefix(directory);
    }
    // Nothing below a missing directory can match.
    if (!exists) return prefix + name;
    // In a directory spelled otherwise the name itself is not looked at yet.
    if (prefix != text.substr(0, name_start) && entry_exists(prefix + name)) return prefix + name;
    auto match = detail::case_match(directory, name, st);
    return prefix + (match ? *match : name);
}

}  // namespace

std::optional<std::string> host_path(const std::string& dos_path) {
    auto mapped = map_text(dos_path);
    if (!mapped) return std::nullopt;
    return resolve_case(*mapped);
}

namespace detail {

std::optional<std::string> spelled_host_path(const std::string& dos_path) {
    auto mapped = map_text(dos_path);
    if (!mapped) return std::nullopt;
    return mapped->text;
}

std::optional<std::string> host_directory(const std::string& dos_directory, struct stat& st) {
    auto mapped = map_text(dos_directory);
    if (!mapped) return std::nullopt;
    MappedPath directory = *mapped;
    while (directory.text.size() > std::max<std::size_t>(directory.fixed_prefix, 1) && directory.text.back() == '/')
        directory.text.pop_back();
    if (directory.text.empty()) directory.text = ".";
    bool exists = true;
    std::string resolved = resolve_directory(directory, st, exists);
    if (!exists) return std::nullopt;
    return resolved;
}

std::optional<std::string> cached_case_match(const std::string& host_directory, const std::string& name) {
    struct stat st;
    if (!is_directory(host_directory, st)) return std::nullopt;
    return case_match(host_directory, name, st);
}

std::optional<std::string> case_match(const std::string& host_directory, const std::string& name,
                                      const struct stat& directory_state) {
    std::string prefix = directory_prefix(host_directory);
    // First in byte order of all the spellings, and not kept in the cache.
    std::string upper = upper_cased(name);
    if (upper != name && entry_exists(prefix + upper)) return upper;
    if (std::none_of(name.begin(), name.end(), ascii_letter)) return std::nullopt;  // no other spelling

    NameCache* cache = current_cache(host_directory, directory_state, false);
    if (cache == nullptr) return std::nullopt;
    if (auto match = best_spelling(*cache, name)) {
        if (entry_exists(prefix + *match)) return match;
        // Gone behind our back: the cache missed a change, so trust none of it.
        cache->erase(*match);
        cache->misses_trusted = false;
    } else if (cache->misses_trusted) {
        return std::nullopt;
    } else if (settled(cache->unsettled_since, now())) {
        // One more read settles the cache, instead of probing every name
        // asked for from now on (a SCAN right after a TOSS).
        cache = rebuild(host_directory, directory_state);
        if (cache == nullptr) return std::nullopt;
        if (cache->misses_trusted) return best_spelling(*cache, name);
    }
    std::optional<std::string> probed;
    // A directory of a few dozen names is read again for less than the
    // stat calls of every spelling of a name of more than two letters.
    constexpr std::size_t small_directory = 64;
    const auto letters = std::count_if(name.begin(), name.end(), ascii_letter);
    const bool read_again = cache->entries <= small_directory && letters > 2;
    if (!read_again && probe_spellings(host_directory, name, probed)) {
        if (probed) cache->insert(*probed);
        return probed;
    }
    struct stat now_state;
    if (!is_directory(host_directory, now_state)) return std::nullopt;
    cache = current_cache(host_directory, now_state, true);
    if (cache == nullptr) return std::nullopt;
    return best_spelling(*cache, name);
}

std::optional<std::vector<std::string>> read_directory_names(const std::string& host_directory) {
    struct stat st;
    if (::stat(host_directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    std::vector<std::string> names;
    if (rebuild(host_directory, st, &names) == nullptr) return std::nullopt;
    return names;
}

void forget_directory_names(unsigned long long device, unsigned long long inode) {
    caches().erase(DirectoryKey{device, inode});
}

void split_host_path(const std::string& host_path, std::string& directory, std::string& name) {
    if (&host_path == &directory || &host_path == &name) {
        const std::string copy = host_path;
        split_host_path(copy, directory, name);
        return;
    }
    // Looked at in place: every stored message deleted is split here.
    std::string_view path = host_path;
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        directory = ".";
        name.assign(path);
    } else if (slash == 0) {
        directory = "/";
        name.assign(path.substr(1));
    } else {
        directory.assign(path.substr(0, slash));
        name.assign(path.substr(slash + 1));
    }
}

DirectoryEdit::DirectoryEdit(const std::string& host_directory) : directory_(host_directory) {
    if (caches().empty()) return;  // nothing to keep current
    struct stat st;
    if (::stat(directory_.c_str(), &st) != 0) return;
    take_state(st);
}

DirectoryEdit::DirectoryEdit(const std::string& host_directory, const struct stat& before)
    : directory_(host_directory) {
    if (!caches().empty()) take_state(before);
}

void DirectoryEdit::take_state(const struct stat& st) {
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
    for (const std::string& name : removed_) cache.erase(name);
    if (added_) cache.insert(*added_);
    // Our own change is known, so a cache whose misses were trusted before it
    // stays trusted.  Another process changing the directory within the same
    // clock tick as ours goes unseen until the directory changes again; the
    // program then creates a name beside a twin in another case at worst,
    // and never loses a file, while the check of every case spelling after
    // each of our own changes cost a dozen stat calls per outbound copy.
    cache.seconds = st.st_mtim.tv_sec;
    cache.nanoseconds = st.st_mtim.tv_nsec;
    cache.size = st.st_size;
}

}  // namespace detail

}  // namespace fp::platform

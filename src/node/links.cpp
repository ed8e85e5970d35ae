/*
 * Parses the AreaFix keywords of the configuration into AreafixSettings, raising bad_value on any
 * malformed value, and answers lookups of links by address and of area tags against wildcard
 * patterns.
 */
#include "node/links.h"

#include "base/failure.h"
#include "base/text.h"

namespace fp {

namespace {

// Passwords must be 1 to 20 characters long.
constexpr std::size_t longest_areafix_password = 20;

// Example: "  2:5020/1\tpw " gives "2:5020/1" and "pw"; runs of blanks and tabs never yield empty
// words.
std::vector<std::string> words_of(std::string_view value) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < value.size()) {
        if (value[i] == ' ' || value[i] == '\t') {
            ++i;
            continue;
        }
        std::size_t end = value.find_first_of(" \t", i);
        if (end == std::string_view::npos) end = value.size();
        words.emplace_back(value.substr(i, end - i));
        i = end;
    }
    return words;
}

NetAddress address_word(const std::string& word) {
    const std::optional<NetAddress> address = read_net_address(word);
    if (!address) raise_failure(FailureKind::bad_value);
    return *address;
}

std::string password_word(const std::string& word) {
    if (word.empty() || word.size() > longest_areafix_password) raise_failure(FailureKind::bad_value);
    return word;
}

// Accepts "*" or a non-empty run of ASCII letters; digits or punctuation make it fail.
bool is_group_word(const std::string& word) {
    if (word == "*") return true;
    for (const char c : word)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    return !word.empty();
}

// LINK <zone:net/node[.point]> <password> [<groups>] [PAUSED] [RESCAN] [CREATE]
void read_link(AreafixSettings& settings, const std::string& value) {
    // At least an address and a password are required; the password keeps its case, while every
    // later word is upper-cased before being tested.
    const std::vector<std::string> words = words_of(value);
    if (words.size() < 2) raise_failure(FailureKind::bad_value);
    AreafixLink link;
    link.address = address_word(words[0]);
    link.password = password_word(words[1]);
    bool groups_given = false;
    for (std::size_t i = 2; i < words.size(); ++i) {
        std::string word = words[i];
        upper_case(word);
        // Flags are checked before the group test, so PAUSED, RESCAN and CREATE can never be read
        // as group strings.
        if (word == "PAUSED") {
            link.paused = true;
        } else if (word == "RESCAN") {
            link.may_rescan = true;
        } else if (word == "CREATE") {
            link.may_create = true;
        } else if (!groups_given && is_group_word(word)) {
            link.groups = word;
            groups_given = true;
        } else {
            raise_failure(FailureKind::bad_value);
        }
    }
    // A replaced link keeps its position in the list, so the order of first appearance is what
    // lookups follow.
    for (AreafixLink& known : settings.links) {
        if (known.address == link.address) {  // a later line for the same link wins
            known = link;
            return;
        }
    }
    settings.links.push_back(std::move(link));
}

// GROUP <letter> <tag pattern>
void read_group(AreafixSettings& settings, const std::string& value) {
    const std::vector<std::string> words = words_of(value);
    // The letter must be a single ASCII letter other than "*", and the pattern must be one word.
    if (words.size() != 2 || words[0].size() != 1 || !is_group_word(words[0]) || words[0] == "*")
        raise_failure(FailureKind::bad_value);
    AreaGroup group;
    group.letter = words[0][0];
    // Lowercase letters are folded so that "f" and "F" name the same group.
    if (group.letter >= 'a' && group.letter <= 'z') group.letter = static_cast<char>(group.letter - 'a' + 'A');
    group.pattern = words[1];
    upper_case(group.pattern);
    // A repeated letter is appended as another entry rather than replacing the earlier one.
    settings.groups.push_back(std::move(group));
}

// FORWARD <uplink zone:net/node> <its AreaFix password>
void read_forward(AreafixSettings& settings, const std::string& value) {
    const std::vector<std::string> words = words_of(value);
    if (words.size() != 2) raise_failure(FailureKind::bad_value);
    // A later FORWARD line replaces an earlier one.
    settings.forward = ForwardUplink{address_word(words[0]), password_word(words[1])};
}

// Case-insensitive; any word other than YES or NO raises bad_value.
bool read_yes_no_word(std::string value) {
    upper_case(value);
    if (value == "YES") return true;
    if (value == "NO") return false;
    raise_failure(FailureKind::bad_value);
}

}  // namespace

// AreaFix counts as on once at least one LINK line has been read; GROUP or FORWARD lines alone do
// not turn it on.
bool areafix_on(const AreafixSettings& settings) { return !settings.links.empty(); }

// Returns false for a keyword that is not AreaFix's, so the caller can try other readers; a bad
// value raises instead of returning false.
bool read_areafix_keyword(AreafixSettings& settings, const std::string& keyword, const std::string& value) {
    if (keyword == "LINK") {
        read_link(settings, value);
    } else if (keyword == "GROUP") {
        read_group(settings, value);
    } else if (keyword == "FORWARD") {
        read_forward(settings, value);
    } else if (keyword == "AUTOCREATE") {
        // The directory must be one word; a trailing backslash is added, so "MAIL\\NEW" becomes
        // "MAIL\\NEW\\".
        if (value.find_first_of(" \t") != std::string::npos) raise_failure(FailureKind::bad_value);
        settings.autocreate_dir = value;
        if (settings.autocreate_dir.back() != '\\') settings.autocreate_dir += '\\';
    } else if (keyword == "AREAFIXDELETE") {
        settings.delete_requests = read_yes_no_word(value);
    } else {
        return false;
    }
    return true;
}

// First link with an equal address; read_link keeps addresses unique, so it is the only one.
const AreafixLink* find_link(const AreafixSettings& settings, const NetAddress& address) {
    for (const AreafixLink& link : settings.links)
        if (link.address == address) return &link;
    return nullptr;
}

// '?' matches any one character, '*' any run including none, and other characters match
// case-insensitively. Example: "FIDO.*" against "fido.test" matches "fido." then lets the star
// absorb "test"; "A*" against "BA" fails at once, because no star has been passed yet.
bool tag_matches(std::string_view pattern, std::string_view tag) {
    // Iterative matching with one back-up point for the last "*".
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < tag.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || ascii_lower(pattern[p]) == ascii_lower(tag[t]))) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace fp

/*
 * Unpacks the packet members of a mail archive into a directory, all or nothing. unpack_bundle
 * first counts the members from their headers alone, then reads the archive again member by
 * member. On that second pass it skips non-packets and stops on an unsafe name, unreadable data or
 * a passed limit. Each packet is streamed through create_file_streamed under a temporary name, and
 * PacketNames supplies its final name. Files made by the call are kept in created and deleted on
 * any outcome but taken, or on an exception.
 */
#include "fido/bundle.h"

#include <algorithm>
#include <optional>

#include "base/failure.h"
#include "platform/archive.h"
#include "platform/files.h"
#include "platform/streamed_file.h"

namespace fp {

namespace {

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Only text is upper-cased, so tail must be passed already in upper case (".PKT").
bool ends_with_ignoring_case(std::string_view text, std::string_view tail) {
    if (text.size() < tail.size()) return false;
    for (std::size_t i = 0; i < tail.size(); ++i)
        if (ascii_upper(text[text.size() - tail.size() + i]) != tail[i]) return false;
    return true;
}

// Dots and slashes are excluded, so a stem made of these characters cannot name a path.
bool stem_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::string_view base_name(std::string_view path) {
    const std::size_t cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// The member's own name, then names of the same form: the stem's first six
// characters and two base-36 digits.
class PacketNames {
public:
    explicit PacketNames(std::string_view member) : member_(member) {}
    // Members reaching here have passed is_safe_packet_member, so the last four characters are
    // ".PKT". With member "ABCDEFGH.PKT" and tried_ 37, the result is "ABCDEF" plus digits[1],
    // digits[1] and ".PKT", which is "ABCDEF11.PKT".
    std::optional<std::string> operator()() {
        if (tried_ == 0) {
            ++tried_;
            return member_;
        }
        // tried_ values 1 to 1295 give the made-up names; after those, none is left.
        if (tried_ >= 36 * 36) return std::nullopt;
        const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
        const std::size_t dot = member_.size() - 4;
        // A stem shorter than six is kept whole: "A.PKT" with tried_ 1 gives "A01.PKT".
        std::string name = member_.substr(0, std::min<std::size_t>(dot, 6));
        name += digits[tried_ / 36];
        name += digits[tried_ % 36];
        ++tried_;
        return name + member_.substr(dot);
    }

private:
    std::string member_;
    std::size_t tried_ = 0;
};

const char* const temporary_name = "UNBUNDLE.$$$";

std::string megabytes(std::uint64_t bytes) {
    constexpr std::uint64_t megabyte = 1024 * 1024;
    // An exact multiple prints in megabytes: 67108864 gives "64 MB".
    if (bytes % megabyte == 0) return std::to_string(bytes / megabyte) + " MB";
    return std::to_string(bytes) + " bytes";
}

// Counts the members from their headers alone, stopping past the limit:
// true when there are no more than it allows (an unreadable archive is
// left to the unpacking, which says so).
bool members_within(const std::string& bundle_path, std::size_t limit) {
    platform::ArchiveReader reader(bundle_path);
    platform::ArchiveMember member;
    std::size_t members = 0;
    for (;;) {
        const platform::ArchiveStep step = reader.next(member);
        // Both the end and an unreadable step return true. With limit 4096, counting stops at the
        // 4097th member with false.
        if (step != platform::ArchiveStep::member) return true;
        if (++members > limit) return false;
    }
}

}  // namespace

bool is_bundle_name(std::string_view name) {
    // Checks the two characters after the dot against the day names; the last character may be
    // anything.
    if (name.size() < 5 || name[name.size() - 4] != '.') return false;
    const std::string day{ascii_upper(name[name.size() - 3]), ascii_upper(name[name.size() - 2])};
    static constexpr std::string_view days[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
    return std::find(std::begin(days), std::end(days), day) != std::end(days);
}

bool is_packet_name(std::string_view name) { return name.size() > 4 && ends_with_ignoring_case(name, ".PKT"); }

bool is_safe_packet_member(std::string_view member_name) {
    // The size cap of 12 together with is_packet_name's "more than 4" leaves a stem of one to
    // eight characters.
    if (!is_packet_name(member_name) || member_name.size() > 12) return false;
    const std::string_view stem = member_name.substr(0, member_name.size() - 4);
    return std::all_of(stem.begin(), stem.end(), stem_character);
}

BundleResult unpack_bundle(const std::string& bundle_path, const std::string& directory, const BundleLimits& limits) {
    BundleResult result;
    // Files found already_there are never listed here, so cleanup never deletes a packet that was
    // present before the call.
    std::vector<std::string> created;  // by this call: removed unless all is taken
    auto remove_created = [&] {
        for (const std::string& name : created) {
            try {
                platform::delete_file(directory + name);
            } catch (const Failure&) {
            }
        }
    };
    auto stop = [&](BundleOutcome outcome, const std::string& member) {
        result.outcome = outcome;
        result.problem_member = member;
    };
    auto past = [&](const std::string& member, const std::string& limit) {
        stop(BundleOutcome::too_large, member);
        result.limit_passed = limit;
    };
    // This refusal comes before any file is made; problem_member stays empty.
    if (!members_within(bundle_path, limits.members)) {
        past("", "more than " + std::to_string(limits.members) + " members");
        return result;
    }
    try {
        platform::ArchiveReader reader(bundle_path);
        std::uint64_t total = 0;
        std::size_t members = 0;
        platform::ArchiveMember member;
        while (result.outcome == BundleOutcome::taken) {
            const platform::ArchiveStep step = reader.next(member);
            if (step == platform::ArchiveStep::end) break;
            if (step == platform::ArchiveStep::unreadable) {
                stop(BundleOutcome::unreadable, "");
                break;
            }
            // The count is made again here because the archive can change between the two
            // readings.
            if (++members > limits.members) {  // grown since it was counted
                past(member.name, "more than " + std::to_string(limits.members) + " members");
                break;
            }
            // base_name makes "dir/x.pkt" count as a packet here, so it is refused as unsafe below
            // rather than skipped.
            if (!member.regular_file || !is_packet_name(base_name(member.name))) {
                result.skipped.push_back(member.name);
                continue;
            }
            if (!is_safe_packet_member(member.name)) {
                stop(BundleOutcome::unsafe_member, member.name);
                break;
            }
            // A stated size of zero or less is not trusted; such a member is limited by counting
            // bytes as they stream.
            if (member.stated_size > 0 && static_cast<std::uint64_t>(member.stated_size) > limits.member_bytes) {
                past(member.name, "member " + member.name + " over " + megabytes(limits.member_bytes));
                break;
            }
            std::uint64_t member_bytes = 0;
            platform::DataStep data = platform::DataStep::done;
            auto fill = [&](const platform::PieceWriter& write) {
                data = reader.read_data([&](const char* bytes, std::size_t n) {
                    member_bytes += n;
                    total += n;
                    // Bytes are counted before the write, so a piece that passes a limit is never
                    // written.
                    if (member_bytes > limits.member_bytes || total > limits.total_bytes) return false;
                    write(bytes, n);
                    return true;
                });
                return data == platform::DataStep::done;
            };
            const auto file = platform::create_file_streamed(directory, temporary_name, fill, PacketNames(member.name));
            if (!file) {
                // The failed data step and the counters tell why no file resulted: unreadable data
                // first, then the member limit, otherwise the total.
                if (data == platform::DataStep::unreadable) stop(BundleOutcome::unreadable, member.name);
                else if (member_bytes > limits.member_bytes)
                    past(member.name, "member " + member.name + " over " + megabytes(limits.member_bytes));
                else past(member.name, "packets over " + megabytes(limits.total_bytes) + " in all");
                break;
            }
            if (!file->already_there) created.push_back(file->name);
            // The same packet twice in one bundle is taken once.
            if (std::find(result.packets.begin(), result.packets.end(), file->name) == result.packets.end())
                result.packets.push_back(file->name);
        }
        // One directory sync, made only when the bundle was taken with at least one packet.
        if (result.outcome == BundleOutcome::taken && !result.packets.empty())
            platform::sync_directory_of(directory + result.packets.front());
    } catch (...) {
        remove_created();
        throw;
    }
    if (result.outcome != BundleOutcome::taken) {
        remove_created();
        // Callers see no packets unless the bundle was taken.
        result.packets.clear();
    }
    return result;
}

}  // namespace fp

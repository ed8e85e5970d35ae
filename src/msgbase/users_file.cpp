#include "msgbase/users_file.h"


#include <cmath>

#include "base/failure.h"
#include "base/text.h"
#include "platform/file_helpers.h"
#include "platform/files.h"

namespace fp {

namespace {

constexpr std::size_t user_record_size = 128;
constexpr std::size_t user_name_width = 31;
constexpr std::size_t user_flag_offset = 57;
constexpr char mail_waiting_bit = 2;

// The name as the users file holds it: cut at "@", trailing blanks and
// control characters removed.
std::string prepared_name(const std::string& name) {
    std::string prepared = name.substr(0, name.find('@'));
    while (!prepared.empty() && static_cast<unsigned char>(prepared.back()) <= 32) prepared.pop_back();
    return prepared;
}

// Reads record p whole; a partial last record of an odd-length file cannot
// be searched and fails like a read past the end.
std::string read_user_record(platform::File& file, long p) {
    std::string record(user_record_size, ' ');
    std::uint64_t offset = static_cast<std::uint64_t>(p - 1) * user_record_size;
    if (file.read_at(offset, record.data(), user_record_size) != user_record_size)
        raise_failure(FailureKind::read_past_end);
    return record;
}

}  // namespace

long users_record_count(platform::File& file) {
    // Rounded to the nearest whole record, halves to even; a file beyond
    // 16-bit record numbers cannot be searched.
    double records = static_cast<double>(file.size()) / user_record_size;
    if (records > 32767.0) raise_failure(FailureKind::overflow);
    return round_half_even(records);
}

std::string searched_user_name(const std::string& name) {
    std::string sought = prepared_name(name);
    if (sought.size() < 2 || sought.size() > user_name_width) raise_failure(FailureKind::bad_value);
    return sought;
}

bool mark_mail_waiting(platform::File& file, long records, const std::string& searched_name) {
    std::string sought = searched_name;
    if (records < 1) raise_failure(FailureKind::bad_value);

    auto code = [&](std::size_t index) { return static_cast<long>(static_cast<unsigned char>(sought[index])); };
    const long c1 = code(0);
    const long c2 = code(1);
    const long cm = code((sought.size() + 1) / 2 - 1);
    const long cl = code(sought.size() - 1);
    const long step = (c2 * 10 + 7) % records;
    const long home = (c1 * 100 + cm * 10 + cl) % records + 1;
    sought.resize(user_name_width, ' ');

    // The probe has no end of its own on a file without an empty slot on its
    // path: at most as many positions as the file has records are examined.
    long examined = 0;
    long p = home;
    while (examined < records) {
        if (p > 0) {
            std::string record = read_user_record(file, p);
            ++examined;
            if (record.compare(0, user_name_width, sought) == 0) {
                record[user_flag_offset] = static_cast<char>(record[user_flag_offset] | mail_waiting_bit);
                file.write_at(static_cast<std::uint64_t>(p - 1) * user_record_size, record.data(), user_record_size);
                return true;
            }
            if (record[0] == ' ' || step == 0) break;
        }
        p += step;
        if (p > records - 1) p -= records;
    }
    return false;
}

namespace {

void search_users_file(const std::string& users_path, const std::string& name) {
    const std::string sought = searched_user_name(name);
    platform::File file = platform::File::open_read_write(users_path);
    const long records = users_record_count(file);
    mark_mail_waiting(file, records, sought);
    file.close();
}

}  // namespace

std::optional<std::string> users_file_path(const std::string& message_file_path) {
    const std::size_t dot = first_dot_of_file_name(message_file_path);
    if (dot == std::string::npos) return message_file_path + ".USR";
    if (dot == directory_of(message_file_path).size()) return std::nullopt;
    std::string path = message_file_path;
    path[dot - 1] = 'U';
    return path;
}


void mark_mail_waiting(const std::string& users_path, const std::string& name) { search_users_file(users_path, name); }

}  // namespace fp

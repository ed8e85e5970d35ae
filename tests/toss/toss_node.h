// A scratch node for end-to-end TOSS runs: configuration, areas file, mail
// and duplicates directories, message files and stored messages.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace tosstest {

constexpr char e227 = static_cast<char>(227);

inline std::string default_config() {
    return fptest::crlf({
        "SYSOP    Sam Sysop",
        "SYSALIAS Sam Alias",
        "NODE     1:100/1",
        "AKA      1:200/5",
        "MAIL     IN\\",
        "DUPS     DUPS\\",
        "SIZE     15000",
        "SECURITY 5",
        "POINT    31000",
    });
}

// An echomail stored message for our main address.
inline fptest::StoredMessage echo(const std::string& tag, const std::string& body) {
    fptest::StoredMessage m;
    m.from = "Jane Roe";
    m.to = "All";
    m.subject = "Test";
    m.dest_net = 100;
    m.dest_node = 1;
    m.orig_net = 100;
    m.orig_node = 2;
    m.text = tag.empty() ? body : "AREA:" + tag + "\r" + body;
    return m;
}

class TossNode : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(dir_ / "IN");
        std::filesystem::create_directory(dir_ / "DUPS");
        std::filesystem::create_directory(dir_ / "MSGS");
        write("FERNPOST.CFG", default_config());
    }

    std::string path(const std::string& name) const { return dir_ / name; }
    void write(const std::string& name, const std::string& bytes) const { fptest::write_file(path(name), bytes); }
    std::string read(const std::string& name) const { return fptest::read_file(path(name)); }
    bool exists(const std::string& name) const { return fptest::exists(path(name)); }

    // Areas file: origin line, then "MSGS\<STEM>M.DEF <TAG> <suffix>" per area.
    void areas(const std::vector<std::string>& lines) {
        std::vector<std::string> all{"Test Board ! Sam Sysop"};
        all.insert(all.end(), lines.begin(), lines.end());
        write("AREAS.BBS", fptest::crlf(all));
    }
    // An empty message file of 40 records, first message record 3.
    void empty_message_file(const std::string& name, int max_msgs = 500, int last = 40) {
        write(name, fptest::message_file({}, last, 3, max_msgs));
    }
    void stored(int number, const fptest::StoredMessage& m) {
        write("IN/" + std::to_string(number) + ".MSG", fptest::stored_message(m));
    }
    bool in_mail(int number) const { return exists("IN/" + std::to_string(number) + ".MSG"); }

    fptest::RunResult run(std::vector<std::string> options = {}, const std::map<std::string, std::string>& env = {}) {
        options.insert(options.begin(), "TOSS");
        return fptest::run_fernpost(options, dir_.path(), env);
    }
    // The console from the TOSS command's first line on.
    static std::string toss_output(const fptest::RunResult& result) {
        const auto at = result.out.find("Importing messages from ");
        return at == std::string::npos ? result.out : result.out.substr(at);
    }

    fptest::ParsedFile board(const std::string& name) const { return fptest::parse_message_file(read(name)); }

    fptest::TempDir dir_;
};

// The header TOSS files: the board layout with the security level in 121-122.
inline std::string filed_header(const fptest::BoardMessage& m, int record_count, int security = 5) {
    std::string header = fptest::header_record(m, record_count);
    header[120] = static_cast<char>(security & 0xFF);
    header[121] = static_cast<char>((security >> 8) & 0xFF);
    return header;
}

// Board text padded with blanks to whole records.
inline std::string records_of(std::string board) {
    if (board.size() % 128) board.append(128 - board.size() % 128, ' ');
    return board;
}

}  // namespace tosstest

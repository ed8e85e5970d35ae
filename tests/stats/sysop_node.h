// A small node for the sysop's commands: a board with echo areas, stored
// messages coming in, SCAN -O writing packets into OUT, and the statistics
// file read back with the program's own reader.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "node/statistics_file.h"
#include "support/fixtures.h"

namespace sysoptest {

class SysopNode {
public:
    explicit SysopNode(const std::vector<std::string>& area_lines = {"A1M.DEF A1 100/2 3", "A2M.DEF A2 100/2"}) {
        fptest::make_dirs(dir_ / "IN");
        fptest::make_dirs(dir_ / "OUT");
        fptest::write_file(dir_ / "FERNPOST.CFG", fptest::crlf({"SYSOP    John Smith", "NODE     1:100/1",
                                                                 "MAIL     IN\\", "HOLD     OUT\\", "SIZE     15000"}));
        std::vector<std::string> lines{"My Board ! John Smith"};
        lines.insert(lines.end(), area_lines.begin(), area_lines.end());
        fptest::write_file(dir_ / "AREAS.BBS", fptest::crlf(lines));
        for (const std::string& line : area_lines) {
            const std::string file = line.substr(0, line.find(' '));
            fptest::write_file(dir_ / file, fptest::message_file({}, 400));
        }
    }

    // An echomail stored message from 1:100/2 for the area, its body unique.
    void incoming(int number, const std::string& tag, const std::string& body) {
        fptest::StoredMessage m;
        m.dest_net = 100;
        m.dest_node = 1;
        m.orig_net = 100;
        m.orig_node = 2;
        m.text = "AREA:" + tag + "\r\x01MSGID: 1:100/2 " + body + "\r" + body + "\r";
        fptest::write_file(dir_ / ("IN/" + std::to_string(number) + ".MSG"), fptest::stored_message(m));
    }

    fptest::RunResult run(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) const {
        if (!env.count("FERNPOST_TEST_CLOCK")) env["FERNPOST_TEST_CLOCK"] = clock;
        return fptest::run_fernpost(args, dir_.path(), env);
    }

    fp::Statistics statistics() const {
        if (!fptest::exists(dir_ / "FERNPOST.STA")) return {};
        const auto stats = fp::parse_statistics(fptest::read_file(dir_ / "FERNPOST.STA"));
        EXPECT_TRUE(stats) << "FERNPOST.STA is not sound";
        return stats ? *stats : fp::Statistics{};
    }
    // All-time counts of one name (zeros when it is not there).
    std::array<std::uint32_t, 6> all_time(fp::StatsKind kind, const std::string& name) const {
        fp::Statistics stats = statistics();
        for (std::size_t i = 0; i < stats.names.size(); ++i)
            if (stats.names[i].kind == kind && stats.names[i].name == name) return fp::sum_counts(stats, i, 0, 0);
        return {};
    }

    // Messages in the area's message file.
    std::size_t filed(const std::string& file) const {
        return fptest::parse_message_file(fptest::read_file(dir_ / file)).messages.size();
    }
    // Copies for the area in the outbound packets, and the distinct
    // messages among them (by the marker "#n" each body carries).
    struct Sent {
        std::size_t copies = 0;
        std::set<std::string> messages;
    };
    Sent sent(const std::string& tag) const {
        Sent sent;
        for (const std::string& name : fptest::list_dir(dir_ / "OUT")) {
            const std::string bytes = fptest::read_file(dir_ / ("OUT/" + name));
            const std::string area_line = "AREA:" + tag + "\r";
            for (std::size_t at = bytes.find(area_line); at != std::string::npos; at = bytes.find(area_line, at + 1)) {
                ++sent.copies;
                const std::size_t mark = bytes.find('#', at);
                const std::size_t end = bytes.find_first_of(" \r", mark);
                if (mark != std::string::npos) sent.messages.insert(bytes.substr(mark, end - mark));
            }
        }
        return sent;
    }

    std::string path(const std::string& name) const { return dir_ / name; }
    const std::string& root() const { return dir_.path(); }

    std::string clock = "1989-03-05 14:07:09";

private:
    fptest::TempDir dir_;
};

}  // namespace sysoptest

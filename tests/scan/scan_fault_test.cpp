// SCAN with a failing file operation at every point of a run: the message
// file always walks whole with every message in it, and no packet or
// stored message is ever left half written.
#include <gtest/gtest.h>

#include <cerrno>

#include "scan/scan_node.h"
#include "support/loop_points.h"

namespace {

using namespace scantest;
using fptest::BoardMessage;

std::vector<BoardMessage> board() {
    BoardMessage killed = message(3, "Killed text\r");
    killed.active = false;
    return {message(1, "Entered here\r"),
            message(2, "Forwarded\r * Origin: There (1:300/1)\rSEEN-BY: 300/1 100/2\r\x01" "PATH: 300/1\r"),
            killed, message(4, "Old one\r", true)};
}

std::string trimmed(std::string text) {
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.pop_back();
    return text;
}

void check_whole(const ScanNode& node, const std::string& what, bool strict) {
    auto file = fptest::parse_message_file(node.read("M.DEF"));
    ASSERT_TRUE(file.walk_ok) << what;
    std::vector<std::string> texts;
    for (const auto& m : file.messages)
        if (static_cast<unsigned char>(m.header[115]) == 225) texts.push_back(m.text);
    const auto original = board();
    std::size_t t = 0;
    for (const BoardMessage& m : original) {
        if (!m.active) continue;
        ASSERT_LT(t, texts.size()) << what;
        const std::string body = trimmed(m.text).substr(0, trimmed(m.text).find("SEEN-BY"));
        EXPECT_NE(texts[t].find(body), std::string::npos) << what << ": message " << m.number;
        ++t;
    }
    EXPECT_EQ(t, texts.size()) << what;
    for (const std::string& name : fptest::list_dir(node.path("OUT"))) {
        if (name.size() < 4 || name.substr(name.size() - 4) != ".OUT") continue;
        const std::string bytes = node.read("OUT/" + name);
        std::vector<Packed> packed;
        if (strict) {
            EXPECT_TRUE(parse_packet(bytes, packed)) << what << ": " << name;
        } else {
            // A packet may carry bytes behind its end marker, never damage before it.
            std::vector<Packed> ignored;
            bool readable = parse_packet(bytes, ignored);
            for (std::size_t cut = bytes.size(); !readable && cut >= 60; --cut)
                readable = parse_packet(bytes.substr(0, cut), ignored);
            EXPECT_TRUE(readable) << what << ": " << name;
        }
    }
    for (const std::string& name : fptest::list_dir(node.path("IN"))) {
        if (name.size() < 4 || name.substr(name.size() - 4) != ".MSG") continue;
        const std::string bytes = node.read("IN/" + name);
        // Never an empty or a partial message, even when every later operation fails.
        ASSERT_GE(bytes.size(), 195u) << what << ": " << name;
        EXPECT_EQ(bytes.substr(bytes.size() - 5), std::string(3, '\0') + "\r\n") << what << ": " << name;
        EXPECT_EQ(bytes.substr(190, 6), "AREA:T") << what << ": " << name;
    }
}

struct RunKind {
    const char* name;
    std::vector<std::string> args;
};

long clean_run_operations(const RunKind& setup) {
    ScanNode node;
    node.areas({"M.DEF TAG 100/2 3 200/1"});
    node.board("M.DEF", board());
    node.scan(setup.args, {{"FERNPOST_TEST_COUNT_FILE", node.path("count")}});
    return std::stol(node.read("count"));
}

TEST(ScanFaultLoops, EveryFailingOperationLeavesEverythingWhole) {
    for (const RunKind& setup : {RunKind{"stored", {}}, RunKind{"packets", {"-O"}}}) {
        const long operations = clean_run_operations(setup);
        ASSERT_GT(operations, 20) << setup.name;
        for (int error : {EIO, ENOSPC}) {
            for (bool persist : {false, true}) {
                for (long k : fptest::loop_points(operations + 1, error + persist)) {
                    ScanNode node;
                    node.areas({"M.DEF TAG 100/2 3 200/1"});
                    node.board("M.DEF", board());
                    std::map<std::string, std::string> env{{"FERNPOST_TEST_FAULT_AT", std::to_string(k)},
                                                           {"FERNPOST_TEST_FAULT_ERRNO", std::to_string(error)}};
                    if (persist) env["FERNPOST_TEST_FAULT_PERSIST"] = "1";
                    const std::string what = std::string(setup.name) + " errno " + std::to_string(error) +
                                             (persist ? " from" : " at") + " operation " + std::to_string(k);
                    auto r = node.scan(setup.args, env);
                    // Reported: left for the sysop, or nothing done before SCAN began.
                    ASSERT_TRUE(r.status >= 0 && r.status <= 2) << what << "\n" << r.out << r.err;
                    EXPECT_TRUE(r.err.empty()) << what << "\n" << r.err;
                    check_whole(node, what, !persist);
                    // A clean run afterwards finishes the job on what was left.
                    auto again = node.scan(setup.args);
                    EXPECT_NE(again.out.find("*** SCAN done ***"), std::string::npos) << what << "\n" << again.out;
                    // Bytes an interrupted append left behind an end marker stay until
                    // the next copy for that node is appended.
                    check_whole(node, what + ", then a clean run", !persist);
                    // No busy flag is left after the clean run.
                    for (const std::string& name : fptest::list_dir(node.path("OUT")))
                        EXPECT_FALSE(name.ends_with(".bsy") || name.ends_with(".BSY")) << what << ": " << name;
                    // The temporary copy goes with its failure, unless deleting fails too.
                    if (!persist) {
                        EXPECT_FALSE(fptest::exists(node.path("IN/$$$$$$$$.$$$"))) << what;
                        EXPECT_FALSE(fptest::exists(node.path("OUT/$$$$$$$$.$$$"))) << what;
                    }
                }
            }
        }
    }
}

}  // namespace

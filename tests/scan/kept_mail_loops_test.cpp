// Kept mail of a node that was busy moves into the node's packet exactly
// once, whatever stops the run that moves it: a kill, a power cut (unsynced
// writes and directory entries lost) or a torn one, at every file
// operation, with the node's packet there or not.  The rerun finishes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>

#include "scan/scan_node.h"
#include "support/loop_points.h"

namespace {

using namespace scantest;

// "Kept <n>" and "New <n>" texts -> times found in the node's packet.
std::map<std::string, int> texts_in_packet(const ScanNode& node, bool& whole) {
    std::map<std::string, int> found;
    whole = true;
    if (!fptest::exists(node.path("OUT/00640002.OUT"))) return found;
    std::vector<Packed> packed;
    whole = parse_packet(node.read("OUT/00640002.OUT"), packed);
    for (const Packed& p : packed)
        for (const char* word : {"Kept ", "New "}) {
            const std::size_t at = p.text.find(word);
            if (at != std::string::npos) ++found[p.text.substr(at, p.text.find('\r', at) - at)];
        }
    return found;
}

// A node whose earlier run found 1:100/2 busy: its two messages wait in the
// kept packet; the flag is gone now, and a new message waits on the board.
// Made once, copied for each run.
void busy_node_then_free(ScanNode& node, bool packet_there) {
    static std::map<bool, std::unique_ptr<ScanNode>> made;
    if (made.count(packet_there) != 0) {
        std::filesystem::copy(made[packet_there]->root(), node.root(),
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
        return;
    }
    node.areas({"A.DEF ONE 100/2"});
    if (packet_there) {
        ScanNode before("BUSYWAIT 0\r\n");
        before.areas({"A.DEF ONE 100/2"});
        before.board("A.DEF", {message(1, "Earlier 1\r")});
        before.scan({"-O"});
        node.write("OUT/00640002.OUT", before.read("OUT/00640002.OUT"));
    }
    node.write("OUT/00640002.bsy", std::to_string(::getpid()) + "\n");
    node.board("A.DEF", {message(1, "Kept 1\r"), message(2, "Kept 2\r")}, 40);
    node.scan({"-O"});
    std::filesystem::remove(node.path("OUT/00640002.bsy"));
    ASSERT_TRUE(fptest::exists(node.path("OUT/KEPT/00640002.000")));
    const auto board = fptest::parse_message_file(node.read("A.DEF"));
    std::vector<fptest::BoardMessage> messages;
    for (const auto& old : board.messages) {
        fptest::BoardMessage m;
        m.number = static_cast<int>(messages.size()) + 1;
        m.echoed = true;
        m.text = old.text.substr(0, old.text.find_last_not_of(' ') + 1);
        messages.push_back(m);
    }
    messages.push_back(message(3, "New 1\r"));
    node.board("A.DEF", messages, 40);
    auto& kept = made[packet_there];
    kept = std::make_unique<ScanNode>("BUSYWAIT 0\r\n");
    std::filesystem::copy(node.root(), kept->root(),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

TEST(KeptMailLoops, KeptMailMovesExactlyOnceWhereverTheRunStops) {
    struct Stop {
        const char* name;
        std::map<std::string, std::string> (*env)(long at);
    };
    const Stop stops[] = {
        {"kill", [](long at) { return std::map<std::string, std::string>{{"FERNPOST_TEST_KILL_AT", std::to_string(at)}}; }},
        {"power cut", [](long at) {
             return std::map<std::string, std::string>{{"FERNPOST_TEST_POWER_CUT_AT", std::to_string(at)}};
         }},
        {"torn power cut", [](long at) {
             return std::map<std::string, std::string>{{"FERNPOST_TEST_POWER_CUT_AT", std::to_string(at)},
                                                       {"FERNPOST_TEST_POWER_CUT_TORN", "1"}};
         }},
    };
    for (const bool packet_there : {false, true}) {
        long operations = 0;
        {
            ScanNode node("BUSYWAIT 0\r\n");
            busy_node_then_free(node, packet_there);
            node.scan({"-O"}, {{"FERNPOST_TEST_COUNT_FILE", node.path("count")}});
            operations = std::stol(node.read("count"));
            bool whole = false;
            const std::map<std::string, int> once{{"Kept 1", 1}, {"Kept 2", 1}, {"New 1", 1}};
            ASSERT_EQ(texts_in_packet(node, whole), once);
        }
        ASSERT_GT(operations, 10);
        int shift = 0;
        for (const Stop& stop : stops)
            for (long at : fptest::loop_points(operations, shift++)) {
                const std::string what = std::string(stop.name) + " at operation " + std::to_string(at) +
                                         (packet_there ? ", node's packet there" : ", no packet for the node");
                ScanNode node("BUSYWAIT 0\r\n");
                busy_node_then_free(node, packet_there);
                node.scan({"-O"}, stop.env(at));
                bool whole = false;
                // What the mailer may take in between (up to the end marker
                // it reads): never a message twice.
                for (const auto& [text, times] : texts_in_packet(node, whole)) EXPECT_LE(times, 1) << what << ": " << text;
                const fptest::RunResult again = node.scan({"-O"});
                EXPECT_NE(again.out.find("*** SCAN done ***"), std::string::npos) << what << "\n" << again.out;
                const std::map<std::string, int> once{{"Kept 1", 1}, {"Kept 2", 1}, {"New 1", 1}};
                EXPECT_EQ(texts_in_packet(node, whole), once) << what << "\n" << again.out;
                EXPECT_TRUE(whole) << what;
                EXPECT_FALSE(fptest::exists(node.path("OUT/KEPT/00640002.000"))) << what;
                if (::testing::Test::HasFailure()) return;
            }
    }
}

}  // namespace

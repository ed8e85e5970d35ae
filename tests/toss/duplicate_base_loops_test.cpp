// The duplicate database under a kill, a power cut or a torn cut at every
// file operation of a TOSS: the database stays durable with the filing.
// After the rerun every message is filed once, and a re-send of the packet
// after the area histories forgot it (a hub re-sending a big packet) is
// caught whole by the database: nothing lost, nothing filed twice.
#include <gtest/gtest.h>

#include <filesystem>

#include "fido/packet_builder.h"
#include "support/loop_points.h"
#include "toss_node.h"

namespace {

struct CutMode {
    const char* label;
    const char* variable;  // the fault seam's variable
    bool torn;
};

fidotest::Packed keyed(const std::string& tag, int serial) {
    fidotest::Packed m;
    m.orig_net = 100;
    m.orig_node = 2;
    m.dest_net = 100;
    m.dest_node = 1;
    m.to = "All";
    m.from = "Jane Roe";
    const std::string key = serial % 2 ? "\x01" "MSGID: 2:280/5 " + std::to_string(7000 + serial)
                                       : "\x01" "EID:" + std::to_string(3000 + serial) + " 12345678";
    m.text = "AREA:" + tag + "\r" + key + "\rmarker-" + std::to_string(serial) + "\r";
    return m;
}

class DuplicateBaseFaultLoops : public tosstest::TossNode, public ::testing::WithParamInterface<CutMode> {
protected:
    void SetUp() override {
        TossNode::SetUp();
        std::filesystem::create_directory(path("INB"));
        write("FERNPOST.CFG", tosstest::default_config() + fptest::crlf({"INBOUND INB\\"}));
        areas({"MSGS\\ECHOM.DEF ECHO 1:100/2", "MSGS\\OTHERM.DEF OTHER 1:100/2"});
    }

    static std::string packet_of(int first, int last) {
        std::string header = fidotest::type2_header();
        fidotest::put_le16(header, 0, 2);
        fidotest::put_le16(header, 2, 1);
        fidotest::put_le16(header, 20, 100);
        fidotest::put_le16(header, 22, 100);
        std::vector<fidotest::Packed> messages;
        for (int serial = first; serial <= last; ++serial) messages.push_back(keyed(serial % 3 ? "ECHO" : "OTHER", serial));
        return fidotest::packet(header, messages);
    }

    void reset_node() {
        for (const char* dir : {"IN", "INB"}) {
            std::filesystem::remove_all(path(dir));
            std::filesystem::create_directory(path(dir));
        }
        for (const char* name : {"MSGS/ECHO.EID", "MSGS/OTHER.EID", "FERNPOST.DUP", "FERNPOST.TOJ", "FERNPOST.TOS"})
            std::filesystem::remove(path(name));
        empty_message_file("MSGS/ECHOM.DEF");
        empty_message_file("MSGS/OTHERM.DEF");
    }

    // The area histories forget everything: only the database can tell.
    void forget_histories() {
        for (const char* name : {"MSGS/ECHO.EID", "MSGS/OTHER.EID"}) std::filesystem::remove(path(name));
    }

    int copies_filed(int serial) {
        int copies = 0;
        for (const char* file : {"MSGS/ECHOM.DEF", "MSGS/OTHERM.DEF"}) {
            const auto parsed = board(file);
            EXPECT_TRUE(parsed.walk_ok) << file;
            for (const auto& m : parsed.messages)
                if (m.text.find("marker-" + std::to_string(serial) + tosstest::e227) != std::string::npos) ++copies;
        }
        return copies;
    }

    std::map<std::string, std::string> fault_at(long k) const {
        std::map<std::string, std::string> env{{GetParam().variable, std::to_string(k)}};
        if (GetParam().torn) env["FERNPOST_TEST_POWER_CUT_TORN"] = "1";
        return env;
    }

    long operations_of_a_toss() {
        const auto result = run({}, {{"FERNPOST_TEST_COUNT_FILE", path("count")}});
        EXPECT_EQ(result.status, 0);
        return std::stol(read("count"));
    }
};

// A cut while the packet is first tossed: the rerun files each message
// once, and the database knows every key afterwards.
TEST_P(DuplicateBaseFaultLoops, ACutWhileFilingLeavesEveryKeyInTheDatabase) {
    constexpr int count = 4;
    const std::string packet = packet_of(1, count);
    reset_node();
    write("INB/00000001.PKT", packet);
    const long operations = operations_of_a_toss();
    ASSERT_GT(operations, 10);
    for (long k : fptest::loop_points(operations)) {
        reset_node();
        write("INB/00000001.PKT", packet);
        ASSERT_NE(run({}, fault_at(k)).status, 0) << "cut at " << k;
        ASSERT_EQ(run().status, 0) << "cut at " << k;
        for (int serial = 1; serial <= count; ++serial)
            ASSERT_EQ(copies_filed(serial), 1) << "cut at " << k << ", message " << serial;
        forget_histories();
        write("INB/00000002.PKT", packet);
        run();
        for (int serial = 1; serial <= count; ++serial)
            ASSERT_EQ(copies_filed(serial), 1) << "cut at " << k << ", re-sent message " << serial;
    }
}

// A cut while a re-sent packet (its old messages forgotten by the
// histories, two new ones with them) is tossed: the old ones stay caught,
// the new ones are filed once.
TEST_P(DuplicateBaseFaultLoops, ACutWhileAReSentPacketIsTossedFilesOnlyTheNewMessagesOnce) {
    constexpr int old_count = 3, all = 5;
    const std::string first = packet_of(1, old_count);
    const std::string resent = packet_of(1, all);
    const auto prepare = [&] {
        reset_node();
        write("INB/00000001.PKT", first);
        ASSERT_EQ(run().status, 0);
        forget_histories();
        write("INB/00000002.PKT", resent);
    };
    prepare();
    const long operations = operations_of_a_toss();
    ASSERT_GT(operations, 10);
    for (long k : fptest::loop_points(operations, 1)) {
        prepare();
        ASSERT_NE(run({}, fault_at(k)).status, 0) << "cut at " << k;
        ASSERT_EQ(run().status, 0) << "cut at " << k;
        for (int serial = 1; serial <= all; ++serial)
            ASSERT_EQ(copies_filed(serial), 1) << "cut at " << k << ", message " << serial;
        EXPECT_FALSE(exists("INB/00000002.PKT")) << "cut at " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Cuts, DuplicateBaseFaultLoops,
                         ::testing::Values(CutMode{"Kill", "FERNPOST_TEST_KILL_AT", false},
                                           CutMode{"Lost", "FERNPOST_TEST_POWER_CUT_AT", false},
                                           CutMode{"Torn", "FERNPOST_TEST_POWER_CUT_AT", true}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace

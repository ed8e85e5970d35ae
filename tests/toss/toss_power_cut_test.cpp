// A power cut at any file operation of TOSS: afterwards every stored message
// is still in the mail directory or filed (a duplicate: or in the duplicates
// directory), and the next run files each message exactly once, with
// nothing left behind.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/loop_points.h"
#include "toss_node.h"

namespace {

using tosstest::echo;

// How the power is cut in one instance of the suite: label becomes the test name's suffix, and
// torn also sets FERNPOST_TEST_POWER_CUT_TORN in cut_at and is passed to loop_points.
struct CutMode {
    const char* label;
    bool torn;
};

// Each cut point starts from the same node, because reset_node is called before every run and a
// cut run leaves its half-done files behind.
class TossPowerCutFaultLoops : public tosstest::TossNode, public ::testing::WithParamInterface<CutMode> {
protected:
    // Message 4 carries the key and marker of message 1, so only markers 1 to 3 are counted as
    // filed and message 4 is looked for in DUPS instead.
    static constexpr int messages = 4;  // 4 repeats 1: a duplicate

    void SetUp() override {
        TossNode::SetUp();
        areas({"MSGS\\ECHOM.DEF ECHO", "MSGS\\OTHERM.DEF OTHER"});
    }

    void reset_node() {
        for (const char* dir : {"IN", "DUPS"}) {
            std::filesystem::remove_all(path(dir));
            std::filesystem::create_directory(path(dir));
        }
        // The key and duplicate files are deleted too, so a message filed before the cut is not
        // caught as a duplicate of an earlier loop point.
        for (const char* name : {"MSGS/ECHO.EID", "MSGS/OTHER.EID", "FERNPOST.DUP"}) std::filesystem::remove(path(name));
        empty_message_file("MSGS/ECHOM.DEF");
        empty_message_file("MSGS/OTHERM.DEF");
        write("MSGS/ECHOU.DEF", std::string(16 * 128, ' '));
        for (int n = 1; n <= messages; ++n) {
            // Only n=4 changes its id: it becomes 1, giving the same EID line and text as message
            // 1.
            const int id = n == 4 ? 1 : n;
            // Message 2 goes to OTHER and the rest to ECHO. For n=3 the kludge reads EID:0030
            // 12345678 and the body marker-3.
            auto m = echo(n == 2 ? "OTHER" : "ECHO", "\x01" "EID:00" + std::to_string(id) + "0 12345678\rmarker-" +
                                                         std::to_string(id) + "\r");
            m.to = "John Doe";
            stored(n, m);
        }
    }

    // Both boards are searched because message 2 lives on OTHER. A board that cannot be walked
    // fails the test rather than reading as zero copies.
    int copies_filed(int id) {
        int copies = 0;
        for (const char* file : {"MSGS/ECHOM.DEF", "MSGS/OTHERM.DEF"}) {
            const auto parsed = board(file);
            EXPECT_TRUE(parsed.walk_ok) << file;
            for (const auto& m : parsed.messages)
                if (m.text.find("marker-" + std::to_string(id) + tosstest::e227) != std::string::npos) ++copies;
        }
        return copies;
    }

    int moved_duplicates() const {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(path("DUPS"))) count += entry.is_regular_file();
        return count;
    }

    std::map<std::string, std::string> cut_at(long k) const {
        std::map<std::string, std::string> env{{"FERNPOST_TEST_POWER_CUT_AT", std::to_string(k)}};
        if (GetParam().torn) env["FERNPOST_TEST_POWER_CUT_TORN"] = "1";
        return env;
    }
};

TEST_P(TossPowerCutFaultLoops, EveryStoredMessageIsStillThereOrFiled) {
    reset_node();
    const std::string count_file = path("count");
    // A full run without a cut writes its count of file operations to count; that count bounds the
    // cut points tried below.
    ASSERT_EQ(run({"-MD"}, {{"FERNPOST_TEST_COUNT_FILE", count_file}}).status, 0);
    const long operations = std::stol(read("count"));
    ASSERT_GT(operations, 10);
    for (long k : fptest::loop_points(operations, GetParam().torn)) {
        reset_node();
        const auto cut = run({"-MD"}, cut_at(k));
        // The cut run must stop at operation k with status 137, not run to its end.
        ASSERT_EQ(cut.status, 128 + 9) << "cut at " << k;
        for (int id = 1; id <= 3; ++id)
            ASSERT_TRUE(copies_filed(id) >= 1 || in_mail(id)) << "cut at " << k << ": message " << id << " lost";
        // Message 4 is never filed, so after a cut it must still be in IN or already moved to
        // DUPS.
        ASSERT_TRUE(in_mail(4) || moved_duplicates() >= 1) << "cut at " << k << ": the duplicate lost";

        // The status of the recovery run is not checked; only what it leaves behind is.
        run({"-MD"});
        for (int id = 1; id <= 3; ++id) {
            EXPECT_EQ(copies_filed(id), 1) << "cut at " << k << ", message " << id;
        }
        EXPECT_GE(moved_duplicates(), 1) << "cut at " << k;
        // Nothing may be left in IN, not even the duplicate.
        for (int n = 1; n <= messages; ++n) EXPECT_FALSE(in_mail(n)) << "cut at " << k << ", message " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Cuts, TossPowerCutFaultLoops,
                         ::testing::Values(CutMode{"Lost", false}, CutMode{"Torn", true}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace

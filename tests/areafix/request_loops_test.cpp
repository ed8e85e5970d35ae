// A TOSS answering AreaFix requests, failing, killed, cut off from power or
// cut with torn writes at every file operation, then run again: the areas file is
// always whole (one of the states between the requests), and in the end
// each request is answered once, each subscription applied once and each
// request filed once in the netmail conference.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "areafix/areafix_node.h"
#include "support/loop_points.h"

namespace {

using areafixtest::AreafixRequest;

struct Cut {
    const char* name;
    const char* variable;
    bool torn = false;
    bool may_reorder = false;  // the run goes on past the failing operation
};

class AreafixRequestLoops : public AreafixRequest, public ::testing::WithParamInterface<Cut> {
protected:
    void requests() {
        // With MSGIDs, as requests mostly come: a request whose filing was
        // not finished is known again in the netmail conference.
        stored(1, request("Secret", "\x01MSGID: 1:100/30 1\r+TECH\r"));
        stored(2, request("other", "\x01MSGID: 1:100/40 1\r+FIDO_ADA\r-FIDO_CHAT\r", 40));
        stored(3, request("wrong", "\x01MSGID: 1:100/21 1\r+TECH\r", 21));
    }
    int answer_count_to(int node) const {
        int n = 0;
        for (const auto& answer : answers()) n += answer.dest_node == node;
        return n;
    }
    void reset() {
        std::filesystem::remove_all(dir_.path());
        std::filesystem::create_directories(dir_.path());
        SetUp();
        requests();
    }
};

TEST_P(AreafixRequestLoops, EachRequestAnsweredAndAppliedOnce) {
    const Cut& cut = GetParam();
    const std::string original = read("AREAS.BBS");
    requests();
    const std::string count_file = path("ops.count");
    ASSERT_EQ(run({}, {{"FERNPOST_TEST_COUNT_FILE", count_file}}).status, 0);
    const long operations = std::stol(read("ops.count"));
    const std::string final_areas = read("AREAS.BBS");
    ASSERT_NE(final_areas, original);
    // The states between the two requests that change it: a failure leaves
    // the first request for the next run, and the second goes on.
    std::string between = original;
    between.replace(between.find("TECH 100/20"), 11, "TECH 100/20 30");
    std::string second_only = final_areas;
    second_only.replace(second_only.find("TECH 100/20 30"), 14, "TECH 100/20");

    for (const long k : fptest::loop_points(operations, cut.torn ? 1 : 0)) {
        reset();
        std::map<std::string, std::string> env{{cut.variable, std::to_string(k)}};
        if (cut.torn) env["FERNPOST_TEST_POWER_CUT_TORN"] = "1";
        run({}, env);
        const std::string areas_now = read("AREAS.BBS");
        ASSERT_TRUE(areas_now == original || areas_now == between || areas_now == final_areas ||
                    (cut.may_reorder && areas_now == second_only)) << "at " << k << "\n" << areas_now;
        ASSERT_EQ(run().status, 0) << "at " << k;
        EXPECT_EQ(read("AREAS.BBS"), final_areas) << "at " << k;
        EXPECT_EQ(answer_count_to(30), 1) << "at " << k;
        EXPECT_EQ(answer_count_to(40), 1) << "at " << k;
        EXPECT_EQ(answer_count_to(21), 1) << "at " << k;
        EXPECT_EQ(board("MSGS/NETM.DEF").messages.size(), 3u) << "at " << k;
        EXPECT_FALSE(in_mail(1) || in_mail(2) || in_mail(3)) << "at " << k;
        EXPECT_FALSE(exists("AREAFIX.JNL")) << "at " << k;
        if (HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Cuts, AreafixRequestLoops,
                         ::testing::Values(Cut{"Kill", "FERNPOST_TEST_KILL_AT"},
                                           Cut{"Failure", "FERNPOST_TEST_FAULT_AT", false, true},
                                           Cut{"PowerCut", "FERNPOST_TEST_POWER_CUT_AT"},
                                           Cut{"TornCut", "FERNPOST_TEST_POWER_CUT_AT", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

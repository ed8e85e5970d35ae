// Netmail where TOSS and SCAN meet: both take the same mail as ours, both
// keep to one size limit, and what SCAN will not send is said once and put
// out of the way instead of being read or rewritten on every run.
#include <gtest/gtest.h>

#include <filesystem>

#include "scan/scan_node.h"

namespace {

using namespace scantest;

constexpr std::uint16_t PVT = 0x0001, LOCAL = 0x0100;

fptest::StoredMessage netmail(const std::string& subject, std::int16_t orig_net, std::int16_t orig_node,
                              std::int16_t dest_net, std::int16_t dest_node, std::uint16_t attribute,
                              const std::string& kludges, const std::string& body = "Hello.\r") {
    fptest::StoredMessage m;
    m.from = "John Smith";
    m.to = "Sam Sysop";
    m.subject = subject;
    m.orig_net = orig_net, m.orig_node = orig_node, m.dest_net = dest_net, m.dest_node = dest_node;
    m.attribute = attribute;
    m.text = kludges + body + std::string(1, '\0');
    return m;
}

// The board 1:100/1 (AKA 1:100/9) with a second zone's AKA 2:200/10, a
// netmail conference, and a hub for everything.
const std::string TWO_ZONES =
    "AKA      2:200/10\r\nNETMAIL  YES\r\nNETAREA  NETMAIL\r\nROUTE    1:100/20  *\r\n";

void board_with_conference(ScanNode& node) {
    node.areas({"NETM.DEF NETMAIL"});
    node.board("NETM.DEF", {});
}

fptest::RunResult toss(const ScanNode& node) { return fptest::run_fernpost({"TOSS"}, node.root(), {}); }

// One stored netmail of the mail directory, tossed on one copy of the board
// and scanned on another: TOSS files it in the conference exactly when SCAN
// leaves it as ours, and SCAN sends it where the zone of its writer says.
TEST(NetmailEdges, TossAndScanAgreeOnWhatIsOurs) {
    struct Case {
        const char* what;
        fptest::StoredMessage stored;
        bool ours;             // TOSS files it, SCAN does not send it
        const char* scan_says;  // SCAN's line when it sends it
    };
    const Case cases[] = {
        // Written in zone 1 (its writer is not ours: the main zone), to
        // 200/10: 1:200/10, another system, though 2:200/10 is our AKA.
        {"from outside to our AKA's net/node, no INTL", netmail("a", 300, 1, 200, 10, PVT, ""), false,
         "Netmail #1 to Sam Sysop at 1:200/10 (in transit) --> 1:100/20 OUT"},
        // Written here from our zone-1 address: the same.
        {"ours from the NODE address, no INTL", netmail("b", 100, 1, 200, 10, LOCAL, ""), false,
         "Netmail #1 to Sam Sysop at 1:200/10 --> 1:100/20 OUT"},
        // Written from our zone-2 AKA: in zone 2, for us.
        {"from our zone-2 address, no INTL", netmail("c", 200, 10, 200, 10, LOCAL, ""), true, ""},
        {"INTL names our AKA", netmail("d", 300, 1, 200, 10, PVT, "\x01INTL 2:200/10 2:300/1\r"), true, ""},
        {"INTL names another zone's 200/10", netmail("e", 300, 1, 200, 10, PVT, "\x01INTL 3:200/10 3:300/1\r"), false,
         "Netmail #1 to Sam Sysop at 3:200/10 (in transit) --> 1:100/20 OUT"},
        {"for our NODE, no INTL", netmail("f", 300, 1, 100, 1, PVT, ""), true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScanNode tossed(TWO_ZONES), scanned(TWO_ZONES);
        for (ScanNode* node : {&tossed, &scanned}) {
            board_with_conference(*node);
            node->write("IN/1.MSG", fptest::stored_message(c.stored));
        }
        const auto t = toss(tossed);
        const auto file = fptest::parse_message_file(tossed.read("NETM.DEF"));
        EXPECT_EQ(file.messages.size(), c.ours ? 1u : 0u) << t.out;
        EXPECT_EQ(fptest::exists(tossed.path("IN/1.MSG")), !c.ours) << t.out;

        const auto s = scanned.scan({"-O"});
        EXPECT_EQ(fptest::list_dir(scanned.path("OUT")).empty(), c.ours) << s.out;
        if (!c.ours) {
            EXPECT_NE(s.out.find(c.scan_says), std::string::npos) << s.out;
        }
    }
}

}  // namespace

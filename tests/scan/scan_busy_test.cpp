// SCAN -O beside a mailer: the nodes' busy flags, packets held open across
// copies, mail kept for a busy node, zone directories made, and MSGID lines.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "scan/outbound.h"
#include "scan/scan_node.h"
#include "support/loop_points.h"

namespace {

using namespace scantest;

std::vector<Packed> packets_of(const std::string& bytes) {
    std::vector<Packed> packed;
    EXPECT_TRUE(parse_packet(bytes, packed)) << "does not read to its end marker";
    return packed;
}

bool has_flag(const std::vector<std::string>& names) {
    for (const std::string& name : names)
        if (name.ends_with(".bsy") || name.ends_with(".BSY")) return true;
    return false;
}

// More nodes than packets are held open at once: the least recently used
// are given back in the middle of the area, and every packet still reads
// to its end with every copy in it, and no flag is left.
TEST(ScanBusy, MorePacketsThanAreHeldAtOnceAllReadToTheirEnd) {
    ScanNode node;
    std::string targets;
    for (int n = 2; n < 2 + 70; ++n) targets += " 100/" + std::to_string(n);
    node.areas({"A.DEF ONE" + targets});
    node.board("A.DEF", {message(1, "First\r"), message(2, "Second\r"), message(3, "Third\r")});
    auto r = node.scan({"-O"});
    EXPECT_NE(r.out.find("send out............. 210"), std::string::npos) << r.out;
    const auto names = fptest::list_dir(node.path("OUT"));
    EXPECT_EQ(names.size(), 70u);
    EXPECT_FALSE(has_flag(names));
    for (const std::string& name : names) {
        const auto packed = packets_of(node.read("OUT/" + name));
        ASSERT_EQ(packed.size(), 3u) << name;
        EXPECT_NE(packed[2].text.find("Third"), std::string::npos) << name;
    }
}

// A flag someone else holds past BUSYWAIT: the node's packet is not
// touched, its copies are kept where no mailer looks and the console says
// so; once the flag is gone the next run moves them into place, appended
// to the packet that is there or as the packet itself.
TEST(ScanBusy, MailForABusyNodeIsKeptAndMovedIntoPlaceByTheNextRun) {
    for (const bool packet_there : {true, false}) {
        SCOPED_TRACE(packet_there ? "packet there" : "no packet");
        ScanNode node("BUSYWAIT 0\r\n");
        node.areas({"A.DEF ONE 100/2 100/3"});
        std::string earlier;
        if (packet_there) {
            ScanNode before;
            before.areas({"A.DEF ONE 100/2"});
            before.board("A.DEF", {message(1, "Earlier\r")});
            before.scan({"-O"});
            earlier = before.read("OUT/00640002.OUT");
            node.write("OUT/00640002.OUT", earlier);
        }
        // Held by a process that runs: this test.
        node.write("OUT/00640002.bsy", std::to_string(::getpid()) + "\n");
        node.board("A.DEF", {message(1, "First\r"), message(2, "Second\r")});
        auto busy = node.scan({"-O"});
        EXPECT_NE(busy.out.find("Node 1:100/2 is busy, its mail is kept for the next run"), std::string::npos)
            << busy.out;
        EXPECT_EQ(fptest::exists(node.path("OUT/00640002.OUT")), packet_there);
        if (packet_there) {
            EXPECT_EQ(node.read("OUT/00640002.OUT"), earlier);
        }
        EXPECT_EQ(packets_of(node.read("OUT/KEPT/00640002.000")).size(), 2u);
        EXPECT_EQ(packets_of(node.read("OUT/00640003.OUT")).size(), 2u);
        EXPECT_FALSE(fptest::exists(node.path("OUT/00640003.bsy")));
        EXPECT_TRUE(fptest::exists(node.path("OUT/00640002.bsy")));

        // Still busy: nothing moves, nothing is lost.
        auto still = node.scan({"-O"});
        EXPECT_NE(still.out.find("Node 1:100/2 is busy"), std::string::npos) << still.out;
        EXPECT_EQ(packets_of(node.read("OUT/KEPT/00640002.000")).size(), 2u);

        std::filesystem::remove(node.path("OUT/00640002.bsy"));
        auto free = node.scan({"-O"});
        EXPECT_EQ(free.out.find("is busy"), std::string::npos) << free.out;
        EXPECT_FALSE(fptest::exists(node.path("OUT/KEPT/00640002.000")));
        const auto packed = packets_of(node.read("OUT/00640002.OUT"));
        ASSERT_EQ(packed.size(), packet_there ? 3u : 2u);
        EXPECT_NE(packed.back().text.find("Second"), std::string::npos);
        if (packet_there) {
            EXPECT_EQ(node.read("OUT/00640002.OUT").substr(0, earlier.size() - 2),
                      earlier.substr(0, earlier.size() - 2));
        }
        EXPECT_FALSE(has_flag(fptest::list_dir(node.path("OUT"))));
    }
}

// A flag of ours left by a killed run, or by a process that is gone, does
// not block: it is removed with a line saying so.
TEST(ScanBusy, StaleFlagIsRemovedAndTheCopyWritten) {
    ScanNode node("BUSYWAIT 0\r\n");
    node.areas({"A.DEF ONE 100/2"});
    node.board("A.DEF", {message(1, "First\r")});
    // A process id that runs nowhere: above the host's limit.
    node.write("OUT/00640002.BSY", "4194305\n");
    auto r = node.scan({"-O"});
    EXPECT_NE(r.out.find("Removed stale busy flag"), std::string::npos) << r.out;
    EXPECT_EQ(packets_of(node.read("OUT/00640002.OUT")).size(), 1u);
    EXPECT_FALSE(has_flag(fptest::list_dir(node.path("OUT"))));
}

// A flag of a process that still runs is stale once it is older than
// BUSYSTALE (12 hours without the line): then it goes and the copy is
// written; younger, the node counts as busy.
TEST(ScanBusy, FlagOlderThanTheConfiguredAgeIsStale) {
    struct Case {
        const char* config;
        bool stale;
    } cases[] = {{"BUSYWAIT 0\r\n", false}, {"BUSYWAIT 0\r\nBUSYSTALE 3600\r\n", true},
                 {"BUSYWAIT 0\r\nBUSYSTALE 10800\r\n", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        ScanNode node(c.config);
        node.areas({"A.DEF ONE 100/2"});
        node.board("A.DEF", {message(1, "First\r")});
        // Held by a process that runs (this test), two hours ago.
        node.write("OUT/00640002.bsy", std::to_string(::getpid()) + "\n");
        std::filesystem::last_write_time(node.path("OUT/00640002.bsy"),
                                         std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
        auto r = node.scan({"-O"});
        EXPECT_EQ(r.out.find("Removed stale busy flag") != std::string::npos, c.stale) << r.out;
        EXPECT_EQ(fptest::exists(node.path("OUT/00640002.OUT")), c.stale);
        EXPECT_EQ(fptest::exists(node.path("OUT/KEPT/00640002.000")), !c.stale);
        EXPECT_EQ(has_flag(fptest::list_dir(node.path("OUT"))), !c.stale);
    }
}

// A run killed at any file operation leaves at most its own flags behind;
// the next run clears them (also those of nodes it has nothing for), every
// packet reads to an end marker (bytes a cut append left behind it stay
// until the node's next copy), and no flag is left.
TEST(ScanBusy, KilledRunNeverBlocksTheNextOne) {
    auto setup = [](ScanNode& node) {
        node.areas({"A.DEF ONE 100/2 100/3", "B.DEF TWO 100/3 200/1"});
        node.board("A.DEF", {message(1, "First\r"), message(2, "Second\r")});
        node.board("B.DEF", {message(1, "Third\r")});
    };
    long operations = 0;
    {
        ScanNode node;
        setup(node);
        node.scan({"-O"}, {{"FERNPOST_TEST_COUNT_FILE", node.path("count")}});
        operations = std::stol(node.read("count"));
    }
    ASSERT_GT(operations, 10);
    for (long k : fptest::loop_points(operations)) {
        ScanNode node;
        setup(node);
        node.scan({"-O"}, {{"FERNPOST_TEST_KILL_AT", std::to_string(k)}});
        auto again = node.scan({"-O"});
        EXPECT_NE(again.out.find("*** SCAN done ***"), std::string::npos) << "killed at " << k << "\n" << again.out;
        for (const std::string& name : fptest::list_dir(node.path("OUT"))) {
            EXPECT_FALSE(name.ends_with(".bsy") || name.ends_with(".BSY")) << "killed at " << k << ": " << name << "\n" << again.out;
            if (name.ends_with(".OUT")) {
                EXPECT_GE(fp::find_packet_end(node.read("OUT/" + name)), 58) << "killed at " << k << ": " << name;
            }
        }
    }
}

TEST(ScanBusy, MissingZoneDirectoryIsMade) {
    ScanNode node;
    node.areas({"A.DEF ONE 1:100/2 2:300/4"});
    node.board("A.DEF", {message(1, "Text\r")});
    auto r = node.scan({"-OZ"});
    EXPECT_EQ(r.out.find("not found"), std::string::npos) << r.out;
    ASSERT_EQ(fptest::list_dir(node.path("OUT.002")), std::vector<std::string>{"012C0004.OUT"}) << r.out;
    EXPECT_EQ(packets_of(node.read("OUT.002/012C0004.OUT")).size(), 1u);
    EXPECT_EQ(packets_of(node.read("OUT/00640002.OUT")).size(), 1u);
}

// The MSGID line follows the EID line, in every copy and in the board's
// copy, so that a rescan sends the same identifier; serials never repeat
// across runs.
TEST(ScanBusy, MsgidFollowsTheEidLineAndStaysWithTheMessage) {
    ScanNode node("MSGID YES\r\n");
    node.areas({"A.DEF ONE 100/2"});
    node.board("A.DEF", {message(1, "First\r"), message(2, "Second\r")});
    node.scan({"-O"});
    const auto packed = packets_of(node.read("OUT/00640002.OUT"));
    ASSERT_EQ(packed.size(), 2u);
    std::vector<std::string> ids;
    for (const Packed& p : packed) {
        const std::size_t eid_end = p.text.find('\r', 9);  // behind "AREA:ONE\r"
        ASSERT_EQ(p.text.substr(eid_end + 1, 7), "\x01MSGID:") << p.text;
        const std::string id = p.text.substr(eid_end + 1, p.text.find('\r', eid_end + 1) - eid_end - 1);
        EXPECT_EQ(id.size(), std::string("\x01MSGID: 1:100/1 01234567").size()) << id;
        EXPECT_EQ(id.substr(0, 16), "\x01MSGID: 1:100/1 ");
        ids.push_back(id);
    }
    EXPECT_NE(ids[0], ids[1]);
    const std::string board = node.read("A.DEF");
    for (const std::string& id : ids) EXPECT_NE(board.find(id), std::string::npos) << "not in the board's copy";

    // A rescan for a new link carries the same identifier; a new message
    // gets a new one.
    node.areas({"A.DEF ONE 100/2 3"});
    node.scan({"-O", "-R"});
    const auto again = packets_of(node.read("OUT/00640003.OUT"));
    ASSERT_EQ(again.size(), 2u);
    EXPECT_NE(again[0].text.find(ids[0]), std::string::npos);
    EXPECT_EQ(again[0].text.find("MSGID:", again[0].text.find("MSGID:") + 1), std::string::npos) << "two MSGIDs";

    ScanNode next("MSGID YES\r\n");
    next.areas({"A.DEF ONE 100/2"});
    next.write("FERNPOST.MID", node.read("FERNPOST.MID"));
    next.board("A.DEF", {message(1, "Third\r")});
    next.scan({"-O"});
    const auto third = packets_of(next.read("OUT/00640002.OUT"));
    ASSERT_EQ(third.size(), 1u);
    for (const std::string& id : ids) EXPECT_EQ(third[0].text.find(id), std::string::npos);
}

// (A serial that cannot be reserved: MsgidCounter.MessagesWaitWhenNoSerialCanBeReserved.)

TEST(ScanBusy, MessageWithItsOwnMsgidKeepsIt) {
    ScanNode node("MSGID YES\r\n");
    node.areas({"A.DEF ONE 100/2"});
    node.board("A.DEF", {message(1, "\x01MSGID: 3:3/3 0000abcd\rText\r")});
    node.scan({"-O"});
    const auto packed = packets_of(node.read("OUT/00640002.OUT"));
    ASSERT_EQ(packed.size(), 1u);
    EXPECT_NE(packed[0].text.find("\x01MSGID: 3:3/3 0000abcd"), std::string::npos) << packed[0].text;
    EXPECT_EQ(packed[0].text.find("MSGID: 1:100/1"), std::string::npos);
}

}  // namespace

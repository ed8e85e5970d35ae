// SCAN -O against a real mailer and tosser: what the board writes reaches
// the hub's areas exactly once, through binkd, and crashmail finds nothing
// wrong with it.
#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <filesystem>
#include <functional>
#include <thread>

#include "fido/busy_flag.h"
#include "scan/outbound.h"
#include "live/live_nodes.h"

namespace {

using livetest::LiveArea;
using livetest::LiveNodes;

const std::vector<LiveArea> two_areas{{"ONEM.DEF", "LIVE_ONE", "one"}, {"TWOM.DEF", "LIVE_TWO", "two"}};

bool has(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

void expect_each_once(const LiveNodes& nodes, const std::vector<LiveArea>& areas, int rounds, int per_round) {
    livetest::expect_each_stored_once_on_hub(nodes, areas, rounds, [&](int, std::size_t) { return per_round; });
}

// Sends what waits in the board's outbound, checks the packets as they
// arrived and tosses them on the hub.
void deliver(LiveNodes& nodes) {
    ASSERT_TRUE(nodes.poll_hub()) << nodes.logs();
    std::string report;
    EXPECT_TRUE(nodes.inbound_packets_whole(report)) << report;
    ASSERT_TRUE(nodes.toss_on_hub()) << nodes.logs();
    EXPECT_EQ(nodes.hub_problems(), "") << nodes.logs();
}

// The mailer does not run while SCAN -O writes: the plain case that works
// today.  The packets carry the hub's packet password, which crashmail
// checks.
TEST(LiveScan, SequentialRoundArrivesExactlyOnce) {
    if (!livetest::peers_installed()) GTEST_SKIP() << "binkd or crashmail is not installed";
    LiveNodes nodes(two_areas);
    const int per_area = 300;
    for (const LiveArea& area : two_areas) nodes.write_board_messages(area, 1, per_area);
    const auto scan = nodes.scan_out();
    ASSERT_NE(scan.out.find("*** SCAN done ***"), std::string::npos) << scan.out;
    ASSERT_EQ(nodes.board_outbound(), std::vector<std::string>{"00640014.OUT"}) << scan.out;
    const std::string header = fptest::read_file(nodes.board_path("OUT/00640014.OUT")).substr(0, 58);
    EXPECT_EQ(header.substr(26, 8), std::string(LiveNodes::packet_password) + std::string(1, '\0'));

    nodes.start_hub();
    deliver(nodes);
    EXPECT_FALSE(has(nodes.board_outbound(), "00640014.OUT")) << "packet not sent";
    EXPECT_TRUE(nodes.hub_inbound().empty());
    expect_each_once(nodes, two_areas, 1, per_area);
}

// binkd leaves a node alone while we hold its busy flag, and sends its
// packet once the flag is given back.
TEST(LiveScan, MailerSkipsANodeWhoseFlagWeHold) {
    if (!livetest::peers_installed()) GTEST_SKIP() << "binkd or crashmail is not installed";
    const std::vector<LiveArea> one_area{two_areas[0]};
    LiveNodes nodes(one_area);
    nodes.write_board_messages(one_area[0], 1, 20);
    ASSERT_NE(nodes.scan_out().out.find("*** SCAN done ***"), std::string::npos);

    fp::BusyFlag flag = fp::busy_flag_for(nodes.board_dos_path("00640014.OUT"));
    ASSERT_TRUE(fp::acquire_busy_flag(flag, {}, {}));
    ASSERT_TRUE(fptest::exists(nodes.board_path("OUT/00640014.bsy")));

    nodes.start_hub();
    EXPECT_TRUE(nodes.poll_hub()) << nodes.logs();
    EXPECT_TRUE(has(nodes.board_outbound(), "00640014.OUT")) << "sent while we held the flag";
    EXPECT_TRUE(nodes.hub_inbound().empty());
    EXPECT_TRUE(fptest::exists(nodes.board_path("OUT/00640014.bsy"))) << "our flag was taken away";

    fp::release_busy_flag(flag);
    deliver(nodes);
    EXPECT_FALSE(has(nodes.board_outbound(), "00640014.OUT"));
    EXPECT_FALSE(has(nodes.board_outbound(), "00640014.bsy"));
    expect_each_once(nodes, one_area, 1, 20);
}

// binkd honours a flag in any spelling and does not look whether its
// owner still runs: a flag left by a killed program keeps the node's mail
// back until someone clears it, as we do.  One held by a running program
// is not cleared.
TEST(LiveScan, MailerHonoursFlagsInAnyCaseUntilTheStaleOneIsCleared) {
    if (!livetest::peers_installed()) GTEST_SKIP() << "binkd or crashmail is not installed";
    const std::vector<LiveArea> one_area{two_areas[0]};
    LiveNodes nodes(one_area);
    nodes.write_board_messages(one_area[0], 1, 5);
    ASSERT_NE(nodes.scan_out().out.find("*** SCAN done ***"), std::string::npos);
    nodes.start_hub();

    nodes.hold_flag_elsewhere("00640014.BSY");
    fp::BusyFlag flag = fp::busy_flag_for(nodes.board_dos_path("00640014.OUT"));
    ASSERT_TRUE(nodes.poll_hub()) << nodes.logs();
    EXPECT_TRUE(has(nodes.board_outbound(), "00640014.OUT")) << "sent despite an upper-case flag";
    nodes.end_foreign_holders();
    std::filesystem::remove(nodes.board_path("OUT/00640014.BSY"));

    nodes.leave_dead_flag("00640014.Bsy");
    ASSERT_TRUE(nodes.poll_hub()) << nodes.logs();
    EXPECT_TRUE(has(nodes.board_outbound(), "00640014.OUT")) << "binkd cleared or ignored a stale flag";
    std::vector<std::string> notes;
    EXPECT_FALSE(fp::clear_stale_busy_flags(flag, {}, [&](const std::string& line) { notes.push_back(line); }));
    EXPECT_EQ(notes.size(), 1u);
    deliver(nodes);
    EXPECT_FALSE(has(nodes.board_outbound(), "00640014.OUT"));
    expect_each_once(nodes, one_area, 1, 5);
}

// Every packet left on the board's side reads to its end marker, and no
// flag of ours is left behind.
void expect_board_side_whole(const LiveNodes& nodes) {
    for (const char* directory : {"OUT", "OUT.002", "OUT/KEPT"}) {
        const std::string path = nodes.board_path(directory);
        if (!fptest::exists(path)) continue;
        for (const std::string& name : fptest::list_dir(path)) {
            if (name.ends_with(".bsy") || name.ends_with(".BSY")) {
                ADD_FAILURE() << "flag left behind: " << directory << "/" << name;
                continue;
            }
            // Packets, and kept packets (named by their zone); binkd's own
            // files (poll flow files) are not ours to look at.
            const bool kept = std::string(directory) == "OUT/KEPT";
            if (!kept && !name.ends_with(".OUT") && !name.ends_with(".out")) continue;
            const std::string bytes = fptest::read_file(path + "/" + name);
            EXPECT_EQ(fp::find_packet_end(bytes), static_cast<std::int64_t>(bytes.size()) - 2)
                << directory << "/" << name << " does not read to its end marker";
        }
    }
}

bool says(const fptest::RunResult& run, const std::string& text) { return run.out.find(text) != std::string::npos; }

// The board's binkd polls the hub in a loop while SCAN -O writes several
// rounds: binkd never sends a packet SCAN -O is still writing, nor does
// SCAN -O write to one binkd is sending.
TEST(LiveScan, ConcurrentPollingWhileScanning) {
    if (!livetest::peers_installed()) GTEST_SKIP() << "binkd or crashmail is not installed";
    LiveNodes nodes(two_areas);
    nodes.start_hub();
    std::atomic<bool> polling{true};
    std::atomic<int> polls{0};
    std::thread poller([&] {
        while (polling) {
            nodes.poll_hub();
            ++polls;
        }
    });
    // binkd names a packet it sends by the file's size and time, and the
    // receiving binkd drops a file whose name and size it already has in its
    // inbound ("already have"): two packets of one size written in the same
    // second would be taken as one while the hub has not tossed the first.
    // Each round and area has its own number of messages, so no two packets
    // are of one size.
    const int rounds = 4;
    auto count = [](int round, std::size_t area) { return 1500 + 10 * round + static_cast<int>(area); };
    for (int round = 1; round <= rounds; ++round) {
        for (std::size_t a = 0; a < two_areas.size(); ++a) nodes.write_board_messages(two_areas[a], round, count(round, a));
        const auto scan = nodes.scan_out();
        EXPECT_TRUE(says(scan, "*** SCAN done ***")) << scan.out;
    }
    polling = false;
    poller.join();
    EXPECT_GT(polls.load(), rounds) << "the mailer hardly ran beside the scans";
    expect_board_side_whole(nodes);
    deliver(nodes);
    livetest::expect_each_stored_once_on_hub(nodes, two_areas, rounds, count);
    if (::testing::Test::HasFailure()) std::cerr << nodes.logs();
}

// A flag left by a killed run (its process no longer runs) is removed with
// a line saying so, and the node's mail written as usual.
TEST(LiveScan, FlagOfAKilledRunIsClearedAndTheMailWritten) {
    if (!livetest::peers_installed()) GTEST_SKIP() << "binkd or crashmail is not installed";
    const std::vector<LiveArea> one_area{two_areas[0]};
    LiveNodes nodes(one_area);
    nodes.write_board_messages(one_area[0], 1, 200);
    nodes.leave_dead_flag("00640014.bsy");
    const auto scan = nodes.scan_out();
    EXPECT_TRUE(says(scan, "Removed stale busy flag")) << scan.out;
    EXPECT_TRUE(says(scan, "*** SCAN done ***")) << scan.out;
    expect_board_side_whole(nodes);
    nodes.start_hub();
    deliver(nodes);
    expect_each_once(nodes, one_area, 1, 200);
}

// The hub's flag held longer than BUSYWAIT: the copies are kept where the
// mailer does not look, the busy packet is not touched, and a later run
// moves them into place once the node is free.
TEST(LiveScan, MailForABusyNodeIsKeptAndDeliveredByALaterRun) {
    if (!livetest::peers_installed()) GTEST_SKIP() << "binkd or crashmail is not installed";
    const std::vector<LiveArea> one_area{two_areas[0]};
    LiveNodes nodes(one_area, "BUSYWAIT 1\r\n");
    nodes.write_board_messages(one_area[0], 1, 30);
    ASSERT_TRUE(says(nodes.scan_out(), "*** SCAN done ***"));
    const std::string first_packet = fptest::read_file(nodes.board_path("OUT/00640014.OUT"));

    nodes.hold_flag_elsewhere("00640014.bsy");
    nodes.write_board_messages(one_area[0], 2, 30);
    const auto busy = nodes.scan_out();
    EXPECT_TRUE(says(busy, "Node 1:100/20 is busy, its mail is kept for the next run")) << busy.out;
    EXPECT_EQ(fptest::read_file(nodes.board_path("OUT/00640014.OUT")), first_packet) << "the busy packet was written";
    EXPECT_TRUE(fptest::exists(nodes.board_path("OUT/KEPT/00640014.000")));
    nodes.start_hub();
    ASSERT_TRUE(nodes.poll_hub()) << nodes.logs();
    EXPECT_TRUE(has(nodes.board_outbound(), "00640014.OUT")) << "sent while the flag was held";

    // The holder is gone; its flag is stale now.
    nodes.end_foreign_holders();
    const auto later = nodes.scan_out();
    EXPECT_TRUE(says(later, "Removed stale busy flag")) << later.out;
    EXPECT_FALSE(fptest::exists(nodes.board_path("OUT/KEPT/00640014.000")));
    expect_board_side_whole(nodes);
    deliver(nodes);
    expect_each_once(nodes, one_area, 2, 30);
}

// With -OZ the packets of another zone go to its zone directory, made when
// missing, and binkd sends them from there.
TEST(LiveScan, ZoneDirectoryIsMadeAndSentFrom) {
    if (!livetest::peers_installed()) GTEST_SKIP() << "binkd or crashmail is not installed";
    LiveArea zone_two = two_areas[0];
    zone_two.targets = "2:100/20";
    const std::vector<LiveArea> one_area{zone_two};
    LiveNodes nodes(one_area, std::string("PASSWORD 2:100/20 ") + LiveNodes::packet_password + "\r\n");
    nodes.write_board_messages(zone_two, 1, 100);
    const auto scan = nodes.scan_out({"SCAN", "-OZ"});
    EXPECT_TRUE(says(scan, "*** SCAN done ***")) << scan.out;
    ASSERT_TRUE(fptest::exists(nodes.board_path("OUT.002/00640014.OUT"))) << scan.out;
    expect_board_side_whole(nodes);
    nodes.start_hub();
    ASSERT_TRUE(nodes.poll_hub(20, "2:100/20")) << nodes.logs();
    EXPECT_FALSE(fptest::exists(nodes.board_path("OUT.002/00640014.OUT"))) << "not sent:\n" << nodes.logs();
    ASSERT_TRUE(nodes.toss_on_hub()) << nodes.logs();
    EXPECT_EQ(nodes.hub_problems(), "") << nodes.logs();
    expect_each_once(nodes, one_area, 1, 100);
}

// The hub knows the board twice, as 2:100/10 (its first address is in zone
// 2) and as 1:100/10, with different packet passwords: only the zones of
// the packet header tell it that the board's mail for 2:100/20 comes from
// 1:100/10.  With PACKET 2+ it reads them and stores the mail; the same
// packets in type 2, without zones, it takes for 2:100/10's and refuses.
TEST(LiveScan, HubReadsTheZonesOfTypeTwoPlusHeaders) {
    if (!livetest::peers_installed()) GTEST_SKIP() << "binkd or crashmail is not installed";
    struct Case {
        const char* packet_line;
        const char* hub_reads;
        bool stored;
    };
    for (const Case& c : {Case{"PACKET   2+", "from 1:100/10.0 (", true}, Case{"PACKET   2", "from 2:100/10.0 (", false}}) {
        SCOPED_TRACE(c.packet_line);
        LiveArea zone_two = two_areas[0];
        zone_two.targets = "2:100/20";
        LiveNodes nodes({zone_two}, std::string(c.packet_line) + "\r\nPASSWORD 2:100/20 " + LiveNodes::packet_password +
                                        "\r\n");
        const std::string path = nodes.hub_path("crashmail.prefs");
        std::string prefs = fptest::read_file(path);
        const std::string node_line = "NODE 1:100/10.0 \"\" \"" + std::string(LiveNodes::packet_password) + "\"\n";
        ASSERT_NE(prefs.find(node_line), std::string::npos) << prefs;
        prefs.replace(prefs.find(node_line), node_line.size(), "NODE 2:100/10.0 \"\" \"Other2\"\n" + node_line);
        prefs.replace(prefs.find("AKA 1:100/20.0\n"), 15, "AKA 2:100/20.0\nAKA 1:100/20.0\n");
        fptest::write_file(path, prefs);
        nodes.write_board_messages(zone_two, 1, 3);
        const auto scan = nodes.scan_out({"SCAN", "-OZ"});
        ASSERT_TRUE(fptest::exists(nodes.board_path("OUT.002/00640014.OUT"))) << scan.out;
        nodes.start_hub();
        ASSERT_TRUE(nodes.poll_hub(20, "2:100/20")) << nodes.logs();
        ASSERT_TRUE(nodes.toss_on_hub()) << nodes.logs();
        EXPECT_NE(fptest::read_file(nodes.hub_path("crashmail.log")).find(c.hub_reads), std::string::npos)
            << nodes.logs();
        if (c.stored) {
            EXPECT_EQ(nodes.hub_problems(), "") << nodes.logs();
            expect_each_once(nodes, {zone_two}, 1, 3);
        } else {
            EXPECT_NE(nodes.hub_problems().find("Wrong password"), std::string::npos) << nodes.logs();
        }
    }
}

}  // namespace

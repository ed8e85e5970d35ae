// Exactly once on the live loop: many different messages from one system,
// forwarded by the hub's crashmail and delivered by binkd, are each filed
// once and a second delivery of them files nothing; a SCAN -O killed or cut
// off by a power cut in the middle of an area, the mailer's polls and a
// rerun get every message to the hub's areas exactly once.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <iostream>

#include "fido/packet.h"
#include "fido/packet_builder.h"
#include "live/live_nodes.h"

namespace {

using livetest::LiveArea;
using livetest::LiveNodes;

bool says(const std::string& output, const std::string& text) { return output.find(text) != std::string::npos; }

// The figure of a totals line of TOSS (" Total # duplicate msgs..... 2000"),
// or -1 when the line is missing.
long total(const std::string& output, const std::string& label) {
    const std::size_t at = output.find(" Total # " + label + ".");
    if (at == std::string::npos) return -1;
    const std::size_t digits = output.find_first_of("0123456789", at + label.size() + 9);
    return digits == std::string::npos ? -1 : std::stol(output.substr(digits));
}

const std::vector<LiveArea> two_areas{{"ONEM.DEF", "LIVE_ONE", "one"}, {"TWOM.DEF", "LIVE_TWO", "two"}};

// ---- many messages from one system ----------------------------------------------

// The hub forwards count messages from 1:100/30: each its own MSGID, sender,
// subject and text, one origin line for all, dated one second apart, so that
// the key of origin line and time in 2-second steps would take every second
// one for a duplicate.  The first half goes to the first area, the second
// half to the other: each area gets messages one second apart, and no more
// than its duplicate history keeps (1 364 keys), so that all of them are
// still known at the second delivery.

std::string many_marker(int n) { return "Live many " + std::to_string(n) + "."; }

// "13 Dec 26  10:00:00" plus seconds, as a packed message carries it.
std::string packed_date(int seconds) {
    const int total = 10 * 3600 + seconds;
    char text[24];
    std::snprintf(text, sizeof text, "13 Dec 26  %02d:%02d:%02d", total / 3600 % 24, total / 60 % 60, total % 60);
    return text;
}

std::string many_packet(int count) {
    std::string header = livetest::header_from_100_30_to_hub();
    std::vector<fidotest::Packed> messages;
    for (int n = 1; n <= count; ++n) {
        char serial[16];
        std::snprintf(serial, sizeof serial, "%08x", 0x6b210000 + n);
        const std::string& tag = two_areas[n <= count / 2 ? 0 : 1].tag;
        fidotest::Packed m = livetest::echomail_from_100_30(
            tag, serial, many_marker(n) + "\rThis is message " + std::to_string(n) + " of the day.");
        m.from = "Writer " + std::to_string(n);
        m.subject = "Topic number " + std::to_string(n);
        m.date = packed_date(n);
        messages.push_back(m);
    }
    return fidotest::packet(header, messages);
}

// Marker -> times found in the board's message file.
std::map<std::string, int> board_markers(const LiveNodes& nodes, const LiveArea& area, std::size_t& messages,
                                         bool& walk_ok) {
    const auto board = fptest::parse_message_file(fptest::read_file(nodes.board_path(area.file)));
    walk_ok = board.walk_ok;
    messages = board.messages.size();
    std::map<std::string, int> found;
    for (const auto& m : board.messages) {
        const std::size_t at = m.text.find("Live many ");
        if (at == std::string::npos) continue;
        ++found[m.text.substr(at, m.text.find('.', at) + 1 - at)];
    }
    return found;
}

TEST(LiveExactlyOnce, TwoThousandMessagesOneSecondApartAreFiledOnceAndTheirSecondDeliveryNotAtAll) {
    if (!livetest::peers_installed()) GTEST_SKIP() << "binkd or crashmail is not installed";
    const int count = 2000;
    LiveNodes nodes(two_areas, fptest::crlf({"INBOUND  inbound\\", "SIZE     15000"}));
    for (const LiveArea& area : two_areas)
        fptest::write_file(nodes.board_path(area.file), fptest::message_file({}, 10000, 3, count));
    fptest::write_file(nodes.hub_path("inbound/00000001.pkt"), many_packet(count));
    ASSERT_TRUE(nodes.toss_on_hub_from_any_sender(60)) << nodes.logs();
    ASSERT_EQ(nodes.hub_problems(), "") << nodes.logs();
    nodes.start_hub();
    ASSERT_TRUE(nodes.poll_hub(60)) << nodes.logs();

    // What binkd brought, kept for the second delivery.
    const std::vector<std::string> received = fptest::list_dir(nodes.board_path("inbound"));
    ASSERT_FALSE(received.empty()) << nodes.logs();
    fptest::make_dirs(nodes.hub_path("again"));
    std::string flow;
    for (const std::string& name : received) {
        std::filesystem::copy_file(nodes.board_path("inbound/" + name), nodes.hub_path("again/" + name));
        flow += "^" + nodes.hub_path("again/" + name) + "\n";
    }

    auto toss = fptest::run_fernpost({"TOSS"}, nodes.board_path(""));
    EXPECT_EQ(total(toss.out, "imported msgs"), count) << toss.out;
    EXPECT_EQ(total(toss.out, "duplicate msgs"), 0) << toss.out;
    EXPECT_TRUE(fptest::list_dir(nodes.board_path("inbound")).empty()) << toss.out;
    auto expect_each_filed_once = [&] {
        for (std::size_t a = 0; a < two_areas.size(); ++a) {
            std::size_t messages = 0;
            bool walk_ok = false;
            const auto found = board_markers(nodes, two_areas[a], messages, walk_ok);
            EXPECT_TRUE(walk_ok) << two_areas[a].file;
            EXPECT_EQ(messages, static_cast<std::size_t>(count / 2)) << two_areas[a].tag;
            int missing = 0, repeated = 0;
            for (int n = a * count / 2 + 1; n <= static_cast<int>(a + 1) * count / 2; ++n) {
                const auto at = found.find(many_marker(n));
                if (at == found.end())
                    ++missing;
                else if (at->second != 1)
                    ++repeated;
            }
            EXPECT_EQ(missing, 0) << two_areas[a].tag << ": messages not filed";
            EXPECT_EQ(repeated, 0) << two_areas[a].tag << ": messages filed twice";
        }
    };
    expect_each_filed_once();

    // The same files sent again by the hub's binkd.
    fptest::write_file(nodes.hub_path("outbound/0064000a.flo"), flow);
    ASSERT_TRUE(nodes.poll_hub(60)) << nodes.logs();
    ASSERT_EQ(fptest::list_dir(nodes.board_path("inbound")).size(), received.size()) << nodes.logs();
    toss = fptest::run_fernpost({"TOSS"}, nodes.board_path(""));
    EXPECT_EQ(total(toss.out, "imported msgs"), 0) << toss.out;
    EXPECT_EQ(total(toss.out, "duplicate msgs"), count) << toss.out;
    EXPECT_TRUE(fptest::list_dir(nodes.board_path("inbound")).empty()) << toss.out;
    expect_each_filed_once();
    nodes.stop_hub();
}

// ---- a stopped SCAN -O --------------------------------------------------------------

const int per_area = 200;

// A board of two areas with per_area new messages each, sending with MSGIDs.
struct KillBoard {
    LiveNodes nodes{two_areas, "MSGID YES\r\n"};
    KillBoard() {
        for (const LiveArea& area : two_areas) nodes.write_board_messages(area, 1, per_area);
    }
};

// What a run killed at some operation left on the board's side.
enum class Left {
    nothing_pending,  // before an area's copies, or after it was published
    copies_behind_the_marker,  // copies written behind the packet's end marker, no journal yet
    journal,  // the export journal of a finished area, not all of it published
};

Left left_behind(const std::string& board) {
    if (fptest::exists(board + "/FERNPOST.EXJ")) return Left::journal;
    const std::string packet = board + "/OUT/00640014.OUT";
    if (!fptest::exists(packet)) return Left::nothing_pending;
    const std::string bytes = fptest::read_file(packet);
    return fp::find_packet_end(bytes) + 2 < static_cast<std::int64_t>(bytes.size()) ? Left::copies_behind_the_marker
                                                                                     : Left::nothing_pending;
}

// The operations of SCAN -O at which a kill leaves copies or a journal
// behind, found on copies of a board: for each stretch of one kind, its
// first and last operation.  Every third operation is tried, and those
// between two that left different things.
std::vector<std::pair<long, Left>> kill_points() {
    KillBoard board;
    const std::string original = board.nodes.board_path("");
    const std::string scratch = board.nodes.hub_path("scratch");
    auto fresh_copy = [&] {
        std::filesystem::remove_all(scratch);
        std::filesystem::copy(original, scratch, std::filesystem::copy_options::recursive);
    };
    fresh_copy();
    const std::string count_file = board.nodes.hub_path("scan.count");
    const auto clean = fptest::run_fernpost({"SCAN", "-O"}, scratch, {{"FERNPOST_TEST_COUNT_FILE", count_file}});
    if (clean.out.find("*** SCAN done ***") == std::string::npos) return {};
    const long operations = std::stol(fptest::read_file(count_file));
    std::map<long, Left> tried;
    auto try_at = [&](long at) {
        fresh_copy();
        const auto run = fptest::run_fernpost({"SCAN", "-O"}, scratch, {{"FERNPOST_TEST_KILL_AT", std::to_string(at)}});
        tried[at] = run.status == 128 + 9 ? left_behind(scratch) : Left::nothing_pending;
    };
    const long stride = 3;
    for (long at = 1; at <= operations; at += stride) try_at(at);
    for (long at = 1; at + stride <= operations; at += stride)
        if (tried[at] != tried[at + stride])
            for (long between = at + 1; between < at + stride; ++between) try_at(between);
    // Operations not tried lie inside a stretch: each stretch's ends were tried.
    std::vector<std::pair<long, Left>> points;
    Left before = Left::nothing_pending;
    long last = 0;
    for (const auto& [at, left] : tried) {
        if (left != before && before != Left::nothing_pending) points.emplace_back(last, before);
        if (left != before && left != Left::nothing_pending) points.emplace_back(at, left);
        before = left;
        last = at;
    }
    return points;
}

const char* name_of(Left left) {
    return left == Left::journal ? "journal" : left == Left::copies_behind_the_marker ? "copies" : "nothing";
}

// The mailer's poll, then crashmail on what it brought: the packets read to
// their end markers and the hub finds nothing wrong (a copy repeated with
// its MSGID would be a duplicate in its BAD area).
void poll_and_toss(LiveNodes& nodes) {
    ASSERT_TRUE(nodes.poll_hub()) << nodes.logs();
    std::string report;
    EXPECT_TRUE(nodes.inbound_packets_whole(report)) << report;
    ASSERT_TRUE(nodes.toss_on_hub()) << nodes.logs();
    EXPECT_EQ(nodes.hub_problems(), "") << nodes.logs();
}

// How a run is stopped: a kill, or a power cut (the writes since the last
// sync lost, or torn) after which the machine comes back with the mailer.
struct Stop {
    const char* name;
    std::map<std::string, std::string> env(long at) const {
        if (std::string(name) == "kill") return {{"FERNPOST_TEST_KILL_AT", std::to_string(at)}};
        return {{"FERNPOST_TEST_POWER_CUT_AT", std::to_string(at)},
                {"FERNPOST_TEST_POWER_CUT_TORN", std::string(name) == "torn power cut" ? "1" : "0"}};
    }
};
const Stop stops[] = {{"kill"}, {"power cut"}, {"torn power cut"}};

// SCAN -O stopped (SIGKILL or a power cut, by the fault seam) while it
// writes an area's copies, and after an area's journal before all of it is
// published; the mailer polls, SCAN -O runs again, the mailer polls: the
// hub's crashmail stores every message once.
TEST(LiveExactlyOnce, ScanStoppedInsideAnAreaThenRerunStoresEveryMessageOnceOnTheHub) {
    if (!livetest::peers_installed()) GTEST_SKIP() << "binkd or crashmail is not installed";
    const auto points = kill_points();
    int copies_points = 0, journal_points = 0;
    for (const auto& [at, left] : points) (left == Left::journal ? journal_points : copies_points)++;
    ASSERT_GT(copies_points, 0) << "no operation of SCAN -O leaves copies behind an end marker";
    ASSERT_GT(journal_points, 0) << "no operation of SCAN -O leaves an export journal";

    for (const Stop& stop : stops)
        for (const auto& [at, left_by_a_kill] : points) {
            SCOPED_TRACE(std::string(stop.name) + " at operation " + std::to_string(at) + " (a kill there leaves " +
                         name_of(left_by_a_kill) + ")");
            KillBoard board;
            LiveNodes& nodes = board.nodes;
            nodes.start_hub();
            auto scan = fptest::run_fernpost({"SCAN", "-O"}, nodes.board_path(""), stop.env(at));
            ASSERT_EQ(scan.status, 128 + 9) << scan.out;
            if (std::string(stop.name) == "kill") {
                ASSERT_EQ(left_behind(nodes.board_path("")), left_by_a_kill);
            }
            // The stopped run's flag keeps the mailer off the packet until
            // the rerun.
            const bool packet_left = fptest::exists(nodes.board_path("OUT/00640014.OUT"));
            poll_and_toss(nodes);
            if (packet_left) {
                EXPECT_TRUE(fptest::exists(nodes.board_path("OUT/00640014.OUT"))) << "sent before the rerun";
            }
            scan = nodes.scan_out();
            EXPECT_TRUE(says(scan.out, "*** SCAN done ***")) << scan.out;
            poll_and_toss(nodes);
            livetest::expect_each_stored_once_on_hub(nodes, two_areas, 1, [&](int, std::size_t) { return per_area; });
            if (::testing::Test::HasFailure()) {
                std::cerr << scan.out << nodes.logs();
                return;
            }
        }
}

}  // namespace

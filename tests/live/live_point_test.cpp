// A point of the board polling the board's binkd gets its netmail, and the
// echomail of an echo it is linked to by AreaFix (AREAFIX.PNT), from the
// point directory FERNPOST writes (0064000a.pnt, in lower case, where binkd
// looks for it), each once.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "live/live_nodes.h"

namespace {

std::string binkd_config(const std::string& dir, const std::string& own, int own_port, const std::string& peer,
                         int peer_port, const std::string& outbound) {
    return "log " + dir + "/binkd.log\nloglevel 6\nconlog 0\ndomain fidonet " + outbound + " 1\naddress " + own +
           "@fidonet\nsysname \"Live\"\nlocation \"loopback\"\nsysop \"Sysop\"\nnodeinfo TCP,BINKP\niport " +
           std::to_string(own_port) + "\nlisten 127.0.0.1\npid-file " + dir + "/binkd.pid\ninbound " + dir +
           "/inbound\ninbound-nonsecure " + dir + "/inbound-insecure\ntemp-inbound " + dir + "/tmpin\nnode " +
           peer + "@fidonet 127.0.0.1:" + std::to_string(peer_port) + " PointPass\n";
}

// Counts every match, overlapping ones too, since the search goes on from at + 1: "aa" is found
// twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST(LivePoint, APointPollingTheBoardGetsItsNetmailAndEchomailFromThePointDirectory) {
    if (!livetest::peers_installed()) GTEST_SKIP() << "binkd or crashmail is not installed";
    fptest::TempDir root;
    const std::string board = root / "board", point = root / "point";
    for (const std::string& dir : {board + "/OUT", board + "/IN", board + "/inbound", board + "/inbound-insecure",
                                   board + "/tmpin", point + "/out", point + "/inbound", point + "/inbound-insecure",
                                   point + "/tmpin"})
        fptest::make_dirs(dir);
    // Both ports are taken before either binkd starts, because each configuration names the other
    // side's port.
    const int board_port = livetest::free_port(), point_port = livetest::free_port();
    fptest::write_file(board + "/binkd.cfg",
                       binkd_config(board, "1:100/10", board_port, "1:100/10.1", point_port, board + "/OUT"));
    fptest::write_file(point + "/binkd.cfg",
                       binkd_config(point, "1:100/10.1", point_port, "1:100/10", board_port, point + "/out"));
    // The LINK line gives the point its packet password on the board.
    fptest::write_file(board + "/FERNPOST.CFG", fptest::crlf({"SYSOP    John Smith", "NODE     1:100/10",
                                                              "MAIL     IN\\", "HOLD     OUT\\", "NETMAIL  YES",
                                                              "LINK     1:100/10.1 pointpw"}));
    // TECH goes to the hub (not running here) and to the point linked by AreaFix.
    fptest::write_file(board + "/AREAS.BBS", fptest::crlf({"Live Board ! John Smith", "TECHM.DEF TECH 100/20"}));
    // Links the point to TECH, so SCAN exports TECH to 1:100/10.1 as well as to 100/20.
    fptest::write_file(board + "/AREAFIX.PNT", "1:100/10.1 TECH\r\n");
    fptest::BoardMessage echo;
    echo.number = 1;
    echo.to = "ALL";
    echo.text = fptest::board_text("Echo for the point.\rA second line.\r");
    // A first build of the message file gives next_free; the file written uses used * 2 + 20 in
    // that argument, so a next_free of 5 gives 30.
    const int used = fptest::parse_message_file(fptest::message_file({echo}, 0, 3, 11)).next_free;
    fptest::write_file(board + "/TECHM.DEF", fptest::message_file({echo}, used * 2 + 20, 3, 11));

    // The netmail body reaches WRITE on stdin through sh; it is addressed to the point,
    // 1:100/10.1.
    livetest::Child write = livetest::spawn(
        {"sh", "-c", std::string("printf 'For the point.\\n' | ") + FERNPOST_BINARY + " WRITE TO:Pete@1:100/10.1 SUBJ:hello"},
        board, board + "/write.out");
    // wait_for returns -1 when the 20 seconds run out, so a hung WRITE fails here with its output
    // shown.
    ASSERT_EQ(livetest::wait_for(write, 20), 0) << fptest::read_file(board + "/write.out");
    const auto scan = fptest::run_fernpost({"SCAN", "-O"}, board);
    // The point's packet lies in a directory named from the net and node in hex (100 is 0064, 10
    // is 000a) with a lower-case .pnt suffix.
    ASSERT_TRUE(fptest::exists(board + "/OUT/0064000a.pnt/00000001.OUT")) << scan.out;
    // 00640014 is 100/20 in hex: TECH's copy for the hub.
    ASSERT_TRUE(fptest::exists(board + "/OUT/00640014.OUT")) << scan.out;  // the hub's copy

    livetest::Child server = livetest::spawn({"binkd", "-s", "-q", board + "/binkd.cfg"}, board, board + "/binkd.out");
    // A call made before the board's binkd listens finds nobody: call again.
    const auto poll_board = [&] {
        std::string received;
        // At most 50 calls of up to 20 seconds each; the loop ends at the first call after which
        // the point's inbound holds anything.
        for (int call = 0; call < 50 && received.empty(); ++call) {
            livetest::Child poll = livetest::spawn({"binkd", "-p", "-q", "-P", "1:100/10", point + "/binkd.cfg"}, point,
                                                   point + "/binkd.out");
            EXPECT_EQ(livetest::wait_for(poll, 20), 0) << fptest::read_file(board + "/binkd.log");
            for (const std::string& name : fptest::list_dir(point + "/inbound"))
                received += fptest::read_file(point + "/inbound/" + name);
            // A short pause before calling again gives the board's binkd time to start listening.
            if (received.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return received;
    };
    const std::string received = poll_board();
    EXPECT_NE(received.find("For the point."), std::string::npos) << fptest::read_file(board + "/binkd.log");
    EXPECT_EQ(count_of(received, "Echo for the point."), 1u) << fptest::read_file(board + "/binkd.log");
    EXPECT_NE(received.find("AREA:TECH"), std::string::npos);
    // Neither SEEN-BY nor PATH may name the point's address.
    EXPECT_EQ(received.find("10.1"), std::string::npos);  // no point in SEEN-BY or PATH
    // binkd deletes a packet it has sent, so its absence means the board's outbound handed it
    // over.
    EXPECT_FALSE(fptest::exists(board + "/OUT/0064000a.pnt/00000001.OUT"));
    // Once: the next SCAN has nothing more for the point.
    const auto again = fptest::run_fernpost({"SCAN", "-O"}, board);
    EXPECT_FALSE(fptest::exists(board + "/OUT/0064000a.pnt/00000001.OUT")) << again.out;
    // Only the server is stopped here; wait_for has already reaped each poll process.
    livetest::stop(server);
}

}  // namespace

// The example node beside binkd (examples/binkd-node), set up as the
// README's quick start says and run by its own poll script against a hub
// of binkd and crashmail on 127.0.0.1: only the hub's host and port are
// filled in.  A round whose steps fail says so and leaves nothing that the
// next round does not finish; a good round delivers the board's mail once
// and the hub's mail is filed once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "fido/packet_builder.h"
#include "live/live_nodes.h"
#include "scan/scan_node.h"

namespace {

namespace fs = std::filesystem;
using livetest::LiveArea;
using livetest::LiveNodes;

// The hub's areas for the example's tags (the board's files are the example's).
const std::vector<LiveArea> example_areas{{"CHATM.DEF", "NODE_CHAT", "chat"}, {"TECHM.DEF", "NODE_TECH", "tech"}};
const std::string example_hub_host = "hub.example.org:24554";
const std::string welcome_text = "My Board is on the network now.";

std::string marker(int n) { return "From far away, number " + std::to_string(n) + "."; }

// The value after the last blank of the first line starting with prefix.
std::string last_word_of_line(const std::string& text, const std::string& prefix) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(prefix, 0) != 0) continue;
        const std::size_t cut = line.find(';');
        if (cut != std::string::npos) line.erase(cut);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
        return line.substr(line.find_last_of(' ') + 1);
    }
    return "";
}

void replace_once(const std::string& path, const std::string& from, const std::string& to) {
    std::string text = fptest::read_file(path);
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from << " not in " << path;
    ASSERT_EQ(text.find(from, at + 1), std::string::npos) << from << " twice in " << path;
    text.replace(at, from.size(), to);
    fptest::write_file(path, text);
}

void replace_all(const std::string& path, const std::string& from, const std::string& to) {
    std::string text = fptest::read_file(path);
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    fptest::write_file(path, text);
}

// The directories the README's quick start makes: its "mkdir -p" line.
std::vector<std::string> quick_start_directories() {
    std::istringstream lines(fptest::read_file(std::string(FERNPOST_SOURCE_DIR) + "/README.md"));
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t at = line.find("mkdir -p ");
        if (at == std::string::npos || line.find_first_not_of(' ') != at) continue;
        std::istringstream words(line.substr(at + 9));
        std::vector<std::string> dirs;
        for (std::string word; words >> word;) dirs.push_back(word);
        return dirs;
    }
    return {};
}

struct PollResult {
    int status = -1;  // -1: did not end in time
    std::string out, err;
};

// Runs the node's poll.sh in a process group of its own, with the release
// build of fernpost first on PATH; the whole group is stopped when it
// overruns.
PollResult run_poll(const std::string& node, const std::string& bin_dir, double seconds = 120) {
    const std::string out_path = node + "/../poll.out", err_path = node + "/../poll.err";
    fs::remove(out_path);
    fs::remove(err_path);
    const pid_t pid = ::fork();
    if (pid < 0) return {};
    if (pid == 0) {
        ::setpgid(0, 0);
        const std::string path = bin_dir + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
        ::setenv("PATH", path.c_str(), 1);
        if (!std::freopen("/dev/null", "r", stdin) || !std::freopen(out_path.c_str(), "w", stdout) ||
            !std::freopen(err_path.c_str(), "w", stderr))
            _exit(127);
        if (::chdir(node.c_str()) != 0) _exit(127);
        ::execl("./poll.sh", "./poll.sh", static_cast<char*>(nullptr));
        _exit(127);
    }
    ::setpgid(pid, pid);
    PollResult result;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if ((done < 0 && errno != EINTR) || std::chrono::steady_clock::now() >= limit) {
            ::kill(-pid, SIGTERM);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            ::kill(-pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    result.out = fptest::exists(out_path) ? fptest::read_file(out_path) : "";
    result.err = fptest::exists(err_path) ? fptest::read_file(err_path) : "";
    return result;
}

// A packet from 1:100/30 to the hub with count messages in NODE_CHAT.
std::string packet_for_hub(int count) {
    std::string header = livetest::header_from_100_30_to_hub();
    std::vector<fidotest::Packed> messages;
    for (int n = 1; n <= count; ++n) {
        fidotest::Packed m = livetest::echomail_from_100_30("NODE_CHAT", std::to_string(7000 + n) + "abc", marker(n));
        m.subject = "Hello board";
        m.date = "12 Dec 26  10:0" + std::to_string(n) + ":00";
        messages.push_back(m);
    }
    return fidotest::packet(header, messages);
}

// Packets waiting in an outbound (binkd's own poll flags left aside).
std::vector<std::string> packets_in(const std::string& dir) {
    std::vector<std::string> packets;
    for (const std::string& name : fptest::list_dir(dir))
        if (name.size() > 4 && (name.substr(name.size() - 4) == ".OUT" || name.substr(name.size() - 4) == ".out"))
            packets.push_back(name);
    return packets;
}

int count_in(const std::string& message_file, const std::string& text) {
    const auto board = fptest::parse_message_file(fptest::read_file(message_file));
    EXPECT_TRUE(board.walk_ok) << message_file;
    int found = 0;
    for (const auto& m : board.messages)
        if (m.text.find(text) != std::string::npos) ++found;
    return found;
}

int stored_on_hub(const LiveNodes& nodes, const LiveArea& area, const std::string& text) {
    int found = 0;
    for (const std::string& name : fptest::list_dir(nodes.hub_path(area.dir)))
        if (fptest::read_file(nodes.hub_path(area.dir + "/" + name)).find(text) != std::string::npos) ++found;
    return found;
}

TEST(LivePoll, ExampleNodePollsItsHubWithItsOwnScriptAndReportsEveryFailedStep) {
    if (!livetest::peers_installed()) GTEST_SKIP() << "binkd or crashmail is not installed";
    LiveNodes nodes(example_areas);

    // The node as the quick start sets it up: the example copied, its
    // directories made, the hub's host and port filled in.
    fptest::TempDir root;
    const std::string node = root / "fidonode", bin = root / "bin";
    fs::copy(std::string(FERNPOST_SOURCE_DIR) + "/examples/binkd-node", node, fs::copy_options::recursive);
    const std::vector<std::string> dirs = quick_start_directories();
    ASSERT_FALSE(dirs.empty()) << "no mkdir line in the README's quick start";
    for (const std::string& dir : dirs) fptest::make_dirs(node + "/" + dir);
    replace_once(node + "/binkd.cfg", example_hub_host, "127.0.0.1:" + std::to_string(nodes.hub_port()));
    fptest::make_dirs(bin);
    fs::create_symlink(FERNPOST_RELEASE_BINARY, bin + "/fernpost");

    // The hub knows the example's passwords: the session password of its
    // binkd.cfg and the packet password of its FERNPOST.CFG.
    const std::string session_password = last_word_of_line(fptest::read_file(node + "/binkd.cfg"), "node 1:100/20@");
    const std::string packet_password = last_word_of_line(fptest::read_file(node + "/FERNPOST.CFG"), "PASSWORD");
    ASSERT_FALSE(session_password.empty());
    ASSERT_FALSE(packet_password.empty());
    replace_all(nodes.hub_path("binkd.cfg"), "LinkPass", session_password);
    replace_once(nodes.hub_path("crashmail.prefs"), LiveNodes::packet_password, packet_password);

    // The hub has mail for the board from elsewhere.
    const int from_hub = 3;
    fptest::write_file(nodes.hub_path("inbound/00000001.pkt"), packet_for_hub(from_hub));
    ASSERT_TRUE(nodes.toss_on_hub_from_any_sender()) << nodes.logs();

    // Round 1: a configuration line FERNPOST cannot read and the hub down.
    // All three steps run, and all three failures are named.
    const std::string config = fptest::read_file(node + "/FERNPOST.CFG");
    fptest::write_file(node + "/FERNPOST.CFG", config + "BROKENLINE\n");
    PollResult poll = run_poll(node, bin);
    EXPECT_EQ(poll.status, 1) << poll.out << poll.err;
    // FERNPOST refuses the unreadable line with exit status 2 (nothing done).
    EXPECT_NE(poll.err.find("poll: fernpost TOSS failed (exit status 2)"), std::string::npos) << poll.err;
    EXPECT_NE(poll.err.find("poll: fernpost SCAN -OZ failed (exit status 2)"), std::string::npos) << poll.err;
    EXPECT_NE(poll.out.find(" Error reading FERNPOST.CFG"), std::string::npos) << poll.out;
    EXPECT_NE(poll.err.find("poll: binkd poll of 1:100/20 failed"), std::string::npos) << poll.err;
    EXPECT_TRUE(packets_in(node + "/OUT").empty());
    fptest::write_file(node + "/FERNPOST.CFG", config);

    // Round 2: the hub still down.  SCAN packs the board's waiting message;
    // only the call fails, and the packet stays whole for the next call.
    poll = run_poll(node, bin);
    EXPECT_EQ(poll.status, 1) << poll.out << poll.err;
    EXPECT_EQ(poll.err.find("poll: fernpost"), std::string::npos) << poll.err;
    EXPECT_NE(poll.err.find("poll: binkd poll of 1:100/20 failed"), std::string::npos) << poll.err;
    EXPECT_NE(poll.out.find("*** SCAN done ***"), std::string::npos) << poll.out;
    ASSERT_EQ(packets_in(node + "/OUT"), std::vector<std::string>{"00640014.OUT"}) << poll.out;
    std::vector<scantest::Packed> packed;
    EXPECT_TRUE(scantest::parse_packet(fptest::read_file(node + "/OUT/00640014.OUT"), packed));
    EXPECT_EQ(packed.size(), 1u);

    // Round 3: the hub answers.  The packet goes, the hub's mail comes.
    nodes.start_hub();
    poll = run_poll(node, bin);
    EXPECT_EQ(poll.status, 0) << poll.out << poll.err << nodes.logs();
    EXPECT_EQ(poll.err, "");
    EXPECT_TRUE(packets_in(node + "/OUT").empty()) << nodes.logs();
    // What the README tells the operator to look for.
    const std::string call_log = fptest::read_file(node + "/binkd.log");
    EXPECT_NE(call_log.find("done (to 1:100/20@fidonet, OK, S/R: 1/"), std::string::npos) << call_log;
    std::string report;
    EXPECT_TRUE(nodes.inbound_packets_whole(report)) << report;
    ASSERT_TRUE(nodes.toss_on_hub()) << nodes.logs();  // checks the packet password
    EXPECT_EQ(nodes.hub_problems(), "") << nodes.logs();
    EXPECT_EQ(stored_on_hub(nodes, example_areas[0], welcome_text), 1) << nodes.logs();
    ASSERT_EQ(fptest::list_dir(node + "/inbound").size(), 1u) << nodes.logs();

    // Round 4: TOSS files the hub's mail once; nothing new goes out.
    poll = run_poll(node, bin);
    EXPECT_EQ(poll.status, 0) << poll.out << poll.err;
    EXPECT_EQ(poll.err, "");
    EXPECT_NE(poll.out.find("from 1:100/20"), std::string::npos) << poll.out;
    EXPECT_TRUE(fptest::list_dir(node + "/inbound").empty()) << poll.out;
    for (int n = 1; n <= from_hub; ++n) EXPECT_EQ(count_in(node + "/MSGS/CHATM.DEF", marker(n)), 1) << n;
    EXPECT_EQ(count_in(node + "/MSGS/CHATM.DEF", welcome_text), 1);
    EXPECT_TRUE(packets_in(node + "/OUT").empty()) << poll.out;
    EXPECT_TRUE(fptest::exists(node + "/FERNPOST.LOG"));
    nodes.stop_hub();
}

}  // namespace

/*
 * Builds and drives a loopback Fidonet network for live tests: one or more board directories
 * running FERNPOST, and crashmail nodes, each served by its own binkd, with the first crashmail
 * node acting as the hub. The LiveNodes constructor writes the configs for the first board and the
 * hub. add_crashmail_node and add_board then append to those configs, and both must run before
 * start_hub, because they throw once the hub's binkd is running. start_hub launches one binkd
 * server for each crashmail node. poll_hub, poll_hub_from, toss_on and scan_on then run
 * short-lived children through spawn and wait_for, while stored_markers, crashmail_problems and
 * logs read back what landed on disk.
 */
#include "live/live_nodes.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "scan/scan_node.h"

namespace livetest {

namespace {

// `command -v` is run through the shell with its output discarded, so the result depends only on
// the exit status, which is 0 when the program is found on PATH.
bool installed(const char* program) {
    const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// The size check comes first so that compare never gets an offset below zero; an empty tail
// matches any text.
bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Makes one connection attempt to the loopback address and closes the socket whatever the outcome;
// start_hub calls this repeatedly until binkd is listening.
bool port_answers(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool answered = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answered;
}

// own: the node's addresses; peers: the addresses its peer answers for.
std::string binkd_config(const std::string& dir, const std::vector<std::string>& own, int own_port,
                         const std::vector<std::string>& peers, int peer_port, const std::string& outbound) {
    std::string addresses, nodes;
    for (const std::string& a : own) addresses += " " + a + "@fidonet";
    for (const std::string& p : peers)
        nodes += "node " + p + "@fidonet 127.0.0.1:" + std::to_string(peer_port) + " LinkPass\n";
    return "log " + dir + "/binkd.log\n"
           "loglevel 6\n"
           "conlog 0\n"
           "domain fidonet " + outbound + " 1\n"
           "address" + addresses + "\n"
           "sysname \"Live\"\n"
           "location \"loopback\"\n"
           "sysop \"Sysop\"\n"
           "nodeinfo TCP,BINKP\n"
           "iport " + std::to_string(own_port) + "\n"
           "listen 127.0.0.1\n"
           "pid-file " + dir + "/binkd.pid\n"
           "inbound " + dir + "/inbound\n"
           "inbound-nonsecure " + dir + "/inbound-insecure\n"
           "temp-inbound " + dir + "/tmpin\n"
           "kill-dup-partial-files\n" + nodes;
}

// A missing file reads as empty, which lets logs() concatenate logs of nodes that never ran.
std::string read_if_there(const std::string& path) { return fptest::exists(path) ? fptest::read_file(path) : ""; }

// The board's areas file and empty message files.
void write_board_areas(const std::string& dir, const std::vector<LiveArea>& areas) {
    // AREAS.BBS begins with a comment line and a "name ! sysop" line, followed by one "file tag
    // targets" line per area. Each area's message file is (re)written empty with room for 10
    // messages.
    std::vector<std::string> area_lines{"; live board", "Live Board ! John Smith"};
    for (const LiveArea& area : areas) {
        area_lines.push_back(area.file + " " + area.tag + " " + area.targets);
        fptest::write_file(dir + "/" + area.file, fptest::message_file({}, 0, 3, 10));
    }
    fptest::write_file(dir + "/AREAS.BBS", fptest::crlf(area_lines));
}

// Inserts directly after the first occurrence of line. If line is absent, it throws with the whole
// text, so a prefs layout that doesn't match fails loudly instead of silently.
void insert_after(std::string& text, const std::string& line, const std::string& added) {
    const std::size_t at = text.find(line);
    if (at == std::string::npos) throw std::runtime_error("no line \"" + line + "\" in:\n" + text);
    text.insert(at + line.size(), added);
}

// The crashmail node's directories and prefs: it knows the board 1:100/10
// by its packet password and carries the areas given, each sent to the
// board.
void write_crashmail_node(const std::string& dir, const std::string& address, const std::vector<LiveArea>& areas) {
    // The directories are created before the prefs that name them are written.
    for (const char* sub : {"outbound", "inbound", "inbound-insecure", "tmpin", "tmp", "pkt", "netmail", "bad"})
        fptest::make_dirs(dir + "/" + sub);
    // Every path in the prefs is absolute under dir, and the board 1:100/10 is declared with the
    // shared packet_password, so crashmail accepts packets from the board.
    std::string prefs = "LOGFILE \"" + dir + "/crashmail.log\"\nLOGLEVEL 6\n"
                        "INBOUND \"" + dir + "/inbound\"\nOUTBOUND \"" + dir + "/outbound\"\n"
                        "TEMPDIR \"" + dir + "/tmp\"\nCREATEPKTDIR \"" + dir + "/pkt\"\nPACKETDIR \"" + dir + "/pkt\"\n"
                        "STATSFILE \"" + dir + "/stats\"\nDUPEFILE \"" + dir + "/dupes\" 200000\nDUPEMODE BAD\n"
                        "DEFAULTZONE 1\nIMPORTSEENBY\n"
                        "AKA " + address + ".0\nNODE 1:100/10.0 \"\" \"" + std::string(LiveNodes::packet_password) + "\"\n"
                        "NETMAIL \"NETMAIL\" " + address + ".0 MSG \"" + dir + "/netmail\"\n"
                        "AREA \"BAD\" " + address + ".0 MSG \"" + dir + "/bad\"\n";
    // Areas marked as not on the hub get neither a directory nor an AREA line; a test can add such
    // an area to the prefs later itself. Every area that is carried exports to 1:100/10.
    for (const LiveArea& area : areas) {
        if (!area.on_hub) continue;
        fptest::make_dirs(dir + "/" + area.dir);
        prefs += "AREA \"" + area.tag + "\" " + address + ".0 MSG \"" + dir + "/" + area.dir + "\"\nEXPORT 1:100/10.0\n";
    }
    fptest::write_file(dir + "/crashmail.prefs", prefs);
}

}  // namespace

bool peers_installed() { return installed("binkd") && installed("crashmail"); }

// Binding to port 0 lets the kernel choose a free loopback port, and getsockname reads back which
// one. The socket is closed before returning so that binkd can bind the port itself.
int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("no free port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

// argv is copied so that the char pointers stay valid until execvp. The pointer array ends with
// nullptr, as execvp requires.
Child spawn(const std::vector<std::string>& argv, const std::string& cwd, const std::string& log_path) {
    std::vector<std::string> copies = argv;
    std::vector<char*> pointers;
    for (auto& a : copies) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    // In the child, stdin comes from /dev/null and stdout and stderr are appended to log_path. Any
    // failure ends the child with _exit(127), which skips the parent's atexit handlers and stdio
    // flushing, so wait_for then reports 127.
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0) _exit(127);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (in < 0 || out < 0) _exit(127);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execvp(pointers[0], pointers.data());
        _exit(127);
    }
    // The parent returns at once; the caller must reap the child with wait_for or stop.
    return Child{pid, argv[0]};
}

// Polls waitpid every 5 ms until the child exits or the limit passes; a 20 s limit allows roughly
// 4000 polls. It returns the exit code only for a normal exit. It returns -1 when the child was
// killed by a signal, when waitpid fails, or on timeout, in which case stop ends the child.
int wait_for(Child& child, double seconds) {
    if (child.pid <= 0) return -1;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(child.pid, &status, WNOHANG);
        if (done == child.pid) break;
        // An EINTR only retries the loop; any other error means the child can't be waited for, so
        // it is marked gone.
        if (done < 0 && errno != EINTR) {
            child.pid = -1;
            return -1;
        }
        if (std::chrono::steady_clock::now() >= limit) {
            stop(child);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Setting pid to -1 makes any later wait_for or stop on this Child return at once.
    child.pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Sends SIGTERM, then polls for up to 200 × 10 ms, about 2 s, before sending SIGKILL. The final
// blocking waitpid retries on EINTR, so the child is always reaped before pid is cleared.
void stop(Child& child) {
    if (child.pid <= 0) return;
    ::kill(child.pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(child.pid, &status, WNOHANG) == child.pid) {
            child.pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(child.pid, SIGKILL);
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    child.pid = -1;
}

// The hub is crashmail_nodes_[0] under root_/hub. It answers both for hub_address() and for the
// zone 2 address with the same net and node. The board is 1:100/10 under root_/board, and it knows
// only the hub's PASSWORD until add_crashmail_node adds more.
LiveNodes::LiveNodes(std::vector<LiveArea> areas, const std::string& board_config_extra, int crashmail_node)
    : board_(root_ / "board"), areas_(std::move(areas)) {
    crashmail_nodes_.push_back(CrashmailNode{root_ / "hub", crashmail_node, free_port(), {}});
    const std::string& hub = crashmail_nodes_[0].dir;
    const int hub_port = crashmail_nodes_[0].port;
    // The board's binkd lists both hub addresses as reachable on the hub's port, so a poll to
    // either address reaches the same binkd.
    const std::string hub1 = hub_address(), hub2 = "2:100/" + std::to_string(crashmail_node);
    board_port_ = free_port();
    // OUT serves both as FERNPOST's HOLD and as binkd's outbound. IN is FERNPOST's MAIL directory,
    // and binkd places received files in inbound.
    for (const char* sub : {"OUT", "IN", "inbound", "inbound-insecure", "tmpin"}) fptest::make_dirs(board_ + "/" + sub);

    // The board: FERNPOST's hold directory is its binkd's outbound.
    fptest::write_file(board_ + "/FERNPOST.CFG",
                       fptest::crlf({"SYSOP    John Smith", "NODE     1:100/10", "MAIL     IN\\", "HOLD     OUT\\",
                                     "PASSWORD " + hub1 + " " + packet_password}) +
                           board_config_extra);
    write_board_areas(board_, areas_);
    fptest::write_file(board_ + "/binkd.cfg",
                       binkd_config(board_, {"1:100/10"}, board_port_, {hub1, hub2}, hub_port, board_ + "/OUT"));

    // The hub: binkd puts what the board sends into inbound, crashmail
    // tosses it from there and checks the packet password.
    fptest::write_file(hub + "/binkd.cfg",
                       binkd_config(hub, {hub1, hub2}, hub_port, {"1:100/10"}, board_port_, hub + "/outbound"));
    write_crashmail_node(hub, hub1, areas_);
    // Board index 0 is always this first board, node 10; add_board appends after it.
    boards_.push_back(Board{board_, 10, board_port_});
}

// Must be called before start_hub. The new node's binkd knows only the board, and the board's
// binkd.cfg and FERNPOST.CFG each gain a line for it. It returns the index into crashmail_nodes_,
// so the first added node is 1.
int LiveNodes::add_crashmail_node(int node, const std::vector<LiveArea>& areas) {
    if (crashmail_nodes_[0].binkd.pid > 0) throw std::runtime_error("add_crashmail_node after start_hub");
    CrashmailNode added{root_ / ("crashmail" + std::to_string(node)), node, free_port(), {}};
    const std::string address = "1:100/" + std::to_string(node);
    fptest::make_dirs(added.dir);
    fptest::write_file(added.dir + "/binkd.cfg", binkd_config(added.dir, {address}, added.port, {"1:100/10"},
                                                             board_port_, added.dir + "/outbound"));
    write_crashmail_node(added.dir, address, areas);
    // The board calls it and signs its packets for it.
    std::string board_binkd = fptest::read_file(board_ + "/binkd.cfg");
    board_binkd += "node " + address + "@fidonet 127.0.0.1:" + std::to_string(added.port) + " LinkPass\n";
    fptest::write_file(board_ + "/binkd.cfg", board_binkd);
    fptest::write_file(board_ + "/FERNPOST.CFG", fptest::read_file(board_ + "/FERNPOST.CFG") +
                                                    fptest::crlf({"PASSWORD " + address + " " + packet_password}));
    crashmail_nodes_.push_back(std::move(added));
    return static_cast<int>(crashmail_nodes_.size()) - 1;
}

int LiveNodes::add_board(int node, const std::vector<LiveArea>& areas, const std::string& board_config_extra) {
    if (crashmail_nodes_[0].binkd.pid > 0) throw std::runtime_error("add_board after start_hub");
    const std::string& hub = crashmail_nodes_[0].dir;
    const std::string address = "1:100/" + std::to_string(node);
    Board board{root_ / ("board" + std::to_string(node)), node, free_port()};
    for (const char* sub : {"OUT", "IN", "inbound", "inbound-insecure", "tmpin"})
        fptest::make_dirs(board.dir + "/" + sub);
    fptest::write_file(board.dir + "/FERNPOST.CFG",
                       fptest::crlf({"SYSOP    John Smith", "NODE     " + address, "MAIL     IN\\", "HOLD     OUT\\",
                                     "PASSWORD " + hub_address() + " " + packet_password}) +
                           board_config_extra);
    write_board_areas(board.dir, areas);
    fptest::write_file(board.dir + "/binkd.cfg",
                       binkd_config(board.dir, {address}, board.port, {hub_address()}, hub_port(), board.dir + "/OUT"));

    // The hub: one more node its binkd calls and answers, and one more node
    // crashmail knows (before the areas, whose EXPORT lines name nodes).
    std::string hub_binkd = fptest::read_file(hub + "/binkd.cfg");
    hub_binkd += "node " + address + "@fidonet 127.0.0.1:" + std::to_string(board.port) + " LinkPass\n";
    fptest::write_file(hub + "/binkd.cfg", hub_binkd);
    std::string prefs = fptest::read_file(hub + "/crashmail.prefs");
    // The NODE line goes directly after AKA, ahead of the AREA blocks, because their EXPORT lines
    // name nodes. The ROUTE line sends the new board's netmail straight to it.
    insert_after(prefs, "AKA " + hub_address() + ".0\n",
                 "NODE " + address + ".0 \"\" \"" + std::string(packet_password) + "\"\n");
    prefs += "ROUTE \"" + address + "\" \"" + address + "\" " + hub_address() + ".0\n";
    fptest::write_file(hub + "/crashmail.prefs", prefs);
    boards_.push_back(board);
    return static_cast<int>(boards_.size()) - 1;
}

// boards_.at throws std::out_of_range for an index that add_board never returned.
fptest::RunResult LiveNodes::run_on_board(int board, const std::vector<std::string>& args) const {
    return fptest::run_fernpost(args, boards_.at(board).dir);
}

bool LiveNodes::poll_hub_from(int board, double limit_seconds) {
    const std::string& dir = boards_.at(board).dir;
    // binkd runs as a one-shot client polling the hub and ends when its work is done, so its exit
    // code tells whether the session succeeded.
    Child poll = spawn({"binkd", "-p", "-q", "-P", hub_address(), dir + "/binkd.cfg"}, dir, dir + "/binkd.out");
    return wait_for(poll, limit_seconds) == 0;
}

// Stops the hub binkd servers and any flag holders. Poll and toss children are already reaped by
// wait_for.
LiveNodes::~LiveNodes() {
    stop_hub();
    end_foreign_holders();
}

// A sleeping child is kept in holders_, so the pid written into OUT/name belongs to a running
// process for up to 60 s or until end_foreign_holders.
void LiveNodes::hold_flag_elsewhere(const std::string& name) {
    holders_.push_back(spawn({"sleep", "60"}, board_, "/dev/null"));
    fptest::write_file(board_ + "/OUT/" + name, std::to_string(holders_.back().pid) + "\n");
}

void LiveNodes::end_foreign_holders() {
    for (Child& holder : holders_) stop(holder);
    holders_.clear();
}

// The pid is copied before wait_for, because wait_for resets gone.pid to -1. The flag therefore
// names a process that has already exited.
void LiveNodes::leave_dead_flag(const std::string& name) {
    Child gone = spawn({"true"}, board_, "/dev/null");
    const long pid = gone.pid;
    wait_for(gone, 5);
    fptest::write_file(board_ + "/OUT/" + name, std::to_string(pid) + "\n");
}

// Replaces every '/' with '\', so /tmp/r/board/OUT/a.bsy becomes \tmp\r\board\OUT\a.bsy.
std::string LiveNodes::board_dos_path(const std::string& name) const {
    std::string path = board_ + "/OUT/" + name;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

// For example, tag TECH, round 2 and n 7 give "Live TECH 2-7."; the final period is where
// stored_markers ends a marker.
std::string LiveNodes::marker_text(const LiveArea& area, int round, int n) {
    return "Live " + area.tag + " " + std::to_string(round) + "-" + std::to_string(n) + ".";
}

void LiveNodes::write_board_messages(const LiveArea& area, int round, int count, const std::string& to) {
    // Earlier rounds stand in the file as SCAN left them: exported.
    std::vector<fptest::BoardMessage> messages;
    // next_number_ keeps the count per file across calls: after 3 messages in round 1, round 2's
    // two messages get numbers 4 and 5, and numbers 1–3 are rewritten as placeholders already
    // marked echoed.
    int& made = next_number_[area.file];
    for (int number = 1; number <= made; ++number) {
        fptest::BoardMessage old;
        old.number = number;
        old.echoed = true;
        old.text = fptest::board_text("Exported earlier.\r");
        messages.push_back(old);
    }
    for (int n = 1; n <= count; ++n) {
        fptest::BoardMessage m;
        m.number = ++made;
        m.to = to;
        m.text = fptest::board_text(marker_text(area, round, n) + "\rA second line.\r");
        messages.push_back(m);
    }
    // Room for SCAN's rewrite: it skips a file filled to nine tenths.
    const int max_msgs = static_cast<int>(messages.size()) + 10;
    // A first build with 0 only measures next_free for these messages. The real file then passes
    // twice that plus 20, so a next_free of 30 gives 80.
    const int used = fptest::parse_message_file(fptest::message_file(messages, 0, 3, max_msgs)).next_free;
    fptest::write_file(board_ + "/" + area.file, fptest::message_file(messages, used * 2 + 20, 3, max_msgs));
}

fptest::RunResult LiveNodes::scan_out(const std::vector<std::string>& args) { return fptest::run_fernpost(args, board_); }

// Nodes whose binkd already runs are skipped. Each new server must accept on its port within 10 s,
// or start_hub throws with every log attached.
void LiveNodes::start_hub() {
    for (CrashmailNode& node : crashmail_nodes_) {
        if (node.binkd.pid > 0) continue;
        node.binkd = spawn({"binkd", "-s", "-q", node.dir + "/binkd.cfg"}, node.dir, node.dir + "/binkd.out");
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!port_answers(node.port)) {
            if (std::chrono::steady_clock::now() >= limit)
                throw std::runtime_error("binkd of 1:100/" + std::to_string(node.node) + " did not answer:\n" + logs());
            int status = 0;
            // Checking for an exit on each pass reports a binkd that died at start-up right away
            // instead of after the full 10 s.
            if (::waitpid(node.binkd.pid, &status, WNOHANG) == node.binkd.pid) {
                node.binkd.pid = -1;
                throw std::runtime_error("binkd of 1:100/" + std::to_string(node.node) + " ended at once:\n" + logs());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

void LiveNodes::stop_hub() {
    for (CrashmailNode& node : crashmail_nodes_) stop(node.binkd);
}

bool LiveNodes::poll_hub(double limit_seconds, const std::string& address) {
    // An empty address means the hub; any other address must be one the board's binkd.cfg knows,
    // such as a node from add_crashmail_node.
    Child poll = spawn({"binkd", "-p", "-q", "-P", address.empty() ? hub_address() : address, board_ + "/binkd.cfg"}, board_, board_ + "/binkd.out");
    return wait_for(poll, limit_seconds) == 0;
}

bool LiveNodes::toss_on(int crashmail, double limit_seconds, bool any_sender) {
    const std::string& dir = crashmail_nodes_.at(crashmail).dir;
    std::vector<std::string> argv{"crashmail", "SETTINGS", dir + "/crashmail.prefs", "TOSS"};
    if (any_sender) argv.push_back("NOSECURITY");
    Child toss = spawn(argv, dir, dir + "/crashmail.out");
    return wait_for(toss, limit_seconds) == 0;
}

bool LiveNodes::scan_on(int crashmail, double limit_seconds) {
    const std::string& dir = crashmail_nodes_.at(crashmail).dir;
    Child scan = spawn({"crashmail", "SETTINGS", dir + "/crashmail.prefs", "SCAN"}, dir, dir + "/crashmail.out");
    return wait_for(scan, limit_seconds) == 0;
}

void LiveNodes::post_on(int crashmail, const std::string& dir, const fptest::StoredMessage& message) const {
    const std::string area = crashmail_path(crashmail, dir);
    // crashmail numbers an empty area from 2.msg; 1.msg is its high-water mark.
    int next = 2;
    for (const std::string& name : fptest::list_dir(area))
        if (ends_with(name, ".msg")) next = std::max(next, std::atoi(name.c_str()) + 1);
    fptest::StoredMessage posted = message;
    posted.attribute = static_cast<std::uint16_t>(posted.attribute | 0x0100);  // Local
    posted.attribute = static_cast<std::uint16_t>(posted.attribute & ~0x0008);  // not Sent
    fptest::write_file(area + "/" + std::to_string(next) + ".msg", fptest::stored_message(posted));
}

std::vector<std::string> LiveNodes::hub_inbound() const { return fptest::list_dir(hub_path("inbound")); }

// Only .pkt files are checked, and each one that fails to parse adds a line to report; an empty
// inbound counts as whole.
bool LiveNodes::inbound_packets_whole(std::string& report) const {
    bool whole = true;
    for (const std::string& name : hub_inbound()) {
        if (!ends_with(name, ".pkt")) continue;
        std::vector<scantest::Packed> packed;
        if (!scantest::parse_packet(fptest::read_file(hub_path("inbound/" + name)), packed)) {
            whole = false;
            report += name + " does not read to its end marker\n";
        }
    }
    return whole;
}

// Each .msg text is cut at its first NUL. The key runs from the first "Live <tag> " through the
// next '.', or to the end if there is none, and counts how many files hold it: two copies of "Live
// ONE 1-5." give 2. Messages without the prefix are ignored.
std::map<std::string, int> LiveNodes::stored_markers(int crashmail, const LiveArea& area) const {
    std::map<std::string, int> markers;
    const std::string prefix = "Live " + area.tag + " ";
    const std::string dir = crashmail_path(crashmail, area.dir);
    for (const std::string& name : fptest::list_dir(dir)) {
        if (!ends_with(name, ".msg")) continue;
        std::string text = fptest::parse_stored_message(fptest::read_file(dir + "/" + name)).text;
        text = text.substr(0, text.find('\0'));
        const std::size_t at = text.find(prefix);
        if (at == std::string::npos) continue;
        const std::size_t end = text.find('.', at);
        ++markers[text.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at)];
    }
    return markers;
}

// Collects three kinds of evidence, one per line: .bad files left in inbound, any file in bad, and
// log lines starting with '!'. An empty result means none were found, which the tests compare
// against "".
std::string LiveNodes::crashmail_problems(int crashmail) const {
    std::string problems;
    for (const std::string& name : fptest::list_dir(crashmail_path(crashmail, "inbound")))
        if (ends_with(name, ".bad")) problems += "inbound/" + name + "\n";
    for (const std::string& name : fptest::list_dir(crashmail_path(crashmail, "bad"))) problems += "bad/" + name + "\n";
    const std::string log = read_if_there(crashmail_path(crashmail, "crashmail.log"));
    std::size_t at = 0;
    while (at < log.size()) {
        std::size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        // at is always below log.size() here, so log[at] is valid even on an empty line, where at
        // equals end.
        if (log[at] == '!') problems += log.substr(at, end - at) + "\n";
        at = end + 1;
    }
    return problems;
}

std::vector<std::string> LiveNodes::board_outbound() const { return fptest::list_dir(board_ + "/OUT"); }

std::string LiveNodes::logs() const {
    // Board 0 comes first, then the other boards by node. Among the crashmail nodes, the hub is
    // recognised by being the first element and labelled "hub".
    std::string text = "--- board binkd\n" + read_if_there(board_ + "/binkd.log");
    for (std::size_t b = 1; b < boards_.size(); ++b)
        text += "--- board 1:100/" + std::to_string(boards_[b].node) + " binkd\n" +
                read_if_there(boards_[b].dir + "/binkd.log");
    for (const CrashmailNode& node : crashmail_nodes_) {
        const std::string name = &node == &crashmail_nodes_[0] ? "hub" : "1:100/" + std::to_string(node.node);
        text += "--- " + name + " binkd\n" + read_if_there(node.dir + "/binkd.log") + "--- " + name + " crashmail\n" +
                read_if_there(node.dir + "/crashmail.log");
    }
    return text;
}

// Builds echomail as if from 1:100/30 to the hub 1:100/20, with an AREA line, a MSGID carrying the
// given serial, a tearline, an origin, SEEN-BY and PATH.
fidotest::Packed echomail_from_100_30(const std::string& tag, const std::string& msgid_serial,
                                      const std::string& body) {
    fidotest::Packed m;
    m.orig_net = 100, m.orig_node = 30, m.dest_net = 100, m.dest_node = 20;
    m.to = "All";
    m.from = "Far Away";
    m.text = "AREA:" + tag + "\r\x01MSGID: 1:100/30 " + msgid_serial + "\r" + body +
             "\r--- test\r * Origin: Far away (1:100/30)\rSEEN-BY: 100/20 30\r\x01PATH: 100/30\r";
    return m;
}

// For each area, every marker of rounds 1..rounds with n from 1 to count(round, area) must be
// stored exactly once, and stored.size() must equal the total, so no extra markers exist: 2 rounds
// of 200 need 400 keys, each with count 1. count is called repeatedly, so it must return the same
// value each time.
void expect_each_stored_once_on_hub(const LiveNodes& nodes, const std::vector<LiveArea>& areas, int rounds,
                                    const std::function<int(int round, std::size_t area)>& count) {
    for (std::size_t a = 0; a < areas.size(); ++a) {
        const LiveArea& area = areas[a];
        const auto stored = nodes.stored_markers(area);
        int missing = 0, repeated = 0, total = 0;
        for (int round = 1; round <= rounds; ++round) {
            total += count(round, a);
            for (int n = 1; n <= count(round, a); ++n) {
                auto found = stored.find(LiveNodes::marker_text(area, round, n));
                if (found == stored.end())
                    ++missing;
                else if (found->second != 1)
                    ++repeated;
            }
        }
        EXPECT_EQ(missing, 0) << area.tag << ": messages lost";
        EXPECT_EQ(repeated, 0) << area.tag << ": messages stored twice";
        EXPECT_EQ(stored.size(), static_cast<std::size_t>(total)) << area.tag;
    }
}

}  // namespace livetest

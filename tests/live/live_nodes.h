// FidoNet nodes on 127.0.0.1 for live runs against a real mailer and
// tosser: the board 1:100/10 (FERNPOST, with binkd polling from its hold
// directory) and the hub 1:100/20 (binkd answering, crashmail tossing);
// more boards behind the same hub can be added (1:100/30, ...).  The
// crashmail node may stand at another address (1:100/<crashmail_node>), e.g.
// as a downlink 1:100/30 of the board, and more crashmail nodes can stand
// beside it (a hub and a downlink of the board at once).
// Ports are chosen free at run time; every process started here is stopped
// by its pid, and every wait is bounded.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fido/packet_builder.h"
#include "support/fixtures.h"

namespace livetest {

// Whether binkd and crashmail can be run here.
bool peers_installed();

// A 127.0.0.1 port nobody listens on right now.
int free_port();

// A started process, stopped by its pid.
struct Child {
    pid_t pid = -1;
    std::string name;
};
// Runs argv in cwd with stdout and stderr going to log_path.
Child spawn(const std::vector<std::string>& argv, const std::string& cwd, const std::string& log_path);
// Waits for the process up to the limit; after it, the process is killed.
// Returns the exit status, or -1 when the limit was reached or it died of
// a signal.
int wait_for(Child& child, double seconds);
// SIGTERM, a short grace, then SIGKILL; always reaped.
void stop(Child& child);

struct LiveArea {
    std::string file;  // the board's message file, e.g. "ONEM.DEF"
    std::string tag;   // "LIVE_ONE"
    std::string dir;   // the hub's MSG directory name
    std::string targets = "100/20";  // the export targets of the areas line
    bool on_hub = true;  // the hub carries it and sends it to the board
};

class LiveNodes {
public:
    // The packet password the board writes and the hub checks; the binkd
    // session password is a different one.
    static constexpr const char* packet_password = "Pkt5ecr";

    explicit LiveNodes(std::vector<LiveArea> areas, const std::string& board_config_extra = "",
                       int crashmail_node = 20);
    // The crashmail node's address, "1:100/<crashmail_node>".
    std::string hub_address() const { return crashmail_address(0); }
    std::string crashmail_address(int crashmail) const {
        return "1:100/" + std::to_string(crashmail_nodes_.at(crashmail).node);
    }
    ~LiveNodes();
    LiveNodes(const LiveNodes&) = delete;
    LiveNodes& operator=(const LiveNodes&) = delete;

    // The board's message files: count new messages whose text is
    // "<marker> <round>-<n>." for n = 1..count.
    // to: the addressee as the board writes it.
    void write_board_messages(const LiveArea& area, int round, int count, const std::string& to = "ALL");
    static std::string marker_text(const LiveArea& area, int round, int n);

    // FERNPOST SCAN -O on the board (or with the arguments given).
    fptest::RunResult scan_out(const std::vector<std::string>& args = {"SCAN", "-O"});

    // Another FERNPOST board behind the hub, 1:100/<node>, with its own
    // directories, configuration (board_config_extra added) and binkd; the
    // hub's binkd and crashmail know it (same passwords as the first
    // board's) and crashmail routes netmail for it to it.  Before
    // start_hub.  Returns its number for the functions below (the first
    // board is 0).
    int add_board(int node, const std::vector<LiveArea>& areas, const std::string& board_config_extra = "");
    std::string board_path(int board, const std::string& name) const { return boards_.at(board).dir + "/" + name; }
    fptest::RunResult run_on_board(int board, const std::vector<std::string>& args) const;
    bool poll_hub_from(int board, double limit_seconds = 20);

    // One more crashmail node 1:100/<node> (binkd + crashmail) beside the
    // first: the board's binkd calls it (poll_hub with its address), the
    // board has its packet password, and its crashmail knows the board as
    // 1:100/10 and carries the areas given, each sent to the board.  Before
    // start_hub.  Returns its number for the functions taking one (the
    // first crashmail node is 0).
    int add_crashmail_node(int node, const std::vector<LiveArea>& areas);

    void start_hub();  // binkd server of every crashmail node, answering on its port
    void stop_hub();
    // One call of the board's binkd to the hub; true when it ended in time
    // with status 0.  The hub answers for 1:100/20 and 2:100/20 (whose
    // packets the board keeps in its zone directory OUT.002); another
    // crashmail_node answers for 1:100/<n> and 2:100/<n>.  An empty address
    // calls 1:100/<crashmail_node>.
    bool poll_hub(double limit_seconds = 20, const std::string& address = "");
    // crashmail TOSS on the hub; true when it ended in time.
    bool toss_on_hub(double limit_seconds = 30) { return toss_on(0, limit_seconds); }
    bool toss_on(int crashmail, double limit_seconds = 30, bool any_sender = false);
    // The same without checking who sent the packets (mail put straight
    // into the hub's inbound, as from another node of the net).
    bool toss_on_hub_from_any_sender(double limit_seconds = 30) { return toss_on(0, limit_seconds, true); }
    // crashmail SCAN on the hub: what was posted in its areas is packed for
    // the nodes each area is sent to.
    bool scan_on_hub(double limit_seconds = 30) { return scan_on(0, limit_seconds); }
    bool scan_on(int crashmail, double limit_seconds = 30);
    // A message posted on the hub in the area kept in its directory dir, as
    // the hub sysop's editor stores it: the next free N.msg, Local, not Sent
    // (the text as given, CR line ends).
    void post_on_hub(const std::string& dir, const fptest::StoredMessage& message) const {
        post_on(0, dir, message);
    }
    void post_on(int crashmail, const std::string& dir, const fptest::StoredMessage& message) const;

    // What the hub received: packets waiting in its inbound and whether
    // each reads to its end marker (checked before tossing).
    std::vector<std::string> hub_inbound() const;
    bool inbound_packets_whole(std::string& report) const;

    // Texts found in the hub's area directory: marker -> times stored.
    std::map<std::string, int> stored_markers(const LiveArea& area) const { return stored_markers(0, area); }
    std::map<std::string, int> stored_markers(int crashmail, const LiveArea& area) const;
    // Problems the hub reported: ".bad" files in its inbound, messages in
    // its BAD area, "!" lines in crashmail's log.
    std::string hub_problems() const { return crashmail_problems(0); }
    std::string crashmail_problems(int crashmail) const;

    // Flags in the board's hold directory as other programs leave them: one
    // held by a running process, and one left by a process that was killed.
    // end_foreign_holders stops the holders (their flags stay).
    void hold_flag_elsewhere(const std::string& name);
    void end_foreign_holders();
    void leave_dead_flag(const std::string& name);
    // The DOS path FERNPOST's functions take for a file of the hold directory.
    std::string board_dos_path(const std::string& name) const;

    std::vector<std::string> board_outbound() const;  // names in the hold directory
    std::string board_path(const std::string& name) const { return board_ + "/" + name; }
    std::string hub_path(const std::string& name) const { return crashmail_path(0, name); }
    std::string crashmail_path(int crashmail, const std::string& name) const {
        return crashmail_nodes_.at(crashmail).dir + "/" + name;
    }
    std::string logs() const;  // every binkd log and crashmail's, for failure messages
    // The ports chosen for this run, for a board set up from other files.
    int board_port() const { return board_port_; }
    int hub_port() const { return crashmail_nodes_.at(0).port; }

private:
    fptest::TempDir root_;
    std::string board_;
    std::vector<LiveArea> areas_;
    int board_port_ = 0;
    struct CrashmailNode {
        std::string dir;
        int node = 0, port = 0;
        Child binkd;
    };
    std::vector<CrashmailNode> crashmail_nodes_;  // [0] is the hub
    std::vector<Child> holders_;
    std::map<std::string, int> next_number_;  // board message numbers per file
    struct Board {
        std::string dir;
        int node = 0, port = 0;
    };
    std::vector<Board> boards_;  // [0] is board_
};

// The header of a type-2 packet from 1:100/30 to the hub, 1:100/20: how
// mail from another node of the net reaches the hub in these tests.
inline std::string header_from_100_30_to_hub() {
    std::string header = fidotest::type2_header();
    fidotest::put_le16(header, 0, 30);
    fidotest::put_le16(header, 2, 20);
    fidotest::put_le16(header, 20, 100);
    fidotest::put_le16(header, 22, 100);
    return header;
}

// An echomail message from 1:100/30 to the hub, to All from "Far Away":
// the area, 1:100/30's MSGID with the given serial, the body, and
// 1:100/30's tear, origin, SEEN-BY and PATH lines.
fidotest::Packed echomail_from_100_30(const std::string& tag, const std::string& msgid_serial,
                                      const std::string& body);

// Every message of every round stored once in its area on the hub, and
// nothing else there; count gives the messages of a round in an area, whose
// texts hold LiveNodes::marker_text(area, round, n).
void expect_each_stored_once_on_hub(const LiveNodes& nodes, const std::vector<LiveArea>& areas, int rounds,
                                    const std::function<int(int round, std::size_t area)>& count);

}  // namespace livetest

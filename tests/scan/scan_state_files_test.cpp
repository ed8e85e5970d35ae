// SCAN's own state files as the disk may hand them back: the export journal
// FERNPOST.EXJ left by a stopped run and then damaged, emptied, cut short,
// replaced by something else or grown huge.  SCAN never exports past a
// journal it cannot read: it says so, naming the file and what to do, and
// nothing is sent twice.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "scan/scan_node.h"

namespace {

using namespace scantest;
namespace fs = std::filesystem;

// How many times each message text ("Msg <n>") stands in the node's packets.
std::map<std::string, int> copies_in_packets(const ScanNode& node) {
    std::map<std::string, int> copies;
    for (const std::string& name : fptest::list_dir(node.path("OUT"))) {
        if (!name.ends_with(".OUT")) continue;
        std::vector<Packed> packed;
        parse_packet(node.read("OUT/" + name), packed);
        for (const Packed& p : packed) {
            const std::size_t at = p.text.find("Msg ");
            if (at != std::string::npos) ++copies[name + " " + p.text.substr(at, p.text.find('\r', at) - at)];
        }
    }
    return copies;
}

struct JournalCase {
    const char* name;
    void (*plant)(const ScanNode& node);
};

const JournalCase journal_cases[] = {
    {"damaged", [](const ScanNode& node) {
         std::string text = node.read("FERNPOST.EXJ");
         // A digit for another: still reads as numbers.
         const std::size_t at = text.find_first_of("123456789", text.size() / 2);
         text[at] = text[at] == '9' ? '8' : static_cast<char>(text[at] + 1);
         node.write("FERNPOST.EXJ", text);
     }},
    {"cut short", [](const ScanNode& node) {
         node.write("FERNPOST.EXJ", node.read("FERNPOST.EXJ").substr(0, node.read("FERNPOST.EXJ").size() / 2));
     }},
    {"emptied", [](const ScanNode& node) { node.write("FERNPOST.EXJ", ""); }},
    {"garbage", [](const ScanNode& node) { node.write("FERNPOST.EXJ", std::string(5000, '\xff')); }},
    {"a directory", [](const ScanNode& node) {
         fs::remove(node.path("FERNPOST.EXJ"));
         fs::create_directory(node.path("FERNPOST.EXJ"));
     }},
    {"a FIFO", [](const ScanNode& node) {
         fs::remove(node.path("FERNPOST.EXJ"));
         ASSERT_EQ(::mkfifo(node.path("FERNPOST.EXJ").c_str(), 0644), 0);
     }},
    {"a dangling link", [](const ScanNode& node) {
         fs::remove(node.path("FERNPOST.EXJ"));
         fs::create_symlink(node.path("nowhere"), node.path("FERNPOST.EXJ"));
     }},
    {"a link to a copy", [](const ScanNode& node) {
         fs::rename(node.path("FERNPOST.EXJ"), node.path("elsewhere"));
         fs::create_symlink(node.path("elsewhere"), node.path("FERNPOST.EXJ"));
     }},
    {"unreadable", [](const ScanNode& node) {
         if (::geteuid() == 0) node.write("FERNPOST.EXJ", "");  // root reads anything: emptied then
         ::chmod(node.path("FERNPOST.EXJ").c_str(), 0);
     }},
    {"huge and sparse", [](const ScanNode& node) {
         fs::resize_file(node.path("FERNPOST.EXJ"), std::uintmax_t(1) << 30);
     }},
};

// A SCAN -O stopped after its first area's journal was written: the rerun
// with that journal in each state exports nothing and says what to do;
// the messages are then in the packets at most once, and no run grows past
// a few megabytes whatever the journal's size.
TEST(ScanStateFiles, JournalItCannotReadStopsTheExportAndSaysWhatToDo) {
    // The operation after which the first journal stands, found by a count.
    auto fresh = [](ScanNode& node) {
        node.areas({"A.DEF ONE 100/2 3", "B.DEF TWO 100/2 3"});
        std::vector<fptest::BoardMessage> a, b;
        for (int n = 1; n <= 12; ++n) a.push_back(message(n, "Msg A" + std::to_string(n) + "\r"));
        for (int n = 1; n <= 11; ++n) b.push_back(message(n, "Msg B" + std::to_string(n) + "\r"));
        node.board("A.DEF", a, 200);
        node.board("B.DEF", b, 200);
    };
    long stop_at = 0;
    for (long at = 1; at < 400 && stop_at == 0; ++at) {
        ScanNode node;
        fresh(node);
        const auto r = node.scan({"-O"}, {{"FERNPOST_TEST_KILL_AT", std::to_string(at)}});
        if (r.status != 128 + 9) break;
        if (fptest::exists(node.path("FERNPOST.EXJ"))) stop_at = at;
    }
    ASSERT_NE(stop_at, 0) << "no kill leaves a journal";

    for (const JournalCase& c : journal_cases) {
        SCOPED_TRACE(c.name);
        ScanNode node;
        fresh(node);
        ASSERT_EQ(node.scan({"-O"}, {{"FERNPOST_TEST_KILL_AT", std::to_string(stop_at)}}).status, 128 + 9);
        const std::map<std::string, int> before = copies_in_packets(node);
        const std::string board_b = node.read("B.DEF");
        ASSERT_TRUE(fptest::exists(node.path("FERNPOST.EXJ")));
        c.plant(node);
        const auto r = node.scan({"-O"});
        EXPECT_NE(r.out.find("FERNPOST.EXJ "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(": SCAN exports nothing while it stands.  Restore it from a backup"), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("The export left by an earlier run could not be finished, nothing is exported"),
                  std::string::npos)
            << r.out;
        // Nothing more went out, and the other area was left alone.
        EXPECT_EQ(copies_in_packets(node), before);
        EXPECT_EQ(node.read("B.DEF"), board_b);
        for (const auto& [copy, times] : copies_in_packets(node)) EXPECT_EQ(times, 1) << copy;
        struct rusage children {};
        ::getrusage(RUSAGE_CHILDREN, &children);
        EXPECT_LT(children.ru_maxrss, fptest::memory_bound_kilobytes(16)) << "kilobytes";
        ::chmod(node.path("FERNPOST.EXJ").c_str(), 0644);
    }
}

// A SCAN -O stopped after its journal was written, its packet (two links:
// each its own) then sent and deleted by the mailer, or changed, or left
// as it was, before the rerun.  A packet that went or changed took its
// hidden copies with it: their messages are unmarked and go to that node
// again with the MSGIDs of the first export; the other node's copies are
// published once.  Counted as the hub sees them: what the mailer took,
// read as its inbound reads it, and what the outbound holds afterwards.
struct LeftPacketCase {
    const char* name;
    // What happens to the first link's packet; false: it stays.
    bool (*meanwhile)(const ScanNode& node, const std::string& packet);
};

const LeftPacketCase left_packet_cases[] = {
    {"sent and deleted", [](const ScanNode& node, const std::string& packet) {
         fs::remove(node.path("OUT/" + packet));
         return true;
     }},
    {"changed", [](const ScanNode& node, const std::string& packet) {
         // Sent, and a packet of the same name written anew by someone else.
         std::string bytes = node.read("OUT/" + packet);
         bytes.resize(58);
         bytes += std::string("\0\0", 2);
         node.write("OUT/" + packet, bytes);
         return true;
     }},
    {"still there", [](const ScanNode&, const std::string&) { return false; }},
};

TEST(ScanStateFiles, LeftPacketThatWentOrChangedUnmarksItsMessages) {
    auto fresh = [](ScanNode& node) {
        node.areas({"A.DEF ONE 100/2 3"});
        std::vector<fptest::BoardMessage> a;
        for (int n = 1; n <= 6; ++n) a.push_back(message(n, "Msg A" + std::to_string(n) + "\r"));
        node.board("A.DEF", a, 200);
    };
    // The first and the last operation after which the journal stands:
    // before anything of it is published, and once everything is.
    long first_stop = 0, last_stop = 0;
    for (long at = 1; at < 400; ++at) {
        ScanNode node("MSGID YES\r\n");
        fresh(node);
        const auto r = node.scan({"-O"}, {{"FERNPOST_TEST_KILL_AT", std::to_string(at)}});
        if (r.status != 128 + 9) break;
        const bool stands = fptest::exists(node.path("FERNPOST.EXJ"));
        if (stands && first_stop == 0) first_stop = at;
        if (stands) last_stop = at;
        if (!stands && first_stop != 0) break;
    }
    ASSERT_NE(first_stop, 0) << "no kill leaves a journal";
    ASSERT_LT(first_stop, last_stop);

    for (const long stop_at : {first_stop, last_stop})
    for (const LeftPacketCase& c : left_packet_cases) {
        SCOPED_TRACE(std::string(c.name) + (stop_at == first_stop ? ", nothing published" : ", all published"));
        ScanNode node("MSGID YES\r\n");
        fresh(node);
        ASSERT_EQ(node.scan({"-O"}, {{"FERNPOST_TEST_KILL_AT", std::to_string(stop_at)}}).status, 128 + 9);
        const std::string first = "00640002.OUT";
        ASSERT_TRUE(fptest::exists(node.path("OUT/" + first)));
        // The copies as the first export wrote them, hidden ones too.
        const std::string first_bytes = node.read("OUT/" + first);
        const std::string other_bytes = node.read("OUT/00640003.OUT");
        // The busy flags of the stopped run, removed by hand.
        for (const std::string& name : fptest::list_dir(node.path("OUT")))
            if (name.ends_with(".bsy") || name.ends_with(".BSY")) fs::remove(node.path("OUT/" + name));
        std::vector<Packed> hub;  // what the mailer took from the first node's packet
        const bool went = c.meanwhile(node, first);
        if (went) parse_packet(first_bytes, hub);

        const auto rerun = node.scan({"-O"});
        EXPECT_EQ(rerun.out.find("could not be finished"), std::string::npos) << rerun.out;
        EXPECT_FALSE(fptest::exists(node.path("FERNPOST.EXJ")));
        node.scan({"-O"});  // nothing more goes out
        for (const std::string& name : fptest::list_dir(node.path("OUT")))
            if (name.ends_with(".OUT")) parse_packet(node.read("OUT/" + name), hub);

        // Every message once at each node, with the MSGID its first copy had.
        std::map<std::string, int> seen;
        for (const Packed& p : hub) {
            const std::size_t at = p.text.find("Msg A");
            ASSERT_NE(at, std::string::npos);
            const std::size_t msgid = p.text.find("\x01MSGID: ");
            ASSERT_NE(msgid, std::string::npos) << p.text;
            const std::string msgid_line = p.text.substr(msgid, p.text.find('\r', msgid) - msgid);
            EXPECT_TRUE(first_bytes.find(msgid_line) != std::string::npos ||
                        other_bytes.find(msgid_line) != std::string::npos)
                << msgid_line;
            ++seen[std::to_string(p.dest_node) + " " + p.text.substr(at, p.text.find('\r', at) - at)];
        }
        EXPECT_EQ(seen.size(), 12u);
        for (const auto& [copy, times] : seen) EXPECT_EQ(times, 1) << copy;
        // Every message marked in the end.
        const std::string board = node.read("A.DEF");
        std::size_t marked = 0;
        for (std::size_t p = 0; (p = board.find("12:34.56", p)) != std::string::npos; ++p) ++marked;
        EXPECT_EQ(marked, 6u);
    }
}

}  // namespace

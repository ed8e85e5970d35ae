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
        EXPECT_LT(children.ru_maxrss, 16 * 1024) << "kilobytes";
        ::chmod(node.path("FERNPOST.EXJ").c_str(), 0644);
    }
}

}  // namespace

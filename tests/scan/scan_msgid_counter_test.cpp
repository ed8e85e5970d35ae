// MSGID serials when the counter file FERNPOST.MID is lost, damaged, old,
// kept twice or cannot be written: a serial of ours never comes again in
// an area that carries it, and no message leaves without one.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "fido/msgid.h"
#include "scan/scan_node.h"

namespace {

using namespace scantest;

// Every serial of 1:100/1 in the bytes, in order.
std::vector<std::string> serials_in(const std::string& bytes) {
    const std::string label = "\x01MSGID: 1:100/1 ";
    std::vector<std::string> serials;
    for (std::size_t at = bytes.find(label); at != std::string::npos; at = bytes.find(label, at + 1))
        serials.push_back(bytes.substr(at + label.size(), 8));
    return serials;
}

// The board's file with its messages as SCAN left them and count new ones
// behind them.
void add_messages(ScanNode& node, const std::string& name, int count, const std::string& word) {
    std::vector<fptest::BoardMessage> messages;
    if (fptest::exists(node.path(name))) {
        for (const auto& old : fptest::parse_message_file(node.read(name)).messages) {
            fptest::BoardMessage kept;
            kept.number = static_cast<int>(messages.size()) + 1;
            kept.echoed = true;
            kept.text = old.text.substr(0, old.text.find_last_not_of(' ') + 1);
            messages.push_back(kept);
        }
    }
    for (int n = 1; n <= count; ++n)
        messages.push_back(
            message(static_cast<int>(messages.size()) + 1, word + " " + std::to_string(n) + "\rSecond line.\r"));
    const int max_msgs = static_cast<int>(messages.size()) + 10;
    const int used = fptest::parse_message_file(fptest::message_file(messages, 0, 3, max_msgs)).next_free;
    node.write(name, fptest::message_file(messages, used * 2 + 20, 3, max_msgs));
}

struct CounterCase {
    const char* name;
    // What happens to the counter between the runs; before: the counter as
    // it was before the first export.
    void (*change)(ScanNode& node, const std::string& before);
    bool said_rebuilt;  // the console says the counter was rebuilt
};

const CounterCase counter_cases[] = {
    {"deleted", [](ScanNode& node, const std::string&) { std::filesystem::remove(node.path("FERNPOST.MID")); }, true},
    {"emptied", [](ScanNode& node, const std::string&) { node.write("FERNPOST.MID", ""); }, true},
    {"cut short", [](ScanNode& node, const std::string&) { node.write("FERNPOST.MID", node.read("FERNPOST.MID").substr(0, 5)); }, true},
    {"garbage", [](ScanNode& node, const std::string&) { node.write("FERNPOST.MID", "#!\x01zz\xff\r\n"); }, true},
    {"restored from an old copy", [](ScanNode& node, const std::string& before) { node.write("FERNPOST.MID", before); }, false},
    {"a second configuration elsewhere", [](ScanNode& node, const std::string&) {
         fptest::make_dirs(node.path("SECOND"));
         node.write("SECOND/FERNPOST.CFG", node.read("FERNPOST.CFG"));
     }, false},
};

// 40 messages go out, the counter is changed, 40 more go out: 80 distinct
// serials, all in the one packet the hub gets.
TEST(MsgidCounter, NoSerialComesAgainWhateverHappenedToTheCounter) {
    for (const CounterCase& c : counter_cases) {
        SCOPED_TRACE(c.name);
        ScanNode node("MSGID YES\r\n");
        node.areas({"A.DEF ONE 100/2"});
        add_messages(node, "A.DEF", 1, "Before");
        ASSERT_NE(node.scan({"-O"}).out.find("*** SCAN done ***"), std::string::npos);
        const std::string before = node.read("FERNPOST.MID");
        add_messages(node, "A.DEF", 40, "First");
        node.scan({"-O"});
        c.change(node, before);
        add_messages(node, "A.DEF", 40, "Second");
        const bool second_config = std::string(c.name).starts_with("a second");
        const auto r = second_config ? node.scan({"-O", "-C:SECOND\\FERNPOST.CFG"}) : node.scan({"-O"});
        EXPECT_EQ(r.out.find("was missing or damaged: MSGID serials go on from") != std::string::npos,
                  c.said_rebuilt || second_config)
            << r.out;
        const std::vector<std::string> serials = serials_in(node.read("OUT/00640002.OUT"));
        EXPECT_EQ(serials.size(), 81u);
        EXPECT_EQ(std::set<std::string>(serials.begin(), serials.end()).size(), serials.size());
        // The board's copies carry the same serials.
        EXPECT_EQ(serials_in(node.read("A.DEF")), serials);
    }
}

// A counter that cannot be written or read: no message goes without a
// MSGID; they wait unmarked, the console says why, no temporary stays, and
// once the counter can be written again they go, each once.
TEST(MsgidCounter, MessagesWaitWhenNoSerialCanBeReserved) {
    struct Unusable {
        const char* name;
        void (*make)(ScanNode& node);
        void (*mend)(ScanNode& node);
    };
    const Unusable cases[] = {
        {"counter a directory", [](ScanNode& node) { fptest::make_dirs(node.path("FERNPOST.MID")); },
         [](ScanNode& node) { std::filesystem::remove(node.path("FERNPOST.MID")); }},
        {"temporary name a directory", [](ScanNode& node) { fptest::make_dirs(node.path("FERNPOST.MID.NEW")); },
         [](ScanNode& node) { std::filesystem::remove(node.path("FERNPOST.MID.NEW")); }},
        {"counter unreadable",
         [](ScanNode& node) {
             node.write("FERNPOST.MID", "00001000\r\n");
             ::chmod(node.path("FERNPOST.MID").c_str(), 0);
         },
         [](ScanNode& node) { ::chmod(node.path("FERNPOST.MID").c_str(), 0644); }},
    };
    for (const Unusable& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "counter unreadable" && ::geteuid() == 0) continue;  // root reads it anyway
        ScanNode node("MSGID YES\r\n");
        node.areas({"A.DEF ONE 100/2", "B.DEF TWO 100/2"});
        node.board("A.DEF", {message(1, "First\r"), message(2, "Second\r")});
        node.board("B.DEF", {message(1, "Third\r")});
        const std::string board_a = node.read("A.DEF");
        c.make(node);
        const auto r = node.scan({"-O"});
        EXPECT_NE(r.out.find("No MSGID serial could be reserved for msg"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("wait for the next run"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("*** SCAN done ***"), std::string::npos) << r.out;
        EXPECT_FALSE(fptest::exists(node.path("OUT/00640002.OUT"))) << "a copy went without a MSGID";
        EXPECT_EQ(node.read("A.DEF"), board_a) << "marked though not sent";
        for (const std::string& name : fptest::list_dir(node.root()))
            EXPECT_TRUE(name == "FERNPOST.MID" || name == "FERNPOST.MID.NEW" || !name.starts_with("FERNPOST.MID"))
                << name << " left behind";
        if (std::string(c.name) != "temporary name a directory") {
            EXPECT_FALSE(std::filesystem::is_regular_file(node.path("FERNPOST.MID.NEW")));
        }

        c.mend(node);
        const auto again = node.scan({"-O"});
        std::vector<Packed> packed;
        ASSERT_TRUE(parse_packet(node.read("OUT/00640002.OUT"), packed)) << again.out;
        ASSERT_EQ(packed.size(), 3u) << again.out;
        std::set<std::string> serials;
        for (const Packed& p : packed) {
            const auto found = serials_in(p.text);
            ASSERT_EQ(found.size(), 1u) << p.text;
            serials.insert(found[0]);
        }
        EXPECT_EQ(serials.size(), 3u);
    }
}

// The last serial of ours in a file read backwards in pieces: a line across
// the pieces' border is read whole, other addresses (a longer node number,
// a point) do not count, and the search stops at its limit.
TEST(MsgidCounter, LastSerialOfOursInAFile) {
    fptest::TempDir dir;
    const std::string path = dir / "A.DEF";
    const fp::Address own{1, 100, 1};
    const std::string ours = "\x01MSGID: 1:100/1 0000abcd\xE3";
    const std::string others = "\x01MSGID: 1:100/10 0000ffff\xE3\x01MSGID: 1:100/1.5 0000eeee\xE3";
    for (std::size_t cut = 0; cut < ours.size(); cut += 3) {
        // The line of ours starts `cut` bytes before the last 64 KiB.
        std::string bytes(200000 - 65536 - cut, ' ');
        bytes += ours + std::string(65536 - (ours.size() - cut), ' ');
        ASSERT_EQ(bytes.size(), 200000u);
        fptest::write_file(path, bytes + others);
        const std::string cwd = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
        EXPECT_EQ(fp::last_msgid_serial_in_file("A.DEF", own, 1 << 20), 0xabcdu) << "cut " << cut;
        EXPECT_EQ(fp::last_msgid_serial_in_file("A.DEF", own, 1 << 12), 0u);
        std::filesystem::current_path(cwd);
    }
    EXPECT_EQ(fp::last_msgid_serial_in(others, own), 0u);
}

}  // namespace

// TOSS's own state files found in any shape: the filing journal
// (FERNPOST.TOJ) and the progress file (FERNPOST.TOS).  Either the run
// files every message once, or it stops the part it cannot do safely with
// a line naming the file and what to do, and files nothing of it.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "fido/packet_builder.h"
#include "toss_node.h"

namespace {

using tosstest::echo;

// One shape a state file may be found in. make plants it at the path, and why is the reason the
// run must print. A case with needs_non_root is skipped under root, because its unreadable file is
// still read there.
struct StateCase {
    const char* name;
    std::function<void(const std::string& path)> make;
    const char* why;  // empty: the run goes on as without the file
    bool needs_non_root = false;
};

// cut_short: what a file cut short is taken for.
std::vector<StateCase> shapes(const std::string& sound, const char* cut_short) {
    // sound is a well-formed file of the kind under test. The cut short shape keeps its first 9
    // bytes and takes the caller's cut_short as its reason. Each test maps the reason "garbage" to
    // its own wording.
    return {
        {"missing", [](const std::string&) {}, ""},
        {"empty", [](const std::string& p) { fptest::write_file(p, ""); }, ""},
        {"cut short", [sound](const std::string& p) { fptest::write_file(p, sound.substr(0, 9)); }, cut_short},
        {"zeros", [](const std::string& p) { fptest::write_file(p, std::string(512, '\0')); }, ""},
        {"garbage", [](const std::string& p) { fptest::write_file(p, "\x7f" "ELF garbage\r\nmore\r\n"); }, "garbage"},
        {"directory", [](const std::string& p) { std::filesystem::create_directory(p); }, "is a directory"},
        {"pipe", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "is not a regular file"},
        {"link", [](const std::string& p) { std::filesystem::create_symlink("ELSEWHERE", p); }, "is a symbolic link the node did not make"},
        {"unreadable",
         [sound](const std::string& p) {
             // The file is written whole and then left write-only (0200), so only a failed read
             // can stop the run.
             fptest::write_file(p, sound);
             ::chmod(p.c_str(), 0200);
         },
         "cannot be read", true},
    };
}

// INB is the inbound packet directory named in the configuration, and ECHO is linked to 1:100/2,
// the packets' origin.
class TossStateFiles : public tosstest::TossNode {
protected:
    void SetUp() override {
        TossNode::SetUp();
        std::filesystem::create_directory(path("INB"));
        write("FERNPOST.CFG", tosstest::default_config() + fptest::crlf({"INBOUND INB\\"}));
        areas({"MSGS\\ECHOM.DEF ECHO 1:100/2"});
    }
    // remove_all clears whatever shape was planted, the directory and the link included, and IN
    // and INB are emptied, so every case starts alike.
    void reset() {
        for (const char* name : {"FERNPOST.TOJ", "FERNPOST.TOS", "FERNPOST.DUP", "MSGS/ECHO.EID"}) {
            const std::string p = path(name);
            ::chmod(p.c_str(), 0600);
            std::filesystem::remove_all(p);
        }
        std::filesystem::remove_all(path("IN"));
        std::filesystem::create_directory(path("IN"));
        std::filesystem::remove_all(path("INB"));
        std::filesystem::create_directory(path("INB"));
        empty_message_file("MSGS/ECHOM.DEF");
    }
    int filed(const std::string& marker) {
        int copies = 0;
        for (const auto& m : board("MSGS/ECHOM.DEF").messages)
            if (m.text.find(marker) != std::string::npos) ++copies;
        return copies;
    }
};

TEST_F(TossStateFiles, AFilingJournalThatCannotBeReadStopsTheTossWithALine) {
    const std::string sound = "AREA 3 MSGS\\ECHOM.DEF\r\n";
    // A journal cut short gets an empty reason: it is treated like a missing one, and the run
    // files the message.
    auto cases = shapes(sound, "");
    // resize_file makes the journal 1 GiB past its one line; the memory check at the end depends
    // on this case.
    cases.push_back({"huge", [](const std::string& p) {
                         fptest::write_file(p, "AREA 3 MSGS\\ECHOM.DEF\r\n");
                         std::filesystem::resize_file(p, std::uintmax_t{1} << 30);
                     },
                     "is larger than any filing journal"});
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_non_root && ::geteuid() == 0) continue;
        reset();
        stored(1, echo("ECHO", "\x01" "EID:0010 12345678\rjournal-case\r"));
        c.make(path("FERNPOST.TOJ"));
        const auto result = run();
        const std::string out = toss_output(result);
        const std::string why = std::string(c.why) == "garbage" ? "holds no line a filing journal holds" : c.why;
        // Shapes the run passes over: the message is filed once, leaves IN, and the journal is
        // gone afterwards.
        if (why.empty()) {
            EXPECT_EQ(filed("journal-case"), 1) << out;
            EXPECT_FALSE(in_mail(1));
            EXPECT_FALSE(exists("FERNPOST.TOJ"));
            continue;
        }
        EXPECT_NE(out.find(" FERNPOST.TOJ " + why +
                           ": nothing is tossed.  It names the message files a stopped TOSS filed into: check them"
                           " for messages filed twice, remove it, then run TOSS again.\r\n"),
                  std::string::npos)
            << out;
        // The refused run files nothing and leaves the stored message in place.
        EXPECT_EQ(filed("journal-case"), 0);
        EXPECT_TRUE(in_mail(1));
        // Removed as the line says: the next run files the message once.
        const std::string p = path("FERNPOST.TOJ");
        ::chmod(p.c_str(), 0600);
        // remove_all also handles the directory shape. Otherwise the second run would hit the same
        // shape again.
        std::filesystem::remove_all(p);
        run();
        EXPECT_EQ(filed("journal-case"), 1);
    }
    // The planted gigabyte was never read: memory stays small.
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    // ru_maxrss for the waited-for children is given in kB, so this demands a peak below 64 MiB,
    // far under the 1 GiB file.
    EXPECT_LT(usage.ru_maxrss, 64 * 1024) << "kB";
}

TEST_F(TossStateFiles, AProgressFileThatCannotBeReadMakesThePacketsWait) {
    fidotest::Packed m;
    m.orig_net = 100;
    m.orig_node = 2;
    m.dest_net = 100;
    m.dest_node = 1;
    m.to = "All";
    m.text = "AREA:ECHO\rprogress-case\r";  // no key: a second toss would file it again
    std::string header = fidotest::type2_header();
    fidotest::put_le16(header, 0, 2);
    fidotest::put_le16(header, 2, 1);
    fidotest::put_le16(header, 20, 100);
    fidotest::put_le16(header, 22, 100);
    const std::string packet = fidotest::packet(header, {m});
    // A sound progress file; the shapes take their cut short and unreadable contents from it.
    const std::string sound = "FERNPOST progress\r\nOTHER.PKT\r\n100 5 60\r\n0 0 0 0 0 0\r\n\r\n\r\n";
    // Here a progress file cut short is refused with the garbage wording, not taken as missing.
    for (const StateCase& c : shapes(sound, "garbage")) {
        SCOPED_TRACE(c.name);
        if (c.needs_non_root && ::geteuid() == 0) continue;
        reset();
        write("INB/00000001.PKT", packet);
        c.make(path("FERNPOST.TOS"));
        const auto result = run();
        const std::string out = toss_output(result);
        const std::string why = std::string(c.why) == "garbage" ? "is not a progress file" : c.why;
        // When the run goes on, the packet is tossed and removed from INB.
        if (why.empty()) {
            EXPECT_EQ(filed("progress-case"), 1) << out;
            EXPECT_FALSE(exists("INB/00000001.PKT"));
            continue;
        }
        EXPECT_NE(out.find(" FERNPOST.TOS " + why +
                           ": the packets of the inbound wait.  It tells where a stopped TOSS was in its packet;"
                           " remove it to toss the packets from their start (messages with a key filed before are"
                           " then caught as duplicates), then run TOSS again.\r\n"),
                  std::string::npos)
            << out;
        EXPECT_EQ(filed("progress-case"), 0);
        // A refused run leaves the packet in INB for the next run.
        EXPECT_TRUE(exists("INB/00000001.PKT"));
        const std::string p = path("FERNPOST.TOS");
        ::chmod(p.c_str(), 0600);
        std::filesystem::remove_all(p);
        // Once the file is removed the packet is tossed from its start, and having no key, it is
        // filed exactly once only because nothing was filed before.
        run();
        EXPECT_EQ(filed("progress-case"), 1);
        EXPECT_FALSE(exists("INB/00000001.PKT"));
    }
}

}  // namespace

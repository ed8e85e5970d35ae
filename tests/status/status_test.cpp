// STATUS over a node with every kind of waiting thing: the table and the
// JSON document (parsed back with python3) tell the same, and nothing on
// the node changes.
#include "status/status.h"

#include "platform/run_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>

#include "stats/sysop_node.h"
#include "support/fixtures.h"

namespace {

using sysoptest::SysopNode;

// Writes a python script beside the JSON file and runs it with python3 through popen, returning
// everything it printed, with stderr merged in so a traceback shows up in a failed comparison. The
// script prints one space-separated line per outbound node, inbound file, area and journal, plus
// one line each for the mail directory and the last TOSS and SCAN. A null reason prints as "-".
// With no last TOSS the toss line prints False.
std::string python_lines(const std::string& json_path) {
    const std::string script =
        "import json,sys\n"
        "d=json.load(open(sys.argv[1]))\n"
        "for n in d['outbound']: print('outbound',n['node'],n['flavour'],n['packets'],n['messages'],n['busy'],n['busy_pid'],n['kept'])\n"
        "m=d['mail_directory']; print('mail',m['netmail_for_us'],m['to_send'],m['stuck'])\n"
        "for f in d['inbound']: print('inbound',f['name'],f['state'],f['reason'] or '-',f['bytes'])\n"
        "for a in d['areas']: print('area',a['tag'],a['messages'])\n"
        "for j in d['journals']: print('journal',j['name'])\n"
        "print('toss',d['last_toss'] is not None and d['last_toss']['exit_status'])\n"
        "print('scan',d['last_scan']['started'],d['last_scan']['exit_status'],d['last_scan']['runs'])\n";
    const std::string script_path = json_path + ".py";
    fptest::write_file(script_path, script);
    std::string out;
    FILE* pipe = popen(("python3 '" + script_path + "' '" + json_path + "' 2>&1").c_str(), "r");
    // A failed popen returns this text, so the caller's comparison fails and shows it.
    if (!pipe) return "python3 did not start";
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
    return out;
}

// Every file under the node with its bytes.
std::map<std::string, std::string> snapshot(const std::string& root) {
    // Maps each regular file's full path to its bytes. Names that begin with a dot, such as the
    // runner's capture files in the node directory, are left out, so only the node's own files are
    // compared.
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') files[entry.path().string()] = fptest::read_file(entry.path().string());
    return files;
}

// Builds on SysopNode. SetUp must run the real SCAN first: the 100/2 packet it writes is then
// copied as the crash packet, the kept mail and three of the inbound files, and A2 is rewritten
// only after the SCAN.
class StatusNode : public ::testing::Test {
protected:
    void SetUp() override {
        // Adds the INBOUND directory to the CRLF configuration before anything runs.
        fptest::write_file(node.path("FERNPOST.CFG"),
                           fptest::read_file(node.path("FERNPOST.CFG")) + fptest::crlf({"INBOUND  INB\\"}));
        fptest::make_dirs(node.path("INB"));
        // Two board messages of A1 go out: packets for 100/2 and 100/3.
        fptest::BoardMessage one, two;
        one.number = 1;
        one.text = "first" + std::string(1, '\xE3');
        two.number = 2;
        two.text = "second" + std::string(1, '\xE3');
        fptest::write_file(node.path("A1M.DEF"), fptest::message_file({one, two}, 400));
        // The only run in SetUp. It records the last SCAN at the test clock with exit status 0 and
        // one run, which the JSON test expects, while last_toss stays null.
        EXPECT_EQ(node.run({"SCAN", "-O"}).status, 0);
        // A2 holds three messages not sent yet, one of them echoed.
        fptest::BoardMessage waiting = one;
        fptest::BoardMessage echoed = two;
        echoed.echoed = true;
        fptest::BoardMessage third = one;
        third.number = 3;
        // Of these three messages the JSON expects two for A2, one fewer than the file holds, the
        // missing one being the message marked echoed.
        fptest::write_file(node.path("A2M.DEF"), fptest::message_file({waiting, echoed, third}, 400));
        // 100/3 is busy; a crash packet waits for 100/5; mail kept for 100/4.
        fptest::write_file(node.path("OUT/00640003.bsy"), "4242\n");
        const std::string packet = fptest::read_file(node.path("OUT/00640002.OUT"));
        // A copy of the two-message packet under this name makes 100/5 show as crash with 1 packet
        // and 2 messages.
        fptest::write_file(node.path("OUT/00640005.CUT"), packet);
        fptest::make_dirs(node.path("OUT/KEPT"));
        // Mail in OUT/KEPT is expected under kept (2) for 100/4, with no packets or messages.
        fptest::write_file(node.path("OUT/KEPT/00640004.000"), packet);
        // The mail directory: netmail for us, one to send, one stuck.
        fptest::StoredMessage for_us, to_send, stuck;
        // The three netmails differ only in destination and attribute, giving the expected summary
        // of 1 for us, 1 to send and 1 stuck.
        for_us.dest_net = 100, for_us.dest_node = 1, for_us.text = "hello\r";
        to_send.dest_net = 100, to_send.dest_node = 7, to_send.attribute = 0x0100, to_send.text = "out\r";
        stuck.dest_net = 100, stuck.dest_node = 8, stuck.attribute = 0x0108, stuck.text = "sent\r";
        fptest::write_file(node.path("IN/1.MSG"), fptest::stored_message(for_us));
        fptest::write_file(node.path("IN/2.MSG"), fptest::stored_message(to_send));
        fptest::write_file(node.path("IN/3.MSG"), fptest::stored_message(stuck));
        // The inbound: a packet waiting, three refused files.
        fptest::write_file(node.path("INB/0000AAAA.PKT"), packet);
        fptest::write_file(node.path("INB/0000AAAB.sec"), packet);
        fptest::write_file(node.path("INB/0000AAAC.ba1"), "xx");
        fptest::write_file(node.path("INB/0000AAAD.dst"), packet);
        // Journals an interrupted run left.
        fptest::write_file(node.path("FERNPOST.TOJ"), "x");
        fptest::write_file(node.path("FERNPOST.EXJ"), "x");
    }
    SysopNode node;
};

TEST_F(StatusNode, JsonTellsEveryWaitingThing) {
    const auto before = snapshot(node.root());
    const auto r = node.run({"STATUS", "-json"});
    ASSERT_EQ(r.status, 0);
    // Equal snapshots before and after show that STATUS wrote, removed and changed no file under
    // the node.
    EXPECT_EQ(snapshot(node.root()), before) << "STATUS changed the node";
    // The output must open with the JSON object, with nothing printed before it.
    ASSERT_EQ(r.out.substr(0, 1), "{") << r.out;
    // Written only after both snapshots, so the JSON file and the script written next to it do not
    // affect the comparison.
    const std::string json_path = node.path("status.json");
    fptest::write_file(json_path, r.out);
    // Every copied packet has the size of this one, so one figure serves all their expected lines.
    const std::string packet_bytes = std::to_string(fptest::read_file(node.path("OUT/00640002.OUT")).size());
    EXPECT_EQ(python_lines(json_path),
              "outbound 1:100/2 normal 1 2 False 0 0\n"
              "outbound 1:100/3 normal 1 2 True 4242 0\n"
              "outbound 1:100/4 normal 0 0 False 0 2\n"
              "outbound 1:100/5 crash 1 2 False 0 0\n"
              "mail 1 1 1\n"
              "inbound 0000AAAA.PKT waiting - " + packet_bytes + "\n"
              "inbound 0000AAAB.sec refused wrong password or unknown system " + packet_bytes + "\n"
              "inbound 0000AAAC.ba1 refused unreadable or damaged 2\n"
              "inbound 0000AAAD.dst refused not addressed to this system " + packet_bytes + "\n"
              "area A2 2\n"
              "journal FERNPOST.TOJ\n"
              "journal FERNPOST.EXJ\n"
              "toss False\n"
              "scan 1989-03-05 14:07:09 0 1\n");
}

// A run at work holds the node's lock: STATUS answers at once all the same.
TEST_F(StatusNode, AnswersWhileARunHoldsTheLock) {
    // A lock wait of 30 is configured, so a STATUS that waited for the held lock would not answer
    // within the 10 seconds checked below.
    fptest::write_file(node.path("FERNPOST.CFG"),
                       fptest::read_file(node.path("FERNPOST.CFG")) + fptest::crlf({"LOCKWAIT 30"}));
    // Turns a node path into one with backslashes for try_lock_board.
    const auto dos = [&](const std::string& name) {
        std::string path = node.path(name);
        for (char& c : path)
            if (c == '/') c = '\\';
        return path;
    };
    // The returned lock is held until the test ends, covering the lock file, the three directories
    // and both message files.
    const auto lock = fp::platform::try_lock_board(dos("FERNPOST.LCK"), {dos("IN\\"), dos("OUT\\"), dos("INB\\")},
                                                   {dos("A1M.DEF"), dos("A2M.DEF")});
    ASSERT_TRUE(lock);
    const auto started = std::chrono::steady_clock::now();
    const auto r = node.run({"STATUS", "-json"});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    // The answer is the full document, not an empty one: a refused inbound file is still listed.
    EXPECT_NE(r.out.find("\"name\": \"0000AAAB.sec\""), std::string::npos) << r.out;
    // A TOSS meanwhile waits for the lock (and gives up: it is held).
    fptest::write_file(node.path("FERNPOST.CFG"),
                       fptest::read_file(node.path("FERNPOST.CFG")) + fptest::crlf({"LOCKWAIT 0"}));
    EXPECT_NE(node.run({"TOSS"}).out.find("nothing done"), std::string::npos);
}

// Checks fragments instead of the whole table because the SCAN's duration after "took" varies.
// Each fragment may appear anywhere in the output.
TEST_F(StatusNode, TheTableTellsTheSame) {
    const auto r = node.run({"STATUS"});
    for (const char* line : {
             " Outbound:",
             "   1:100/3           normal           1      2",
             "  busy, held by process 4242",
             " Mail directory: 1 netmail for us, 1 to send, 1 stuck",
             "   0000AAAB.sec    refused  ",
             "wrong password or unknown system",
             "   A2                                  2",
             "   FERNPOST.TOJ  ",
             " Last TOSS: never",
             " Last SCAN: 1989-03-05 14:07:09, took ",
             ", exit status 0",
         })
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    EXPECT_EQ(r.out.find("FERNPOST 17.2A"), std::string::npos) << "no banner";
}

TEST(StatusAge, AgesAndTimesAsShown) {
    // 3723 seconds is 1 h 2 min 3 s. Past a day the count of days comes first, as "2d 00:00:59".
    // The last case is the start of the day plus 50829 s, which is 14*3600 + 7*60 + 9.
    EXPECT_EQ(fp::age_text(0), "00:00:00");
    EXPECT_EQ(fp::age_text(3723), "01:02:03");
    EXPECT_EQ(fp::age_text(2 * 86400 + 59), "2d 00:00:59");
    EXPECT_EQ(fp::local_time_text(std::int64_t(fp::day_number(1989, 3, 5)) * 86400 + 50829), "1989-03-05 14:07:09");
}

}  // namespace

// WRITE: a netmail from the shell, as a Local stored message for SCAN.
#include "write/write.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fido/netmail.h"
#include "fido/netmail_route.h"
#include "fido/stored_message.h"
#include "support/fixtures.h"

namespace {

using fptest::crlf;
using fptest::TempDir;

TEST(WriteRequest, ValuesFromTheTailAsTyped) {
    struct Case {
        const char* tail;
        const char* to;
        const char* subject;
    } cases[] = {
        {"WRITE TO:AreaFix@1:100/20 SUBJ:Secret", "AreaFix@1:100/20", "Secret"},
        // Options come before TO: and SUBJ:; after them every word is the
        // value's own (an option there used to be taken out of the subject).
        {"write subj:Hello there to:John Smith @ 2:280/5.1 -c:ALT.CFG", "John Smith @ 2:280/5.1 -c:ALT.CFG",
         "Hello there"},
        {"WRITE TO:Pat@1:1/1 /c:X.CFG SUBJ:a - b -l", "Pat@1:1/1 /c:X.CFG", "a - b -l"},
        {"WRITE -c:X.CFG /l TO:Pat@1:1/1 SUBJ:What? -l TO:x", "Pat@1:1/1", "What? -l TO:x"},
        {"WRITE  TO:Pat@1:1/1", "Pat@1:1/1", ""},
        {"WRITE", "", ""},
    };
    for (const auto& c : cases) {
        const fp::WriteRequest request = fp::read_write_request(c.tail);
        EXPECT_EQ(request.to, c.to) << c.tail;
        EXPECT_EQ(request.subject, c.subject) << c.tail;
    }
    EXPECT_TRUE(fp::is_write_command("WRITE TO:X@1:1-1  "));
    EXPECT_FALSE(fp::is_write_command("SCAN WRITE  "));
    EXPECT_FALSE(fp::is_write_command("WRITER  "));
}

TEST(WriteRequest, BodyLineEnds) {
    struct Case {
        std::string input;
        std::string body;
    } cases[] = {
        {"+TECH\n", "+TECH\r"},
        {"+TECH\r\n-OLD\r\n", "+TECH\r-OLD\r"},
        {"one\n\ntwo", "one\r\rtwo\r"},
        {std::string("a\0b\n", 4), "ab\r"},
        {"", ""},
        {"\n", "\r"},
        {"lone\rcr\n", "lone\rcr\r"},
    };
    for (const auto& c : cases) EXPECT_EQ(fp::netmail_body(c.input), c.body) << c.input;
}

// Runs the test build with the text as its standard input; input_closed:
// the program starts with its standard input closed.
fptest::RunResult run_with_input(const std::vector<std::string>& args, const std::string& cwd,
                                 const std::string& input, const std::map<std::string, std::string>& env = {},
                                 bool input_closed = false) {
    return input_closed ? fptest::run_fernpost_input_closed(args, cwd, env)
                        : fptest::run_fernpost_with_text(args, cwd, input, env);
}

class WriteCommand : public ::testing::Test {
protected:
    void configure(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> lines = {"NODE 1:105/42", "AKA 2:280/5", "SYSOP john smith", "MAIL MAIL\\"};
        lines.insert(lines.end(), extra.begin(), extra.end());
        fptest::write_file(dir / "FERNPOST.CFG", crlf(lines));
        fptest::make_dirs(dir / "MAIL");
    }
    std::vector<std::string> mail() const { return fptest::list_dir(dir / "MAIL"); }
    std::string message(const std::string& name) const { return fptest::read_file(dir / ("MAIL/" + name)); }

    TempDir dir;
};

TEST_F(WriteCommand, WritesALocalNetmailThatScanWillSend) {
    configure({"NETMAIL YES"});
    auto r = run_with_input({"WRITE", "TO:AreaFix@1:100/20", "SUBJ:Secret"}, dir.path(), "+TECH\n");
    EXPECT_NE(r.out.find("Netmail to AreaFix at 1:100/20 written as MAIL\\1.MSG\r\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("NETMAIL YES"), std::string::npos);
    ASSERT_EQ(mail(), std::vector<std::string>{"1.MSG"});
    const std::string bytes = message("1.MSG");
    const fp::NetmailHeader header = fp::read_netmail_header(bytes);
    EXPECT_EQ(header.from, "John Smith");
    EXPECT_EQ(header.to, "AreaFix");
    EXPECT_EQ(header.subject, "Secret");  // case kept: it is AreaFix's password
    EXPECT_EQ(header.date_time, "05 Mar 89  14:07:09");
    EXPECT_EQ(header.orig_net, 105);
    EXPECT_EQ(header.orig_node, 42);
    EXPECT_EQ(header.dest_net, 100);
    EXPECT_EQ(header.dest_node, 20);
    EXPECT_EQ(header.attribute, fp::attribute_private | fp::attribute_local | fp::attribute_kill_sent);
    const std::string text(fp::netmail_text(bytes));
    ASSERT_TRUE(text.starts_with("\x01INTL 1:100/20 1:105/42\r\x01MSGID: 1:105/42 ")) << text;
    EXPECT_EQ(text.size(), std::string("\x01INTL 1:100/20 1:105/42\r\x01MSGID: 1:105/42 12345678\r+TECH\r").size());
    EXPECT_TRUE(text.ends_with("\r+TECH\r"));
    EXPECT_EQ(bytes.back(), '\0');

    // What SCAN will make of it: ours to send, nothing left to add, deleted afterwards.
    const std::vector<fp::Address> own = {{1, 105, 42}, {2, 280, 5}};
    const fp::NetmailPlan plan = fp::plan_netmail(header, text, own);
    EXPECT_EQ(plan.verdict, fp::NetmailVerdict::ours_to_send);
    EXPECT_EQ(plan.after, fp::AfterSending::delete_message);
    bool msgid_asked = false;
    const fp::PackedNetmail packed = fp::packed_netmail(header, text, plan, [&] {
        msgid_asked = true;
        return std::string();
    }, "");
    EXPECT_EQ(packed.text, text);
    EXPECT_FALSE(msgid_asked);
}

TEST_F(WriteCommand, NumbersGoOnPointsAndZonesAreNamed) {
    configure();
    fptest::write_file(dir / "MAIL/7.MSG", "x");
    auto r = run_with_input({"WRITE", "TO:Pat", "Doe", "@", "2:280/9.3", "SUBJ:Hi"}, dir.path(), "Hello\r\n");
    EXPECT_NE(r.out.find("Netmail to Pat Doe at 2:280/9.3 written as MAIL\\8.MSG\r\n"), std::string::npos) << r.out;
    // Without NETMAIL YES the sysop is told it will wait.
    EXPECT_NE(r.out.find("NETMAIL YES is not set: SCAN will not send it.\r\n"), std::string::npos) << r.out;
    const std::string bytes = message("8.MSG");
    const std::string text(fp::netmail_text(bytes));
    // From our AKA in that zone, the point in TOPT.
    EXPECT_TRUE(text.starts_with("\x01INTL 2:280/9 2:280/5\r\x01TOPT 3\r\x01MSGID: 2:280/5 ")) << text;
    EXPECT_EQ(fp::read_netmail_header(bytes).orig_net, 280);

    // A second one takes the next number and another serial.
    run_with_input({"WRITE", "TO:Pat@1:1/1", "SUBJ:Again"}, dir.path(), "x\n");
    const std::string second(fp::netmail_text(message("9.MSG")));
    EXPECT_NE(second.substr(second.find("MSGID"), 30), text.substr(text.find("MSGID"), 30));
}

TEST_F(WriteCommand, BadRequestsWriteNothing) {
    configure();
    struct Case {
        std::vector<std::string> args;
        std::string input;
        const char* says;
    } cases[] = {
        {{"WRITE", "SUBJ:x"}, "x", "WRITE needs TO:name@zone:net/node and SUBJ:subject"},
        {{"WRITE", "TO:Pat@1:1/1"}, "x", "WRITE needs TO:name@zone:net/node and SUBJ:subject"},
        {{"WRITE", "TO:Pat", "SUBJ:x"}, "x", "Cannot send netmail to Pat, write TO:name@zone:net/node[.point]"},
        {{"WRITE", "TO:Pat@1:100", "SUBJ:x"}, "x",
         "Cannot send netmail to Pat@1:100, write TO:name@zone:net/node[.point]"},
        {{"WRITE", "TO:Pat@1:100/x", "SUBJ:x"}, "x", "Cannot send netmail to Pat@1:100/x"},
        {{"WRITE", "TO:Pat@1:1/1", "SUBJ:" + std::string(72, 's')}, "x",
         "Subject longer than 71 characters, nothing written."},
        {{"WRITE", "TO:Pat@1:1/1", "SUBJ:x"}, std::string(fp::write_text_limit + 1, 'a'),
         "Text longer than 60000 bytes, nothing written."},
        {{"WRITE", "TO:Pat@1:1/1", "SUBJ:x"}, "", "No text on standard input"},
        {{"WRITE", "TO:Pat@1:1/1", "SUBJ:x"}, std::string(300, '\0'), "No text on standard input"},
        {{"WRITE", "TO:Pat@1:1/1", "SUBJ:x"}, "\r\n \n\t\x1a", "No text on standard input"},
    };
    for (const auto& c : cases) {
        auto r = run_with_input(c.args, dir.path(), c.input);
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.says << "\n" << r.out;
        EXPECT_TRUE(mail().empty()) << c.says;
    }
    // Standard input closed: the first file the run opens (its lock file)
    // is not read as the text.
    auto closed = run_with_input({"WRITE", "TO:Pat@1:1/1", "SUBJ:x"}, dir.path(), "text", {}, true);
    EXPECT_NE(closed.out.find("Standard input is closed: no text for the netmail, nothing written."),
              std::string::npos)
        << closed.out;
    EXPECT_TRUE(mail().empty());
    // The longest text is taken whole.
    run_with_input({"WRITE", "TO:Pat@1:1/1", "SUBJ:x"}, dir.path(), std::string(fp::write_text_limit, 'a'));
    EXPECT_EQ(mail(), std::vector<std::string>{"1.MSG"});
}

// NODE without a zone is refused now (the hub's packets went to OUT.001 and
// WRITE took the destination's zone for ours): nothing is written.
TEST_F(WriteCommand, NodeWithoutZoneIsRefused) {
    configure();
    fptest::write_file(dir / "FERNPOST.CFG", crlf({"NODE 105/42", "MAIL MAIL\\"}));
    auto r = run_with_input({"WRITE", "TO:Pat@2:100/20", "SUBJ:x"}, dir.path(), "x\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("Error reading FERNPOST.CFG\r\nFERNPOST.CFG line 1: \"NODE 105/42\" cannot be read, expected "
                         "NODE zone:net/node"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(mail().empty());
}

// A mail directory that is not there stops WRITE before it writes anything
// (it used to try and report the message skipped).
TEST_F(WriteCommand, MissingMailDirectoryIsReported) {
    configure();
    fptest::write_file(dir / "FERNPOST.CFG", crlf({"NODE 1:105/42", "MAIL NOSUCH\\"}));
    auto r = run_with_input({"WRITE", "TO:Pat@1:1/1", "SUBJ:x"}, dir.path(), "x\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("MAIL NOSUCH\\ (FERNPOST.CFG line 2) does not exist, nothing done.\r\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("written as"), std::string::npos);
}

// A crash or power cut at any file operation of WRITE leaves the mail
// directory with no message or with the whole message, never a part.
TEST_F(WriteCommand, WriteFaultLoopsLeaveNothingOrTheWholeMessage) {
    configure({"NETMAIL YES"});
    const std::string count_file = dir / "ops.count";
    run_with_input({"WRITE", "TO:AreaFix@1:100/20", "SUBJ:Secret"}, dir.path(), "+TECH\n",
                   {{"FERNPOST_TEST_COUNT_FILE", count_file}});
    const long operations = std::stol(fptest::read_file(count_file));
    ASSERT_GT(operations, 3);
    const std::string whole = message("1.MSG");
    for (const char* mode : {"FERNPOST_TEST_KILL_AT", "FERNPOST_TEST_POWER_CUT_AT"}) {
        for (long at = 1; at <= operations; ++at) {
            for (const std::string& name : mail()) std::remove((dir / ("MAIL/" + name)).c_str());
            auto r = run_with_input({"WRITE", "TO:AreaFix@1:100/20", "SUBJ:Secret"}, dir.path(), "+TECH\n",
                                    {{mode, std::to_string(at)}});
            const std::vector<std::string> left = mail();
            ASSERT_LE(left.size(), 1u) << mode << " " << at;
            if (left.empty()) {
                EXPECT_EQ(r.out.find("written as"), std::string::npos) << mode << " " << at;
                continue;
            }
            EXPECT_EQ(left[0], "1.MSG") << mode << " " << at;
            const std::string bytes = message("1.MSG");
            // The same message but for its MSGID serial.
            EXPECT_EQ(bytes.size(), whole.size()) << mode << " " << at;
            EXPECT_EQ(bytes.substr(0, 190), whole.substr(0, 190)) << mode << " " << at;
            EXPECT_TRUE(bytes.ends_with(std::string("\r+TECH\r") + '\0')) << mode << " " << at;
        }
    }
}

}  // namespace

// TOSS from the mailer's inbound: packets and bundles checked, refused by
// reason, their messages filed under the rules of stored messages, and a
// killed run going on where it stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "fido/packet_builder.h"
#include "support/loop_points.h"
#include "support/zip_builder.h"
#include "toss_node.h"

namespace {

using fidotest::Packed;
using fidotest::put_le16;

struct HeaderAddresses {
    std::uint16_t orig_zone = 1, orig_net = 100, orig_node = 2;
    std::uint16_t dest_zone = 1, dest_net = 100, dest_node = 1;
    std::uint16_t orig_point = 0, dest_point = 0;
    bool two_plus = false;
    std::string password;
};

std::string header_of(const HeaderAddresses& a) {
    std::string h(58, '\0');
    put_le16(h, 0, a.orig_node);
    put_le16(h, 2, a.dest_node);
    put_le16(h, 4, 1989);
    put_le16(h, 18, 2);
    put_le16(h, 20, a.orig_net);
    put_le16(h, 22, a.dest_net);
    put_le16(h, 34, a.orig_zone);
    put_le16(h, 36, a.dest_zone);
    if (a.two_plus) {
        put_le16(h, 40, 0x0100);
        put_le16(h, 44, 0x0001);
        put_le16(h, 46, a.orig_zone);
        put_le16(h, 48, a.dest_zone);
        put_le16(h, 50, a.orig_point);
        put_le16(h, 52, a.dest_point);
    }
    h.replace(26, std::min<std::size_t>(a.password.size(), 8), a.password.substr(0, 8));
    return h;
}

template <typename Change>
HeaderAddresses with(Change change) {
    HeaderAddresses a;
    change(a);
    return a;
}

// Echomail from 1:100/2 to us with its own echo identifier.
Packed echo_packed(const std::string& tag, int serial, const std::string& body = "") {
    Packed m;
    m.orig_net = 100;
    m.orig_node = 2;
    m.dest_net = 100;
    m.dest_node = 1;
    m.to = "All";
    m.from = "Jane Roe";
    m.text = "AREA:" + tag + "\r\x01" "EID:" + std::to_string(1000 + serial) + " 12345678\rmarker-" +
             std::to_string(serial) + "\r" + body + "SEEN-BY: 100/1 2\r\x01PATH: 100/2\r";
    return m;
}

class Inbound : public tosstest::TossNode {
protected:
    void SetUp() override {
        TossNode::SetUp();
        std::filesystem::create_directory(path("INB"));
        write("FERNPOST.CFG", tosstest::default_config() + fptest::crlf({"INBOUND INB\\", "PASSWORD 1:100/3 Secret"}));
        areas({"MSGS\\ECHOM.DEF ECHO 1:100/2", "MSGS\\OTHERM.DEF OTHER 100/2 4"});
        empty_message_file("MSGS/ECHOM.DEF");
        empty_message_file("MSGS/OTHERM.DEF");
    }

    void packet_file(const std::string& name, const std::string& bytes) { write("INB/" + name, bytes); }

    int copies_filed(int serial) {
        int copies = 0;
        for (const char* file : {"MSGS/ECHOM.DEF", "MSGS/OTHERM.DEF"}) {
            const auto parsed = board(file);
            EXPECT_TRUE(parsed.walk_ok) << file;
            for (const auto& m : parsed.messages)
                if (m.text.find("marker-" + std::to_string(serial) + tosstest::e227) != std::string::npos) ++copies;
        }
        return copies;
    }

    std::vector<std::string> inbound_names() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path("INB")))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Stored messages in the mail directory whose text holds the word.
    int stored_with(const std::string& word) {
        int found = 0;
        for (const auto& entry : std::filesystem::directory_iterator(path("IN")))
            if (fptest::read_file(entry.path()).find(word) != std::string::npos) ++found;
        return found;
    }
};

// The header checks: each packet is tossed or renamed by its reason and
// reported, and nothing of a refused packet is filed.
TEST_F(Inbound, HeadersAreCheckedAndRefusedPacketsRenamedByReason) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* after;     // the inbound's file afterwards; "" when tossed and deleted
        const char* console;   // what the console says about it
    };
    const HeaderAddresses wrong_password = with([](auto& a) { a.orig_node = 3, a.password = "Other"; });
    const HeaderAddresses right_password = with([](auto& a) { a.orig_node = 3, a.password = "SECRET"; });
    const HeaderAddresses unknown = with([](auto& a) { a.orig_node = 9; });
    const HeaderAddresses not_ours = with([](auto& a) { a.dest_node = 7; });
    const HeaderAddresses other_zone = with([](auto& a) { a.dest_zone = 2; });
    const HeaderAddresses to_aka = with([](auto& a) { a.dest_net = 200, a.dest_node = 5; });
    const HeaderAddresses point_of_target = with([](auto& a) { a.orig_point = 4, a.two_plus = true; });
    const HeaderAddresses to_a_point = with([](auto& a) { a.dest_point = 1, a.two_plus = true; });
    const HeaderAddresses listed_by_node_word = with([](auto& a) { a.orig_node = 4; });
    const HeaderAddresses no_zone = with([](auto& a) { a.orig_zone = 0, a.dest_zone = 0; });
    std::string not_type_2 = header_of({});
    put_le16(not_type_2, 18, 3);
    const std::vector<Case> cases = {
        {"00000001.PKT", fidotest::packet(header_of(right_password), {echo_packed("ECHO", 1)}), "",
         "Tossing packet 00000001.PKT from 1:100/3"},
        {"00000002.PKT", fidotest::packet(header_of(wrong_password), {echo_packed("ECHO", 2)}), "00000002.sec",
         "00000002.PKT: wrong password from 1:100/3, renamed to 00000002.sec."},
        {"00000003.pkt", fidotest::packet(header_of(unknown), {echo_packed("ECHO", 3)}), "00000003.sec",
         "00000003.pkt: from unknown system 1:100/9, renamed to 00000003.sec."},
        {"00000004.PKT", fidotest::packet(header_of(not_ours), {echo_packed("ECHO", 4)}), "00000004.dst",
         "00000004.PKT: addressed to 1:100/7, not to us, renamed to 00000004.dst."},
        {"00000005.PKT", fidotest::packet(header_of(other_zone), {echo_packed("ECHO", 5)}), "00000005.dst",
         "addressed to 2:100/1, not to us"},
        {"00000006.PKT", fidotest::packet(header_of(to_aka), {echo_packed("ECHO", 6)}), "", "Tossing packet 00000006.PKT"},
        {"00000007.PKT", fidotest::packet(header_of(point_of_target), {echo_packed("ECHO", 7)}), "",
         "Tossing packet 00000007.PKT from 1:100/2.4"},
        {"00000008.PKT", fidotest::packet(header_of(to_a_point), {echo_packed("ECHO", 8)}), "00000008.dst",
         "addressed to 1:100/1.1, not to us"},
        {"00000009.PKT", fidotest::packet(header_of(listed_by_node_word), {echo_packed("ECHO", 9)}), "",
         "Tossing packet 00000009.PKT from 1:100/4"},
        {"0000000A.PKT", fidotest::packet(header_of(no_zone), {echo_packed("ECHO", 10)}), "",
         "Tossing packet 0000000A.PKT from 0:100/2"},
        {"0000000B.PKT", header_of({}).substr(0, 40), "0000000B.bad", "0000000B.PKT: too short for a packet, renamed to 0000000B.bad."},
        {"0000000C.PKT", fidotest::packet(not_type_2, {echo_packed("ECHO", 12)}), "0000000C.bad", "not a type 2 packet"},
    };
    for (const Case& c : cases) packet_file(c.name, c.bytes);
    const auto result = run({"-L"});
    const std::string out = toss_output(result);
    for (const Case& c : cases) {
        EXPECT_NE(out.find(c.console), std::string::npos) << c.name << "\n" << out;
        if (*c.after) {
            EXPECT_TRUE(exists(std::string("INB/") + c.after)) << c.name;
            EXPECT_EQ(read(std::string("INB/") + c.after), c.bytes) << c.name;
        }
    }
    EXPECT_EQ(inbound_names(), (std::vector<std::string>{"00000002.sec", "00000003.sec", "00000004.dst", "00000005.dst",
                                                         "00000008.dst", "0000000B.bad", "0000000C.bad"}));
    for (int tossed : {1, 6, 7, 9, 10}) EXPECT_EQ(copies_filed(tossed), 1) << tossed;
    for (int refused : {2, 3, 4, 5, 8, 12}) EXPECT_EQ(copies_filed(refused), 0) << refused;
    // The log has the refusals too.
    EXPECT_NE(read("FERNPOST.LOG").find("wrong password from 1:100/3"), std::string::npos);
    EXPECT_FALSE(exists("FERNPOST.TOS"));
}

// Damage at several places: the messages before it are filed, the packet
// is kept whole under .bad, and the console says how many were tossed.
TEST_F(Inbound, DamagedPacketsKeepTheirMessagesBeforeTheDamage) {
    const std::string header = header_of({});
    const std::string first = fidotest::packed(echo_packed("ECHO", 1));
    const std::string second = fidotest::packed(echo_packed("OTHER", 2));
    std::string bad_type = header + first + second;
    put_le16(bad_type, header.size() + first.size(), 7);
    struct Case {
        std::string bytes;
        int tossed_before;
    };
    const std::vector<Case> cases = {
        {header + first.substr(0, 10), 0},                              // inside the fixed part
        {header + first + second.substr(0, 40), 1},                     // inside the names
        {header + first + second.substr(0, second.size() - 1), 1},      // the text's NUL missing
        {header + first + second, 2},                                   // no end word
        {bad_type + std::string(2, '\0'), 1},                           // a message type of 7
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        empty_message_file("MSGS/ECHOM.DEF");
        empty_message_file("MSGS/OTHERM.DEF");
        std::filesystem::remove(path("MSGS/ECHO.EID"));
        std::filesystem::remove(path("MSGS/OTHER.EID"));
        std::filesystem::remove(path("FERNPOST.DUP"));
        std::filesystem::remove_all(path("INB"));
        std::filesystem::create_directory(path("INB"));
        packet_file("DAMAGED.PKT", cases[i].bytes);
        const std::string out = toss_output(run());
        EXPECT_NE(out.find("DAMAGED.PKT: damaged at offset"), std::string::npos) << out;
        EXPECT_NE(out.find("the " + std::to_string(cases[i].tossed_before) + " message(s) before it were tossed, renamed to DAMAGED.bad."),
                  std::string::npos)
            << out;
        EXPECT_EQ(read("INB/DAMAGED.bad"), cases[i].bytes);
        EXPECT_EQ(copies_filed(1), cases[i].tossed_before >= 1 ? 1 : 0);
        EXPECT_EQ(copies_filed(2), cases[i].tossed_before >= 2 ? 1 : 0);
    }
}

TEST_F(Inbound, ARenameNeverReplacesAFileOfTheSameName) {
    const HeaderAddresses unknown = with([](auto& a) { a.orig_node = 9; });
    write("INB/X.sec", "first");
    write("INB/X.se0", "second");
    packet_file("X.PKT", fidotest::packet(header_of(unknown), {echo_packed("ECHO", 1)}));
    const std::string out = toss_output(run());
    EXPECT_NE(out.find("renamed to X.se1."), std::string::npos) << out;
    EXPECT_EQ(read("INB/X.sec"), "first");
    EXPECT_EQ(read("INB/X.se0"), "second");
}

// Each message goes where a stored message would: filed, a duplicate, or
// (netmail, an unknown area, not for us, too large) written whole into the
// mail directory; totals cover the stored messages too.
TEST_F(Inbound, MessagesTakeTheOutcomesOfStoredMessages) {
    stored(1, tosstest::echo("OTHER", "\x01" "EID:999 12345678\rfrom a stored message\r"));
    Packed netmail = echo_packed("ECHO", 3);
    netmail.text = "Hello sysop, netmail-3\r";
    Packed unknown_area = echo_packed("NOWHERE", 4);
    Packed not_for_us = echo_packed("ECHO", 5);
    not_for_us.dest_node = 77;
    Packed too_large = echo_packed("ECHO", 6, std::string(16000, 'L') + "\r");
    packet_file("A.PKT", fidotest::packet(header_of({}), {echo_packed("ECHO", 1), echo_packed("OTHER", 2), netmail,
                                                          unknown_area, not_for_us, too_large, echo_packed("ECHO", 1)}));
    const std::string out = toss_output(run());
    EXPECT_NE(out.find("Tossing packet A.PKT from 1:100/2\r\nMsg #  1 --> msg # 1 of AREA:ECHO\r\n"
                       "Msg #  2 --> msg # 2 of AREA:OTHER\r\nMsg #  3 direct msg, ignored.\r\n"
                       "Msg #  4 unknown AREA:NOWHERE\r\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Msg #  7 - Duplicate, killed."), std::string::npos) << out;
    EXPECT_NE(out.find("A.PKT: 4 message(s) written to IN\\"), std::string::npos) << out;
    EXPECT_NE(out.find(" Total # imported msgs......... 3"), std::string::npos) << out;
    EXPECT_NE(out.find(" Total # duplicate msgs........ 1"), std::string::npos) << out;
    EXPECT_EQ(copies_filed(1), 1);
    EXPECT_EQ(copies_filed(2), 1);
    // SEEN-BY and PATH travel with the filed text.
    const auto echo_board = board("MSGS/ECHOM.DEF");
    ASSERT_EQ(echo_board.messages.size(), 1u);
    EXPECT_NE(echo_board.messages[0].text.find("SEEN-BY: 100/1 2"), std::string::npos);
    EXPECT_NE(echo_board.messages[0].text.find("PATH: 100/2"), std::string::npos);
    for (const char* word : {"netmail-3", "AREA:NOWHERE", "marker-5", "marker-6"}) EXPECT_EQ(stored_with(word), 1) << word;
    // Numbered behind the highest stored message there was.
    EXPECT_TRUE(exists("IN/2.MSG"));
    EXPECT_TRUE(inbound_names().empty());

    // The same packet again: every keyed message is a duplicate.
    packet_file("B.PKT", fidotest::packet(header_of({}), {echo_packed("ECHO", 1), echo_packed("OTHER", 2)}));
    const std::string again = toss_output(run());
    EXPECT_NE(again.find("Msg #  1 - Duplicate, killed.\r\nMsg #  2 - Duplicate, killed."), std::string::npos) << again;
    EXPECT_EQ(copies_filed(1), 1);
}

// AUTOCREATE goes by the system whose packet brought the echo: the
// message's own address is the last packer's (or its writer's, kept by some
// tossers), and any link may write anything there.
TEST_F(Inbound, AnEchoIsCreatedForThePacketsSenderNotForTheAddressInTheMessage) {
    write("FERNPOST.CFG", tosstest::default_config() +
                              fptest::crlf({"INBOUND INB\\", "PASSWORD 1:100/3 Secret", "LINK 1:100/2 pw CREATE",
                                            "LINK 1:100/3 pw", "AUTOCREATE MSGS\\"}));
    struct Case {
        const char* name;
        HeaderAddresses sender;
        std::uint16_t written_by;  // the node the message itself names
        bool created;
    };
    const HeaderAddresses from_creator = {};
    const HeaderAddresses from_other = with([](auto& a) { a.orig_node = 3, a.password = "SECRET"; });
    const std::vector<Case> cases = {
        {"RACE", from_creator, 2, true},
        {"BOATS", from_creator, 77, true},   // written far away, brought by the creating link
        {"CARS", from_other, 2, false},      // the creating link's address, in another link's packet
        {"TRAINS", from_other, 3, false},
    };
    int packet = 0;
    for (const Case& c : cases) {
        Packed echo = echo_packed(c.name, 10 + packet);
        echo.orig_node = c.written_by;
        packet_file("0000000" + std::to_string(++packet) + ".PKT", fidotest::packet(header_of(c.sender), {echo}));
    }
    const std::string out = toss_output(run());
    for (const Case& c : cases) {
        const std::string tag = c.name;
        EXPECT_EQ(out.find("AREA:" + tag + " created") != std::string::npos, c.created) << tag << "\n" << out;
        EXPECT_EQ(read("AREAS.BBS").find(" " + tag + " ") != std::string::npos, c.created) << tag;
        EXPECT_EQ(stored_with("AREA:" + tag), c.created ? 0 : 1) << tag;
    }
    EXPECT_TRUE(inbound_names().empty());
}

// With -MD a duplicate from a packet is written whole into the duplicates
// directory, as a stored duplicate is moved there.
TEST_F(Inbound, DuplicatesFromPacketsAreKeptWithMoveDups) {
    packet_file("A.PKT", fidotest::packet(header_of({}), {echo_packed("ECHO", 1), echo_packed("ECHO", 1)}));
    write("DUPS/1.MSG", "taken");
    const std::string out = toss_output(run({"-MD"}));
    EXPECT_NE(out.find("Msg #  2 - Duplicate, moved to DUPS\\"), std::string::npos) << out;
    EXPECT_EQ(read("DUPS/1.MSG"), "taken");
    ASSERT_TRUE(exists("DUPS/2.MSG"));
    EXPECT_NE(read("DUPS/2.MSG").find("marker-1\r"), std::string::npos);
    EXPECT_EQ(copies_filed(1), 1);
    EXPECT_TRUE(inbound_names().empty());
}

TEST_F(Inbound, BundlesAreUnpackedAndTossedAndUnreadableOnesKept) {
    fptest::write_zip(path("INB/00640001.su0"),
                      {{"00000001.pkt", fidotest::packet(header_of({}), {echo_packed("ECHO", 1), echo_packed("OTHER", 2)})},
                       {"readme.txt", "not a packet"}});
    write("INB/00640001.MO1", "this is no archive at all");
    const std::string out = toss_output(run());
    EXPECT_NE(out.find("Unpacked bundle 00640001.su0: 1 packet(s)"), std::string::npos) << out;
    EXPECT_NE(out.find("00640001.MO1: bundle cannot be read, renamed to 00640001.bad."), std::string::npos) << out;
    EXPECT_EQ(copies_filed(1), 1);
    EXPECT_EQ(copies_filed(2), 1);
    EXPECT_EQ(inbound_names(), std::vector<std::string>{"00640001.bad"});
}

// Echomail keyed by its MSGID (odd serials) or its EID (even ones).
Packed keyed_packed(int serial) {
    Packed m = echo_packed("ECHO", serial);
    if (serial % 2) {
        m.text = "AREA:ECHO\r\x01" "MSGID: 2:280/5 " + std::to_string(100000 + serial) + "\rmarker-" +
                 std::to_string(serial) + "\rSEEN-BY: 100/1 2\r\x01PATH: 100/2\r";
    } else {
        m.text = "AREA:ECHO\r\x01" "EID:" + std::to_string(2000 + serial / 2) + " 00" +
                 std::to_string(100000 + serial) + "\rmarker-" + std::to_string(serial) + "\r";
    }
    return m;
}

// A hub re-sends a packet far larger than an area history's 1 364 keys
// (its session broke after the transfer): the duplicate database catches
// every message of it.
TEST_F(Inbound, APacketReSentWholeIsCaughtHoweverManyMessagesOfOneAreaItHolds) {
    constexpr int count = 2000;
    empty_message_file("MSGS/ECHOM.DEF", 5000, 6000);
    std::vector<Packed> messages;
    for (int serial = 1; serial <= count; ++serial) messages.push_back(keyed_packed(serial));
    const std::string bytes = fidotest::packet(header_of({}), messages);
    packet_file("00000001.PKT", bytes);
    auto result = run();
    ASSERT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(board("MSGS/ECHOM.DEF").messages.size(), static_cast<std::size_t>(count));
    EXPECT_TRUE(exists("FERNPOST.DUP"));

    packet_file("00000002.PKT", bytes);
    result = run();
    ASSERT_EQ(result.status, 0) << result.out;
    const auto parsed = board("MSGS/ECHOM.DEF");
    ASSERT_TRUE(parsed.walk_ok);
    EXPECT_EQ(parsed.messages.size(), static_cast<std::size_t>(count));
    EXPECT_NE(toss_output(result).find(" Total # duplicate msgs..... 2000\r\n"), std::string::npos)
        << toss_output(result).substr(toss_output(result).size() - 400);
    EXPECT_TRUE(inbound_names().empty());
}

// DUPEDEPTH 0 keeps no database: the area histories alone, as before.
TEST_F(Inbound, WithoutTheDatabaseOnlyTheAreaHistoryCatchesDuplicates) {
    write("FERNPOST.CFG", tosstest::default_config() + fptest::crlf({"INBOUND INB\\", "DUPEDEPTH 0"}));
    packet_file("A.PKT", fidotest::packet(header_of({}), {keyed_packed(1), keyed_packed(2)}));
    run();
    packet_file("B.PKT", fidotest::packet(header_of({}), {keyed_packed(1), keyed_packed(2)}));
    const std::string out = toss_output(run());
    EXPECT_NE(out.find(" Total # duplicate msgs........ 2\r\n"), std::string::npos) << out;
    EXPECT_FALSE(exists("FERNPOST.DUP"));
    EXPECT_EQ(copies_filed(1), 1);
}

// A database the node cannot use stops the TOSS before anything is filed,
// with a line naming it; nothing is lost and the next run goes on.
TEST_F(Inbound, ADatabaseThatCannotBeUsedStopsTheTossWithALineAndLosesNothing) {
    packet_file("A.PKT", fidotest::packet(header_of({}), {keyed_packed(1), keyed_packed(2)}));
    std::filesystem::create_directory(path("FERNPOST.DUP"));
    const auto result = run();
    EXPECT_NE(result.out.find(" FERNPOST.DUP cannot be used (it is a directory): nothing more is tossed.  Make it a file"
                              " the node can read and write, or remove it (TOSS makes a new one), then run TOSS again."),
              std::string::npos)
        << result.out;
    EXPECT_EQ(copies_filed(1), 0);
    EXPECT_EQ(inbound_names(), std::vector<std::string>{"A.PKT"});
    std::filesystem::remove(path("FERNPOST.DUP"));
    run();
    EXPECT_EQ(copies_filed(1), 1);
    EXPECT_EQ(copies_filed(2), 1);
    EXPECT_TRUE(inbound_names().empty());
}

// A damaged database is said and started again; the area history still
// catches what it holds.
TEST_F(Inbound, ADamagedDatabaseIsStartedAgainAndTheHistoryStillCatches) {
    packet_file("A.PKT", fidotest::packet(header_of({}), {keyed_packed(1), keyed_packed(2)}));
    run();
    write("FERNPOST.DUP", "garbage");
    packet_file("B.PKT", fidotest::packet(header_of({}), {keyed_packed(1), keyed_packed(2), keyed_packed(3)}));
    const std::string out = toss_output(run());
    EXPECT_NE(out.find(" FERNPOST.DUP was damaged (shorter than its header) and is started again: the area histories"
                       " still catch their recent duplicates."),
              std::string::npos)
        << out;
    EXPECT_EQ(copies_filed(1), 1);
    EXPECT_EQ(copies_filed(2), 1);
    EXPECT_EQ(copies_filed(3), 1);
}

TEST_F(Inbound, WithoutPacketsOrStoredMessagesThereIsNothingToToss) {
    const std::string out = toss_output(run());
    EXPECT_NE(out.find("Nothing to TOSS!"), std::string::npos) << out;
}

// The kill loop: a run killed at any file operation, then a clean run:
// every message filed exactly once (keyed messages never twice), the
// netmail in the mail directory, the packet gone.
using InboundFaultLoops = Inbound;

TEST_F(InboundFaultLoops, AKilledRunGoesOnWhereItStoppedAndFilesEachKeyedMessageOnce) {
    Packed netmail = echo_packed("ECHO", 9);
    netmail.text = "netmail-9\r";
    const std::string bytes = fidotest::packet(
        header_of({}), {echo_packed("ECHO", 1), echo_packed("OTHER", 2), netmail, echo_packed("ECHO", 3)});
    auto reset = [&] {
        std::filesystem::remove_all(path("IN"));
        std::filesystem::create_directory(path("IN"));
        std::filesystem::remove_all(path("INB"));
        std::filesystem::create_directory(path("INB"));
        std::filesystem::remove(path("FERNPOST.TOS"));
        for (const char* name : {"MSGS/ECHO.EID", "MSGS/OTHER.EID", "FERNPOST.DUP"}) std::filesystem::remove(path(name));
        empty_message_file("MSGS/ECHOM.DEF");
        empty_message_file("MSGS/OTHERM.DEF");
        fptest::write_zip(path("INB/00640001.we0"), {{"00000001.pkt", bytes}});
    };
    reset();
    run({}, {{"FERNPOST_TEST_COUNT_FILE", path("count")}});
    const long operations = std::stol(read("count"));
    ASSERT_GT(operations, 20);
    for (long nth : fptest::loop_points(operations)) {
        reset();
        const auto killed = run({}, {{"FERNPOST_TEST_KILL_AT", std::to_string(nth)}});
        ASSERT_NE(killed.status, 0) << nth;
        const auto again = run();
        ASSERT_EQ(again.status, 0) << nth;
        for (int serial : {1, 2, 3}) EXPECT_EQ(copies_filed(serial), 1) << "killed at " << nth << ", message " << serial;
        EXPECT_GE(stored_with("netmail-9"), 1) << "killed at " << nth;
        EXPECT_TRUE(inbound_names().empty()) << "killed at " << nth;
        EXPECT_FALSE(exists("FERNPOST.TOS")) << "killed at " << nth;
    }
    // A failing file operation instead: reported, and the next run goes on.
    // Only a write to the message file that fails after the message may
    // already be complete in it can leave a second copy, as for stored messages.
    for (long nth : fptest::loop_points(operations, 1)) {
        reset();
        const auto failed = run({}, {{"FERNPOST_TEST_FAULT_AT", std::to_string(nth)}, {"FERNPOST_TEST_FAULT_ERRNO", "5"}});
        // Reported: something left (1), or nothing done before TOSS began (2).
        ASSERT_TRUE(failed.status >= 0 && failed.status <= 2) << nth;
        const bool append_failed = failed.out.find("Error writing msg") != std::string::npos;
        run();
        for (int serial : {1, 2, 3}) {
            EXPECT_GE(copies_filed(serial), 1) << "fault at " << nth << ", message " << serial << "\n" << failed.out;
            EXPECT_LE(copies_filed(serial), append_failed ? 2 : 1) << "fault at " << nth << ", message " << serial;
        }
        EXPECT_GE(stored_with("netmail-9"), 1) << "fault at " << nth;
    }
}

}  // namespace

// Netmail into the board: with NETAREA, netmail for one of our addresses is
// filed in the netmail conference, private, echoed, its addressee flagged,
// once; everything else stays in the mail directory as before.
#include <gtest/gtest.h>

#include <filesystem>

#include "fido/packet_builder.h"
#include "toss_node.h"

namespace {

using fidotest::Packed;
using fidotest::put_le16;

constexpr std::uint16_t private_bit = 0x0001;
constexpr std::uint16_t sent_bit = 0x0008;
constexpr std::uint16_t local_bit = 0x0100;

// A type-2 packet header from 1:100/2 (a link of ECHO) to us, 1:100/1.
std::string packet_header() {
    std::string h = fidotest::type2_header();
    put_le16(h, 0, 2);
    put_le16(h, 2, 1);
    put_le16(h, 22, 100);
    return h;
}

// Netmail from 1:100/2 to 1:100/1 with a MSGID of its own; text: what
// follows the MSGID line.
Packed netmail(const std::string& to, int serial, const std::string& text) {
    Packed m;
    m.orig_net = 100;
    m.orig_node = 2;
    m.dest_net = 100;
    m.dest_node = 1;
    m.to = to;
    m.from = "Far User";
    m.subject = "Netmail " + std::to_string(serial);
    m.attribute = private_bit;
    m.text = "\x01MSGID: 1:100/2 0000000" + std::to_string(serial) + "\r" + text + "netmail-" +
             std::to_string(serial) + "\r";
    return m;
}

// Home record (1-based) of a name in a users file of the given records, as
// the board's users file places it.
int users_home(const std::string& name, int records) {
    const auto at = [&](std::size_t i) { return static_cast<int>(static_cast<unsigned char>(name[i])); };
    return (at(0) * 100 + at((name.size() + 1) / 2 - 1) * 10 + at(name.size() - 1)) % records + 1;
}

constexpr int users_records = 37;
const std::vector<std::string> user_names = {"JOHN DOE", "SAM ALIAS"};

std::string users_file() {
    std::string file(users_records * 128, ' ');
    for (const std::string& name : user_names) {
        const std::size_t at = static_cast<std::size_t>(users_home(name, users_records) - 1) * 128;
        file.replace(at, name.size(), name);
        file[at + 57] = 'A';  // 0x41: the mail-waiting bit (2) clear
    }
    return file;
}

bool mail_waiting(const std::string& users, const std::string& name) {
    return (users[static_cast<std::size_t>(users_home(name, users_records) - 1) * 128 + 57] & 2) != 0;
}

enum class Lands { net_area, general, mail_directory };

class TossNetmail : public tosstest::TossNode {
protected:
    void SetUp() override {
        TossNode::SetUp();
        std::filesystem::create_directory(path("INB"));
        // The netmail conference carries both flags (kill-private, public):
        // netmail is private there all the same, and never killed.
        areas({"MSGS\\ECHOM.DEF ECHO 1:100/2", "MSGS\\GENERALM.DEF GENERAL", "MSGS\\NETMAILM.DEF NETMAIL ! *"});
        ASSERT_NE(users_home(user_names[0], users_records), users_home(user_names[1], users_records));
        reset_board("NETAREA netmail");
    }

    // Fresh message and users files, mail directory and inbound; net_area_line
    // is the NETAREA line of the configuration ("" for none).
    void reset_board(const std::string& net_area_line) {
        std::vector<std::string> extra = {"INBOUND INB\\", "AKA 2:300/7"};
        if (!net_area_line.empty()) extra.push_back(net_area_line);
        write("FERNPOST.CFG", tosstest::default_config() + fptest::crlf(extra));
        for (const char* stem : {"ECHO", "GENERAL", "NETMAIL"}) {
            empty_message_file(std::string("MSGS/") + stem + "M.DEF");
            write(std::string("MSGS/") + stem + "U.DEF", users_file());
            std::filesystem::remove(path(std::string("MSGS/") + stem + ".EID"));
        }
        std::filesystem::remove(path("FERNPOST.DUP"));
        for (const char* dir : {"IN", "INB"}) {
            std::filesystem::remove_all(path(dir));
            std::filesystem::create_directory(path(dir));
        }
    }

    void packet_file(const std::string& name, const std::vector<Packed>& messages) {
        write("INB/" + name, fidotest::packet(packet_header(), messages));
    }

    // The filed messages of a message file whose text holds the word.
    std::vector<fptest::ParsedMessage> filed_with(const std::string& file, const std::string& word) {
        std::vector<fptest::ParsedMessage> found;
        const auto parsed = board(file);
        EXPECT_TRUE(parsed.walk_ok) << file;
        for (const auto& m : parsed.messages)
            if (m.text.find(word + tosstest::e227) != std::string::npos) found.push_back(m);
        return found;
    }

    // The stored messages of the mail directory whose text holds the word.
    std::vector<std::string> stored_with(const std::string& word) {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(path("IN"))) {
            const std::string bytes = fptest::read_file(entry.path());
            if (bytes.find(word + "\r") != std::string::npos) found.push_back(bytes);
        }
        return found;
    }
};

// One packet of netmail, tossed under each configuration: where each message
// lands, whether it is private and echoed, whose mail-waiting flag is set,
// and what a copy left in the mail directory carries.
TEST_F(TossNetmail, EachNetmailLandsWhereItsAddressAndTheConfigurationSay) {
    Packed for_us = netmail("John Doe", 1, "");
    Packed for_aka = netmail("Sam Sysop", 2, "");
    for_aka.dest_net = 200;
    for_aka.dest_node = 5;
    // For our point 1:100/1.3: SCAN passes it on to the point.
    Packed for_point = netmail("Pat Point", 3, "\x01TOPT 3\r");
    for_point.attribute = private_bit | local_bit;
    // For another node; the packet header names it, not us.
    Packed for_other = netmail("Olga Other", 4, "");
    for_other.dest_node = 7;
    // Our net and node, but in zone 2: not ours.
    Packed other_zone = netmail("Zed Zone", 5, "\x01INTL 2:100/1 1:100/2\r");
    other_zone.attribute = private_bit | local_bit;
    // A Sent bit set by the sender does not keep mail for us out.
    Packed sent_for_us = netmail("John Doe", 6, "");
    sent_for_us.attribute = sent_bit;
    // Without INTL, to the net and node of an AKA of another zone (2:300/7):
    // in the zone of its writer, 1:100/2, so for 1:300/7, not ours.  SCAN
    // passes it on there (NetmailEdges.TossAndScanAgreeOnWhatIsOurs).
    Packed for_zone_2 = netmail("John Doe", 7, "");
    for_zone_2.dest_net = 300;
    for_zone_2.dest_node = 7;
    const std::vector<Packed> messages = {for_us, for_aka, for_point, for_other, other_zone, sent_for_us, for_zone_2};

    struct Message {
        int serial;
        std::string addressee;  // whose flag a filing sets ("" for none)
        Lands with_net_area;
        Lands with_d;           // without NETAREA, with -D
    };
    const std::vector<Message> table = {
        {1, "JOHN DOE", Lands::net_area, Lands::general},
        {2, "SAM ALIAS", Lands::net_area, Lands::general},
        {3, "", Lands::mail_directory, Lands::mail_directory},
        {4, "", Lands::mail_directory, Lands::mail_directory},
        {5, "", Lands::mail_directory, Lands::general},
        {6, "JOHN DOE", Lands::net_area, Lands::general},
        {7, "JOHN DOE", Lands::mail_directory, Lands::general},
    };
    struct Configuration {
        const char* name;
        std::string net_area_line;
        std::vector<std::string> options;
    };
    const std::vector<Configuration> configurations = {
        {"NETAREA", "NETAREA netmail", {}},
        {"NETAREA -D -FP", "NETAREA   NETMAIL  ; the tag in any case", {"-D", "-FP"}},
        {"no NETAREA", "", {}},
        {"no NETAREA, -D", "", {"-D"}},
    };
    for (const Configuration& c : configurations) {
        SCOPED_TRACE(c.name);
        reset_board(c.net_area_line);
        packet_file("00000001.PKT", messages);
        const auto result = run(c.options);
        ASSERT_EQ(result.status, 0) << result.out;
        const std::string out = toss_output(result);
        const bool net_area = !c.net_area_line.empty();
        const bool to_general = !net_area && c.options == std::vector<std::string>{"-D"};
        for (const Message& m : table) {
            SCOPED_TRACE(m.serial);
            const std::string marker = "netmail-" + std::to_string(m.serial);
            const Lands lands = net_area ? m.with_net_area : to_general ? m.with_d : Lands::mail_directory;
            const auto in_net_area = filed_with("MSGS/NETMAILM.DEF", marker);
            const auto in_general = filed_with("MSGS/GENERALM.DEF", marker);
            const auto in_mail = stored_with(marker);
            EXPECT_EQ(in_net_area.size(), lands == Lands::net_area ? 1u : 0u);
            EXPECT_EQ(in_general.size(), lands == Lands::general ? 1u : 0u);
            ASSERT_EQ(in_mail.size(), lands == Lands::mail_directory ? 1u : 0u);
            const auto& filed = lands == Lands::net_area ? in_net_area : in_general;
            if (!filed.empty()) {
                EXPECT_EQ(filed[0].header[0], '*') << "private";
                EXPECT_EQ(filed[0].header.substr(100, 6), "^JOES^");
                // Into the netmail conference as echoed: SCAN never sends it.
                EXPECT_EQ(filed[0].header[63], lands == Lands::net_area ? '.' : ':');
                const std::string file = lands == Lands::net_area ? "MSGS/NETMAILU.DEF" : "MSGS/GENERALU.DEF";
                if (!m.addressee.empty()) {
                    EXPECT_TRUE(mail_waiting(read(file), m.addressee)) << m.addressee;
                }
            } else {
                // In the mail directory: the packet's message, its Local bit
                // gone only under NETAREA.
                const std::uint16_t packed = messages[static_cast<std::size_t>(m.serial - 1)].attribute;
                const std::uint16_t kept = net_area ? static_cast<std::uint16_t>(packed & ~local_bit) : packed;
                EXPECT_EQ(fptest::le16(in_mail[0], 186), kept);
            }
        }
        if (net_area) {
            EXPECT_NE(out.find("Msg #  1 --> msg # 1 of AREA:NETMAIL\r\nMsg #  2 --> msg # 2 of AREA:NETMAIL\r\n"
                               "Msg #  3 direct msg, ignored.\r\n"),
                      std::string::npos)
                << out;
            EXPECT_NE(out.find(" AREA:NETMAIL" + std::string(18, '.') + " 3\r\n"), std::string::npos) << out;
        }
        // Nobody else's flag: the flagged users are the addressees above.
        for (const std::string& name : user_names) {
            bool addressed = false;
            for (const Message& m : table)
                if (m.addressee == name && (net_area ? m.with_net_area : to_general ? m.with_d : Lands::mail_directory) !=
                                               Lands::mail_directory)
                    addressed = true;
            EXPECT_EQ(mail_waiting(read("MSGS/NETMAILU.DEF"), name), net_area && addressed) << name;
            EXPECT_EQ(mail_waiting(read("MSGS/GENERALU.DEF"), name), to_general && addressed) << name;
        }
    }
}

// The same netmail again, by packet or as a stored message: a duplicate by
// its MSGID, filed once; another MSGID is another message.
TEST_F(TossNetmail, NetmailDeliveredTwiceIsFiledOnce) {
    packet_file("00000001.PKT", {netmail("John Doe", 1, ""), netmail("John Doe", 2, "")});
    ASSERT_EQ(run().status, 0);
    packet_file("00000002.PKT", {netmail("John Doe", 1, "by another way\r"), netmail("John Doe", 3, "")});
    fptest::StoredMessage stored_again;
    stored_again.to = "John Doe";
    stored_again.text = "\x01MSGID: 1:100/2 00000002\rnetmail-2\r";
    stored(1, stored_again);
    fptest::StoredMessage stored_new = stored_again;
    stored_new.text = "\x01MSGID: 1:100/2 00000004\rnetmail-4\r";
    stored(2, stored_new);
    const auto result = run();
    const std::string out = toss_output(result);
    EXPECT_NE(out.find("Msg #  1 - Duplicate, killed.\r\nMsg #  2 --> msg # 3 of AREA:NETMAIL\r\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find(" Total # duplicate msgs........ 2\r\n"), std::string::npos) << out;
    for (int serial : {1, 2, 3, 4})
        EXPECT_EQ(filed_with("MSGS/NETMAILM.DEF", "netmail-" + std::to_string(serial)).size(), 1u) << serial;
    EXPECT_FALSE(in_mail(1));
    EXPECT_FALSE(in_mail(2));
    EXPECT_TRUE(stored_with("netmail-1").empty());
}

// A NETAREA that names no area: said at the start, in the log too; netmail
// for us stays in the mail directory (not in GENERAL, -D or not), echomail
// goes on as ever.
TEST_F(TossNetmail, ANetAreaThatNamesNoAreaIsReportedAndTheNetmailStays) {
    reset_board("NETAREA NOSUCH");
    Packed echo = netmail("All", 9, "");
    echo.text = "AREA:ECHO\r" + echo.text;
    packet_file("00000001.PKT", {netmail("John Doe", 1, ""), echo});
    const auto result = run({"-D", "-L"});
    ASSERT_EQ(result.status, 1) << result.out;  // netmail left for the sysop
    const std::string said = "NETAREA NOSUCH is no area of AREAS.BBS: netmail for this system stays in IN\\";
    EXPECT_NE(toss_output(result).find("Importing messages from IN\\\r\n" + said + "\r\n"), std::string::npos)
        << result.out;
    EXPECT_NE(read("FERNPOST.LOG").find(said), std::string::npos);
    EXPECT_EQ(stored_with("netmail-1").size(), 1u);
    EXPECT_TRUE(filed_with("MSGS/GENERALM.DEF", "netmail-1").empty());
    EXPECT_EQ(filed_with("MSGS/ECHOM.DEF", "netmail-9").size(), 1u);
}

// A stored netmail for us is filed as one from a packet is; one for another
// system stays untouched.
TEST_F(TossNetmail, StoredNetmailForUsIsFiledAndOtherNetmailStays) {
    fptest::StoredMessage for_us;
    for_us.to = "Sam Sysop";
    for_us.attribute = local_bit;
    for_us.text = "\x01MSGID: 1:100/2 00000007\rnetmail-7\r";
    stored(1, for_us);
    fptest::StoredMessage transit = for_us;
    transit.text = "\x01INTL 2:100/1 1:100/2\rnetmail-8\r";
    stored(2, transit);
    const std::string transit_bytes = read("IN/2.MSG");
    ASSERT_EQ(run().status, 0);
    const auto filed = filed_with("MSGS/NETMAILM.DEF", "netmail-7");
    ASSERT_EQ(filed.size(), 1u);
    EXPECT_EQ(filed[0].header[0], '*');
    EXPECT_EQ(filed[0].header.substr(36, 6), "SYSOP ");
    EXPECT_TRUE(mail_waiting(read("MSGS/NETMAILU.DEF"), "SAM ALIAS"));
    EXPECT_FALSE(in_mail(1));
    EXPECT_EQ(read("IN/2.MSG"), transit_bytes);
}

}  // namespace

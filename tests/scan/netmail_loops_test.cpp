// Kills and power cuts at every file operation of a SCAN -O that packs
// netmail beside an area: after a clean rerun every netmail is in exactly
// one packet once, the stored messages are deleted or marked Sent, our own
// mail carries the MSGID its stored message has, and the area's copies are
// there once too.
#include <gtest/gtest.h>

#include <map>

#include "fido/packet.h"
#include "scan/scan_node.h"
#include "support/loop_points.h"

namespace {

using namespace scantest;

constexpr std::uint16_t CRASH = 0x0002, SENT = 0x0008, KILL = 0x0080, LOCAL = 0x0100;

fptest::StoredMessage netmail(const std::string& subject, std::int16_t orig_net, std::int16_t dest_net,
                              std::int16_t dest_node, std::uint16_t attribute, const std::string& kludges) {
    fptest::StoredMessage m;
    m.from = "John Smith";
    m.to = "Sam Sysop";
    m.subject = subject;
    m.orig_net = orig_net, m.orig_node = 1, m.dest_net = dest_net, m.dest_node = dest_node;
    m.attribute = attribute;
    m.text = kludges + "Text of " + subject + ".\r" + std::string(1, '\0');
    return m;
}

struct Mail {
    const char* subject;
    fptest::StoredMessage stored;
    bool deleted;
};

const std::vector<Mail>& mails() {
    static const std::vector<Mail> list = {
        {"kill sent", netmail("kill sent", 100, 100, 20, LOCAL | KILL, ""), true},
        {"kept", netmail("kept", 100, 100, 20, LOCAL, ""), false},
        {"crash", netmail("crash", 100, 100, 30, LOCAL | CRASH, ""), false},
        {"transit", netmail("transit", 300, 400, 2, 0, "\x01INTL 1:400/2 1:300/1\r"), false},
        {"point", netmail("point", 100, 100, 1, LOCAL | KILL, "\x01TOPT 5\r"), true},
    };
    return list;
}

void set_up(ScanNode& node) {
    node.areas({"A.DEF ONE 100/20 30"});
    node.board("A.DEF", {message(1, "Echo one\r"), message(2, "Echo two\r")});
    int number = 1;
    for (const Mail& m : mails()) node.write("IN/" + std::to_string(number++) + ".MSG", fptest::stored_message(m.stored));
}

// Every packed message readers see, by subject, counted.
std::map<std::string, std::vector<std::string>> seen_copies(const ScanNode& node) {
    std::map<std::string, std::vector<std::string>> seen;
    std::vector<std::string> names;
    for (const std::string& name : fptest::list_dir(node.path("OUT"))) {
        if (name.ends_with(".PNT")) {
            for (const std::string& inner : fptest::list_dir(node.path("OUT/" + name)))
                if (inner.ends_with("UT")) names.push_back(name + "/" + inner);
        } else if (name.ends_with("UT")) {
            names.push_back(name);
        }
    }
    for (const std::string& name : names) {
        const std::string bytes = node.read("OUT/" + name);
        const std::int64_t end = fp::find_packet_end(bytes);
        std::vector<Packed> packed;
        if (end < 0 || !parse_packet(bytes.substr(0, static_cast<std::size_t>(end) + 2), packed)) {
            seen["damaged packet " + name].push_back(name);
            continue;
        }
        for (const Packed& p : packed) seen[p.subject == "Hello" ? p.text.substr(p.text.find("Echo"), 8) : p.subject].push_back(p.text);
    }
    return seen;
}

std::string check(const ScanNode& node) {
    std::string faults;
    // No flag of a killed run is left to keep the mailer from a node or point.
    for (const std::string& name : fptest::list_dir(node.path("OUT")))
        if (name.ends_with(".bsy") || (name.ends_with(".PNT") && !fptest::list_dir(node.path("OUT/" + name)).empty() &&
                                       fptest::list_dir(node.path("OUT/" + name)).back().ends_with(".bsy")))
            faults += "busy flag left in " + name + "; ";
    const auto seen = seen_copies(node);
    for (const auto& [subject, copies] : seen)
        if (subject.starts_with("damaged")) faults += subject + "; ";
    // Each echo message goes to two nodes.
    for (const char* echo : {"Echo one", "Echo two"}) {
        const auto it = seen.find(echo);
        if (it == seen.end() || it->second.size() != 2)
            faults += std::string(echo) + ": " + std::to_string(it == seen.end() ? 0 : it->second.size()) + " copies; ";
    }
    int number = 1;
    for (const Mail& m : mails()) {
        const std::string stored = "IN/" + std::to_string(number++) + ".MSG";
        const auto it = seen.find(m.subject);
        const std::size_t copies = it == seen.end() ? 0 : it->second.size();
        if (copies != 1) faults += std::string(m.subject) + ": " + std::to_string(copies) + " copies; ";
        if (fptest::exists(node.path(stored)) == m.deleted) faults += std::string(m.subject) + ": stored message " + (m.deleted ? "kept; " : "gone; ");
        if (!m.deleted && fptest::exists(node.path(stored))) {
            const auto after = fptest::parse_stored_message(node.read(stored));
            if (!(after.attribute & SENT)) faults += std::string(m.subject) + ": not marked Sent; ";
            const std::size_t at = after.text.find("\x01MSGID:");
            if (at != std::string::npos && copies == 1) {
                const std::string line = after.text.substr(at, after.text.find('\r', at) - at);
                if (it->second.front().find(line) == std::string::npos) faults += std::string(m.subject) + ": another MSGID; ";
            }
        }
    }
    return faults;
}

TEST(NetmailFaultLoops, KillOrPowerCutAtEveryOperationSendsEachNetmailOnce) {
    const std::string config = "NETMAIL  YES\r\nMSGID    YES\r\nROUTE    1:100/20  1:400/*\r\n";
    long operations = 0;
    {
        ScanNode node(config);
        set_up(node);
        node.scan({"-O"}, {{"FERNPOST_TEST_COUNT_FILE", node.path("count")}});
        operations = std::stol(node.read("count"));
        ASSERT_EQ(check(node), "");
    }
    ASSERT_GT(operations, 20);
    long shift = 0;
    const std::vector<std::string> packets{"-O"};
    for (const std::string mode : {"FERNPOST_TEST_KILL_AT", "FERNPOST_TEST_POWER_CUT_AT"}) {
        for (long k : fptest::loop_points(operations, shift++)) {
            ScanNode node(config);
            set_up(node);
            std::map<std::string, std::string> fault;
            fault[mode] = std::to_string(k);
            node.scan(packets, fault);
            auto again = node.scan(packets);
            EXPECT_NE(again.out.find("*** SCAN done ***"), std::string::npos) << mode << " " << k << "\n" << again.out;
            EXPECT_EQ(check(node), "") << mode << " at " << k << "\n" << again.out;
        }
    }
}

}  // namespace

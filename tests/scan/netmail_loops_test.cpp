// Kills and power cuts (plain and torn) at every file operation of a SCAN -O
// that sends netmail beside an area: stored netmail of the mail directory,
// and the new messages board users wrote in the netmail conference.  After
// the faulted run no message has a second copy a mailer could pick up;
// after a clean rerun every message is in the packet of the node it is
// routed to exactly once, the stored messages are deleted or marked Sent,
// the conference's messages are marked echoed, our own mail carries the
// MSGID its stored or board copy has, the area's copies are there once too,
// what has no valid address is reported, marked and never sent, and what
// will never go (looped, marked Sent elsewhere) is moved out of the mail
// directory once, never lost.
#include <gtest/gtest.h>

#include <map>
#include <ostream>

#include "fido/packet.h"
#include "scan/scan_node.h"
#include "support/loop_points.h"

namespace {

using namespace scantest;

constexpr std::uint16_t CRASH = 0x0002, SENT = 0x0008, KILL = 0x0080, LOCAL = 0x0100;

// Packets of the outbound (OUT/), by the node they are for.
const std::string HUB = "00640014.OUT";             // 1:100/20, and what is routed through it
const std::string HUB_30 = "0064001E.OUT";          // 1:100/30
const std::string HUB_30_CRASH = "0064001E.CUT";    // 1:100/30, crash
const std::string OUR_POINT = "00640001.pnt/00000005.OUT";  // 1:100/1.5

const std::string CONFIG = "NETMAIL  YES\r\nMSGID    YES\r\nROUTE    1:100/20  1:400/* 2:*\r\n";

fptest::StoredMessage netmail(const std::string& marker, std::int16_t orig_net, std::int16_t dest_net,
                              std::int16_t dest_node, std::uint16_t attribute, const std::string& kludges) {
    fptest::StoredMessage m;
    m.from = "John Smith";
    m.to = "Sam Sysop";
    m.subject = "Netmail " + marker;
    m.orig_net = orig_net, m.orig_node = 1, m.dest_net = dest_net, m.dest_node = dest_node;
    m.attribute = attribute;
    m.text = kludges + "Text of " + marker + ".\r" + std::string(1, '\0');
    return m;
}

// A stored netmail of the mail directory (IN/<number>.MSG).
struct Stored {
    std::string marker;
    fptest::StoredMessage message;
    std::string packet;  // where its one copy goes
    bool deleted;        // Kill/Sent: gone once sent, else marked Sent
};

// A message of the netmail conference (NETM.DEF) written on the board.
struct Conference {
    std::string marker;
    std::string to;
    bool echoed_before;
    std::string packet;       // where its one copy goes; "" = never sent
    const char* report = "";  // what the console says of one never sent
};

// A stored netmail SCAN will not send: moved to IN/UNSENT/, once.
struct Aside {
    std::string marker;
    fptest::StoredMessage message;
};

struct Scenario {
    const char* id;
    std::string config;
    std::vector<std::string> area_lines;
    std::vector<Stored> stored;
    std::vector<Conference> conference;
    std::vector<Aside> aside = {};
};

// The area beside the netmail: two messages to two nodes.
const std::vector<std::string> ECHO_MARKERS = {"<<E1>>", "<<E2>>"};

const std::vector<Scenario>& scenarios() {
    static const std::vector<Scenario> list = {
        {"MailDirectory",
         CONFIG,
         {"A.DEF ONE 100/20 30"},
         {
             {"<<M1>>", netmail("<<M1>>", 100, 100, 20, LOCAL | KILL, ""), HUB, true},
             {"<<M2>>", netmail("<<M2>>", 100, 100, 20, LOCAL, ""), HUB, false},
             {"<<M3>>", netmail("<<M3>>", 100, 100, 30, LOCAL | CRASH, ""), HUB_30_CRASH, false},
             // In transit: deleted once its packet is published, never before.
             {"<<M4>>", netmail("<<M4>>", 300, 400, 2, 0, "\x01INTL 1:400/2 1:300/1\r"), HUB, true},
             {"<<M5>>", netmail("<<M5>>", 100, 100, 1, LOCAL | KILL, "\x01TOPT 5\r"), OUR_POINT, true},
         },
         {},
         {
             {"<<A1>>", netmail("<<A1>>", 300, 400, 2, 0,
                                "\x01INTL 1:400/2 1:300/1\r\x01Via 1:100/1 @20261212.000000.UTC X\r")},
             {"<<A2>>", netmail("<<A2>>", 300, 400, 2, SENT, "\x01INTL 1:400/2 1:300/1\r")},
         }},
        // The conference's messages share packets with the area and with a
        // stored netmail packed after them.
        {"Conference",
         CONFIG + "NETAREA  NETMAIL\r\n",
         {"A.DEF ONE 100/20 30", "NETM.DEF NETMAIL"},
         {
             {"<<M1>>", netmail("<<M1>>", 100, 100, 20, LOCAL | KILL, ""), HUB, true},
         },
         {
             {"<<C1>>", "SAM SYSOP @ 2:200/5", false, HUB},
             {"<<C2>>", "ALL", false, "", "to \"ALL\" has no valid address"},
             {"<<C3>>", "JANE ROE @ 1:100/30", false, HUB_30},
             {"<<C4>>", "OLD NEWS @ 1:100/30", true, ""},
             {"<<C5>>", "PAT POINT @ 1:100/1.5", false, OUR_POINT},
             {"<<C6>>", "SYSOP @ 1:100/9", false, "", "is for 1:100/9, one of our own addresses"},
             {"<<C7>>", "BOB BELL @ 1:400/2", false, HUB},
             {"<<C8>>", "HUB SYSOP @ 1:100/20", false, HUB},
         }},
    };
    return list;
}

std::string stored_name(std::size_t index) { return "IN/" + std::to_string(index + 1) + ".MSG"; }

void set_up(ScanNode& node, const Scenario& sc) {
    node.areas(sc.area_lines);
    node.board("A.DEF", {message(1, "Echo one <<E1>>\r"), message(2, "Echo two <<E2>>\r")});
    for (std::size_t i = 0; i < sc.stored.size(); ++i)
        node.write(stored_name(i), fptest::stored_message(sc.stored[i].message));
    for (std::size_t i = 0; i < sc.aside.size(); ++i)
        node.write(stored_name(sc.stored.size() + i), fptest::stored_message(sc.aside[i].message));
    if (sc.conference.empty()) return;
    std::vector<fptest::BoardMessage> board;
    for (const Conference& c : sc.conference) {
        board.push_back(message(static_cast<int>(board.size()) + 1, "Board netmail " + c.marker + "\r", c.echoed_before));
        board.back().to = c.to;
        board.back().is_private = true;
    }
    node.board("NETM.DEF", board);
}

struct Copy {
    std::string packet;
    std::string text;
};

// Every packed message a reader of the outbound sees (up to each packet's
// first end marker), by the marker in its text.
std::map<std::string, std::vector<Copy>> seen_copies(const ScanNode& node, std::string& faults) {
    std::vector<std::string> names;
    for (const std::string& name : fptest::list_dir(node.path("OUT"))) {
        if (name.ends_with(".pnt")) {
            for (const std::string& inner : fptest::list_dir(node.path("OUT/" + name)))
                if (inner.ends_with("UT")) names.push_back(name + "/" + inner);
        } else if (name.ends_with("UT")) {
            names.push_back(name);
        }
    }
    std::map<std::string, std::vector<Copy>> seen;
    for (const std::string& name : names) {
        const std::string bytes = node.read("OUT/" + name);
        if (bytes.empty()) continue;  // a packet a power cut left before its first bytes reached the disk
        const std::int64_t end = fp::find_packet_end(bytes);
        std::vector<Packed> packed;
        if (end < 0 || !parse_packet(bytes.substr(0, static_cast<std::size_t>(end) + 2), packed)) {
            faults += "damaged packet " + name + "; ";
            continue;
        }
        for (const Packed& p : packed) {
            const std::size_t open = p.text.find("<<"), close = p.text.find(">>", open);
            const std::string marker =
                open == std::string::npos || close == std::string::npos ? "no marker" : p.text.substr(open, close + 2 - open);
            seen[marker].push_back({name, p.text});
        }
    }
    return seen;
}

std::string msgid_line(const std::string& text, char line_end) {
    const std::size_t at = text.find("\x01MSGID:");
    if (at == std::string::npos) return "";
    return text.substr(at, text.find(line_end, at) - at);
}

// One message's copies against where it is to go: never two for one packet
// (a mailer may have taken the first), and after a complete run one in
// each packet it goes to and none elsewhere.
void check_copies(const std::string& marker, const std::multiset<std::string>& expected,
                  const std::map<std::string, std::vector<Copy>>& seen, bool completed, std::string& faults) {
    std::multiset<std::string> got;
    if (const auto it = seen.find(marker); it != seen.end())
        for (const Copy& c : it->second) got.insert(c.packet);
    for (auto p = got.begin(); p != got.end(); p = got.upper_bound(*p)) {
        if (got.count(*p) > 1) faults += marker + ": " + std::to_string(got.count(*p)) + " copies in " + *p + "; ";
        if (!expected.count(*p)) faults += marker + ": a copy in " + *p + "; ";
    }
    if (completed)
        for (const std::string& p : expected)
            if (!got.count(p)) faults += marker + ": no copy in " + p + "; ";
}

std::string check(const ScanNode& node, const Scenario& sc, bool completed, const std::string& console,
                  bool reports = true) {
    std::string faults;
    const auto seen = seen_copies(node, faults);
    if (seen.count("no marker")) faults += "a packed message of unknown origin; ";
    if (completed) {
        // No flag of a killed run is left to keep the mailer from a node or point.
        for (const std::string& name : fptest::list_dir(node.path("OUT"))) {
            if (name.ends_with(".bsy")) faults += "busy flag left: " + name + "; ";
            if (name.ends_with(".pnt"))
                for (const std::string& inner : fptest::list_dir(node.path("OUT/" + name)))
                    if (inner.ends_with(".bsy")) faults += "busy flag left: " + name + "/" + inner + "; ";
        }
    }
    for (const std::string& echo : ECHO_MARKERS) check_copies(echo, {HUB, HUB_30}, seen, completed, faults);

    for (std::size_t i = 0; i < sc.stored.size(); ++i) {
        const Stored& m = sc.stored[i];
        check_copies(m.marker, {m.packet}, seen, completed, faults);
        const std::string name = stored_name(i);
        const bool present = fptest::exists(node.path(name));
        const auto copy = seen.find(m.marker);
        if (!present && !m.deleted) faults += m.marker + ": stored message gone; ";
        if (!present && copy == seen.end() && (completed || !fptest::exists(node.path("FERNPOST.EXJ"))))
            faults += m.marker + ": stored message gone, no copy; ";
        if (!completed) continue;
        if (present && m.deleted) faults += m.marker + ": stored message kept; ";
        if (!present) continue;
        const auto after = fptest::parse_stored_message(node.read(name));
        if (!(after.attribute & SENT)) faults += m.marker + ": not marked Sent; ";
        const std::string id = msgid_line(after.text, '\r');
        if (!id.empty() && copy != seen.end() && copy->second.front().text.find(id) == std::string::npos)
            faults += m.marker + ": another MSGID in the copy; ";
    }

    // What is put aside is in the mail directory or in UNSENT, never lost;
    // once the run is complete in UNSENT alone, once.
    for (const Aside& a : sc.aside) {
        const auto count_in = [&](const std::string& directory) {
            int found = 0;
            for (const std::string& name : fptest::list_dir(node.path(directory)))
                if (name.ends_with(".MSG") && node.read(directory + "/" + name).find(a.marker) != std::string::npos)
                    ++found;
            return found;
        };
        const int in_mail = count_in("IN"), in_unsent = count_in("IN/UNSENT");
        if (in_mail + in_unsent == 0) faults += a.marker + ": lost; ";
        if (seen.count(a.marker)) faults += a.marker + ": sent; ";
        if (completed && (in_mail != 0 || in_unsent != 1))
            faults += a.marker + ": " + std::to_string(in_mail) + " in IN, " + std::to_string(in_unsent) + " in UNSENT; ";
    }

    if (sc.conference.empty()) return faults;
    const fptest::ParsedFile file = fptest::parse_message_file(node.read("NETM.DEF"));
    if (!file.walk_ok) faults += "NETM.DEF no longer walks; ";
    for (const Conference& c : sc.conference) {
        check_copies(c.marker, c.packet.empty() ? std::multiset<std::string>{} : std::multiset<std::string>{c.packet},
                     seen, completed, faults);
        const fptest::ParsedMessage* board = nullptr;
        int found = 0;
        for (const auto& m : file.messages)
            if (m.text.find(c.marker) != std::string::npos) board = &m, ++found;
        if (found != 1) {
            faults += c.marker + ": " + std::to_string(found) + " times in NETM.DEF; ";
            continue;
        }
        const bool marked = board->header[63] == '.';
        const auto copy = seen.find(c.marker);
        // Marked echoed: its copy is out, or its area's journal still names
        // it for the rerun to publish.
        if (marked && !c.echoed_before && !c.packet.empty() && copy == seen.end() &&
            (completed || !fptest::exists(node.path("FERNPOST.EXJ"))))
            faults += c.marker + ": marked echoed, no copy; ";
        if (!completed) continue;
        // What can never go is reported and marked, so that no run reads it again.
        if (marked != (c.echoed_before || !c.packet.empty() || *c.report))
            faults += c.marker + (marked ? ": marked echoed; " : ": not marked echoed; ");
        if (reports && *c.report && console.find(c.report) == std::string::npos)
            faults += c.marker + ": not reported (\"" + c.report + "\"); ";
        // One MSGID, in the board's copy and the packed one alike.
        const std::string id = msgid_line(board->text, '\xE3');
        if (!c.packet.empty() && copy != seen.end() &&
            (id.empty() || copy->second.front().text.find(id) == std::string::npos))
            faults += c.marker + ": the board's copy and the packed one differ in MSGID; ";
    }
    return faults;
}

struct Mode {
    const char* id;
    const char* variable;
    bool torn;
};

const Mode modes[] = {
    {"Kill", "FERNPOST_TEST_KILL_AT", false},
    {"PowerCut", "FERNPOST_TEST_POWER_CUT_AT", false},
    {"PowerCutTorn", "FERNPOST_TEST_POWER_CUT_AT", true},
};

struct LoopCase {
    std::size_t scenario;
    std::size_t mode;
};

void PrintTo(const LoopCase& c, std::ostream* out) { *out << scenarios()[c.scenario].id << " " << modes[c.mode].id; }

std::vector<LoopCase> all_cases() {
    std::vector<LoopCase> cases;
    for (std::size_t s = 0; s < scenarios().size(); ++s)
        for (std::size_t m = 0; m < std::size(modes); ++m) cases.push_back({s, m});
    return cases;
}

class NetmailFaultLoops : public ::testing::TestWithParam<LoopCase> {};

TEST_P(NetmailFaultLoops, EachNetmailSentOnceAfterAKillOrAPowerCutAnywhere) {
    const Scenario& sc = scenarios()[GetParam().scenario];
    const Mode& mode = modes[GetParam().mode];
    const std::vector<std::string> packets{"-O"};
    long operations = 0;
    {
        ScanNode node(sc.config);
        set_up(node, sc);
        auto clean = node.scan(packets, {{"FERNPOST_TEST_COUNT_FILE", node.path("count")}});
        operations = std::stol(node.read("count"));
        ASSERT_EQ(check(node, sc, true, clean.out), "") << clean.out;
    }
    ASSERT_GT(operations, 20);
    for (long k : fptest::loop_points(operations, static_cast<long>(GetParam().mode))) {
        ScanNode node(sc.config);
        set_up(node, sc);
        std::map<std::string, std::string> fault{{mode.variable, std::to_string(k)}};
        if (mode.torn) fault["FERNPOST_TEST_POWER_CUT_TORN"] = "1";
        auto cut = node.scan(packets, fault);
        EXPECT_EQ(check(node, sc, false, cut.out), "") << mode.id << " at " << k << " of " << operations << "\n" << cut.out;
        auto again = node.scan(packets);
        EXPECT_NE(again.out.find("*** SCAN done ***"), std::string::npos) << mode.id << " " << k << "\n" << again.out;
        // What can never go is said once, by the run that marks it: the
        // clean run above shows it is said; a killed run's last lines may
        // never have reached the console, so here it is not looked for.
        EXPECT_EQ(check(node, sc, true, again.out, false), "") << mode.id << " at " << k << " of " << operations << "\n"
                                                        << again.out;
    }
}

std::string case_name(const ::testing::TestParamInfo<LoopCase>& info) {
    return std::string(scenarios()[info.param.scenario].id) + modes[info.param.mode].id;
}

INSTANTIATE_TEST_SUITE_P(Paths, NetmailFaultLoops, ::testing::ValuesIn(all_cases()), case_name);

}  // namespace

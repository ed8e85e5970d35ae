/*
 * Builds the starting directories for the reliability scenarios, together with the outcome each
 * one should reach. build_scenario lays down the shared directories, configuration and area list,
 * then calls toss_board, net_area_board or scan_board according to the kind. These write message
 * files, users files, history files, stored messages and packets, and record in Scenario::board
 * what should become of each message. Toss kinds fill board.stored with one StoredExpectation per
 * stored or packed message, plus the users to be flagged. Scan and mark fill board.messages with
 * one entry per board message. The start snapshot is taken last, so it holds every file written
 * here.
 */
#include "reliability/boards.h"

#include <stdexcept>

#include "base/bytes.h"
#include "support/zip_builder.h"

namespace fprel {

using fptest::BoardMessage;
using fptest::StoredMessage;

namespace {

const std::string E(1, static_cast<char>(227));  // the board's line end

using fp::put_le16;

// The join uses '/', so rel is always written with forward slashes, even where the board's own
// files name paths with backslashes.
std::string file_of(const std::string& dir, const std::string& rel) { return dir + "/" + rel; }

void write(const std::string& dir, const std::string& rel, const std::string& bytes) {
    fptest::write_file(file_of(dir, rel), bytes);
}

// SIZE 15000 is the limit that message 13 in toss_board is checked to exceed. Some scenarios write
// this text again with extra lines appended.
std::string config_text() {
    return fptest::crlf({
        "; reliability fixture",
        "SYSOP    Sam Sysop",
        "SYSALIAS Sam Sysop",
        "NODE     1:100/10",
        "AKA      1:100/11",
        "MAIL     IN\\",
        "DUPS     DUPS\\",
        "HOLD     OUT\\",
        "SIZE     15000",
        "SECURITY 5",
        "PACK     touch PACKED.FLG",
    });
}

// Three areas are listed. In the toss scenarios UNKNOWN starts empty and takes the unknown-area
// message only when duplicates are moved.
std::string areas_text() {
    return fptest::crlf({
        "; areas of the reliability fixture",
        "Reliability Board ! Sam Sysop",
        "MSGS\\FIDOM.DEF FIDO 1:100/20 21 1:200/5",
        "MSGS\\TECHM.DEF TECH 100/20 *",
        "MSGS\\UNKNOWNM.DEF UNKNOWN 100/20",
    });
}

// A users file of the given number of records: empty slots, and the named
// users at their home records.
std::string users_file(const std::vector<std::string>& names, int records) {
    // Each record is 128 bytes. A blank first byte marks a free slot, which is how two names with
    // the same home record are caught.
    std::string file(static_cast<std::size_t>(records) * 128, ' ');
    for (const auto& name : names) {
        int home = users_home(name, records);
        std::size_t off = static_cast<std::size_t>(home - 1) * 128;
        if (file[off] != ' ') throw std::logic_error("two fixture users share a home record");
        // users_record fills the whole record, with flag byte 0x40.
        file.replace(off, 128, users_record(name, 0x40));
    }
    return file;
}

// One message of a packet from 1:100/20: addressee, destination node in
// net 100, text.
struct PacketIn {
    std::string to = "All";
    int dest_node = 10;
    std::string body;
};

// A packet from 1:100/20 (a target of FIDO, so a known system) to us.
std::string inbound_packet(const std::vector<PacketIn>& messages) {
    // The header is 58 zero bytes with a few 16-bit little-endian fields set. Each message then
    // has a 14-byte header and a NUL-ended date, followed by addressee, sender, subject and body,
    // each ended by NUL. Two zero bytes close the packet.
    std::string p(58, '\0');
    put_le16(p, 0, 20);
    put_le16(p, 2, 10);
    put_le16(p, 4, 1989);
    put_le16(p, 18, 2);
    put_le16(p, 20, 100);
    put_le16(p, 22, 100);
    put_le16(p, 46, 1);
    put_le16(p, 48, 1);
    for (const auto& in : messages) {
        std::string m(14, '\0');
        put_le16(m, 0, 2);
        put_le16(m, 2, 20);
        // dest_node goes into the message header at offset 4, so a message can be aimed at a node
        // other than the default 10.
        put_le16(m, 4, static_cast<std::uint16_t>(in.dest_node));
        put_le16(m, 6, 100);
        put_le16(m, 8, 100);
        m += std::string("05 Apr 89  21:40:08") + '\0';
        m += in.to + '\0' + "Pat Packer" + '\0' + "Packed" + '\0' + in.body + '\0';
        p += m;
    }
    p += std::string(2, '\0');
    return p;
}

// Wraps each body as a message to All at node 10.
std::string inbound_packet(const std::vector<std::string>& bodies) {
    std::vector<PacketIn> messages;
    for (const auto& body : bodies) messages.push_back({"All", 10, body});
    return inbound_packet(messages);
}

// Lines end with CR, as stored and packed text does; long_board_text ends its lines with E
// instead.
std::string long_text(const std::string& marker, int lines) {
    std::string t;
    for (int i = 0; i < lines; ++i)
        t += "Line " + std::to_string(i + 1) + " of a long message " + marker + " with some words\r";
    return t;
}

std::string long_board_text(const std::string& marker, int lines) {
    std::string t;
    for (int i = 0; i < lines; ++i)
        t += "Board line " + std::to_string(i + 1) + " " + marker + " padding the message out" + E;
    return t;
}

void toss_board(const std::string& dir, bool move_dups, Scenario& sc) {
    Board& b = sc.board;
    b.command = Command::toss;
    b.message_files = {"MSGS/FIDOM.DEF", "MSGS/TECHM.DEF", "MSGS/UNKNOWNM.DEF"};
    b.users_files = {"MSGS/FIDOU.DEF", "MSGS/TECHU.DEF"};

    // Message files: FIDO holds three messages, the others none.
    std::vector<BoardMessage> fido;
    // FIDO starts with three echoed messages numbered 1 to 3, so it already has content ahead of
    // the tossed ones.
    for (int n = 1; n <= 3; ++n) {
        BoardMessage m;
        m.number = n;
        m.echoed = true;
        m.text = "Board message <<B" + std::to_string(n) + ">>" + E + "second line" + E;
        fido.push_back(m);
    }
    write(dir, "MSGS/FIDOM.DEF", fptest::message_file(fido, 150));
    BoardMessage tech;
    tech.text = "Tech board message <<B4>>" + E;
    write(dir, "MSGS/TECHM.DEF", fptest::message_file({tech}, 60));
    write(dir, "MSGS/UNKNOWNM.DEF", fptest::message_file({}, 40));

    // FIDO's users file has 37 records holding JOHN DOE and SAM SYSOP, and TECH's has 23 holding
    // JOHN DOE. With 37 records, JOHN DOE's home is (74*100 + 78*10 + 69) % 37 + 1 = 8249 % 37 + 1
    // = 36.
    write(dir, "MSGS/FIDOU.DEF", users_file({"JOHN DOE", "SAM SYSOP"}, 37));
    write(dir, "MSGS/TECHU.DEF", users_file({"JOHN DOE"}, 23));
    // Each entry names a users file and the record number of a user expected to be flagged. The
    // record comes from the same users_home hash that placed the user.
    b.flagged_users = {{"MSGS/FIDOU.DEF", users_home("JOHN DOE", 37)},
                       {"MSGS/FIDOU.DEF", users_home("SAM SYSOP", 37)},
                       {"MSGS/TECHU.DEF", users_home("JOHN DOE", 23)}};

    // FIDO's history already knows the key beef 0bad f00d (slot 2).
    std::string history(8190, '\0');
    // Slot n sits at byte n*6 as three 16-bit little-endian words. Here slot 2, bytes 12 to 17,
    // holds beef, 0bad and f00d, the key that message 10's EID line "beef 0badf00d" repeats.
    put_le16(history, 0, 2);
    put_le16(history, 12, 0xbeef);
    put_le16(history, 14, 0x0bad);
    put_le16(history, 16, 0xf00d);
    write(dir, "MSGS/FIDO.EID", history);

    // An older duplicate already moved away.
    StoredMessage old_dup;
    old_dup.text = "AREA:FIDO\rAn old duplicate <<D0>>\r";
    write(dir, "DUPS/1.MSG", fptest::stored_message(old_dup));

    // This tail ends most echo bodies below; messages 4, 6 and 13 carry none.
    const std::string origin = "--- Far Tosser\r * Origin: Far Board (1:200/5)\rSEEN-BY: 200/5 100/10\r\x01PATH: 200/5\r";
    struct In {
        int number = 0;
        std::string to;
        std::string area_line;  // "" = none
        std::string body;       // after the AREA: line
        Fate fate = Fate::filed;
        std::string area_file;
        std::uint16_t attribute = 0;
        std::int16_t dest_node = 10;
        std::string time = "21:30:05";
        std::string marker;  // "" = <<Tn>>
        std::string prefix;  // what TOSS puts in front of the filed text
    };
    std::vector<In> ins;
    // add fills the common fields and returns a reference to the stored In, so a caller can set
    // one more field in the same statement. Each reference is used before the next add, because
    // push_back can move the elements.
    auto add = [&ins](int number, const std::string& to, const std::string& area_line, const std::string& body,
                      Fate fate, const std::string& area_file) -> In& {
        In in;
        in.number = number;
        in.to = to;
        in.area_line = area_line;
        in.body = body;
        in.fate = fate;
        in.area_file = area_file;
        ins.push_back(in);
        return ins.back();
    };
    add(1, "John Doe", "AREA:FIDO\r", "\x01" "EID:1a2b 12ab34cd\rHello John <<T1>>\rSecond line of the first.\r" + origin,
        Fate::filed, "MSGS/FIDOM.DEF");
    add(2, "All", "AREA:TECH\r", "Tech talk <<T2>>\rA second line.\r" + origin, Fate::filed, "MSGS/TECHM.DEF").time =
        "21:31:00";
    // The same message again, by another link: a duplicate by its key.
    add(3, "John Doe", "AREA:FIDO\r", ins[0].body, Fate::duplicate, "MSGS/FIDOM.DEF").marker = "<<T1>>";
    // The body is only CR LF and there is no AREA: line; the expected fate is null_killed.
    add(4, "All", "", "\r\n", Fate::null_killed, "");
    // With duplicates moved, the unknown-area message is filed in UNKNOWNM.DEF behind a prefix
    // that names the area. Otherwise it is killed.
    In& unknown = add(5, "All", "AREA:FOO\r", "Unknown area <<T5>>\r" + origin,
                      move_dups ? Fate::filed : Fate::unknown_killed, move_dups ? "MSGS/UNKNOWNM.DEF" : "");
    unknown.time = "21:35:00";
    unknown.prefix = "<UNKNOWN AREA:FOO>\r";
    add(6, "Sam Sysop", "", "Netmail for you <<T6>>\r", Fate::stays, "");
    // The destination is node 99, not 10, so the message is expected to stay.
    add(7, "All", "AREA:FIDO\r", "For another node <<T7>>\r" + origin, Fate::stays, "").dest_node = 99;
    // Attribute 1 is set, and the expected fate is private_killed.
    add(8, "All", "AREA:TECH\r", "Private in a kill area <<T8>>\r" + origin, Fate::private_killed, "").attribute = 1;
    add(9, "Sam Sysop", "AREA:FIDO\r", "\x01" "EID:1a2b 12ab34ce\rFor the sysop <<T9>>\r" + origin, Fate::filed,
        "MSGS/FIDOM.DEF");
    // Its key matches history slot 2, so it counts as a duplicate without any earlier copy in this
    // run.
    add(10, "All", "AREA:FIDO\r", "\x01" "EID:beef 0badf00d\rKnown from history <<T10>>\r" + origin, Fate::duplicate,
        "MSGS/FIDOM.DEF");
    add(11, "Mary Major", "AREA:FIDO\r", "\x01" "EID:1a2b 12ab34cf\r" + long_text("<<T11>>", 12) + origin, Fate::filed,
        "MSGS/FIDOM.DEF");
    add(12, "John Doe", "AREA:TECH\r", "\x01" "EID:3c4d 22334455\rTech for John <<T12>>\r" + origin, Fate::filed,
        "MSGS/TECHM.DEF");
    // 320 long lines with no EID and no origin. The loop below checks that it exceeds the SIZE of
    // 15000, and it is expected to stay.
    add(13, "All", "AREA:FIDO\r", long_text("<<T13>>", 320), Fate::stays, "");
    add(14, "All", "AREA:FIDO\r", "\x01" "EID:1a2b 12ab34d0\rBack to fido <<T14>>\r" + origin, Fate::filed,
        "MSGS/FIDOM.DEF");
    for (const auto& in : ins) {
        StoredMessage m;
        m.from = "Jane Roe";
        m.to = in.to;
        m.subject = "Test " + std::to_string(in.number);
        m.date_time = "05 Apr 89  " + in.time;
        m.dest_net = 100;
        m.dest_node = in.dest_node;
        m.orig_net = 200;
        m.orig_node = 5;
        m.attribute = in.attribute;
        m.text = in.area_line + in.body;
        std::string name = "IN/" + std::to_string(in.number) + ".MSG";
        std::string bytes = fptest::stored_message(m);
        // This guards the fixture: if message 13 were not over the limit, its expected fate would
        // not hold.
        if (in.number == 13 && bytes.size() < 15000) throw std::logic_error("13.MSG must exceed the size limit");
        write(dir, name, bytes);
        StoredExpectation e;
        e.name = name;
        // The default marker <<Tn>> is built from the number unless one was set.
        e.marker = in.marker.empty() ? "<<T" + std::to_string(in.number) + ">>" : in.marker;
        e.fate = in.fate;
        e.area_file = in.area_file;
        // filed_text is the body after the AREA: line, with any prefix added, as converted by
        // filed_board_text. It is set for filed messages and for duplicates that carry another
        // message's marker.
        if (in.fate == Fate::filed || !in.marker.empty()) e.filed_text = filed_board_text(in.prefix + in.body);
        b.stored.push_back(e);
    }
    b.move_dups = move_dups;
    // Only toss_inbound adds the mailer's inbound directory; the other two toss kinds differ only
    // in their arguments.
    if (sc.kind == ScenarioKind::toss_inbound) {
        // A packet and a bundle in the mailer's inbound: one message with an
        // EID line, one with a MSGID line only, one with neither, and the
        // packet's MSGID message and a stored message again (duplicates).
        write(dir, "FERNPOST.CFG", config_text() + "INBOUND  INB\\\r\n");
        const std::string far = "--- Far Tosser\r * Origin: Hub (1:100/20)\rSEEN-BY: 100/20 100/10\r";
        const std::string msgid = "\x01" "MSGID: 1:100/20 6b21c982\r";
        struct Packed {
            std::string area;
            std::string body;
            std::string marker;
            Fate fate;
        };
        const std::vector<Packed> first = {
            {"FIDO", "\x01" "EID:5e6f 12ab34cd\rPacked with an EID <<P1>>\r" + far, "<<P1>>", Fate::filed},
            {"TECH", msgid + "Packed with a MSGID <<P2>>\r" + far, "<<P2>>", Fate::filed},
            {"FIDO", "Packed with neither <<P3>>\r" + far, "<<P3>>", Fate::filed},
        };
        // The second batch repeats <<P2>> by its MSGID and <<T1>> by its EID, and adds one new
        // message, <<P4>>.
        const std::vector<Packed> second = {
            {"TECH", msgid + "Packed with a MSGID <<P2>>\r" + far, "<<P2>>", Fate::duplicate},
            {"FIDO", "\x01" "EID:1a2b 12ab34cd\rHello John <<T1>>\r" + far, "<<T1>>", Fate::duplicate},
            {"TECH", "\x01" "MSGID: 1:100/20 6b21c983\rBundled <<P4>>\r" + far, "<<P4>>", Fate::filed},
        };
        // Returns each message's text with its AREA: line. As a side effect it appends one
        // expectation per message, named after the packet or bundle it arrives in. filed_text
        // leaves the AREA: line out.
        auto bodies = [&](const std::vector<Packed>& list, const std::string& source) {
            std::vector<std::string> out;
            for (const Packed& m : list) {
                out.push_back("AREA:" + m.area + "\r" + m.body);
                StoredExpectation e;
                e.name = source;
                e.marker = m.marker;
                e.fate = m.fate;
                e.area_file = m.area == "FIDO" ? "MSGS/FIDOM.DEF" : "MSGS/TECHM.DEF";
                if (m.fate == Fate::filed) e.filed_text = filed_board_text(m.body);
                b.stored.push_back(e);
            }
            return out;
        };
        fptest::make_dirs(dir + "/INB");
        write(dir, "INB/00000001.PKT", inbound_packet(bodies(first, "INB/00000001.PKT")));
        // The second packet exists only inside the zip bundle, so its duplicates must be found
        // across the packet and the bundle.
        fptest::write_zip(file_of(dir, "INB/00640014.MO0"),
                          {{"00000002.PKT", inbound_packet(bodies(second, "INB/00640014.MO0"))}});
        sc.args = {"TOSS", "-MD", "-TU"};
        sc.name = "TOSS -MD -TU, INBOUND";
    } else if (move_dups) {
        sc.args = {"TOSS", "-MD", "-TU", "-L"};
        sc.name = "TOSS -MD -TU -L";
    } else {
        sc.args = {"TOSS", "-KU"};
        sc.name = "TOSS -KU";
    }
}

// Netmail with NETAREA: from a stored message and from a packet, for our
// addresses (filed in NETMAIL, the addressee flagged), for our point and for
// another node (left in the mail directory for SCAN), the same MSGID again
// (a duplicate), and echomail beside it.
void net_area_board(const std::string& dir, Scenario& sc) {
    Board& b = sc.board;
    b.command = Command::toss;
    // The configuration adds INBOUND and NETAREA, and the area list is replaced by FIDO and
    // NETMAIL only.
    write(dir, "FERNPOST.CFG", config_text() + fptest::crlf({"INBOUND  INB\\", "NETAREA  NETMAIL"}));
    write(dir, "AREAS.BBS", fptest::crlf({"Reliability Board ! Sam Sysop", "MSGS\\FIDOM.DEF FIDO 1:100/20",
                                          "MSGS\\NETMAILM.DEF NETMAIL"}));
    b.message_files = {"MSGS/FIDOM.DEF", "MSGS/NETMAILM.DEF"};
    b.users_files = {"MSGS/NETMAILU.DEF"};
    write(dir, "MSGS/FIDOM.DEF", fptest::message_file({}, 40));
    write(dir, "MSGS/NETMAILM.DEF", fptest::message_file({}, 60));
    write(dir, "MSGS/NETMAILU.DEF", users_file({"JOHN DOE", "SAM SYSOP"}, 37));
    b.flagged_users = {{"MSGS/NETMAILU.DEF", users_home("JOHN DOE", 37)},
                       {"MSGS/NETMAILU.DEF", users_home("SAM SYSOP", 37)}};

    // A text that starts with "AREA:FIDO\r" is echomail for FIDOM.DEF, and those first 10 bytes
    // are cut before filed_board_text. Any other text is netmail for NETMAILM.DEF and is kept
    // whole.
    auto expect = [&b](const std::string& name, const std::string& marker, Fate fate, const std::string& filed_from) {
        StoredExpectation e;
        e.name = name;
        e.marker = marker;
        e.fate = fate;
        e.area_file = filed_from.starts_with("AREA:FIDO\r") ? "MSGS/FIDOM.DEF" : "MSGS/NETMAILM.DEF";
        if (fate == Fate::filed)
            e.filed_text = filed_board_text(filed_from.starts_with("AREA:FIDO\r") ? filed_from.substr(10) : filed_from);
        b.stored.push_back(e);
    };
    const std::vector<std::pair<int, std::string>> stored = {
        {10, "\x01" "MSGID: 1:200/5 00000001\rFor the sysop <<N1>>\r"},
        {99, "For another node <<N2>>\r"},
    };
    for (std::size_t i = 0; i < stored.size(); ++i) {
        StoredMessage m;
        m.from = "Far User";
        m.to = "Sam Sysop";
        m.dest_net = 100;
        m.dest_node = static_cast<std::int16_t>(stored[i].first);
        m.orig_net = 200;
        m.orig_node = 5;
        m.attribute = 1;
        m.text = stored[i].second;
        const std::string name = "IN/" + std::to_string(i + 1) + ".MSG";
        write(dir, name, fptest::stored_message(m));
        // The first stored message, for node 10, is filed. The second, for node 99, stays.
        expect(name, i == 0 ? "<<N1>>" : "<<N2>>", i == 0 ? Fate::filed : Fate::stays, m.text);
    }
    const std::string msgid = "\x01" "MSGID: 1:100/20 00000003\r";
    struct In {
        PacketIn message;
        std::string marker;
        Fate fate;
    };
    // John Doe's netmail is filed and then repeated as a duplicate by the same MSGID. The TOPT
    // message and the one for node 99 stay. The echo <<N5>> goes to FIDO, and the one for node 11,
    // the AKA in config_text, is filed.
    const std::vector<In> packed = {
        {{"John Doe", 10, msgid + "Netmail for John <<N3>>\r"}, "<<N3>>", Fate::filed},
        {{"Pat Point", 10, "\x01TOPT 4\rFor our point <<N4>>\r"}, "<<N4>>", Fate::stays},
        {{"All", 10, "AREA:FIDO\r\x01" "EID:5e6f 12ab34cd\rEchomail beside it <<N5>>\r"}, "<<N5>>", Fate::filed},
        {{"John Doe", 10, msgid + "Netmail for John <<N3>>\r"}, "<<N3>>", Fate::duplicate},
        {{"Sam Sysop", 11, "\x01" "MSGID: 1:100/20 00000004\rAt our AKA <<N6>>\r"}, "<<N6>>", Fate::filed},
        {{"All", 99, "In transit <<N7>>\r"}, "<<N7>>", Fate::stays},
    };
    std::vector<PacketIn> messages;
    // Every packed message's expectation carries the name of the single packet.
    for (const In& in : packed) {
        messages.push_back(in.message);
        expect("INB/00000001.PKT", in.marker, in.fate, in.message.body);
    }
    fptest::make_dirs(dir + "/INB");
    write(dir, "INB/00000001.PKT", inbound_packet(messages));
    sc.args = {"TOSS"};
    sc.name = "TOSS, INBOUND, NETAREA";
}

void scan_board(const std::string& dir, Scenario& sc) {
    Board& b = sc.board;
    // Every copy of a message carries one MSGID, the board's copy too.
    write(dir, "FERNPOST.CFG", config_text() + "MSGID    YES\r\n");
    // Serials from the counter, ahead of the clock: every run from this
    // board takes the same ones, so runs compare byte for byte.
    write(dir, "FERNPOST.MID", "f0000000\r\n");
    b.message_files = {"MSGS/FIDOM.DEF", "MSGS/TECHM.DEF", "MSGS/UNKNOWNM.DEF"};
    b.area_tags = {"FIDO", "TECH", "UNKNOWN"};

    auto msg = [](int number, const std::string& text) {
        BoardMessage m;
        m.number = number;
        m.text = text;
        return m;
    };
    std::vector<BoardMessage> fido;
    fido.push_back(msg(1, "Old news <<S1>>" + E));
    fido.back().echoed = true;
    fido.push_back(msg(2, "Hello all <<S2>>" + E + "Second line" + E));
    fido.push_back(msg(3, "Killed <<S3>>" + E));
    fido.back().active = false;
    fido.push_back(msg(4, "Forwarded <<S4>>" + E + "--- Far Tosser" + E + " * Origin: Far Board (1:200/5)" + E +
                              "SEEN-BY: 200/5 100/10" + E + "\x01PATH: 200/5" + E));
    fido.back().from = "FAR USER";
    fido.push_back(msg(5, "Private <<S5>>" + E));
    fido.back().is_private = true;
    fido.back().to = "JOHN DOE";
    fido.push_back(msg(6, "NOECHO <<S6>>" + E));
    fido.push_back(msg(7, "Comment <<S7>>" + E));
    fido.back().subject = "COMMENT ON RULES";
    fido.push_back(msg(8, long_board_text("<<S8>>", 16)));
    fido.back().to = "SYSOP";
    // The file is built once with 0 to learn next_free, then rebuilt with next_free + 20.
    std::string fido_file = fptest::message_file(fido, 0);
    {
        // Room for the growth of the exported messages.
        fptest::ParsedFile p = fptest::parse_message_file(fido_file);
        fido_file = fptest::message_file(fido, p.next_free + 20);
    }
    write(dir, "MSGS/FIDOM.DEF", fido_file);

    std::vector<BoardMessage> tech;
    tech.push_back(msg(1, "Old tech <<S9>>" + E));
    tech.back().echoed = true;
    tech.push_back(msg(2, "Private tech <<S10>>" + E));
    tech.back().is_private = true;
    tech.push_back(msg(3, "Public tech <<S11>>" + E));
    tech.push_back(msg(4, "More tech <<S12>>" + E + "and a second line" + E));
    tech.push_back(msg(5, "Third tech <<S13>>" + E));
    {
        // L just large enough to pass the workspace test, so the rewrite grows the file.
        fptest::ParsedFile p = fptest::parse_message_file(fptest::message_file(tech, 0));
        // Worked example: if next_free were 100, last starts at 101 and rises until 100 <
        // 0.9*last. That is first true at 112, since 0.9*111 is 99.9.
        int last = p.next_free + 1;
        while (!(static_cast<float>(p.next_free) < 0.9f * static_cast<float>(last))) ++last;
        write(dir, "MSGS/TECHM.DEF", fptest::message_file(tech, last));
    }
    write(dir, "MSGS/UNKNOWNM.DEF", fptest::message_file({}, 40));
    write(dir, "MSGS/TECH.ORG", fptest::crlf({"Tech Corner of the Reliability Board"}));
    // FIDO's history holds keys from earlier runs that a save must keep.
    std::string history(8190, '\0');
    // The word at offset 0 is 3. Slots 1 to 3 sit at bytes 6, 12 and 18, and slot n holds
    // 0x1000+n, 0x2000+n and 0x3000+n.
    put_le16(history, 0, 3);
    for (int slot = 1; slot <= 3; ++slot) {
        put_le16(history, slot * 6, 0x1000 + slot);
        put_le16(history, slot * 6 + 2, 0x2000 + slot);
        put_le16(history, slot * 6 + 4, 0x3000 + slot);
    }
    write(dir, "MSGS/FIDO.EID", history);

    for (const auto& m : fido) {
        // The marker runs from "<<" through ">>": "Hello all <<S2>>..." gives "<<S2>>". The entry
        // also keeps whether the message is active and its number.
        std::size_t open = m.text.find("<<");
        b.messages.push_back({"MSGS/FIDOM.DEF", m.text.substr(open, m.text.find(">>") + 2 - open), m.active, m.number,
                              0});
    }
    for (const auto& m : tech) {
        std::size_t open = m.text.find("<<");
        b.messages.push_back({"MSGS/TECHM.DEF", m.text.substr(open, m.text.find(">>") + 2 - open), m.active, m.number,
                              0});
    }

    // Mail waiting in the mail directory and a packet already on hold.
    StoredMessage inbound;
    inbound.text = "AREA:FIDO\rInbound, not ours to touch <<I5>>\r";
    write(dir, "IN/5.MSG", fptest::stored_message(inbound));
    // A packet already waiting in OUT, built by packet() with one FIDO body.
    write(dir, "OUT/00640014.OUT", packet({"AREA:FIDO\rAlready packed <<P1>>\r\r"}));
}

}  // namespace

// Seven kinds are listed, matching the seven cases of build_scenario.
std::vector<ScenarioKind> all_scenarios() {
    return {ScenarioKind::toss_move_dups, ScenarioKind::toss_kill_unknown, ScenarioKind::toss_inbound,
            ScenarioKind::toss_net_area,  ScenarioKind::scan_stored,       ScenarioKind::scan_packets,
            ScenarioKind::mark};
}

std::string scenario_id(ScenarioKind kind) {
    switch (kind) {
        case ScenarioKind::toss_move_dups: return "TossMoveDups";
        case ScenarioKind::toss_kill_unknown: return "TossKillUnknown";
        case ScenarioKind::toss_inbound: return "TossInbound";
        case ScenarioKind::toss_net_area: return "TossNetArea";
        case ScenarioKind::scan_stored: return "ScanStored";
        case ScenarioKind::scan_packets: return "ScanPackets";
        case ScenarioKind::mark: return "Mark";
    }
    // A value outside the enumerators falls through the switch to "?".
    return "?";
}

int users_home(const std::string& name, int records) {
    int len = static_cast<int>(name.size());
    int c1 = static_cast<unsigned char>(name[0]);
    // The middle index is (len+1)/2-1, so 3 for 8 bytes and 4 for 9. The name must not be empty.
    int cm = static_cast<unsigned char>(name[static_cast<std::size_t>((len + 1) / 2 - 1)]);
    int cl = static_cast<unsigned char>(name.back());
    // For "JOHN DOE" with 37 records: 8249 % 37 = 35, so home record 36, because records count
    // from 1.
    return (c1 * 100 + cm * 10 + cl) % records + 1;
}

std::string users_record(const std::string& name, unsigned char flags) {
    std::string rec(128, 'u');
    std::string padded = name;
    // The name is cut or padded to 31 bytes. The rest of the record keeps the 'u' filler, apart
    // from flags at byte 57.
    padded.resize(31, ' ');
    rec.replace(0, 31, padded);
    rec[57] = static_cast<char>(flags);
    return rec;
}

std::string filed_board_text(const std::string& text) {
    std::string out;
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        // Bytes 0, 10, 26 and 141 are dropped, and CR becomes the line-end byte E.
        if (u == 0 || u == 10 || u == 26 || u == 141) continue;
        out += u == 13 ? E : std::string(1, c);
    }
    while (out.size() >= 2 && out[out.size() - 1] == E[0] && out[out.size() - 2] == E[0]) out.pop_back();
    return out;
}

// Laid out like inbound_packet, with the first two header fields swapped (10, 20 instead of 20,
// 10) and nothing at offsets 46 and 48. Every message has fixed addressee, sender, subject and
// date, and 0x80 at offset 10.
std::string packet(const std::vector<std::string>& bodies) {
    std::string p(58, '\0');
    put_le16(p, 0, 10);
    put_le16(p, 2, 20);
    put_le16(p, 4, 1989);
    put_le16(p, 18, 2);
    put_le16(p, 20, 100);
    put_le16(p, 22, 100);
    for (const auto& body : bodies) {
        std::string m(14, '\0');
        put_le16(m, 0, 2);
        put_le16(m, 2, 10);
        put_le16(m, 4, 20);
        put_le16(m, 6, 100);
        put_le16(m, 8, 100);
        put_le16(m, 10, 0x80);
        std::string date = "05 Mar 89  14:07:09";
        m += date + std::string(1, '\0');
        m += std::string("All") + '\0' + "Sam Sysop" + '\0' + "Packed" + '\0' + body + '\0';
        p += m;
    }
    p += std::string(2, '\0');
    return p;
}

Scenario build_scenario(ScenarioKind kind, const std::string& dir) {
    Scenario sc;
    sc.kind = kind;
    // IN, DUPS and OUT are made first because the builders write into them; INB is made only by
    // the builders that use it.
    fptest::make_dirs(dir + "/IN");
    fptest::make_dirs(dir + "/DUPS");
    fptest::make_dirs(dir + "/OUT");
    write(dir, "FERNPOST.CFG", config_text());
    write(dir, "AREAS.BBS", areas_text());
    switch (kind) {
        case ScenarioKind::toss_move_dups: toss_board(dir, true, sc); break;
        case ScenarioKind::toss_kill_unknown: toss_board(dir, false, sc); break;
        // kind was set on sc before the switch, so toss_board can see toss_inbound and add the
        // inbound packet and bundle.
        case ScenarioKind::toss_inbound: toss_board(dir, true, sc); break;
        case ScenarioKind::toss_net_area: net_area_board(dir, sc); break;
        case ScenarioKind::scan_stored:
            scan_board(dir, sc);
            sc.board.command = Command::scan;
            sc.args = {"SCAN"};
            sc.name = "SCAN";
            break;
        case ScenarioKind::scan_packets:
            scan_board(dir, sc);
            sc.board.command = Command::scan;
            sc.args = {"SCAN", "-O", "-M:0", "-L"};
            sc.name = "SCAN -O -M:0 -L";
            break;
        case ScenarioKind::mark:
            scan_board(dir, sc);
            sc.board.command = Command::mark;
            for (auto& e : sc.board.messages)
                if (e.file == "MSGS/FIDOM.DEF") e.final_mark = e.number <= 4 ? '.' : ':';
            sc.args = {"MARK:4", "AREA:FIDO"};
            sc.name = "MARK:4 AREA:FIDO";
            break;
    }
    // The snapshot is taken after every builder has finished, so builders that overwrite the
    // default configuration or area list are captured too.
    sc.board.start = snapshot(dir);
    return sc;
}

}  // namespace fprel

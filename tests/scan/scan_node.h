// A small board in a scratch directory for end-to-end SCAN runs.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace scantest {

// completed() ends each of its lines with this single byte.
inline const std::string E(1, '\xE3');
// The PATH kludge line opens with a 0x01 byte.
inline const std::string PATH = "\x01" "PATH: ";
// The default origin line for completed(); its CRC goes into the EID line.
inline const std::string ORIGIN = " * Origin: My Board (RBBS-PC 1:100/1)";

// CRC-16 with polynomial 0x1021, starting at 0, fed most significant bit first; an empty text
// gives 0.
inline std::uint16_t xmodem_crc(const std::string& text) {
    std::uint16_t crc = 0;
    for (unsigned char c : text) {
        // Each byte enters the top eight bits before its eight shifts.
        crc ^= static_cast<std::uint16_t>(c << 8);
        // When the top bit is set, it shifts out and 0x1021 is folded in; the cast keeps the value
        // at 16 bits.
        for (int i = 0; i < 8; ++i) crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// Four lowercase hex digits, zero-padded: 0x00f3 gives "00f3", because the loop fills from the
// last position, taking the low nibble each time.
inline std::string hex4(std::uint16_t v) {
    static const char* digits = "0123456789abcdef";
    std::string s(4, '0');
    for (int i = 3; i >= 0; --i, v = static_cast<std::uint16_t>(v >> 4)) s[static_cast<std::size_t>(i)] = digits[v & 15];
    return s;
}

// The completion a board-entered message gets, before its SEEN-BY and PATH
// are rebuilt; serial is the eight-digit echo identifier serial.
inline std::string completed(const std::string& body, const std::string& serial,
                             const std::string& origin = ORIGIN) {
    // The EID line holds the origin's CRC and the serial; then come the body, the tear line and
    // the origin line, each followed by E.
    return "\x01" "EID:" + hex4(xmodem_crc(origin)) + " " + serial + E + body + E + "---" + " FERNPOST 17.2A" + E +
           origin + E;
}

// Each instance owns its own scratch directory. The configuration sends stored messages to IN and
// packets to OUT, as the tests expect.
class ScanNode {
public:
    // config_extra is appended after the CRLF-ended lines, so it must carry its own "\r\n".
    explicit ScanNode(const std::string& config_extra = "") {
        fptest::make_dirs(dir_ / "IN");
        fptest::make_dirs(dir_ / "OUT");
        fptest::write_file(dir_ / "FERNPOST.CFG", fptest::crlf({"SYSOP    John Smith", "NODE     1:100/1",
                                                                 "AKA      1:100/9", "MAIL     IN\\",
                                                                 "HOLD     OUT\\"}) +
                                                      config_extra);
    }
    // Rewrites AREAS.BBS whole on each call, so a second call replaces the first call's areas.
    // Each area line is file, tag, then the nodes.
    void areas(const std::vector<std::string>& area_lines) {
        std::vector<std::string> lines{"; test board", "My Board ! John Smith"};
        lines.insert(lines.end(), area_lines.begin(), area_lines.end());
        fptest::write_file(dir_ / "AREAS.BBS", fptest::crlf(lines));
    }
    // last is passed to fptest::message_file unchanged.
    void board(const std::string& name, const std::vector<fptest::BoardMessage>& messages, int last = 0) {
        fptest::write_file(dir_ / name, fptest::message_file(messages, last));
    }
    // args is taken by value, so putting the SCAN command in front leaves the caller's vector
    // alone; the run's working directory is the scratch directory.
    fptest::RunResult scan(std::vector<std::string> args = {},
                           const std::map<std::string, std::string>& env = {}) const {
        args.insert(args.begin(), "SCAN");
        return fptest::run_fernpost(args, dir_.path(), env);
    }
    std::string read(const std::string& name) const { return fptest::read_file(dir_ / name); }
    void write(const std::string& name, const std::string& bytes) const { fptest::write_file(dir_ / name, bytes); }
    // A full path, for checks made directly on the filesystem.
    std::string path(const std::string& name) const { return dir_ / name; }
    const std::string& root() const { return dir_.path(); }

private:
    fptest::TempDir dir_;
};

// The console from the first area on (the banner and configuration lines
// belong to the frame).
inline std::string from_first_area(const std::string& out) {
    // The kept part starts with the CRLF before the first "Exporting AREA:". When no area was
    // exported, the whole output comes back.
    const std::size_t at = out.find("\r\nExporting AREA:");
    return at == std::string::npos ? out : out.substr(at);
}

inline fptest::BoardMessage message(int number, const std::string& text_with_cr, bool echoed = false) {
    fptest::BoardMessage m;
    m.number = number;
    m.text = fptest::board_text(text_with_cr);
    m.echoed = echoed;
    return m;
}

// Splits a packet into its packed messages; empty when it is not a packet
// that ends with its end marker right at the end of the file.
struct Packed {
    std::uint16_t orig_node, dest_node, orig_net, dest_net, attribute;
    std::string date_time, to, from, subject, text;
};
// The 58-byte header is skipped, so 60 bytes is the smallest packet: a header plus a zero end
// word. Messages are appended to out as they parse, so a false result can leave earlier ones in
// it.
inline bool parse_packet(const std::string& bytes, std::vector<Packed>& out) {
    if (bytes.size() < 60) return false;
    std::size_t at = 58;
    // Reads up to the next NUL and moves past it; false when no NUL follows.
    auto cstring = [&](std::string& s) {
        const std::size_t nul = bytes.find('\0', at);
        if (nul == std::string::npos) return false;
        s = bytes.substr(at, nul - at);
        at = nul + 1;
        return true;
    };
    for (;;) {
        if (at + 2 > bytes.size()) return false;
        const std::uint16_t type = fptest::le16(bytes, at);
        // The end word counts only when nothing follows it. That is why check_whole trims trailing
        // bytes before it accepts a packet.
        if (type == 0) return at + 2 == bytes.size();
        // The 34 fixed bytes are the type word, five 16-bit fields, two bytes that are skipped,
        // and the 20-byte date.
        if (type != 2 || at + 34 > bytes.size()) return false;
        Packed p;
        p.orig_node = fptest::le16(bytes, at + 2);
        p.dest_node = fptest::le16(bytes, at + 4);
        p.orig_net = fptest::le16(bytes, at + 6);
        p.dest_net = fptest::le16(bytes, at + 8);
        p.attribute = fptest::le16(bytes, at + 10);
        p.date_time = bytes.substr(at + 14, 20);
        at += 34;
        if (!cstring(p.to) || !cstring(p.from) || !cstring(p.subject) || !cstring(p.text)) return false;
        out.push_back(p);
    }
}

}  // namespace scantest

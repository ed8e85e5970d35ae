// A scratch node whose AreaFix serves three links, for end-to-end TOSS runs.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixtures.h"
#include "toss/toss_node.h"

namespace areafixtest {

using tosstest::TossNode;

// These links and groups go into every configuration, ahead of any extra lines given to
// configure().
inline const std::vector<std::string> link_lines = {
    "LINK 1:100/30 Secret",
    "LINK 1:100/40 other B",
    "LINK 1:100/21 chat *",
    "GROUP B FIDO_*",
    "GROUP B LOCAL",
};

class AreafixRequest : public TossNode {
protected:
    // Writes the configuration with no extra lines, then five areas, each with an empty message
    // file. A test calling configure() again replaces FERNPOST.CFG but keeps these areas.
    void SetUp() override {
        TossNode::SetUp();
        configure({});
        areas({"MSGS\\TECHM.DEF TECH 100/20", "MSGS\\CHATM.DEF FIDO_CHAT 100/20 21",
               "MSGS\\ADAM.DEF FIDO_ADA 100/20", "MSGS\\LOCALM.DEF LOCAL", "MSGS\\NETM.DEF NETMAIL"});
        for (const char* file : {"MSGS/TECHM.DEF", "MSGS/CHATM.DEF", "MSGS/ADAM.DEF", "MSGS/LOCALM.DEF", "MSGS/NETM.DEF"})
            empty_message_file(file);
    }
    void configure(const std::vector<std::string>& more) {
        std::string config = tosstest::default_config() + fptest::crlf(link_lines) + fptest::crlf({"NETAREA NETMAIL"});
        write("FERNPOST.CFG", config + fptest::crlf(more));
    }
    // Builds a message to AreaFix at net 100 node 1, by default from node 30 (the link with
    // password Secret). No zone is set.
    static fptest::StoredMessage request(const std::string& subject, const std::string& text, int from_node = 30) {
        fptest::StoredMessage m;
        m.from = "Dan Downlink";
        m.to = "AreaFix";
        m.subject = subject;
        m.orig_net = 100;
        m.orig_node = static_cast<std::int16_t>(from_node);
        m.dest_net = 100;
        m.dest_node = 1;
        m.text = text;
        return m;
    }
    // The stored messages from AreaFix in the mail directory.
    std::vector<fptest::StoredMessage> answers() const {
        std::vector<fptest::StoredMessage> found;
        for (const std::string& name : fptest::list_dir(path("IN"))) {
            if (name.size() < 5 || name.substr(name.size() - 4) != ".MSG") continue;
            const fptest::StoredMessage m = fptest::parse_stored_message(read("IN/" + name));
            if (m.from == "AreaFix") found.push_back(m);
        }
        return found;
    }
    // Finds the tag between blanks, or at the end of a line followed by CR. From there it returns
    // the line between the previous '\n' and the next '\r'; on the first line rfind gives npos,
    // and npos plus 1 wraps to 0.
    std::string areas_line(const std::string& tag) const {
        const std::string bytes = read("AREAS.BBS");
        const auto at = bytes.find(" " + tag + " ") != std::string::npos ? bytes.find(" " + tag + " ") : bytes.find(" " + tag + "\r");
        const auto start = bytes.rfind('\n', at) + 1;
        return bytes.substr(start, bytes.find('\r', at) - start);
    }
};

}  // namespace areafixtest

// The board's own links, as the AreaFix robot serves them: who may talk to
// it (LINK), which areas each may join (GROUP), where a request for an echo
// the board does not carry goes (FORWARD), where new echoes are created
// (AUTOCREATE) and whether a request is kept for the sysop.  None of them
// set: the robot is off and TOSS leaves mail to AreaFix where it is.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fido/net_address.h"

namespace fp {

struct AreafixLink {
    NetAddress address;      // a point of ours too (point != 0)
    std::string password;    // compared without case
    std::string groups;      // group letters (upper case); "*" every group
    bool paused = false;     // PAUSED: starts paused, as %PAUSE leaves it
    bool may_rescan = false; // RESCAN: may ask for old messages (,R=n and %RESCAN)
    bool may_create = false; // CREATE: echoes it sends that we lack are created (AUTOCREATE)
};

// GROUP <letter> <tag pattern>: the areas whose tags match are in the group.
struct AreaGroup {
    char letter = 0;
    std::string pattern;  // upper case, * and ? wildcards
};

struct ForwardUplink {
    NetAddress address;
    std::string password;
};

struct AreafixSettings {
    std::vector<AreafixLink> links;
    std::vector<AreaGroup> groups;
    std::optional<ForwardUplink> forward;
    std::string autocreate_dir;    // AUTOCREATE: new message files go here; empty = none
    bool delete_requests = false;  // AREAFIXDELETE YES: a request is deleted, not filed in NETAREA
};

// Whether the AreaFix robot answers: at least one LINK line.
bool areafix_on(const AreafixSettings& settings);

// The keywords above, one configuration line each; false when keyword is
// none of them.  A bad value fails with bad_value at the current site.
bool read_areafix_keyword(AreafixSettings& settings, const std::string& keyword, const std::string& value);

// The link with exactly this address (point included), if any.
const AreafixLink* find_link(const AreafixSettings& settings, const NetAddress& address);

// "*" and "?" matched against a tag, ASCII letters without case.
bool tag_matches(std::string_view pattern, std::string_view tag);

}  // namespace fp

// The AreaFix commands of one request, carried out on the areas file in
// memory: what the answer says line by line, and what changes.  Nothing
// here touches a file; request.h commits the outcome.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "areafix/areas_text.h"
#include "node/links.h"

namespace fp {

struct RequestContext {
    const AreafixLink* link = nullptr;
    const AreafixSettings* settings = nullptr;
    std::string net_area_tag;   // upper case; never open to a link
    bool paused = false;        // the link's state before the request
};

struct RequestOutcome {
    std::vector<std::string> answer;           // the answer's lines, one or more per command
    bool areas_changed = false;
    std::optional<bool> paused;                // set by %PAUSE / %RESUME
    std::optional<std::string> new_password;   // set by %PWD
    std::vector<std::string> sysop_notes;      // what the log should say besides
    std::vector<std::pair<std::string, long>> rescans;  // upper-case tag, last n messages (-1 all)
    std::vector<std::string> forwards;         // tags to ask of the FORWARD uplink for this link
};

// subject: the request's subject after its password (the -l / -q switches);
// text: the request's text.  Commands run until "---" (a tear line too).
RequestOutcome run_request(AreasText& areas, const RequestContext& context, std::string_view subject_rest,
                           std::string_view text);

// Whether a link may join the area: no GROUP line names its tag, or one
// that does names a letter of the link's.
bool area_open_to(const AreafixSettings& settings, const AreafixLink& link, const std::string& upper_tag);

// The help text the answer to %HELP carries.
std::vector<std::string> areafix_help_lines();

}  // namespace fp

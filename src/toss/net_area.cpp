/*
 * Finds the area NETAREA names once at the start of TOSS, then asks plan_netmail per message
 * whether netmail is filed there; find_net_area must run first, since a net_area left unset makes
 * every netmail stay in the mail directory.
 */
#include "toss/net_area.h"

#include <algorithm>
#include <vector>

#include "base/text.h"
#include "fido/netmail.h"
#include "fido/netmail_route.h"
#include "node/config.h"
#include "node/options.h"
#include "node/output.h"

namespace fp {

bool net_area_configured(const Config& config) { return !config.net_area.empty(); }

void find_net_area(TossRun& toss) {
    const Config& config = toss.run.settings.config;
    const Options& options = toss.run.settings.options;
    // Reset first, so a failed lookup leaves no area chosen.
    toss.net_area.reset();
    if (!net_area_configured(config)) return;
    std::string tag = config.net_area;
    upper_case(tag);
    toss.net_area = find_area(toss.run.areas, tag);
    // An index past the area list counts as not found, like no match.
    if (!toss.net_area || *toss.net_area >= toss.run.areas.list.size()) {
        toss.net_area.reset();
        note_left_for_sysop(toss.run);
        report_line(toss.run, "NETAREA " + config.net_area + " is no area of " + options.areas_file_name +
                                  ": netmail for this system stays in " + config.mail_dir);
    }
}

bool netmail_for_net_area(const TossRun& toss, const StoredMessage& message, std::string_view text) {
    if (!toss.net_area) return false;
    NetmailHeader header;
    header.orig_node = message.orig_node;
    header.orig_net = message.orig_net;
    header.dest_node = message.dest_node;
    header.dest_net = message.dest_net;
    // The Sent bit is cleared so that plan_netmail's verdict never depends on it.
    header.attribute = static_cast<std::uint16_t>(static_cast<std::uint16_t>(message.attribute) & ~attribute_sent);
    return plan_netmail(header, text, own_node_addresses(toss.run.settings.config)).verdict == NetmailVerdict::for_us;
}

}  // namespace fp

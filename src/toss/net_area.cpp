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

namespace {

// Our addresses, NODE first, then the AKAs; but the one whose net and node
// the message's header names goes first.  A netmail without INTL does not
// say its zone: it is taken to be in the zone of the address of ours it
// names, not in the NODE zone, so that mail to an AKA of another zone is
// ours as well.
std::vector<Address> own_addresses(const Config& config, const StoredMessage& message) {
    const int last = std::min(config.aka_count, 10);
    std::vector<Address> own;
    for (int i = 0; i <= last; ++i) own.push_back(config.addresses[static_cast<std::size_t>(i)]);
    const auto named = std::find_if(own.begin(), own.end(), [&](const Address& address) {
        return address.net == message.dest_net && address.node == message.dest_node;
    });
    if (named != own.end()) std::rotate(own.begin(), named, named + 1);
    return own;
}

}  // namespace

bool net_area_configured(const Config& config) { return !config.net_area.empty(); }

void find_net_area(TossRun& toss) {
    const Config& config = toss.run.settings.config;
    const Options& options = toss.run.settings.options;
    toss.net_area.reset();
    if (!net_area_configured(config)) return;
    std::string tag = config.net_area;
    upper_case(tag);
    toss.net_area = find_area(toss.run.areas, tag);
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
    header.attribute = static_cast<std::uint16_t>(static_cast<std::uint16_t>(message.attribute) & ~attribute_sent);
    return plan_netmail(header, text, own_addresses(toss.run.settings.config, message)).verdict == NetmailVerdict::for_us;
}

}  // namespace fp

#include "scan/packer.h"

#include "base/failure.h"
#include "node/config.h"
#include "node/options.h"
#include "node/output.h"
#include "node/run.h"
#include "platform/system.h"
#include "scan/held_packets.h"
#include "scan/outbound.h"

namespace fp {

bool packer_due(const Options& options, const Outbound& outbound) {
    return options.pack_after && outbound.packer_counter > options.pack_count;
}

void packer_check(Run& run, Outbound& outbound) {
    const Config& config = run.settings.config;
    if (!packer_due(run.settings.options, outbound)) return;
    // The packer takes whole packets that are on the disk: every one is
    // given back and made durable first.
    finish_held_packets(run, outbound);
    at_site(Site::export_area, [&] {
        make_copies_durable(run, outbound);
    });
    show_line(run, "");
    platform::place_cursor_line25();
    at_site(Site::packer_run, [&] {
        platform::run_command(config.pack_command);
    });
    outbound.packer_counter = 0;
    // The packer may have taken or changed any packet.
    outbound.packet_states.clear();
}

}  // namespace fp

#include "scan/packer.h"

#include "base/failure.h"
#include "node/config.h"
#include "node/options.h"
#include "node/output.h"
#include "node/run.h"
#include "platform/system.h"

namespace fp {

bool packer_due(const Options& options, const PackerCount& count) {
    return options.pack_after && count.copies > options.pack_count;
}

void packer_check(Run& run, HeldPackets& packets, UnsyncedFiles& unsynced, PackerCount& count) {
    const Config& config = run.settings.config;
    if (!packer_due(run.settings.options, count)) return;
    // The packer takes whole packets that are on the disk: every one is
    // given back and made durable first.
    finish_held_packets(run, packets);
    at_site(Site::export_area, [&] {
        make_copies_durable(unsynced);
    });
    show_line(run, "");
    platform::place_cursor_line25();
    at_site(Site::packer_run, [&] {
        platform::run_command(config.pack_command);
    });
    count.copies = 0;
    // The packer may have taken or changed any packet.
    packets.left_states.clear();
}

}  // namespace fp

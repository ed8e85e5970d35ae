// One board message with arbitrary header and text bytes through the whole
// export: selection and marking, completion, SEEN-BY/PATH rebuild,
// conversion, packets, and the rewrite of the message file.  Whatever the
// bytes, nothing may crash, the message file must still walk from F to N
// with the message in it, and every packet must read to its end marker.
//
// Input: the first 128 bytes are the header record (fewer are padded with
// blanks); the rest is the message text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "node/config.h"
#include "node/error_trap.h"
#include "base/failure.h"
#include "node/options.h"
#include "msgbase/message_file.h"
#include "node/run.h"
#include "node/output.h"
#include "node/settings.h"
#include "msgbase/record.h"
#include "scan/export.h"
#include "scan/outbound.h"

#include "fuzz_message_file.h"
#include "fuzz_scratch.h"

namespace {

std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string field7(long value) {
    std::string text = " " + std::to_string(value);
    text.resize(7, ' ');
    return text;
}

}  // namespace

namespace {

// What start-up would read from a configuration and a command line, the
// same for every input but the options the message's header chooses.
fp::Settings& settings() {
    static fp::Settings fixed;
    return fixed;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    set_up_scratch(argc, argv, "fernpost-fuzz-export-");
    std::filesystem::create_directories(work_dir() / "OUT");
    settings().config.node_text = "1:100/1";
    settings().config.node_net_node_text = "100/1";
    settings().config.node_net_text = "100";
    settings().config.node_node_text = "1";
    settings().config.addresses[0] = {1, 100, 1};
    settings().config.sysop_name = "SYSOP NAME";
    settings().config.hold_dir = "OUT";
    settings().config.point_net_text = "31000/";
    settings().config.gates.push_back({200, 1, "1:200/1 1:1/0"});
    settings().options.out_packets = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 16000) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    InWorkDir in_work_dir;
    for (const auto& entry : std::filesystem::directory_iterator("OUT")) std::filesystem::remove_all(entry.path());
    // -OZ makes the zone directory; each input starts without it.
    std::filesystem::remove_all("OUT.002");

    std::string header = input.substr(0, 128);
    header.resize(128, ' ');
    std::string text = size > 128 ? input.substr(128) : std::string();
    if (text.size() % 128) text.append(128 - text.size() % 128, ' ');
    const long records = static_cast<long>(text.size() / 128) + 1;
    const long first = 2, next_free = first + records, last = next_free + 4;
    std::string checkpoint(128, ' ');
    checkpoint.replace(67, 7, field7(first));
    checkpoint.replace(74, 7, field7(next_free));
    checkpoint.replace(81, 7, field7(last));
    std::string file = checkpoint + header + text + std::string(4 * 128, ' ');
    {
        std::ofstream out("FUZZM.DEF", std::ios::binary | std::ios::trunc);
        out.write(file.data(), static_cast<std::streamsize>(file.size()));
    }

    settings().options.rescan = header[3] == 'R';
    settings().options.force_public = header[4] == 'P';
    settings().options.zone_aware = header[5] == 'Z';
    fp::OwnIdentity own = fp::own_identity_from_config(settings().config, settings().options);
    fp::Outbound outbound = fp::start_outbound(settings().options, 0, own);
    fp::Run run(settings());
    fp::MessageBase base(fp::base_notes(run));
    fp::ExportArea area;
    area.path = "FUZZM.DEF";
    area.tag = "FUZZ";
    area.kill_private = header[1] == '*';
    area.area_public = header[2] == '!';
    area.targets = {{1, 100, {2, 3}}, {1, 200, {1}}, {2, 31000, {5}}};
    fp::set_origin_texts(area, fp::origin_line_for("Fuzz board", settings().config.node_text));
    try {
        try {
            fp::open_message_file(base, area.path);
            if (!fp::export_area(run, base, area, outbound)) fp::abandon_rewrite(base);
        } catch (const fp::Failure& failure) {
            fp::trap_failure(run, failure);
            fp::abandon_rewrite(base);
        }
    } catch (const fp::EndOfRun&) {
        fp::abandon_rewrite(base);
    }
    // As the command does on every way out of an area: packets closed, flags gone.
    fp::let_go_of_held_packets(outbound.packets);
    fp::close_message_file(base);

    const std::string after = read_bytes("FUZZM.DEF");
    const long walked = messages_walked(after);
    const long walked_before = messages_walked(file);
    if (walked_before >= 0 && walked < 0) __builtin_trap();
    const bool active = static_cast<unsigned char>(header[115]) == 225;
    if (walked_before == 1 && active && walked != 1) __builtin_trap();
    for (const auto& entry : std::filesystem::directory_iterator("OUT")) {
        if (!entry.is_regular_file()) continue;
        if (entry.path().extension() == ".bsy") __builtin_trap();  // a flag left behind
        const std::string packet = read_bytes(entry.path());
        if (fp::find_packet_end(packet) != static_cast<std::int64_t>(packet.size()) - 2) __builtin_trap();
    }
    return 0;
}

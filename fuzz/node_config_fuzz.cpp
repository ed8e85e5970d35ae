// Arbitrary bytes as the configuration file, as the areas file (origin line,
// area list, lookup by tag) and as area lines the way SCAN splits them and
// reads their export targets.  Only reading is driven here: no command runs
// on what the bytes name.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "node/areas.h"
#include "node/run.h"
#include "node/settings.h"
#include "node/config.h"
#include "node/error_trap.h"
#include "base/failure.h"
#include "node/options.h"
#include "scan/area_line.h"

#include "fuzz_scratch.h"

namespace {


void write_file(const char* name, const std::string& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

template <typename Step>
void guarded(fp::Run& run, Step step) {
    try {
        try {
            step();
        } catch (const fp::Failure& failure) {
            fp::trap_failure(run, failure);
        }
    } catch (const fp::EndOfRun&) {
    }
}

void check_configuration(const fp::Config& c) {
    if (c.aka_count < 0 || c.aka_count > 10) __builtin_trap();
    if (c.gates.size() > 25) __builtin_trap();
    if (c.size_limit > 15000) __builtin_trap();
    for (const std::string* dir : {&c.mail_dir, &c.file_dir, &c.dups_dir})
        if (dir->empty() || dir->back() != '\\') __builtin_trap();
}

void check_area_list(const fp::AreasFile& areas) {
    if (areas.list.size() > 500) __builtin_trap();
    for (std::size_t i = 0; i < areas.list.size(); ++i) {
        const fp::Area& area = areas.list[i];
        if (area.area_tag.find(' ') != std::string::npos || area.area_path.find(' ') != std::string::npos)
            __builtin_trap();
        for (char ch : area.area_tag)
            if (ch >= 'a' && ch <= 'z') __builtin_trap();
        auto found = fp::find_area(areas, area.area_tag);
        if (!found || *found > i || areas.list[*found].area_tag != area.area_tag) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    set_up_scratch(argc, argv, "fernpost-fuzz-config-");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 16)) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    InWorkDir in_work_dir;
    fp::Settings settings;
    fp::Run run(settings);

    // The configuration file.
    settings.options.config_file_name = "FUZZ.CFG";
    settings.options.areas_file_name = "FUZZ.BBS";
    write_file("FUZZ.CFG", input);
    bool configured = false;
    guarded(run, [&] {
        fp::read_configuration(run, settings.config, "FUZZ.CFG");
        configured = true;
    });
    if (configured) check_configuration(settings.config);

    // The same bytes as the areas file, read the way TOSS and MARK read it.
    write_file("FUZZ.BBS", input);
    bool listed = false;
    guarded(run, [&] {
        fp::open_areas_file(run.areas, "FUZZ.BBS");
        fp::read_area_list(run.areas);
        listed = true;
    });
    if (listed) check_area_list(run.areas);
    guarded(run, [&] { fp::close_areas_file(run.areas); });

    // And line by line the way SCAN reads it, the zone carried across lines.
    std::string zone = settings.config.aka_zone_text;
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('\n', start);
        std::string line = input.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        guarded(run, [&] {
            fp::at_site(fp::Site::scan_targets, [&] {
                if (auto area = fp::split_area_line(line)) {
                    if (area->path.find(' ') != std::string::npos) __builtin_trap();
                    fp::NetTable table = fp::parse_targets(area->targets, zone, "1");
                    if (table.size() > fp::max_net_groups) __builtin_trap();
                    for (const auto& group : table)
                        if (group.nodes.size() > fp::max_target_nodes) __builtin_trap();
                }
            });
        });
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return 0;
}

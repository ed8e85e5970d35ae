// Arbitrary bytes as a board message file, driven through every walk the
// commands make over it: the import's count and append, the export's rewrite
// into the work file and replacement, and MARK.  Whatever the bytes, no walk
// may loop, crash or leave a file that no longer walks from F to N.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "node/areas.h"
#include "node/run.h"
#include "node/output.h"
#include "node/settings.h"
#include "node/error_trap.h"
#include "base/failure.h"
#include "node/options.h"
#include "mark/mark.h"
#include "msgbase/message_file.h"
#include "msgbase/record.h"

#include "fuzz_message_file.h"
#include "fuzz_scratch.h"

namespace {


const char* const file_name = "FUZZM.DEF";

void write_bytes(const std::string& bytes) {
    std::ofstream out(file_name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_bytes() {
    std::ifstream in(file_name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A failure goes to the trap as in a run; the run it ends is this step.
template <typename Step>
void guarded(fp::Run& run, fp::MessageBase& base, Step step) {
    try {
        try {
            step();
        } catch (const fp::Failure& failure) {
            fp::trap_failure(run, failure);
        }
    } catch (const fp::EndOfRun&) {
    }
    try {
        fp::close_message_file(base);
    } catch (const fp::Failure&) {
    }
}

// Every walk is a run of its own, with the one area of the file, and the
// message base the commands would hold open, reporting to it.
struct FreshRun {
    fp::Settings settings;
    fp::Run run{settings};
    fp::MessageBase base{fp::base_notes(run)};
    FreshRun() {
        fp::Area area;
        area.area_path = file_name;
        area.area_tag = "FUZZ";
        run.areas.list.push_back(area);
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    set_up_scratch(argc, argv, "fernpost-fuzz-walk-");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 16)) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    InWorkDir in_work_dir;
    // The import: count, then append one message when the area takes it.
    auto fresh = std::make_unique<FreshRun>();
    write_bytes(input);
    const long walked_before = messages_walked(input);
    bool appended = false;
    guarded(fresh->run, fresh->base, [&] {
        fp::MessageBase& base = fresh->base;
        fp::Area& area = fresh->run.areas.list[0];
        fp::open_message_file(base, file_name);
        area.max_messages = base.message_file.max_messages;
        fp::count_messages(base, area.message_count);
        if (area.message_count >= area.max_messages) return;
        fp::Record header = fp::blank_record();
        fp::put_field(header, fp::hd_number_pos, fp::hd_number_width, "1");
        fp::set_at(header, fp::hd_active_pos, fp::active_flag);
        appended = fp::append_message(base, header, "An appended message\xe3", " 1");
    });
    const std::string after_append = read_bytes();
    if (appended) {
        // What walked before still walks, one message longer.
        if (walked_before >= 0 && messages_walked(after_append) != walked_before + 1) __builtin_trap();
        // Record 1 names the new message as the highest, whatever stood behind.
        if (decimal_at(after_append, 0, 8) != 1) __builtin_trap();
    } else if (after_append != input && walked_before >= 0 && messages_walked(after_append) != walked_before) {
        __builtin_trap();
    }

    // The export's rewrite: every active message copied, marked.
    fresh = std::make_unique<FreshRun>();
    long handled = 0;
    bool replaced = false;
    guarded(fresh->run, fresh->base, [&] {
        fp::MessageBase& base = fresh->base;
        fp::delete_stale_work_file(base);
        fp::open_message_file(base, file_name);
        fp::open_work_file(base);
        fp::copy_reserved_records(base);
        bool whole = fp::rewrite_walk(base, [&](fp::Record& header, int record_count) {
            fp::set_at(header, fp::hd_echoed_pos, fp::echoed_mark);
            fp::write_record(base.message_file.file, base.message_file.cursor, header);
            std::string text = fp::read_message_text(base.message_file, base.message_file.cursor, record_count);
            fp::copy_message_to_work_file(base, header, text);
            ++handled;
        });
        if (!whole) return;
        fp::replace_message_file(base);
        replaced = true;
    });
    const std::string after_rewrite = read_bytes();
    if (replaced && messages_walked(after_rewrite) != handled) __builtin_trap();
    if (!replaced && after_rewrite.size() != after_append.size()) __builtin_trap();

    // MARK over whatever the file now holds.
    fresh = std::make_unique<FreshRun>();
    fresh->settings.options.command_line = "MARK:3 AREA:FUZZ  ";
    guarded(fresh->run, fresh->base, [&] { fp::mark_command(fresh->run); });
    const std::string after_mark = read_bytes();
    if (after_mark.size() != after_rewrite.size()) __builtin_trap();
    for (std::size_t i = 0; i < after_mark.size(); ++i)
        if (after_mark[i] != after_rewrite[i] && i % 128 != 63) __builtin_trap();
    return 0;
}

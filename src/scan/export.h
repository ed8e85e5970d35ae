// Exporting one area: the walk that copies its message file into the work
// file, marks and completes the messages to send, and hands each one's
// copies to the outbound writer.
#pragma once

#include <functional>

#include <cstdint>
#include <string>
#include <vector>

#include "fido/history.h"
#include "fido/net_address.h"
#include "msgbase/message_file.h"
#include "msgbase/record.h"
#include "scan/area_journal.h"
#include "scan/net_table.h"
#include "scan/outbound.h"
#include "scan/seen_by.h"

namespace fp {

struct ExportArea {
    std::string path;          // message file path
    std::string tag;           // area tag as written
    bool kill_private = false;
    bool area_public = false;
    bool net_area = false;     // the NETAREA conference: its mail goes out as netmail
    std::string origin_hash;   // four lower-case hexadecimal digits
    std::int16_t origin_hash_value = 0;
    std::string trailer;       // tear line and wrapped origin line, 227 line ends
    NetTable targets;
    std::vector<NetAddress> points;  // points of ours linked by AreaFix (SCAN -O): never in SEEN-BY
    long new_count = 0;
    long sent_count = 0;
    DuplicateHistory history;  // the area's, loaded before the walk and saved after it
    // Records (in the message file) of the messages taken for export whose
    // copies were all written: the marks they get if the rewrite is given up.
    std::vector<MarkedRecord> marked_records;
    // outbound.copies_failed when the walk began: a copy of the area failed
    // when it differs.
    long copies_failed_before = 0;
};

// " * Origin: " + origin + " (RBBS-PC " + node text + ")".
std::string origin_line_for(const std::string& origin, const std::string& node_text);
// Sets origin_hash, origin_hash_value and trailer from the origin line.
void set_origin_texts(ExportArea& area, const std::string& origin_line);

// The walk over the open message file (checkpoint read, history loaded).
// The marks of the exported messages go into the work file only; at the end
// the copies are made durable and then the work file replaces the message
// file.  False when a damaged record count stopped it: the rewrite was
// abandoned (abandon_area_export) and the message file is unchanged apart
// from the echoed marks written.
struct Run;
bool export_area(Run& run, MessageBase& base, ExportArea& area, Outbound& outbound);

// Gives up the rewrite of the area: the work file goes, and the messages
// whose copies were all written get their echoed mark in place in the message
// file, once those copies are durable (the file synced after).  Nothing is
// marked when the work file has already replaced the message file.
void abandon_area_export(Run& run, MessageBase& base, ExportArea& area, Outbound& outbound);

// One message selected for export: header is the stored copy of the header
// with the echoed mark set, mark_before the mark it had, text the message
// text as read.  Writes its copies to the outbound, then the message to the
// work file, marked only when every copy was written.  True when every copy
// was written.  undo_export runs when the message's destinations cannot be
// worked out, before the run ends.
bool export_message(Run& run, MessageBase& base, ExportArea& area, const Record& header, char mark_before,
                    std::string text, Outbound& outbound, const std::function<void()>& undo_export);

// The completed text of a message entered on this board, and where its
// SEEN-BY lines are looked for; adds its key to the history.  With
// new_msgid_line given, the line it makes follows the EID line unless the
// text has a MSGID line (or the line made is empty).
struct CompletedText {
    std::string text;
    std::size_t seen_by_start = 0;
};
CompletedText complete_text(ExportArea& area, const Record& header, std::string text, const OwnIdentity& own,
                            const std::function<std::string()>& new_msgid_line = {});

// Says once on the console that the MSGID counter was rebuilt, when it was.
void report_rebuilt_counter(Run& run, MsgidSerials& serials);

// How far back an area's message file is searched for the last serial of
// ours (scan from its end): past it the clock keeps serials apart.
constexpr std::uint64_t serial_search_limit = 16u * 1024 * 1024;

// The line end that breaks a wrapped origin line, which the outgoing copy
// joins again; npos when there is none.
std::size_t wrapped_origin_line_end(const std::string& text);

// The outgoing message of a header and rebuilt lines (Site::export_convert).
OutgoingMessage build_outgoing(const Config& config, const ExportArea& area, const Record& header, const SeenByResult& lines,
                               std::string seen_by);

}  // namespace fp

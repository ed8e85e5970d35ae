#!/usr/bin/env bash
# Export benchmark (not a test): a board with N new messages in 5 areas, each
# area exported to the same 5 links (the speed table's "10 000 new messages
# x 5 links"; ext4: run under a TMPDIR on the disk).  Its jobs, each measured
# in pairs on fresh copies (see measure.sh):
#   - `fernpost SCAN -O` (packets) against crashmail, a peer (skipped when
#     it is not installed): `crashmail SCAN` of the same messages from five
#     *.msg areas into packets for the same five links;
#   - `fernpost SCAN -O` against the plain packet-write floor: the same
#     packet bytes written and nothing else (per copy one open, one write of
#     the copy's bytes appended to its packet, one close);
#   - plain `fernpost SCAN` (stored messages, about 4.8 copies a message)
#     against its floors: the same outbound writes and nothing else (per copy
#     one open, one write and one close, making a new stored message); the
#     writes made under names of their own and renamed once all are written
#     (what keeping every copy unseen until its area is done costs at least);
#     and the writes plus the rewrite every export makes of the message
#     files (read each whole, write it anew, sync, rename).
#
#   bench/scan_bench.sh [N [PAIRS]]   (default 10000, 8 pairs;
#                                      BENCH_BUILD, FERNPOST_BIN: see measure.sh)
set -euo pipefail
n="${1:-10000}"
pairs="${2:-8}"
. "$(dirname "${BASH_SOURCE[0]}")/measure.sh"

work="$(mktemp -d "${TMPDIR:-/tmp}/scan-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
build_bench "$work/build.log" scan_floor
crashmail_input=""
if have_crashmail >/dev/null; then crashmail_input="$work/crashmail-input"; fi
python3 "$bench_root/bench/scan_make_node.py" "$n" "$work/input" $crashmail_input

# A fresh copy of the input node in $work/$1.
fresh() {
    rm -rf "$work/$1"
    cp -r "$work/input" "$work/$1"
}

# The lists of outbound writes, from one export each way.
fresh sizes-packets
(cd "$work/sizes-packets" && "$fernpost" SCAN -O >/dev/null)
python3 "$bench_root/bench/scan_copy_sizes.py" "$work/sizes-packets/OUT" "$work/input/IN" | sed 's|^[^/]*/||' >"$work/packet-sizes"
fresh sizes-stored
(cd "$work/sizes-stored" && "$fernpost" SCAN >/dev/null)
python3 "$bench_root/bench/scan_copy_sizes.py" "$work/input/OUT" "$work/sizes-stored/IN" | sed 's|^[^/]*/||' >"$work/stored-sizes"

fresh_packets() { fresh p; }
run_packets() { (cd "$work/p" && measure "$work/packets-run" "$fernpost" SCAN -O); }
fresh_crashmail() { fresh_crashmail_node "$crashmail_input" "$work/cm"; }
run_crashmail() { run_crashmail_scan "$work/cm" "$work/crashmail-run"; }
fresh_packetfloor() { fresh q; }
run_packetfloor() { measure "$work/floor-run" "$build/scan_floor" "$work/packet-sizes" "$work/q/OUT"; }
fresh_stored() { fresh s; }
run_stored() { (cd "$work/s" && measure "$work/stored-run" "$fernpost" SCAN); }
fresh_floor() { fresh f; }
run_floor() { measure "$work/floor-run" "$build/scan_floor" "$work/stored-sizes" "$work/f/IN"; }
fresh_floorrenamed() { fresh r; }
run_floorrenamed() { measure "$work/floor-run" "$build/scan_floor" --renamed "$work/stored-sizes" "$work/r/IN"; }
fresh_floorfiles() { fresh g; }
run_floorfiles() { measure "$work/floor-run" "$build/scan_floor" "$work/stored-sizes" "$work/g/IN" "$work"/g/MSGS/*; }

sent_of() { grep -a -o 'Total # send out\.* *[0-9]*' "$1" | grep -o '[0-9]*$' || echo '?'; }
packet_bytes="$(awk '{ s += $2 } END { print s }' "$work/packet-sizes")"
packet_copies="$(wc -l <"$work/packet-sizes")"
stored_bytes="$(awk '{ s += $2 } END { print s }' "$work/stored-sizes")"
stored_copies="$(wc -l <"$work/stored-sizes")"
fs="$(fs_type "$work")"
printf 'N = %s new messages in 5 areas x 5 links on %s; packets %s bytes in %s files (%s copies); stored messages %s bytes in %s files\n' \
    "$n" "$fs" "$packet_bytes" "$(ls "$work/sizes-packets/OUT" | wc -l)" "$packet_copies" "$stored_bytes" "$stored_copies"
((packet_copies > 0 && stored_copies > 0)) || { echo "SCAN wrote no copies" >&2; exit 1; }

printf 'before: %s\n' "$(load_line)"
packet_sides=(packets packetfloor)
[ -z "$crashmail_input" ] || packet_sides+=(crashmail)
run_pairs "$pairs" "$work/times" "${packet_sides[@]}"
copies="$(sent_of "$work/packets-run.out")"
if [ -n "$crashmail_input" ]; then
    report_pairs "$work/times" packets "fernpost SCAN -O" crashmail "crashmail SCAN" \
        "SCAN -O, $n new messages x 5 links ($copies copies), against crashmail SCAN ($(ls "$work"/cm/pkt/*.pkt 2>/dev/null | wc -l) packets), $fs" \
        "≤ 0.7" peer
else
    have_crashmail || true
fi
report_pairs "$work/times" packets "fernpost SCAN -O" packetfloor "floor, packet writes" \
    "SCAN -O, $n new messages x 5 links ($copies copies), against the plain packet-write floor, $fs" "≤ 1.3" floor
run_pairs "$pairs" "$work/times" stored floor floorrenamed floorfiles
sent="$(sent_of "$work/stored-run.out")"
report_pairs "$work/times" stored "fernpost SCAN" floor "floor, stored messages" \
    "SCAN writing $sent stored copies against the floor, $fs" "-" floor
report_pairs "$work/times" stored "fernpost SCAN" floorrenamed "floor, written unseen then renamed" \
    "SCAN writing $sent stored copies against the floor that writes each copy unseen and renames it, $fs" "≤ 1.3" floor
report_pairs "$work/times" stored "fernpost SCAN" floorfiles "floor + message files" \
    "SCAN writing $sent stored copies against the floor with the message-file rewrite, $fs" "-" floor
printf 'after:  %s\n' "$(load_line)"

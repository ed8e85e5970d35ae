#!/usr/bin/env bash
# Export benchmark (not a test): a board with N new messages in 5 areas, each
# area exported to 5 destinations.  Two jobs, each measured in pairs on
# fresh copies (see measure.sh):
#   - `fernpost SCAN -O` (packets) against crashmail (when installed):
#     `crashmail SCAN` of the same messages from five *.msg areas into
#     packets for the same five links;
#   - plain `fernpost SCAN` (stored messages) against its floors: the same
#     outbound writes and nothing else (per copy one open, one write of the
#     copy's bytes and one close, making a new stored message), and those
#     writes plus the rewrite every export makes of the message files (read
#     each whole, write it anew, sync, rename), and the writes made under
#     names of their own and renamed afterwards (what keeping every copy
#     unseen until its area is done costs at least).
#
#   bench/scan_bench.sh [N [PAIRS]]   (default 10000, 8 pairs; FERNPOST_BENCH_BUILD=dir builds there)
set -euo pipefail
n="${1:-10000}"
pairs="${2:-8}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FERNPOST_BENCH_BUILD:-$root/build-bench-scan}"
. "$root/bench/measure.sh"

work="$(mktemp -d "${TMPDIR:-/tmp}/scan-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
build_bench "$build" "$work/build.log" scan_floor
crashmail_input=""
if command -v crashmail >/dev/null; then crashmail_input="$work/crashmail-input"; fi
python3 "$root/bench/scan_make_node.py" "$n" "$work/input" $crashmail_input

# A fresh copy of the input node in $work/$1.
fresh() {
    rm -rf "$work/$1"
    cp -r "$work/input" "$work/$1"
}

# The lists of outbound writes, from one export each way.
fresh sizes-packets
(cd "$work/sizes-packets" && "$build/fernpost" SCAN -O >/dev/null)
python3 "$root/bench/scan_copy_sizes.py" "$work/sizes-packets/OUT" "$work/input/IN" | sed 's|^[^/]*/||' >"$work/packet-sizes"
fresh sizes-stored
(cd "$work/sizes-stored" && "$build/fernpost" SCAN >/dev/null)
python3 "$root/bench/scan_copy_sizes.py" "$work/input/OUT" "$work/sizes-stored/IN" | sed 's|^[^/]*/||' >"$work/stored-sizes"

fresh_packets() { fresh p; }
run_packets() { (cd "$work/p" && measure "$work/packets-run" "$build/fernpost" SCAN -O); }
# The crashmail node in $work/cm (its prefs name that place).
fresh_crashmail() {
    rm -rf "$work/cm"
    cp -r "$crashmail_input" "$work/cm"
    sed -i "s|$crashmail_input|$work/cm|g" "$work/cm/crashmail.prefs"
}
run_crashmail() { (cd "$work/cm" && measure "$work/crashmail-run" crashmail SETTINGS "$work/cm/crashmail.prefs" SCAN); }
fresh_stored() { fresh s; }
run_stored() { (cd "$work/s" && measure "$work/stored-run" "$build/fernpost" SCAN); }
fresh_floor() { fresh f; }
run_floor() { measure "$work/floor-run" "$build/scan_floor" "$work/stored-sizes" "$work/f/IN"; }
fresh_floorrenamed() { fresh r; }
run_floorrenamed() { measure "$work/floor-run" "$build/scan_floor" --renamed "$work/stored-sizes" "$work/r/IN"; }
fresh_floorfiles() { fresh g; }
run_floorfiles() { measure "$work/floor-run" "$build/scan_floor" "$work/stored-sizes" "$work/g/IN" "$work"/g/MSGS/*; }

packet_bytes="$(awk '{ s += $2 } END { print s }' "$work/packet-sizes")"
stored_bytes="$(awk '{ s += $2 } END { print s }' "$work/stored-sizes")"
fs="$(df --output=fstype "$work" | tail -1 | tr -d ' ')"
printf 'N = %s new messages on %s; packets %s bytes in %s files; stored messages %s bytes in %s files
' \
    "$n" "$fs" "$packet_bytes" "$(ls "$work/sizes-packets/OUT" | wc -l)" "$stored_bytes" "$(wc -l <"$work/stored-sizes")"
if [ -n "$crashmail_input" ]; then
    printf 'before: %s
' "$(load_line)"
    run_pairs "$pairs" "$work/times" packets crashmail
    sent="$(grep -a -o 'Total # send out\.* *[0-9]*' "$work/packets-run.out" | grep -o '[0-9]*$' || echo '?')"
    report_pairs "SCAN -O ($sent copies) against crashmail SCAN ($(ls "$work"/cm/pkt/*.pkt 2>/dev/null | wc -l) packets)" \
        "below 1.0" "fernpost SCAN -O" "$work/times.packets" "crashmail SCAN" "$work/times.crashmail"
fi
printf 'before: %s
' "$(load_line)"
run_pairs "$pairs" "$work/times" stored floor floorrenamed floorfiles
report_pairs "SCAN writing stored messages against the floor" "1.3" \
    "fernpost SCAN" "$work/times.stored" "floor, stored messages" "$work/times.floor"
report_pairs "SCAN writing stored messages against the floor that names each copy when its area is done" "-" \
    "fernpost SCAN" "$work/times.stored" "floor, written unseen then renamed" "$work/times.floorrenamed"
report_pairs "SCAN writing stored messages against the floor with the rewrite" "-" \
    "fernpost SCAN" "$work/times.stored" "floor + message files" "$work/times.floorfiles"
printf 'after:  %s
' "$(load_line)"

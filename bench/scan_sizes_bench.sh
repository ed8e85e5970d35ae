#!/usr/bin/env bash
# Export benchmark by size (not a test), the speed table's row "SCAN -O per
# message at 1k, 10k, 50k, 100k vs crashmail" (tmpfs): for each N, a board
# with N new messages exported to the same 5 links (in 5 areas, or one area
# per 2 000 messages where that is more, so that no message file fills),
# `fernpost SCAN -O` against `crashmail SCAN` of the same messages, in pairs
# on fresh copies (see measure.sh), on tmpfs (BENCH_TMPFS, default
# /dev/shm).  Reports the time per message of both sides.  The ratio is
# against a peer: it depends on crashmail's speed on the machine that day.
#
#   bench/scan_sizes_bench.sh [N...]   (default 1000 10000 50000 100000; PAIRS=8;
#                                       BENCH_BUILD, FERNPOST_BIN: see measure.sh)
set -euo pipefail
sizes=("$@")
((${#sizes[@]})) || sizes=(1000 10000 50000 100000)
pairs="${PAIRS:-8}"
. "$(dirname "${BASH_SOURCE[0]}")/measure.sh"
have_crashmail || exit 0

work="$(mktemp -d "${BENCH_TMPFS:-/dev/shm}/scan-sizes-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
build_bench "$work/build.log"
fs="$(fs_type "$work")"

fresh_packets() { rm -rf "$work/p"; cp -r "$work/input" "$work/p"; }
run_packets() { (cd "$work/p" && measure "$work/packets-run" "$fernpost" SCAN -O); }
fresh_crashmail() { fresh_crashmail_node "$work/crashmail-input" "$work/cm"; }
run_crashmail() { run_crashmail_scan "$work/cm" "$work/crashmail-run"; }

printf 'before: %s\n' "$(load_line)"
for n in "${sizes[@]}"; do
    areas=$(((n + 1999) / 2000))
    ((areas >= 5)) || areas=5
    rm -rf "$work/input" "$work/crashmail-input" "$work/p" "$work/cm"
    BENCH_AREAS="$areas" python3 "$bench_root/bench/scan_make_node.py" "$n" "$work/input" "$work/crashmail-input"
    run_pairs "$pairs" "$work/times" packets crashmail
    copies="$(grep -a -o 'Total # send out\.* *[0-9]*' "$work/packets-run.out" | grep -o '[0-9]*$' || echo '?')"
    report_pairs "$work/times" packets "fernpost SCAN -O" crashmail "crashmail SCAN" \
        "SCAN -O of $n new messages in $areas areas x 5 links ($copies copies), per message, against crashmail SCAN, $fs" \
        "below 1 (ahead)" peer "$n"
done
printf 'after:  %s\n' "$(load_line)"

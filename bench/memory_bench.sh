#!/usr/bin/env bash
# Memory benchmark (not a test), the speed table's "memory flat from 1 000 to
# 100 000 messages": peak RSS of `fernpost TOSS` of N stored messages, of
# `fernpost TOSS` of one N-message packet and of `fernpost SCAN -O` of N new
# messages exported to 5 links, for N from 1 000 to 100 000 (one area per
# 1 000 messages, at least five, so that no message file fills).  One run
# each, under $TMPDIR; then per kind of run the peak RSS at the largest N
# against the smallest (1.00: flat).  No peer and no floor: nothing here
# depends on another program's speed.
#
#   bench/memory_bench.sh [N...]   (default 1000 10000 100000;
#                                   BENCH_BUILD, FERNPOST_BIN: see measure.sh)
set -euo pipefail
sizes=("$@")
((${#sizes[@]})) || sizes=(1000 10000 100000)
. "$(dirname "${BASH_SOURCE[0]}")/measure.sh"

work="$(mktemp -d "${TMPDIR:-/tmp}/memory-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
build_bench "$work/build.log"

count_of() { grep -a -o "$1\\.* *[0-9]*" "$2" | grep -o '[0-9]*$' || echo '?'; }
kinds=("TOSS, stored messages" "TOSS, one packet" "SCAN -O, 5 links")
declare -A rss
# row N AREAS KIND FIGURES COUNT: one line of the table, and the peak RSS kept.
row() {
    local wall cpu peak
    read -r wall cpu peak _ <<<"$4"
    rss["$3,$1"]="$peak"
    printf '%-10s %-7s %-26s %10s %10s %14s %10s\n' "$1" "$2" "$3" "$wall" "$cpu" "$peak" "$5"
}

load_start="$(load_1min)"
printf 'before: %s\n' "$(load_line)"
printf '%-10s %-7s %-26s %10s %10s %14s %10s\n' "N" "areas" "run" "wall s" "cpu s" "peak RSS KiB" "messages"
for n in "${sizes[@]}"; do
    areas=$(((n + 999) / 1000))
    ((areas >= 5)) || areas=5
    export BENCH_AREAS="$areas"
    rm -rf "$work/stored" "$work/packet" "$work/scan"
    python3 "$bench_root/bench/make_bench_node.py" "$n" "$work/stored"
    find "$work/stored" -type f -exec touch -d '1 hour ago' {} +
    bench_sync
    figures="$(cd "$work/stored" && measure "$work/stored-run" "$fernpost" TOSS)"
    row "$n" "$areas" "${kinds[0]}" "$figures" "$(count_of 'Total # imported msgs' "$work/stored-run.out")"
    rm -rf "$work/stored"
    python3 "$bench_root/bench/make_inbound_bench.py" "$n" "$work/packet"
    bench_sync
    figures="$(cd "$work/packet/fernpost" && measure "$work/packet-run" "$fernpost" TOSS)"
    row "$n" "$areas" "${kinds[1]}" "$figures" "$(count_of 'Total # imported msgs' "$work/packet-run.out")"
    rm -rf "$work/packet"
    python3 "$bench_root/bench/scan_make_node.py" "$n" "$work/scan"
    bench_sync
    figures="$(cd "$work/scan" && measure "$work/scan-run" "$fernpost" SCAN -O)"
    row "$n" "$areas" "${kinds[2]}" "$figures" "$(count_of 'Total # new msgs' "$work/scan-run.out")"
    rm -rf "$work/scan"
done
load_end="$(load_1min)"
first="${sizes[0]}" last="${sizes[${#sizes[@]} - 1]}"
for kind in "${kinds[@]}"; do
    small="${rss["$kind,$first"]}" large="${rss["$kind,$last"]}"
    ratio="$(awk -v a="$large" -v b="$small" 'BEGIN { printf "%.2f", a / b }')"
    printf 'peak RSS of %s: %s KiB at N = %s, %s KiB at N = %s: %s (1.00: flat)\n' "$kind" "$small" "$first" "$large" "$last" "$ratio"
    if [ -n "${BENCH_ROWS:-}" ]; then
        printf '| peak memory of %s from %s to %s messages | %s KiB to %s KiB | - | %s | - | no | 1 run each | %s-%s | flat (1.00) |\n' \
            "$kind" "$first" "$last" "$small" "$large" "$ratio" "$load_start" "$load_end" >>"$BENCH_ROWS"
    fi
done
printf 'after:  %s\n' "$(load_line)"

#!/usr/bin/env bash
# Memory benchmark (not a test): peak RSS of `fernpost TOSS` of N stored
# messages and of one N-message packet, and of `fernpost SCAN -O` of N new
# messages, for N from 1 000 to 100 000 (one area per 1 000 messages, at
# least five, so that no message file fills and SCAN has room to rewrite
# them).  One run each, under $TMPDIR.
#
#   bench/memory_bench.sh [N...]   (default 1000 10000 100000)
set -euo pipefail
sizes=("$@")
((${#sizes[@]})) || sizes=(1000 10000 100000)
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-bench"
. "$root/bench/measure.sh"

work="$(mktemp -d "${TMPDIR:-/tmp}/memory-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
build_bench "$build" "$work/build.log"

printf '%s\n' "$(load_line)"
printf '%-10s %-7s %-26s %10s %10s %14s %10s\n' "N" "areas" "run" "wall s" "cpu s" "peak RSS KiB" "filed"
for n in "${sizes[@]}"; do
    areas=$(((n + 999) / 1000))
    ((areas >= 5)) || areas=5
    export BENCH_AREAS="$areas"
    rm -rf "$work/stored" "$work/packet" "$work/scan"
    python3 "$root/bench/make_bench_node.py" "$n" "$work/stored"
    find "$work/stored" -type f -exec touch -d '1 hour ago' {} +
    sync
    read -r wall cpu rss < <(cd "$work/stored" && measure "$work/stored-run" "$build/fernpost" TOSS)
    filed="$(grep -a -o 'Total # imported msgs\.* *[0-9]*' "$work/stored-run.out" | grep -o '[0-9]*$' || echo '?')"
    printf '%-10s %-7s %-26s %10s %10s %14s %10s\n' "$n" "$areas" "TOSS, stored messages" "$wall" "$cpu" "$rss" "$filed"
    rm -rf "$work/stored"
    python3 "$root/bench/make_inbound_bench.py" "$n" "$work/packet"
    sync
    read -r wall cpu rss < <(cd "$work/packet/fernpost" && measure "$work/packet-run" "$build/fernpost" TOSS)
    filed="$(grep -a -o 'Total # imported msgs\.* *[0-9]*' "$work/packet-run.out" | grep -o '[0-9]*$' || echo '?')"
    printf '%-10s %-7s %-26s %10s %10s %14s %10s\n' "$n" "$areas" "TOSS, one packet" "$wall" "$cpu" "$rss" "$filed"
    # The board the packet was tossed into, exported to its links.
    sync
    read -r wall cpu rss < <(cd "$work/packet/fernpost" && measure "$work/scan-run" "$build/fernpost" SCAN -O)
    sent="$(grep -a -o 'Total # send out\.* *[0-9]*' "$work/scan-run.out" | grep -o '[0-9]*$' || echo '?')"
    printf '%-10s %-7s %-26s %10s %10s %14s %10s\n' "$n" "$areas" "SCAN -O of the tossed board" "$wall" "$cpu" "$rss" "$sent"
    rm -rf "$work/packet"
done
printf '%s\n' "$(load_line)"

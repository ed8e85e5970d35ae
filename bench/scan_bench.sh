#!/usr/bin/env bash
# Export benchmark (not a test): a board with N new messages in 5 areas, each
# area exported to 5 destinations, run through `fernpost SCAN -O` (packets)
# and plain `fernpost SCAN` (stored messages) on identical copies.  The floor
# makes the same outbound writes and nothing else: per copy one open, one
# write of the copy's bytes and one close (appending to the packet, or a new
# stored message).  Prints wall time, CPU time and peak RSS.
#
#   bench/scan_bench.sh [N]        (default 10000; FERNPOST_BENCH_BUILD=dir builds there)
set -euo pipefail
n="${1:-10000}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FERNPOST_BENCH_BUILD:-$root/build-bench-scan}"

work="$(mktemp -d "${TMPDIR:-/tmp}/scan-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
{
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DFERNPOST_TESTS=OFF &&
        cmake --build "$build" -j2 --target fernpost &&
        g++ -std=c++20 -O2 -Wall -Wextra -o "$build/scan_floor" "$root/bench/scan_floor.cpp"
} >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }
python3 "$root/bench/scan_make_node.py" "$n" "$work/input"
cp -r "$work/input" "$work/packets"
cp -r "$work/input" "$work/stored"
mkdir -p "$work/floor-packets/packets" "$work/floor-stored/stored"
sync

# "wall_seconds cpu_seconds max_rss_kb" of one command run under /usr/bin/time -v.
measure() {
    local log="$1"
    shift
    /usr/bin/time -v "$@" >"$log.out" 2>"$log.time"
    local wall cpu rss
    wall="$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$log.time")"
    cpu="$(awk -F': ' '/(User|System) time/ { s += $2 } END { printf "%.2f", s }' "$log.time")"
    rss="$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$log.time")"
    echo "$wall $cpu $rss"
}

read -r pw pc pr < <(cd "$work/packets" && measure "$work/packets-run" "$build/fernpost" SCAN -O)
sync
read -r sw sc sr < <(cd "$work/stored" && measure "$work/stored-run" "$build/fernpost" SCAN)
sync
python3 "$root/bench/scan_copy_sizes.py" "$work/packets/OUT" "$work/input/IN" >"$work/packet-sizes"
python3 "$root/bench/scan_copy_sizes.py" "$work/input/OUT" "$work/stored/IN" >"$work/stored-sizes"
read -r fpw fpc fpr < <(measure "$work/floor-packets-run" "$build/scan_floor" "$work/packet-sizes" "$work/floor-packets")
sync
read -r fsw fsc fsr < <(measure "$work/floor-stored-run" "$build/scan_floor" "$work/stored-sizes" "$work/floor-stored")

sent="$(grep -a -o 'Total # send out\.* *[0-9]*' "$work/packets-run.out" | grep -o '[0-9]*$' || echo '?')"
packet_bytes="$(awk '{ s += $2 } END { print s }' "$work/packet-sizes")"
stored_bytes="$(awk '{ s += $2 } END { print s }' "$work/stored-sizes")"
printf 'N = %s new messages, %s copies each way; packets %s bytes in %s files; stored messages %s bytes in %s files\n' \
    "$n" "$sent" "$packet_bytes" "$(ls "$work/packets/OUT" | wc -l)" "$stored_bytes" "$(wc -l <"$work/stored-sizes")"
printf '%-22s %10s %10s %14s\n' "" "wall s" "cpu s" "peak RSS KiB"
printf '%-22s %10s %10s %14s\n' "floor, packets" "$fpw" "$fpc" "$fpr"
printf '%-22s %10s %10s %14s\n' "fernpost SCAN -O" "$pw" "$pc" "$pr"
printf '%-22s %10s %10s %14s\n' "floor, stored msgs" "$fsw" "$fsc" "$fsr"
printf '%-22s %10s %10s %14s\n' "fernpost SCAN" "$sw" "$sc" "$sr"
awk -v a="$pw" -v b="$fpw" -v c="$sw" -v d="$fsw" 'BEGIN {
    if (b > 0) printf "SCAN -O / floor %.2f   ", a / b
    if (d > 0) printf "SCAN / floor %.2f", c / d
    print "   (goal 2 or less)"
}'

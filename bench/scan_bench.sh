#!/usr/bin/env bash
# Export benchmark (not a test): a board with N new messages in 5 areas, each
# area exported to 5 destinations, run through `fernpost SCAN -O` (packets)
# and plain `fernpost SCAN` (stored messages) on identical copies.  Two
# floors: the same outbound writes and nothing else (per copy one open, one
# write of the copy's bytes and one close, appending to the packet or making
# a new stored message); and those writes plus the rewrite every export makes
# of the message files (read each whole, write it anew, sync, rename).  For
# packets also the safe way of extending one (look at its size, write behind
# the end marker, then over it), with the rewrite of the message files.
# Beside them crashmail (when installed) as a second runner: `crashmail SCAN`
# of the same messages from five *.msg areas into packets for the same five
# links, timed in the same runs, alternating with SCAN -O.
# Medians of five runs of each; prints wall time, CPU time and peak RSS.
#
#   bench/scan_bench.sh [N]        (default 10000; FERNPOST_BENCH_BUILD=dir builds there)
set -euo pipefail
n="${1:-10000}"
runs=5
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FERNPOST_BENCH_BUILD:-$root/build-bench-scan}"

work="$(mktemp -d "${TMPDIR:-/tmp}/scan-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
{
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DFERNPOST_TESTS=OFF &&
        cmake --build "$build" -j2 --target fernpost &&
        g++ -std=c++20 -O2 -Wall -Wextra -o "$build/scan_floor" "$root/bench/scan_floor.cpp"
} >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }
crashmail_input=""
if command -v crashmail >/dev/null; then crashmail_input="$work/crashmail-input"; fi
python3 "$root/bench/scan_make_node.py" "$n" "$work/input" $crashmail_input

. "$root/bench/measure.sh"

# A fresh copy of the input node in $work/$1, settled on the disk.
fresh() {
    rm -rf "$work/$1"
    cp -r "$work/input" "$work/$1"
    sync
}

# A fresh copy of the crashmail node in $work/cm (its prefs name that place).
fresh_crashmail() {
    rm -rf "$work/cm"
    cp -r "$crashmail_input" "$work/cm"
    sed -i "s|$crashmail_input|$work/cm|g" "$work/cm/crashmail.prefs"
    sync
}

# The lists of outbound writes, from one export each way.
fresh sizes-packets
(cd "$work/sizes-packets" && "$build/fernpost" SCAN -O >/dev/null)
python3 "$root/bench/scan_copy_sizes.py" "$work/sizes-packets/OUT" "$work/input/IN" | sed 's|^[^/]*/||' >"$work/packet-sizes"
fresh sizes-stored
(cd "$work/sizes-stored" && "$build/fernpost" SCAN >/dev/null)
python3 "$root/bench/scan_copy_sizes.py" "$work/input/OUT" "$work/sizes-stored/IN" | sed 's|^[^/]*/||' >"$work/stored-sizes"

for run in $(seq "$runs"); do
    fresh p
    (cd "$work/p" && measure "$work/packets-run" "$build/fernpost" SCAN -O) >>"$work/packets.times"
    if [ -n "$crashmail_input" ]; then
        fresh_crashmail
        (cd "$work/cm" && measure "$work/crashmail-run" crashmail SETTINGS "$work/cm/crashmail.prefs" SCAN) \
            >>"$work/crashmail.times"
    fi
    fresh s
    (cd "$work/s" && measure "$work/stored-run" "$build/fernpost" SCAN) >>"$work/stored.times"
    fresh f
    measure "$work/floor-run" "$build/scan_floor" "$work/packet-sizes" "$work/f/OUT" >>"$work/floor-packets.times"
    fresh f
    measure "$work/floor-run" "$build/scan_floor" "$work/packet-sizes" "$work/f/OUT" "$work"/f/MSGS/* \
        >>"$work/floor-packets-files.times"
    fresh f
    measure "$work/floor-run" "$build/scan_floor" --marker "$work/packet-sizes" "$work/f/OUT" "$work"/f/MSGS/* \
        >>"$work/floor-packets-marker.times"
    fresh f
    measure "$work/floor-run" "$build/scan_floor" "$work/stored-sizes" "$work/f/IN" >>"$work/floor-stored.times"
    fresh f
    measure "$work/floor-run" "$build/scan_floor" "$work/stored-sizes" "$work/f/IN" "$work"/f/MSGS/* \
        >>"$work/floor-stored-files.times"
done

# Median of each column.
median() {
    local file="$1"
    for column in 1 2 3; do
        awk -v c="$column" '{ print $c }' "$file" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
    done | paste -sd' '
}

sent="$(grep -a -o 'Total # send out\.* *[0-9]*' "$work/packets-run.out" | grep -o '[0-9]*$' || echo '?')"
packet_bytes="$(awk '{ s += $2 } END { print s }' "$work/packet-sizes")"
stored_bytes="$(awk '{ s += $2 } END { print s }' "$work/stored-sizes")"
printf 'N = %s new messages, %s copies each way; packets %s bytes in %s files; stored messages %s bytes in %s files\n' \
    "$n" "$sent" "$packet_bytes" "$(ls "$work/sizes-packets/OUT" | wc -l)" "$stored_bytes" "$(wc -l <"$work/stored-sizes")"
printf 'medians of %s runs\n' "$runs"
printf '%-34s %8s %8s %14s\n' "" "wall s" "cpu s" "peak RSS KiB"
row() { printf '%-34s %8s %8s %14s\n' "$1" $2; }
row "floor, packets" "$(median "$work/floor-packets.times")"
row "floor, packets + message files" "$(median "$work/floor-packets-files.times")"
row "floor, marker + message files" "$(median "$work/floor-packets-marker.times")"
row "fernpost SCAN -O" "$(median "$work/packets.times")"
[ -n "$crashmail_input" ] && row "crashmail SCAN (5 links)" "$(median "$work/crashmail.times")"
row "floor, stored msgs" "$(median "$work/floor-stored.times")"
row "floor, stored msgs + message files" "$(median "$work/floor-stored-files.times")"
row "fernpost SCAN" "$(median "$work/stored.times")"
read -r fp _ < <(median "$work/floor-packets.times")
read -r fpf _ < <(median "$work/floor-packets-files.times")
read -r fpm _ < <(median "$work/floor-packets-marker.times")
read -r p _ < <(median "$work/packets.times")
read -r fs _ < <(median "$work/floor-stored.times")
read -r fsf _ < <(median "$work/floor-stored-files.times")
read -r s _ < <(median "$work/stored.times")
if [ -n "$crashmail_input" ]; then
    read -r c _ < <(median "$work/crashmail.times")
    exported="$(ls "$work"/cm/pkt/*.pkt 2>/dev/null | wc -l)"
    awk -v p="$p" -v c="$c" -v k="$exported" 'BEGIN {
        printf "SCAN -O / crashmail SCAN %.2f (goal below 1; crashmail wrote %d packets)\n", p / c, k }'
fi
awk -v p="$p" -v fp="$fp" -v fpf="$fpf" -v fpm="$fpm" -v s="$s" -v fs="$fs" -v fsf="$fsf" 'BEGIN {
    printf "SCAN -O / floor %.2f (with message files %.2f, with marker and message files %.2f)\n", p / fp, p / fpf, p / fpm
    printf "SCAN / floor %.2f (with message files %.2f)   (goal 2 or less)\n", s / fs, s / fsf
}'

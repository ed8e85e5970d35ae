#!/usr/bin/env bash
# Import benchmark (not a test): N echomail stored messages over 5 areas,
# imported by `fernpost TOSS` and by a minimal importer (list, read, append
# to one file per area, delete) on identical copies; wall time and peak RSS.
#
#   bench/toss_bench.sh [N [RUNS]]   (default 10000 messages, 3 runs each)
#
# The two importers take turns on fresh copies; the median of the runs is
# shown, since other work on the machine makes single timings noisy.  The
# scratch node lives under $TMPDIR (TMPDIR=/dev/shm measures without disk).
set -euo pipefail
n="${1:-10000}"
runs="${2:-3}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-bench"

work="$(mktemp -d "${TMPDIR:-/tmp}/toss-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
{
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DFERNPOST_TESTS=OFF &&
        cmake --build "$build" -j2 --target fernpost &&
        g++ -std=c++20 -O2 -Wall -Wextra -o "$build/minimal_import" "$root/bench/minimal_import.cpp"
} >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }
python3 "$root/bench/make_bench_node.py" "$n" "$work/input"
# Stored messages changed within the last seconds are left by TOSS (still
# being written): the copies keep the input's old times.
find "$work/input" -type f -exec touch -d '1 hour ago' {} +

. "$root/bench/measure.sh"

: >"$work/floor.times"
: >"$work/toss.times"
for ((run = 1; run <= runs; run++)); do
    rm -rf "$work/floor" "$work/toss"
    cp -r --preserve=timestamps "$work/input" "$work/floor"
    cp -r --preserve=timestamps "$work/input" "$work/toss"
    mkdir -p "$work/floor/OUT"
    sync
    measure "$work/floor-run" "$build/minimal_import" "$work/floor/IN" "$work/floor/OUT" >>"$work/floor.times"
    sync
    (cd "$work/toss" && measure "$work/toss-run" "$build/fernpost" TOSS) >>"$work/toss.times"
    sync
done

# Median wall and cpu, highest peak RSS.
summary() { sort -n -k1 "$1" | awk -v r="$runs" '{ w[NR] = $1; c[NR] = $2; if ($3 > m) m = $3 } END { m2 = int((r + 1) / 2); print w[m2], c[m2], m }'; }
read -r floor_wall floor_cpu floor_rss < <(summary "$work/floor.times")
read -r toss_wall toss_cpu toss_rss < <(summary "$work/toss.times")

left="$(find "$work/toss/IN" -name '*.MSG' | wc -l)"
imported="$(grep -a -o 'Total # imported msgs\.* *[0-9]*' "$work/toss-run.out" | grep -o '[0-9]*$' || echo '?')"
printf 'N = %s (%s imported, %s left in the mail directory), median of %s runs\n' "$n" "$imported" "$left" "$runs"
printf '%-16s %10s %10s %14s\n' "" "wall s" "cpu s" "peak RSS KiB"
printf '%-16s %10s %10s %14s\n' "minimal import" "$floor_wall" "$floor_cpu" "$floor_rss"
printf '%-16s %10s %10s %14s\n' "fernpost TOSS" "$toss_wall" "$toss_cpu" "$toss_rss"
awk -v t="$toss_wall" -v f="$floor_wall" 'BEGIN { if (f > 0) printf "wall time ratio %.2f (goal 1.5 or less)\n", t / f }'

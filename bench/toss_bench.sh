#!/usr/bin/env bash
# Import benchmark (not a test): N echomail stored messages over 5 areas,
# imported by `fernpost TOSS` and by a minimal importer (list, read, append
# to one file per area, delete: the floor) in pairs on fresh copies (see
# measure.sh).  The scratch node lives under $TMPDIR (TMPDIR=/dev/shm
# measures without a disk).
#
#   bench/toss_bench.sh [N [PAIRS]]   (default 10000 messages, 8 pairs)
set -euo pipefail
n="${1:-10000}"
pairs="${2:-8}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-bench"
. "$root/bench/measure.sh"

work="$(mktemp -d "${TMPDIR:-/tmp}/toss-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
build_bench "$build" "$work/build.log" minimal_import
python3 "$root/bench/make_bench_node.py" "$n" "$work/input"
# Stored messages changed within the last seconds are left by TOSS (still
# being written): the copies keep the input's old times.
find "$work/input" -type f -exec touch -d '1 hour ago' {} +

fresh_toss() { rm -rf "$work/toss"; cp -r --preserve=timestamps "$work/input" "$work/toss"; }
run_toss() { (cd "$work/toss" && measure "$work/toss-run" "$build/fernpost" TOSS); }
fresh_floor() {
    rm -rf "$work/floor"
    cp -r --preserve=timestamps "$work/input" "$work/floor"
    mkdir -p "$work/floor/OUT"
}
run_floor() { measure "$work/floor-run" "$build/minimal_import" "$work/floor/IN" "$work/floor/OUT"; }

before="$(load_line)"
run_pairs "$pairs" "$work/times" toss floor
left="$(find "$work/toss/IN" -name '*.MSG' | wc -l)"
imported="$(grep -a -o 'Total # imported msgs\.* *[0-9]*' "$work/toss-run.out" | grep -o '[0-9]*$' || echo '?')"
fs="$(df --output=fstype "$work" | tail -1 | tr -d ' ')"
printf 'TOSS of N = %s stored messages on %s (%s imported, %s left in the mail directory)\n' "$n" "$fs" "$imported" "$left"
printf 'before: %s\n' "$before"
report_pairs "fernpost TOSS against the minimal importer" "1.3 on tmpfs, 1.1 on disk" \
    "fernpost TOSS" "$work/times.toss" "minimal import" "$work/times.floor"
printf 'after:  %s\n' "$(load_line)"

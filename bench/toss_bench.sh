#!/usr/bin/env bash
# Import benchmark (not a test), the speed table's row "TOSS of 10 000 stored
# messages vs the floor" (tmpfs: run with TMPDIR=/dev/shm): N echomail
# stored messages over 5 areas, imported by `fernpost TOSS` and by a
# minimal importer (list, read, append to one file per area, delete: the
# floor) in pairs on fresh copies (see measure.sh).  The scratch node lives
# under $TMPDIR.
#
#   bench/toss_bench.sh [N [PAIRS]]   (default 10000 messages, 8 pairs;
#                                      BENCH_AREAS=100 spreads them over 100 areas;
#                                      BENCH_BUILD, FERNPOST_BIN: see measure.sh)
set -euo pipefail
n="${1:-10000}"
pairs="${2:-8}"
. "$(dirname "${BASH_SOURCE[0]}")/measure.sh"

work="$(mktemp -d "${TMPDIR:-/tmp}/toss-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
build_bench "$work/build.log" minimal_import
python3 "$bench_root/bench/make_bench_node.py" "$n" "$work/input"
# Stored messages changed within the last seconds are left by TOSS (still
# being written): the copies keep the input's old times.
find "$work/input" -type f -exec touch -d '1 hour ago' {} +

fresh_toss() { rm -rf "$work/toss"; cp -r --preserve=timestamps "$work/input" "$work/toss"; }
run_toss() { (cd "$work/toss" && measure "$work/toss-run" "$fernpost" TOSS); }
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
fs="$(fs_type "$work")"
printf 'TOSS of N = %s stored messages on %s (%s imported, %s left in the mail directory)\n' "$n" "$fs" "$imported" "$left"
printf 'before: %s\n' "$before"
areas="${BENCH_AREAS:-5}"
report_pairs "$work/times" toss "fernpost TOSS" floor "minimal import" \
    "TOSS of $n stored messages in $areas areas against the minimal importer, $fs" "≤ 1.3 on tmpfs, 1.1 on disk" floor
printf 'after:  %s\n' "$(load_line)"
[ "$imported" = "$n" ] && [ "$left" = 0 ] || { echo "TOSS did not file every message" >&2; exit 1; }
[ -z "$(find "$work/floor/IN" -name '*.MSG')" ] || { echo "the minimal importer left stored messages" >&2; exit 1; }

#!/usr/bin/env bash
# Every benchmark in bench/ run at a tiny size (a few dozen messages, one
# pair) on the test build's fernpost and helper programs: each must end with
# status 0 and print its report (each pair, the ratios' median and spread,
# the load, whether the figure depends on the peer), so that none rots
# unnoticed.  bench/run_series.sh runs them one after the other and must
# leave a table row for each job; the idle benchmark, which waits ten
# seconds for its boards to be quiet enough to be noted, runs beside it.
# crashmail's side and the system-call count are checked where crashmail
# and strace are there, and must say they are skipped where not.
#
#   bench_scripts_test.sh FERNPOST TOOLS_DIR
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
fernpost="$(realpath "$1")"
tools="$(realpath "$2")"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/fernpost-bench-XXXXXX")"
idle_pid=""
cleanup() {
    if [ -n "$idle_pid" ]; then kill -- -"$idle_pid" 2>/dev/null || true; fi
    rm -rf "$scratch"
}
trap cleanup EXIT

export FERNPOST_BIN="$fernpost" BENCH_BUILD="$tools" TMPDIR="$scratch" BENCH_TMPFS="$scratch" BENCH_SYNC=0

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The idle benchmark in a process group of its own, so that a failure here
# stops all of it.
setsid env BENCH_ROWS="$scratch/idle-rows" PAIRS=1 AREAS=5 "$root/bench/idle_scan_bench.sh" 30 \
    >"$scratch/idle.out" 2>&1 &
idle_pid=$!
series=0
env SERIES_JOBS="scan sizes toss inbound memory syscalls" SERIES_N=30 SERIES_PAIRS=1 SERIES_SIZES=30 \
    SERIES_MEMORY_SIZES="30 60" SERIES_STRACE_N=30 SERIES_DISK="$scratch" SERIES_TMPFS="$scratch" \
    "$root/bench/run_series.sh" "$scratch/series.md" >"$scratch/series.out" 2>&1 || series=$?
idle=0
wait "$idle_pid" || idle=$?
idle_pid=""
((series == 0)) || fail "bench/run_series.sh ended with status $series"
((idle == 0)) || fail "bench/idle_scan_bench.sh ended with status $idle"

crashmail=0
if command -v crashmail >/dev/null; then crashmail=1; fi
strace=0
if command -v strace >/dev/null && strace -f -o /dev/null true 2>/dev/null; then strace=1; fi

# The table rows, by job: peer (depends on crashmail), floor, or none.
rows="$(grep '^| ' "$scratch/series.md" | tail -n +2 || true)"
expect_row() {
    local pattern="$1" peer="$2" found
    found="$(grep -E -- "$pattern" <<<"$rows" || true)"
    if [ -z "$found" ]; then fail "no row for: $pattern"; return; fi
    [ "$(grep -c . <<<"$found")" = 1 ] || fail "more than one row for: $pattern"
    [ "$(awk -F'|' '{ print NF }' <<<"$found")" = 11 ] || fail "not 9 cells: $found"
    grep -q "| $peer |" <<<"$found" || fail "not \"$peer\" in the peer column: $found"
}
if ((crashmail)); then
    expect_row '^\| SCAN -O, 30 new messages x 5 links \([0-9]+ copies\), against crashmail SCAN' yes
    expect_row '^\| SCAN -O of 30 new messages in 5 areas x 5 links .* per message, against crashmail SCAN, .*us a message' yes
    expect_row '^\| TOSS of one 30-message packet against crashmail TOSS' yes
else
    [ "$(grep -c 'crashmail is not installed' "$scratch/series.out")" -ge 3 ] ||
        fail "the runs against crashmail not said to be skipped"
fi
expect_row '^\| SCAN -O, 30 new messages x 5 links \([0-9]+ copies\), against the plain packet-write floor' no
expect_row '^\| SCAN writing [0-9]+ stored copies against the floor, ' no
expect_row '^\| SCAN writing [0-9]+ stored copies against the floor that writes each copy unseen and renames it' no
expect_row '^\| SCAN writing [0-9]+ stored copies against the floor with the message-file rewrite' no
expect_row '^\| TOSS of 30 stored messages in 5 areas against the minimal importer' no
for kind in "TOSS, stored messages" "TOSS, one packet" "SCAN -O, 5 links"; do
    expect_row "^\\| peak memory of $kind from 30 to 60 messages \\| [0-9]+ KiB to [0-9]+ KiB" no
done
if ((strace)); then
    expect_row '^\| system calls of SCAN -O of 30 new messages x 5 links, .* newfstatat [1-9][0-9]*.* syncfs [0-9]+' no
    expect_row '^\| system calls of the SCAN -O after it, nothing new' no
else
    grep -q 'system call counts are skipped' "$scratch/series.out" || fail "the system call counts not said to be skipped"
fi
for cache in warm cold; do
    grep -Eq "^\| idle SCAN -O of 30 messages in 5 areas .*, $cache, noted against read whole, .*\| no \| 1 \| [0-9.]+-[0-9.]+ \| - \|$" \
        "$scratch/idle-rows" || fail "no idle row, $cache"
done

# Each paired job's report: its pair, the ratios, the basis and the load.
pairs_expected=$((crashmail ? 10 : 7))
for out in "$scratch/series.out" "$scratch/idle.out"; do cat "$out"; done | awk -v expected="$pairs_expected" '
    / \(1 pairs\)$/ { titles++ }
    /^  (against a peer|against a floor|FERNPOST against itself)/ { basis++ }
    $1 == "1" && NF == 7 && $0 ~ /^ +1 +[0-9.]+ +[0-9.]+ +[0-9.]+ +[0-9.]+ +[0-9.]+ +[0-9.]+$/ { pair_lines++ }
    /^  ratio .*: wall [0-9.]+ \[[0-9.]+-[0-9.]+\], cpu [0-9.]+ \[[0-9.]+-[0-9.]+\]/ { ratios++ }
    /^  load \(1 min\): [0-9.]+ at the start, [0-9.]+ at the end$/ { loads++ }
    END {
        if (titles != expected || basis != expected || pair_lines != expected || ratios != expected || loads != expected) {
            printf "FAIL: paired reports: %d titles, %d bases, %d pair lines, %d ratio lines, %d load lines; %d expected\n",
                   titles, basis, pair_lines, ratios, loads, expected
            exit 1
        }
    }' || failures=$((failures + 1))
[ "$(grep -c '(1.00: flat)$' "$scratch/series.out")" = 3 ] || fail "memory: no peak RSS comparison for each kind of run"
grep -q '^Load average (1, 5, 15 min): .* at the start of the series, .* at the end' "$scratch/series.md" ||
    fail "the series report names no load"
grep -q '^### syscalls' "$scratch/series.md" || fail "the series report holds no benchmark's own report"

# Every benchmark removed its scratch node.
left="$(cd "$scratch" && ls | grep -v -x -e series.md -e series.out -e idle.out -e idle-rows || true)"
[ -z "$left" ] || fail "left behind in the scratch directory: $left"

if ((failures)); then
    echo "---- bench/run_series.sh"
    cat "$scratch/series.out"
    echo "---- bench/idle_scan_bench.sh"
    cat "$scratch/idle.out"
    echo "$failures failure(s)"
    exit 1
fi
echo "every benchmark ran and reported"

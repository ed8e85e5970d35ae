#!/usr/bin/env bash
# The whole benchmark series (not a test), one job after the other at the
# speed table's sizes, on one build, into one report: a markdown table with
# one row per job (FERNPOST's wall and CPU time, the other side's, the
# ratios' median and spread [min-max], whether the figure depends on the
# peer's speed that day, the pairs, the 1-minute load when the job's pairs
# began and ended, the goal), then each benchmark's own report.  Take it on a quiet
# machine: each job prints the load, and a load above about 1.5 makes its
# spread wide.
#
#   bench/run_series.sh [REPORT]   (default series-YYYYMMDD-HHMM.md here)
#
#   SERIES_JOBS     the jobs, in this order by default:
#                   scan sizes toss inbound memory idle syscalls
#   SERIES_N        messages of scan, toss and inbound (10000)
#   SERIES_PAIRS    pairs of every paired job (8)
#   SERIES_SIZES    sizes of the per-message SCAN -O job (1000 10000 50000 100000)
#   SERIES_MEMORY_SIZES, SERIES_IDLE_SIZES (1000 10000 100000)
#   SERIES_STRACE_N messages of the system-call count (1000)
#   SERIES_DISK     a directory on the disk (ext4) for the disk jobs (${TMPDIR:-/tmp})
#   SERIES_TMPFS    a directory on tmpfs for the tmpfs jobs (/dev/shm)
#   BENCH_BUILD, FERNPOST_BIN: see measure.sh (one build for the whole series)
#
# Where each job runs and what it measures (the speed table's rows):
#   scan      disk   SCAN -O, N new messages x 5 links, against crashmail SCAN
#                    and against the plain packet-write floor; SCAN writing
#                    stored copies (about 4.8 N) against its floors
#   sizes     tmpfs  SCAN -O per message at each size against crashmail SCAN
#   toss      tmpfs  TOSS of N stored messages against the minimal importer
#   inbound   disk   TOSS of one N-message packet against crashmail TOSS
#   memory    disk   peak RSS from the smallest to the largest size
#   idle      disk   idle SCAN -O, noted against read whole, warm and cold
#   syscalls  disk   system calls of one SCAN -O (strace)
set -uo pipefail
bench="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$bench/measure.sh"
report="${1:-series-$(date -u +%Y%m%d-%H%M).md}"
jobs="${SERIES_JOBS:-scan sizes toss inbound memory idle syscalls}"
n="${SERIES_N:-10000}"
pairs="${SERIES_PAIRS:-8}"
sizes="${SERIES_SIZES:-1000 10000 50000 100000}"
memory_sizes="${SERIES_MEMORY_SIZES:-1000 10000 100000}"
idle_sizes="${SERIES_IDLE_SIZES:-1000 10000 100000}"
strace_n="${SERIES_STRACE_N:-1000}"
disk="${SERIES_DISK:-${TMPDIR:-/tmp}}"
tmpfs="${SERIES_TMPFS:-/dev/shm}"

scratch="$(mktemp -d "${TMPDIR:-/tmp}/bench-series.XXXXXX")" || exit 1
trap 'rm -rf "$scratch"' EXIT
build_bench "$scratch/build.log" scan_floor minimal_import
export FERNPOST_BIN="$fernpost" BENCH_BUILD="$build" BENCH_ROWS="$scratch/rows"
: >"$BENCH_ROWS"

# job NAME COMMAND...: runs one benchmark, its output shown and kept.
failed=()
job() {
    local name="$1" started=$SECONDS status
    shift
    printf '\n==== %s: %s\n' "$name" "$*" | tee -a "$scratch/outputs"
    "$@" 2>&1 | tee "$scratch/out"
    status="${PIPESTATUS[0]}"
    {
        printf '\n### %s (%d s%s)\n\n```text\n$ %s\n' "$name" $((SECONDS - started)) \
            "$( ((status == 0)) || echo ", FAILED with status $status")" "$*"
        cat "$scratch/out"
        printf '```\n'
    } >>"$scratch/outputs.md"
    if ((status != 0)); then
        failed+=("$name")
        echo "FAILED: $name (status $status)"
    fi
}

commit="$(git -C "$bench/.." log -1 --format='%h %s' 2>/dev/null || echo 'not a git checkout')"
[ -z "$(git -C "$bench/.." status --porcelain --untracked-files=no 2>/dev/null)" ] || commit="$commit (with changes not committed)"
load_start="$(cut -d' ' -f1-3 /proc/loadavg)"
started="$(date -u '+%Y-%m-%d %H:%M UTC')"
for name in $jobs; do
    case "$name" in
        scan) job scan env TMPDIR="$disk" "$bench/scan_bench.sh" "$n" "$pairs" ;;
        sizes) job sizes env BENCH_TMPFS="$tmpfs" PAIRS="$pairs" "$bench/scan_sizes_bench.sh" $sizes ;;
        toss) job toss env TMPDIR="$tmpfs" "$bench/toss_bench.sh" "$n" "$pairs" ;;
        inbound) job inbound env TMPDIR="$disk" INBOUND_WHERE=disk "$bench/inbound_bench.sh" "$n" "$pairs" ;;
        memory) job memory env TMPDIR="$disk" "$bench/memory_bench.sh" $memory_sizes ;;
        idle) job idle env TMPDIR="$disk" PAIRS="$pairs" "$bench/idle_scan_bench.sh" $idle_sizes ;;
        syscalls) job syscalls env TMPDIR="$disk" "$bench/syscall_count.sh" "$strace_n" ;;
        *) echo "unknown job $name (scan sizes toss inbound memory idle syscalls)" >&2; failed+=("$name") ;;
    esac
done

{
    printf '# Benchmark series\n\n'
    printf 'Taken %s at %s, on %s CPUs (%s), with %s as the peer; disk: %s (%s), tmpfs: %s (%s).\n' \
        "$started" "$commit" "$(nproc)" "$(uname -sr)" "$(crashmail_version)" "$disk" "$(fs_type "$disk")" \
        "$tmpfs" "$(fs_type "$tmpfs")"
    printf 'Load average (1, 5, 15 min): %s at the start of the series, %s at the end.\n' \
        "$load_start" "$(cut -d' ' -f1-3 /proc/loadavg)"
    printf 'Ratios are FERNPOST / the other side, taken within each pair, median [min-max]. A figure against\n'
    printf 'crashmail (a peer) depends on its speed on this machine that day; one against a floor does not.\n'
    ((${#failed[@]} == 0)) || printf '\n**Failed: %s** (see its report below).\n' "${failed[*]}"
    printf '\n| job | FERNPOST wall, CPU | other side wall, CPU | ratio wall | ratio CPU | depends on the peer | pairs | load (1 min) start-end | goal (wall) |\n'
    printf '|---|---|---|---|---|---|---|---|---|\n'
    cat "$BENCH_ROWS"
    printf '\n## Each benchmark'"'"'s report\n'
    cat "$scratch/outputs.md"
} >"$report"
printf '\nreport: %s\n' "$report"
if ((${#failed[@]})); then
    echo "FAILED: ${failed[*]}"
    exit 1
fi

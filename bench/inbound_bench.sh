#!/usr/bin/env bash
# Inbound benchmark (not a test): one packet of N echomail messages over 5
# areas, tossed by `fernpost TOSS` (INBOUND, into the board's message files)
# and by crashmail (into MSG areas) from identical copies, on the disk under
# $TMPDIR and on /dev/shm, side by side in one run.
#
#   bench/inbound_bench.sh [N [RUNS]]   (default 10000 messages, 5 runs each)
#
# The two tossers take turns on fresh copies; medians of the runs are shown,
# since other work on the machine makes single timings noisy.
set -euo pipefail
n="${1:-10000}"
runs="${2:-5}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-bench"
command -v crashmail >/dev/null || { echo "crashmail is not installed" >&2; exit 1; }

disk="$(mktemp -d "${TMPDIR:-/tmp}/inbound-bench.XXXXXX")"
shm="$(mktemp -d /dev/shm/inbound-bench.XXXXXX)"
trap 'rm -rf "$disk" "$shm"' EXIT
{
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DFERNPOST_TESTS=OFF &&
        cmake --build "$build" -j2 --target fernpost
} >"$disk/build.log" 2>&1 || { cat "$disk/build.log" >&2; exit 1; }

. "$root/bench/measure.sh"

# Median wall and cpu, highest peak RSS.
summary() { sort -n -k1 "$1" | awk -v r="$runs" '{ w[NR] = $1; c[NR] = $2; if ($3 > m) m = $3 } END { m2 = int((r + 1) / 2); print w[m2], c[m2], m }'; }

bench_in() {
    local work="$1" where="$2"
    python3 "$root/bench/make_inbound_bench.py" "$n" "$work/input"
    : >"$work/fernpost.times"
    : >"$work/crashmail.times"
    for ((run = 1; run <= runs; run++)); do
        rm -rf "$work/fernpost" "$work/crashmail"
        cp -r "$work/input/fernpost" "$work/fernpost"
        cp -r "$work/input/crashmail" "$work/crashmail"
        sync
        if ((run % 2)); then
            (cd "$work/fernpost" && measure "$work/fernpost-run" "$build/fernpost" TOSS) >>"$work/fernpost.times"
            sync
            (cd "$work/crashmail" && measure "$work/crashmail-run" crashmail SETTINGS crashmail.prefs TOSS NOSECURITY) >>"$work/crashmail.times"
        else
            (cd "$work/crashmail" && measure "$work/crashmail-run" crashmail SETTINGS crashmail.prefs TOSS NOSECURITY) >>"$work/crashmail.times"
            sync
            (cd "$work/fernpost" && measure "$work/fernpost-run" "$build/fernpost" TOSS) >>"$work/fernpost.times"
        fi
        sync
    done
    local imported crash_imported f_wall f_cpu f_rss c_wall c_cpu c_rss
    imported="$(grep -a -o 'Total # imported msgs\.* *[0-9]*' "$work/fernpost-run.out" | grep -o '[0-9]*$' || echo '?')"
    crash_imported="$(grep -a -o 'Imported messages: *[0-9]*' "$work/crashmail-run.out" | grep -o '[0-9]*$' || echo '?')"
    read -r f_wall f_cpu f_rss < <(summary "$work/fernpost.times")
    read -r c_wall c_cpu c_rss < <(summary "$work/crashmail.times")
    printf '%s: N = %s (fernpost filed %s, crashmail %s), median of %s alternating runs\n' \
        "$where" "$n" "$imported" "$crash_imported" "$runs"
    printf '  %-16s %10s %10s %14s\n' "" "wall s" "cpu s" "peak RSS KiB"
    printf '  %-16s %10s %10s %14s\n' "fernpost TOSS" "$f_wall" "$f_cpu" "$f_rss"
    printf '  %-16s %10s %10s %14s\n' "crashmail TOSS" "$c_wall" "$c_cpu" "$c_rss"
    awk -v f="$f_wall" -v c="$c_wall" \
        'BEGIN { if (c > 0) printf "  wall time ratio fernpost / crashmail: %.2f (goal below 1.0)\n", f / c }'
}

bench_in "$disk" "disk ($(df --output=fstype "$disk" | tail -1 | tr -d ' '))"
bench_in "$shm" "tmpfs (/dev/shm)"

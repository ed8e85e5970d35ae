#!/usr/bin/env bash
# Inbound benchmark (not a test): one packet of N echomail messages over 5
# areas, tossed by `fernpost TOSS` (INBOUND, into the board's message files)
# and by crashmail (into MSG areas) in pairs on fresh copies (see
# measure.sh), on the disk under $TMPDIR and on /dev/shm, in one run.
#
#   bench/inbound_bench.sh [N [PAIRS]]   (default 10000 messages, 8 pairs)
set -euo pipefail
n="${1:-10000}"
pairs="${2:-8}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-bench"
command -v crashmail >/dev/null || { echo "crashmail is not installed" >&2; exit 1; }
. "$root/bench/measure.sh"

disk="$(mktemp -d "${TMPDIR:-/tmp}/inbound-bench.XXXXXX")"
shm="$(mktemp -d /dev/shm/inbound-bench.XXXXXX)"
trap 'rm -rf "$disk" "$shm"' EXIT
build_bench "$build" "$disk/build.log"

work=""
fresh_fernpost() { rm -rf "$work/fernpost"; cp -r "$work/input/fernpost" "$work/fernpost"; }
run_fernpost() { (cd "$work/fernpost" && measure "$work/fernpost-run" "$build/fernpost" TOSS); }
fresh_crashmail() { rm -rf "$work/crashmail"; cp -r "$work/input/crashmail" "$work/crashmail"; }
run_crashmail() {
    (cd "$work/crashmail" && measure "$work/crashmail-run" crashmail SETTINGS crashmail.prefs TOSS NOSECURITY)
}

bench_in() {
    work="$1"
    local where="$2" before imported crash_imported
    python3 "$root/bench/make_inbound_bench.py" "$n" "$work/input"
    before="$(load_line)"
    run_pairs "$pairs" "$work/times" fernpost crashmail
    imported="$(grep -a -o 'Total # imported msgs\.* *[0-9]*' "$work/fernpost-run.out" | grep -o '[0-9]*$' || echo '?')"
    crash_imported="$(grep -a -o 'Imported messages: *[0-9]*' "$work/crashmail-run.out" | grep -o '[0-9]*$' || echo '?')"
    printf '%s: one packet of N = %s (fernpost filed %s, crashmail %s)\n' "$where" "$n" "$imported" "$crash_imported"
    printf 'before: %s\n' "$before"
    report_pairs "TOSS of the packet" "below 1.0" "fernpost TOSS" "$work/times.fernpost" \
        "crashmail TOSS" "$work/times.crashmail"
    printf 'after:  %s\n' "$(load_line)"
}

bench_in "$disk" "disk ($(df --output=fstype "$disk" | tail -1 | tr -d ' '))"
bench_in "$shm" "tmpfs (/dev/shm)"

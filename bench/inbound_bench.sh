#!/usr/bin/env bash
# Inbound benchmark (not a test), the speed table's row "TOSS of one 10 000-
# message packet vs crashmail" (ext4): one packet of N echomail messages
# over 5 areas, tossed by `fernpost TOSS` (INBOUND, into the board's message
# files) and by crashmail (into MSG areas) in pairs on fresh copies (see
# measure.sh), on the disk under $TMPDIR and on tmpfs (BENCH_TMPFS, default
# /dev/shm), one after the other.  The ratio is against a peer: it depends
# on crashmail's speed on the machine that day.
#
#   bench/inbound_bench.sh [N [PAIRS]]   (default 10000 messages, 8 pairs;
#                                         INBOUND_WHERE="disk tmpfs" (the default), "disk" or "tmpfs";
#                                         BENCH_BUILD, FERNPOST_BIN: see measure.sh)
set -euo pipefail
n="${1:-10000}"
pairs="${2:-8}"
where="${INBOUND_WHERE:-disk tmpfs}"
. "$(dirname "${BASH_SOURCE[0]}")/measure.sh"
have_crashmail || exit 0

disk="$(mktemp -d "${TMPDIR:-/tmp}/inbound-bench.XXXXXX")"
shm="$(mktemp -d "${BENCH_TMPFS:-/dev/shm}/inbound-bench.XXXXXX")"
trap 'rm -rf "$disk" "$shm"' EXIT
build_bench "$disk/build.log"

work=""
fresh_fernpost() { rm -rf "$work/fernpost"; cp -r "$work/input/fernpost" "$work/fernpost"; }
run_fernpost() { (cd "$work/fernpost" && measure "$work/fernpost-run" "$fernpost" TOSS); }
fresh_crashmail() { rm -rf "$work/crashmail"; cp -r "$work/input/crashmail" "$work/crashmail"; }
run_crashmail() {
    (cd "$work/crashmail" && measure "$work/crashmail-run" crashmail SETTINGS crashmail.prefs TOSS NOSECURITY)
}

bench_in() {
    work="$1"
    local fs before imported crash_imported
    fs="$(fs_type "$work")"
    python3 "$bench_root/bench/make_inbound_bench.py" "$n" "$work/input"
    before="$(load_line)"
    run_pairs "$pairs" "$work/times" fernpost crashmail
    imported="$(grep -a -o 'Total # imported msgs\.* *[0-9]*' "$work/fernpost-run.out" | grep -o '[0-9]*$' || echo '?')"
    crash_imported="$(grep -a -o 'Imported messages: *[0-9]*' "$work/crashmail-run.out" | grep -o '[0-9]*$' || echo '?')"
    printf '%s: one packet of N = %s (fernpost filed %s, crashmail %s)\n' "$fs" "$n" "$imported" "$crash_imported"
    printf 'before: %s\n' "$before"
    report_pairs "$work/times" fernpost "fernpost TOSS" crashmail "crashmail TOSS" \
        "TOSS of one $n-message packet against crashmail TOSS, $fs" "below 0.6" peer
    printf 'after:  %s\n' "$(load_line)"
    [ "$imported" = "$n" ] || { echo "TOSS did not file every message of the packet" >&2; exit 1; }
}

for place in $where; do
    case "$place" in
        disk) bench_in "$disk" ;;
        tmpfs) bench_in "$shm" ;;
        *) echo "INBOUND_WHERE: disk or tmpfs, not $place" >&2; exit 2 ;;
    esac
done

#!/usr/bin/env bash
# Idle SCAN benchmark (not a test), the speed table's "idle SCAN": boards of
# N messages, every one echoed already, spread over the same number of areas
# whatever N (AREAS, 40 unless set; texts of 500 to 1500 bytes, about nine
# records a message, so 100 000 messages fill 40 areas to some 23 000
# records each), each area exported to five nodes.  The areas stay the
# same, only their files grow with N.  `fernpost SCAN -O` finds nothing to
# send there; it is timed two ways, in pairs (see measure.sh), each on a
# board of its own made from the same input:
#   noted: FERNPOST.SCN left by an earlier run and the message files
#          unchanged since (the steady idle state);
#   read:  the message files' times set to now before each run, so no note
#          is trusted or written and every file is read whole, as every
#          idle run did before the notes.
# A note is made only of files unchanged for ten seconds (their change
# time, which no program can set back, included), so the boards are made
# first and the benchmark waits until they are that old.
# Warm: the files in the page cache.  Cold: the node's files dropped from
# it before each run (posix_fadvise DONTNEED on every file; with
# IDLE_BENCH_DROP_CACHES=1 the whole page cache through
# /proc/sys/vm/drop_caches instead, which needs root).  Reports each pair,
# the medians, the ratio noted/read and the blocks read from the disk (512
# bytes, 0 when warm); FERNPOST against itself, no peer.
#
#   bench/idle_scan_bench.sh [N...]   (default 1000 10000 100000; PAIRS=7 (RUNS, its
#                                      older name, is read too); AREAS=40;
#                                      BENCH_BUILD, FERNPOST_BIN: see measure.sh)
set -euo pipefail
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000 10000 100000)
pairs="${PAIRS:-${RUNS:-7}}"
areas="${AREAS:-40}"
. "$(dirname "${BASH_SOURCE[0]}")/measure.sh"
work="$(mktemp -d "${TMPDIR:-/tmp}/idle-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
build_bench "$work/build.log"

make_board() {
    python3 - "$1" "$2" "$areas" <<'EOF'
import os, random, sys
n, directory, area_count = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
rng = random.Random(1989)
E = b"\xe3"
WORDS = ("the of and to in is that it for on was with he as be by at this have from or had not but "
         "modem board sysop echo mail node net zone packet upload download baud").split()
def field(text, width):
    return (text + b" " * width)[:width]
def decimal(value, width):
    return field(b" %d" % value, width)
def message(number):
    lines, size = [], rng.randint(500, 1500)
    while sum(len(line) + 1 for line in lines) < size:
        lines.append(" ".join(rng.choice(WORDS) for _ in range(rng.randint(6, 12))).encode())
    text = E.join(lines) + E
    text += b" " * (-len(text) % 128)
    records = len(text) // 128 + 1
    h = b" " + field(b"%d" % (number % 9999 + 1), 4) + field(b"JOHN DOE", 31) + field(b"ALL", 22)
    h += b"12:34.56" + b" " + b"04-11-89" + field(b"BENCHMARK", 25) + field(b"^LOMO^", 15)
    h += b"\xe1" + decimal(records, 4) + b"\0\0" + b" " * 6
    assert len(h) == 128
    return h + text
for sub in ("IN", "OUT", "MSGS"):
    os.makedirs(os.path.join(directory, sub), exist_ok=True)
with open(os.path.join(directory, "FERNPOST.CFG"), "wb") as f:
    f.write(b"SYSOP Sam Sysop\r\nNODE 1:100/1\r\nMAIL IN\\\r\nHOLD OUT\\\r\n")
areas, area, count, number = [], [], 0, 0
def close_area():
    first, body = 2, b"".join(area)
    next_free = first + len(body) // 128
    last = next_free * 100 // 85 + 10
    checkpoint = decimal(count, 8) + b" " * 59 + decimal(first, 7) + decimal(next_free, 7) + decimal(last, 7)
    checkpoint += decimal(30000, 7) + b" " * 33
    name = "AREA%03dM.DEF" % len(areas)
    with open(os.path.join(directory, "MSGS", name), "wb") as f:
        f.write(checkpoint + body + b" " * 128 * (last - next_free + 1))
    areas.append(("MSGS\\%s AREA%03d 1:100/2 3 4 200/1 300/7" % (name, len(areas))).encode())
for a in range(area_count):
    area, count = [], 0
    for number in range(a * n // area_count + 1, (a + 1) * n // area_count + 1):
        area.append(message(number))
        count += 1
    assert sum(len(m) for m in area) // 128 < 27000, "too many messages for the areas: raise AREAS"
    close_area()
with open(os.path.join(directory, "AREAS.BBS"), "wb") as f:
    f.write(b"\r\n".join([b"Benchmark Board ! Sam Sysop"] + areas) + b"\r\n")
EOF
}

evict() {
    if [ "${IDLE_BENCH_DROP_CACHES:-0}" = 1 ]; then
        sync
        echo 1 >/proc/sys/vm/drop_caches
    else
        python3 - "$1" <<'EOF'
import os, sys
for base, _, names in os.walk(sys.argv[1]):
    for name in names:
        fd = os.open(os.path.join(base, name), os.O_RDONLY)
        os.fsync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        os.close(fd)
EOF
    fi
}

scan() { (cd "$1" && "$fernpost" SCAN -O >/dev/null); }
board=""
fresh_noted() {
    if [ "$cache" = cold ]; then evict "$board/noted"; else scan "$board/noted"; fi
}
run_noted() { (cd "$board/noted" && measure "$work/noted-run" "$fernpost" SCAN -O); }
fresh_read() {
    rm -f "$board/read/FERNPOST.SCN"
    touch "$board"/read/MSGS/*
    if [ "$cache" = cold ]; then evict "$board/read"; else scan "$board/read"; fi
}
run_read() {
    (cd "$board/read" && measure "$work/read-run" "$fernpost" SCAN -O)
    grep -q "nothing send out" "$work/read-run.out"
    [ ! -e "$board/read/FERNPOST.SCN" ] || { echo "the run that was to read every file noted them" >&2; return 1; }
}

printf 'before: %s\n' "$(load_line)"
echo "areas: $areas"
for n in "${sizes[@]}"; do
    make_board "$n" "$work/board-$n/noted"
    cp -r "$work/board-$n/noted" "$work/board-$n/read"
done
made="$(date +%s)"
quiet=$((made + 11 - $(date +%s)))
if ((quiet > 0)); then
    echo "waiting $quiet s: a note is made only of message files unchanged for ten seconds"
    sleep "$quiet"
fi
summary=()
for n in "${sizes[@]}"; do
    board="$work/board-$n"
    scan "$board/noted"
    grep -q AREA000 "$board/noted/FERNPOST.SCN" || { echo "SCAN -O noted nothing on the idle board" >&2; exit 1; }
    mb="$(du -sm "$board/noted/MSGS" | cut -f1)"
    for cache in warm cold; do
        run_pairs "$pairs" "$work/times" noted read
        report_pairs "$work/times" noted "noted" read "read whole" \
            "idle SCAN -O of $n messages in $areas areas ($mb MB), $cache, noted against read whole, $(fs_type "$work")" "-" self
        summary+=("$(paste -d' ' "$work/times.noted" "$work/times.read" | awk -v n="$n" -v mb="$mb" -v cache="$cache" '
            function median(v, k,    s, i, j, t) {
                for (i = 1; i <= k; i++) s[i] = v[i]
                for (i = 2; i <= k; i++) { t = s[i]; for (j = i - 1; j >= 1 && s[j] > t; j--) s[j + 1] = s[j]; s[j + 1] = t }
                return k % 2 ? s[(k + 1) / 2] : (s[k / 2] + s[k / 2 + 1]) / 2
            }
            { k++; a[k] = $1; ai[k] = $4; b[k] = $5; bi[k] = $8; r[k] = $5 > 0 ? $1 / $5 : 0 }
            END { printf "%-8s %-6s %-5s %10.4f %10.4f %10.2f %10d/%d", n, mb, cache, median(a, k), median(b, k),
                         median(r, k), median(ai, k), median(bi, k) }')")
    done
done
printf '%-8s %-6s %-5s %10s %10s %10s %s\n' messages MB cache "noted s" "read s" "noted/read" "blocks read noted/read"
printf '%s\n' "${summary[@]}"
printf 'after:  %s\n' "$(load_line)"

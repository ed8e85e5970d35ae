#!/usr/bin/env bash
# Idle SCAN benchmark (not a test): boards of N messages, every one echoed
# already, spread over the same number of areas whatever N (AREAS, 40 unless
# set; texts of 500 to 1500 bytes, about nine records a message, so 100 000
# messages fill 40 areas to some 23 000 records each), each area exported to
# five nodes.  The areas stay the same, only their files grow with N.
# `fernpost SCAN -O` finds nothing to send there; it is timed two ways, in
# turn on the same board:
#   noted: FERNPOST.SCN left by an earlier run and the message files quiet
#          for an hour (their times set back), the steady idle state;
#   read:  the message files' times set to now before the run, so no note
#          is trusted or written and every file is read whole, as every
#          idle run did before the notes.
# Warm: the files in the page cache.  Cold: the node's files dropped from
# it before each run (posix_fadvise DONTNEED on every file; with
# IDLE_BENCH_DROP_CACHES=1 the whole page cache through
# /proc/sys/vm/drop_caches instead, which needs root).  Prints medians and
# the range of RUNS runs, the ratio noted/read, the median of the blocks
# read from the disk (512 bytes, as /usr/bin/time counts "File system
# inputs"; 0 when warm), and the load average.
#
#   bench/idle_scan_bench.sh [N...]   (default 1000 10000 100000; RUNS=7; AREAS=40;
#                                      FERNPOST_BENCH_BUILD=dir builds there)
set -euo pipefail
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000 10000 100000)
runs="${RUNS:-7}"
areas="${AREAS:-40}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FERNPOST_BENCH_BUILD:-$root/build-bench-idle}"
work="$(mktemp -d "${TMPDIR:-/tmp}/idle-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
{
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DFERNPOST_TESTS=OFF &&
        cmake --build "$build" -j2 --target fernpost
} >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }
. "$root/bench/measure.sh"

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

inputs() { awk -F': ' '/File system inputs/ { print $2 }' "$1"; }
median() { sort -n | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Median and range of a column of seconds.
summary() {
    sort -n | awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
                                       printf "%.4f [%.4f-%.4f]", m, v[1], v[NR] }'
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "areas: $areas"
printf "%-8s %-6s %-5s %-28s %-28s %-10s %s\n" messages MB cache "noted: s median [range]" "read: s median [range]" \
    "noted/read" "blocks read noted/read"
for n in "${sizes[@]}"; do
    board="$work/board-$n"
    rm -rf "$board"
    make_board "$n" "$board"
    mb="$(du -sm "$board/MSGS" | cut -f1)"
    for cache in warm cold; do
        : >"$work/noted" && : >"$work/read" && : >"$work/noted-inputs" && : >"$work/read-inputs"
        for run in $(seq "$runs"); do
            # noted: quiet files and the note of the run before.
            touch -d '-1 hour' "$board"/MSGS/*
            (cd "$board" && "$build/fernpost" SCAN -O >/dev/null)
            grep -q AREA000 "$board/FERNPOST.SCN"
            if [ "$cache" = cold ]; then evict "$board"; else (cd "$board" && "$build/fernpost" SCAN -O >/dev/null); fi
            (cd "$board" && measure "$work/noted-run" "$build/fernpost" SCAN -O) | cut -d' ' -f1 >>"$work/noted"
            inputs "$work/noted-run.time" >>"$work/noted-inputs"
            # read: every file just written, so read whole and noted nowhere.
            rm -f "$board/FERNPOST.SCN"
            touch "$board"/MSGS/*
            if [ "$cache" = cold ]; then evict "$board"; else (cd "$board" && "$build/fernpost" SCAN -O >/dev/null); fi
            (cd "$board" && measure "$work/read-run" "$build/fernpost" SCAN -O) | cut -d' ' -f1 >>"$work/read"
            inputs "$work/read-run.time" >>"$work/read-inputs"
            grep -q "nothing send out" "$work/read-run.out"
        done
        noted="$(summary <"$work/noted")"
        read_whole="$(summary <"$work/read")"
        ratio="$(awk -v a="${noted%% *}" -v b="${read_whole%% *}" 'BEGIN { printf "%.2f", a / b }')"
        printf "%-8s %-6s %-5s %-28s %-28s %-10s %s/%s\n" "$n" "$mb" "$cache" "$noted" "$read_whole" "$ratio" \
            "$(median <"$work/noted-inputs")" "$(median <"$work/read-inputs")"
    done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

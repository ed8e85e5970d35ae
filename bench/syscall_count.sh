#!/usr/bin/env bash
# System calls of a run (not a test), for the fixed cost of a run: one
# `fernpost SCAN -O` of N new messages exported to 5 links, then the
# `SCAN -O` after it that finds nothing new, each under `strace -f -c`
# (the writeback thread counted with the program), on a board under
# $TMPDIR.  Prints the calls and failed calls (a failed newfstatat is a
# lookup of a name that does not exist) of newfstatat, openat, fsync,
# fdatasync, syncfs and the renames, and of all calls.  Counts, not times:
# they depend on no other program's speed and barely on the machine.
#
#   bench/syscall_count.sh [N]   (default 1000; BENCH_BUILD, FERNPOST_BIN: see measure.sh)
set -euo pipefail
n="${1:-1000}"
. "$(dirname "${BASH_SOURCE[0]}")/measure.sh"
if ! command -v strace >/dev/null; then
    echo "strace is not installed: the system call counts are skipped (Debian: apt-get install strace)"
    exit 0
fi
if ! strace -f -o /dev/null true 2>/dev/null; then
    echo "strace cannot trace programs here (ptrace refused): the system call counts are skipped"
    exit 0
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/syscall-count.XXXXXX")"
trap 'rm -rf "$work"' EXIT
build_bench "$work/build.log"
python3 "$bench_root/bench/scan_make_node.py" "$n" "$work/board"
fs="$(fs_type "$work")"

calls=(newfstatat openat fsync fdatasync syncfs rename renameat renameat2)
# count TITLE: the counts of one traced SCAN -O of the board.
count() {
    local title="$1" status=0
    # A fernpost built with the sanitizers (the test build's, in CI) cannot
    # look for leaks under ptrace.
    (cd "$work/board" && ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
        strace -f -c -o "$work/counts" "$fernpost" SCAN -O >"$work/run.out" 2>&1) || status=$?
    if ((status != 0)); then
        echo "SCAN -O under strace exited with status $status; the end of its output:" >&2
        tail -n 15 "$work/run.out" >&2
        exit 1
    fi
    # strace -c: "% time seconds usecs/call calls [errors] syscall".
    awk -v title="$title" -v wanted="${calls[*]}" -v rows="${BENCH_ROWS:-}" -v load="$(load_1min)" '
        BEGIN { k = split(wanted, order, " "); for (i = 1; i <= k; i++) want[order[i]] = 1 }
        $1 ~ /^[0-9.]+$/ && NF >= 5 {
            name = $NF; c = $4; e = NF == 6 ? $5 : 0
            if (name == "total") { total = c; total_errors = e } else { got[name] = c; failed[name] = e }
        }
        END {
            printf "%s (strace -f -c)\n", title
            printf "  %-12s %8s %8s\n", "call", "calls", "failed"
            cell = ""
            for (i = 1; i <= k; i++) {
                printf "  %-12s %8d %8d\n", order[i], got[order[i]], failed[order[i]]
                if (got[order[i]] > 0 || order[i] !~ /^rename/)
                    cell = cell sprintf("%s%s %d%s", cell == "" ? "" : ", ", order[i], got[order[i]],
                                        failed[order[i]] > 0 ? sprintf(" (%d failed)", failed[order[i]]) : "")
            }
            printf "  %-12s %8d %8d\n", "all calls", total, total_errors
            if (total == 0) exit 1
            if (rows != "")
                printf "| system calls of %s | %s; all %d (%d failed) | - | - | - | no | 1 run | %s | - |\n",
                       title, cell, total, total_errors, load >>rows
        }' "$work/counts"
}

printf 'before: %s\n' "$(load_line)"
count "SCAN -O of $n new messages x 5 links, $fs"
grep -q 'Total # send out' "$work/run.out" || { echo "the traced SCAN -O sent nothing" >&2; exit 1; }
count "the SCAN -O after it, nothing new, $fs"
printf 'after:  %s\n' "$(load_line)"

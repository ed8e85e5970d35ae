# Sourced by the benchmarks: the build they run, runs measured in pairs, and
# their report.
#
# Every benchmark takes FERNPOST and its floor or peer in turn, on fresh
# copies of one input, with `sync` before each run, N pairs (default 8),
# and reports each pair (both sides' wall and CPU times and their ratio,
# FERNPOST / the other, taken within the pair so that load that comes and
# goes hits both alike), then per side the median times, peak RSS and blocks
# read, the median of the ratios and their spread [min-max], and the
# machine's load (1-minute average) when the pairs began and ended.  It says
# whether the other side is a peer (crashmail: the ratio then depends on
# that program's speed on the machine that day) or a floor (the least file
# work the job needs, made by a program of our own: the ratio does not).
#
# Set by the caller's environment:
#   BENCH_BUILD   where the release build and the helper programs go
#                 (default build-bench/; FERNPOST_BENCH_BUILD, its older name,
#                 is read too)
#   FERNPOST_BIN  a fernpost already built, run instead of building one
#                 (the helpers are still compiled into BENCH_BUILD, unless
#                 they are there and newer than their sources)
#   BENCH_ROWS    a file that gets one markdown table row per job
#                 (bench/run_series.sh collects the series there)
#   BENCH_SYNC=0  no `sync` before each run (for the smoke test only)

bench_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(realpath -m "${BENCH_BUILD:-${FERNPOST_BENCH_BUILD:-$bench_root/build-bench}}")"
fernpost="$build/fernpost"

# build_tool NAME: bench/NAME.cpp compiled as $build/NAME, unless that is
# newer than its source (made by an earlier run or by the test build).
build_tool() {
    local source="$bench_root/bench/$1.cpp" target="$build/$1"
    [ "$target" -nt "$source" ] && return 0
    g++ -std=c++20 -O2 -Wall -Wextra -o "$target.$$" "$source" && mv -f "$target.$$" "$target"
}

# build_bench LOG [TOOL...]: a release fernpost in $build (or FERNPOST_BIN),
# the run measurer and each named floor program bench/TOOL.cpp as
# $build/TOOL; the compiler's output goes to LOG and is shown only when
# something failed.  Sets $fernpost to the program to run.
build_bench() {
    local log="$1" tool
    shift
    mkdir -p "$build"
    if [ -n "${FERNPOST_BIN:-}" ]; then
        [ -x "$FERNPOST_BIN" ] || { echo "FERNPOST_BIN=$FERNPOST_BIN is not a program" >&2; exit 1; }
        fernpost="$(realpath "$FERNPOST_BIN")"
    else
        {
            cmake -S "$bench_root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DFERNPOST_TESTS=OFF &&
                cmake --build "$build" -j2 --target fernpost
        } >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
        fernpost="$build/fernpost"
    fi
    for tool in measured "$@"; do
        build_tool "$tool" >>"$log" 2>&1 || { cat "$log" >&2; exit 1; }
    done
}

# have_crashmail: whether the peer is installed; says so when it is not.
have_crashmail() {
    command -v crashmail >/dev/null && return 0
    echo "crashmail is not installed: the runs against crashmail are skipped"
    return 1
}

# The peer's name and version, for the reports.
crashmail_version() {
    local version
    version="$(dpkg-query -W -f '${Version}' crashmail 2>/dev/null || true)"
    echo "crashmail${version:+ $version}"
}

# The file system type of the directory.
fs_type() { df --output=fstype "$1" | tail -1 | tr -d ' '; }

# sync, unless BENCH_SYNC=0.
bench_sync() { [ "${BENCH_SYNC:-1}" = 0 ] || sync; }

# measure LOG COMMAND...: runs the command (its output to LOG.out) and
# prints "wall_seconds cpu_seconds max_rss_kib blocks_read".  A command
# that fails stops the benchmark: its figures would time something else.
measure() {
    local log="$1" status=0
    shift
    "$build/measured" "$log.figures" "$@" >"$log.out" 2>&1 || status=$?
    if ((status != 0)); then
        printf '%s exited with status %s in %s; the end of its output:\n' "$*" "$status" "$PWD" >&2
        tail -n 15 "$log.out" >&2
        return 1
    fi
    cat "$log.figures"
}

# run_pairs PAIRS OUT SIDE...: for each side, the shell functions
# fresh_SIDE (a fresh copy of the input for it) and run_SIDE (runs it,
# printing what measure prints) are called; each pair runs every side
# once, in the order given in odd pairs and reversed in even ones, with
# `sync` before each run.  OUT.SIDE gets one line per pair, OUT.load the
# 1-minute load average before the first run and after the last.
run_pairs() {
    local pairs="$1" out="$2" pair side i
    shift 2
    local sides=("$@") order
    for side in "${sides[@]}"; do : >"$out.$side"; done
    load_1min >"$out.load"
    for ((pair = 1; pair <= pairs; pair++)); do
        order=("${sides[@]}")
        if ((pair % 2 == 0)); then
            order=()
            for ((i = ${#sides[@]} - 1; i >= 0; i--)); do order+=("${sides[i]}"); done
        fi
        for side in "${order[@]}"; do
            "fresh_$side"
            bench_sync
            "run_$side" >>"$out.$side"
        done
    done
    load_1min >>"$out.load"
}

load_1min() { cut -d' ' -f1 /proc/loadavg; }

# The machine's load averages (1, 5, 15 minutes) and CPU count.
load_line() {
    printf 'load average %s on %s CPUs\n' "$(cut -d' ' -f1-3 /proc/loadavg)" "$(nproc)"
}

# report_pairs OUT SIDE_A LABEL_A SIDE_B LABEL_B TITLE GOAL AGAINST [COUNT]:
# the report of the pairs run_pairs left in OUT.SIDE_A and OUT.SIDE_B (A is
# FERNPOST).  GOAL: the wall-time ratio aimed at, "-" for none.  AGAINST:
# "peer" (the other side is crashmail), "floor" (a program doing the least
# file work the job needs) or "self" (FERNPOST another way).  COUNT: the
# number of messages, for the time per message.  With BENCH_ROWS set, one
# markdown row for the job is appended there.
report_pairs() {
    local out="$1" a="$2" la="$3" b="$4" lb="$5" title="$6" goal="$7" against="$8" count="${9:-0}" basis
    case "$against" in
        peer) basis="against a peer: the ratio depends on $(crashmail_version)'s speed on this machine that day" ;;
        floor) basis="against a floor (the least file work the job needs): the ratio depends on no other program's speed" ;;
        *) basis="FERNPOST against itself: the ratio depends on no other program's speed" ;;
    esac
    paste -d' ' "$out.$a" "$out.$b" | awk -v title="$title" -v goal="$goal" -v la="$la" -v lb="$lb" \
        -v basis="$basis" -v against="$against" -v count="$count" -v rows="${BENCH_ROWS:-}" \
        -v load="$(tr '\n' ' ' <"$out.load")" '
        function median(v, n,    s, i, j, t) {
            for (i = 1; i <= n; i++) s[i] = v[i]
            for (i = 2; i <= n; i++) { t = s[i]; for (j = i - 1; j >= 1 && s[j] > t; j--) s[j + 1] = s[j]; s[j + 1] = t }
            lo = s[1]; hi = s[n]
            return n % 2 ? s[(n + 1) / 2] : (s[n / 2] + s[n / 2 + 1]) / 2
        }
        NF >= 8 { n++; aw[n] = $1; ac[n] = $2; ar[n] = $3; ai[n] = $4; bw[n] = $5; bc[n] = $6; br[n] = $7; bi[n] = $8
                  rw[n] = $5 > 0 ? $1 / $5 : 0; rc[n] = $6 > 0 ? $2 / $6 : 0 }
        END {
            split(load, l, " ")
            if (n == 0) { print title ": no figures"; exit 1 }
            printf "%s (%d pairs)\n", title, n
            printf "  %s\n", basis
            printf "  A = %s, B = %s\n", la, lb
            printf "  %5s %10s %10s %10s %10s %11s %11s\n", "pair", "A wall s", "A cpu s", "B wall s", "B cpu s", "wall A/B", "cpu A/B"
            for (i = 1; i <= n; i++)
                printf "  %5d %10.4f %10.4f %10.4f %10.4f %11.2f %11.2f\n", i, aw[i], ac[i], bw[i], bc[i], rw[i], rc[i]
            printf "  %-36s %10s %10s %14s %12s\n", "median", "wall s", "cpu s", "peak RSS KiB", "blocks read"
            maw = median(aw, n); mac = median(ac, n)
            printf "  %-36s %10.4f %10.4f %14d %12d\n", la, maw, mac, median(ar, n), median(ai, n)
            mbw = median(bw, n); mbc = median(bc, n)
            printf "  %-36s %10.4f %10.4f %14d %12d\n", lb, mbw, mbc, median(br, n), median(bi, n)
            mw = median(rw, n); lw = lo; hw = hi
            mc = median(rc, n); lc = lo; hc = hi
            printf "  ratio %s / %s: wall %.2f [%.2f-%.2f], cpu %.2f [%.2f-%.2f]", la, lb, mw, lw, hw, mc, lc, hc
            if (goal != "-") printf " (goal %s)", goal
            printf "\n"
            if (count > 0)
                printf "  per message (median): %s %.1f us wall, %.1f us cpu; %s %.1f us wall, %.1f us cpu\n",
                       la, maw / count * 1e6, mac / count * 1e6, lb, mbw / count * 1e6, mbc / count * 1e6
            printf "  load (1 min): %s at the start, %s at the end\n", l[1], l[2]
            if (rows != "") {
                if (count > 0) {
                    acell = sprintf("%.4f s, %.4f s (%.1f us a message)", maw, mac, maw / count * 1e6)
                    bcell = sprintf("%s: %.4f s, %.4f s (%.1f us a message)", lb, mbw, mbc, mbw / count * 1e6)
                } else {
                    acell = sprintf("%.4f s, %.4f s", maw, mac)
                    bcell = sprintf("%s: %.4f s, %.4f s", lb, mbw, mbc)
                }
                printf "| %s | %s | %s | %.2f [%.2f-%.2f] | %.2f [%.2f-%.2f] | %s | %d | %s-%s | %s |\n", title, acell, bcell,
                       mw, lw, hw, mc, lc, hc, against == "peer" ? "yes" : "no", n, l[1], l[2], goal >>rows
            }
        }'
}

# fresh_crashmail_node INPUT NODE: a fresh copy of the crashmail node INPUT
# at NODE, its prefs naming its places relative to it (crashmail runs in
# it): crashmail cuts long paths short, and a deep scratch directory made
# two of its areas one.
fresh_crashmail_node() {
    rm -rf "$2"
    cp -r "$1" "$2"
    sed -i "s|$1/||g; s|$1|.|g" "$2/crashmail.prefs"
}

# run_crashmail_scan NODE LOG: crashmail SCAN of the node, measured.
run_crashmail_scan() { (cd "$1" && measure "$2" crashmail SETTINGS "$1/crashmail.prefs" SCAN); }

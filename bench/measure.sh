# Sourced by the benchmarks: runs measured in pairs, and their report.
#
# Every benchmark takes FERNPOST and its floor or peer in turn, on fresh
# copies of one input, with `sync` before each run, N pairs (default 8),
# and reports per side the median wall time, CPU time and peak RSS, and of
# the per-pair ratios (FERNPOST / the other, taken within each pair, so that
# load that comes and goes hits both alike) the median and the spread
# (min-max).  The machine's load is printed with the results.

# build_measured DIR: compiles the run measurer into DIR/measured.
build_measured() {
    g++ -std=c++20 -O2 -Wall -Wextra -o "$1/measured" "$(dirname "${BASH_SOURCE[0]}")/measured.cpp"
}

# build_bench BUILD LOG [FLOOR...]: a release fernpost and the timer in
# BUILD, and each named floor program bench/FLOOR.cpp as BUILD/FLOOR; the
# compiler's output goes to LOG and is shown only when something failed.
build_bench() {
    local build="$1" log="$2" floor
    shift 2
    (
        cmake -S "$(dirname "${BASH_SOURCE[0]}")/.." -B "$build" -DCMAKE_BUILD_TYPE=Release -DFERNPOST_TESTS=OFF &&
            cmake --build "$build" -j2 --target fernpost &&
            build_measured "$build" &&
            for floor in "$@"; do
                g++ -std=c++20 -O2 -Wall -Wextra -o "$build/$floor" "$(dirname "${BASH_SOURCE[0]}")/$floor.cpp" || exit 1
            done
    ) >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
}

# measure LOG COMMAND...: runs the command (its output to LOG.out) and
# prints "wall_seconds cpu_seconds max_rss_kib".  Needs $build/measured.
measure() {
    local log="$1"
    shift
    "$build/measured" "$log.figures" "$@" >"$log.out" 2>&1 || true
    cat "$log.figures"
}

# run_pairs PAIRS OUT SIDE...: for each side, the shell functions
# fresh_SIDE (a fresh copy of the input for it) and run_SIDE (runs it,
# printing what measure prints) are called; each pair runs every side
# once, in the order given in odd pairs and reversed in even ones, with
# `sync` before each run.  OUT.SIDE gets one line per pair.
run_pairs() {
    local pairs="$1" out="$2" pair side
    shift 2
    local sides=("$@") order
    for side in "${sides[@]}"; do : >"$out.$side"; done
    for ((pair = 1; pair <= pairs; pair++)); do
        order=("${sides[@]}")
        if ((pair % 2 == 0)); then
            order=()
            for ((i = ${#sides[@]} - 1; i >= 0; i--)); do order+=("${sides[i]}"); done
        fi
        for side in "${order[@]}"; do
            "fresh_$side"
            sync
            "run_$side" >>"$out.$side"
        done
    done
}

# The machine's load averages (1, 5, 15 minutes) and CPU count.
load_line() {
    printf 'load average %s on %s CPUs\n' "$(cut -d' ' -f1-3 /proc/loadavg)" "$(nproc)"
}

# report_pairs TITLE GOAL LABEL_A FILE_A LABEL_B FILE_B: a table of both
# sides and the per-pair ratios A / B of wall and CPU time (GOAL: the
# wall-time ratio aimed at, "-" for none).
report_pairs() {
    local title="$1" goal="$2"
    paste -d' ' "$4" "$6" | awk -v title="$title" -v goal="$goal" -v la="$3" -v lb="$5" '
        function median(v, n,    s, i, j, t) {
            for (i = 1; i <= n; i++) s[i] = v[i]
            for (i = 2; i <= n; i++) { t = s[i]; for (j = i - 1; j >= 1 && s[j] > t; j--) s[j + 1] = s[j]; s[j + 1] = t }
            lo = s[1]; hi = s[n]
            return n % 2 ? s[(n + 1) / 2] : (s[n / 2] + s[n / 2 + 1]) / 2
        }
        NF >= 6 { n++; aw[n] = $1; ac[n] = $2; ar[n] = $3; bw[n] = $4; bc[n] = $5; br[n] = $6
                  rw[n] = $4 > 0 ? $1 / $4 : 0; rc[n] = $5 > 0 ? $2 / $5 : 0 }
        END {
            if (n == 0) { print title ": no figures"; exit }
            printf "%s (%d pairs)\n", title, n
            printf "  %-28s %10s %10s %14s\n", "", "wall s", "cpu s", "peak RSS KiB"
            printf "  %-28s %10.3f %10.3f %14d\n", la, median(aw, n), median(ac, n), median(ar, n)
            printf "  %-28s %10.3f %10.3f %14d\n", lb, median(bw, n), median(bc, n), median(br, n)
            m = median(rw, n); printf "  ratio %s / %s: wall %.2f [%.2f-%.2f]", la, lb, m, lo, hi
            m = median(rc, n); printf ", cpu %.2f [%.2f-%.2f]", m, lo, hi
            if (goal != "-") printf " (goal %s)", goal
            printf "\n"
        }'
}

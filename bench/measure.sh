# Sourced by the benchmarks.  measure LOG COMMAND...: runs the command under
# /usr/bin/time -v (its output to LOG.out, the figures to LOG.time) and prints
# "wall_seconds cpu_seconds max_rss_kb", the wall time taken to the
# millisecond around it.
measure() {
    local log="$1"
    shift
    local start end wall cpu rss
    start="$(date +%s%N)"
    /usr/bin/time -v "$@" >"$log.out" 2>"$log.time"
    end="$(date +%s%N)"
    wall="$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')"
    cpu="$(awk -F': ' '/(User|System) time/ { s += $2 } END { printf "%.2f", s }' "$log.time")"
    rss="$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$log.time")"
    echo "$wall $cpu $rss"
}

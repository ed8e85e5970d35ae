#!/usr/bin/env bash
# Builds and runs the libFuzzer targets fuzz/<name>_fuzz.cpp.
#
#   scripts/fuzz.sh [--smoke | --seconds N] [name...]
#
# The targets are built by CMake with clang++, AddressSanitizer and
# UndefinedBehaviorSanitizer (-DFERNPOST_FUZZ=ON) into <dir>/fuzz/<name>,
# where <dir> is FUZZ_BUILD_DIR (default build-fuzz; scripts/test.sh passes
# its sanitizer build, whose objects the tests already ran).  Each target
# first reruns every saved crasher in fuzz/crashers/<name>/ (they must all
# pass now), then fuzzes for the given time (--smoke: 10 s; default 60 s)
# from the committed seeds in fuzz/corpus/<name>/ plus a working corpus in
# <dir>/fuzz-runs/corpus/<name>/.  JOBS targets (default 2) run at a time.
# New crashers are saved to fuzz/crashers/<name>/.  The CPU seconds each run
# used are appended to <dir>/fuzz-runs/fuzz-stats.txt as "name seconds".
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
root="$(pwd)"
jobs="${JOBS:-2}"

seconds=60
names=()
while (($#)); do
    case "$1" in
        --smoke) seconds=10 ;;
        --seconds)
            [[ $# -ge 2 && "$2" =~ ^[0-9]+$ ]] || { echo "fuzz.sh: --seconds needs a number" >&2; exit 2; }
            seconds="$2"
            shift
            ;;
        -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
        -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
        *) names+=("${1%_fuzz}") ;;
    esac
    shift
done

if ((${#names[@]} == 0)); then
    for source in fuzz/*_fuzz.cpp; do
        [[ -e "$source" ]] || continue
        name="$(basename "$source")"
        names+=("${name%_fuzz.cpp}")
    done
fi
if ((${#names[@]} == 0)); then
    echo "fuzz.sh: no fuzz targets (fuzz/*_fuzz.cpp)"
    exit 0
fi
for name in "${names[@]}"; do
    [[ -f "fuzz/${name}_fuzz.cpp" ]] || { echo "fuzz.sh: no such target: fuzz/${name}_fuzz.cpp" >&2; exit 2; }
done
command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is needed" >&2; exit 2; }

build="$(realpath -m "${FUZZ_BUILD_DIR:-build-fuzz}")"
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DFERNPOST_SANITIZE=ON -DFERNPOST_FUZZ=ON -DFERNPOST_TESTS=OFF
fi
grep -q '^FERNPOST_FUZZ:BOOL=ON' "$build/CMakeCache.txt" ||
    { echo "fuzz.sh: $build is not configured with -DFERNPOST_FUZZ=ON" >&2; exit 2; }
echo "building: ${names[*]}"
cmake --build "$build" -j"$jobs" --target "${names[@]/#/fuzz_}"

out="$build/fuzz-runs"
mkdir -p "$out/logs"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# One target: the saved crashers, then the fuzzing.  Runs in a subshell of
# its own, so its exit status and its children's CPU time are its own.
fuzz_one() {
    local name="$1"
    local binary="$build/fuzz/$name"
    # Absolute paths: targets may change their working directory.
    local seeds="$root/fuzz/corpus/$name"
    local work="$out/corpus/$name"
    local crashers="$root/fuzz/crashers/$name"
    local log="$out/logs/$name.log"
    mkdir -p "$seeds" "$work" "$crashers"

    local saved=("$crashers"/*)
    if [[ -e "${saved[0]}" ]]; then
        echo "$name: rerunning ${#saved[@]} saved crasher(s)"
        if ! "$binary" "${saved[@]}" >"$out/logs/$name.regression.log" 2>&1; then
            echo "$name: a saved crasher still fails; see $out/logs/$name.regression.log" >&2
            tail -n 40 "$out/logs/$name.regression.log" >&2
            return 1
        fi
    fi

    echo "$name: fuzzing for ${seconds} s"
    local status=0
    "$binary" "$work" "$seeds" -max_len=20000 -max_total_time="$seconds" -timeout=25 \
        -artifact_prefix="$crashers/" -print_final_stats=1 >"$log" 2>&1 || status=$?
    # CPU time of this subshell's children, in clock ticks ($BASHPID read
    # here, not inside the command substitution, which is a shell of its own).
    local self="$BASHPID" ticks cpu
    ticks="$(awk '{ print $16 + $17 }' "/proc/$self/stat")"
    cpu="$(awk -v t="$ticks" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.1f", t / hz }')"
    echo "$name $cpu" >>"$out/fuzz-stats.txt"
    if ((status != 0)); then
        echo "$name: the fuzzer found a failure (status $status); input saved in $crashers/" >&2
        tail -n 60 "$log" >&2
        return 1
    fi
    echo "$name: ok, ${cpu} CPU seconds, $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?') runs"
}

# JOBS targets at a time; each one's result is kept in a file by its name.
rm -f "$out"/*.failed
running=0
for name in "${names[@]}"; do
    if ((running >= jobs)); then
        wait -n || true
        running=$((running - 1))
    fi
    ( fuzz_one "$name" || touch "$out/$name.failed" ) &
    running=$((running + 1))
done
wait

failed=()
for name in "${names[@]}"; do
    [[ -e "$out/$name.failed" ]] && failed+=("$name")
done
if ((${#failed[@]})); then
    echo "fuzz.sh: failures in: ${failed[*]}" >&2
    exit 1
fi

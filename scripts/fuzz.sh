#!/usr/bin/env bash
# Builds and runs the libFuzzer targets fuzz/<name>_fuzz.cpp.
#
#   scripts/fuzz.sh [--smoke | --seconds N] [name...]
#
# Each target is linked with every source under src/ except the program entry,
# built with clang++ and AddressSanitizer + UndefinedBehaviorSanitizer into
# build-fuzz/<name>.  It first reruns every saved crasher in
# fuzz/crashers/<name>/ (they must all pass now), then fuzzes for the given
# time (--smoke: 20 s; default 60 s) from the committed seeds in
# fuzz/corpus/<name>/ plus a working corpus in build-fuzz/corpus/<name>/.
# New crashers are saved to fuzz/crashers/<name>/.  The CPU seconds each run
# used are appended to build-fuzz/fuzz-stats.txt as "name seconds".
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
root="$(pwd)"

seconds=60
names=()
while (($#)); do
    case "$1" in
        --smoke) seconds=20 ;;
        --seconds)
            [[ $# -ge 2 && "$2" =~ ^[0-9]+$ ]] || { echo "fuzz.sh: --seconds needs a number" >&2; exit 2; }
            seconds="$2"
            shift
            ;;
        -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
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

out="$root/build-fuzz"
mkdir -p "$out/logs"

# The library objects are built once for all targets; make keeps them
# current through the dependency files the compiler writes.
cat >"$out/Makefile" <<'MAKE'
CXX := clang++
FLAGS := -std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all
SRC := $(filter-out $(ROOT)/src/app/main.cpp $(ROOT)/src/platform/fault_seam.cpp,$(shell find $(ROOT)/src -name '*.cpp' | sort))
OBJ := $(patsubst $(ROOT)/%.cpp,obj/%.o,$(SRC))
# Bundles are read with libarchive.
LIBS := $(shell pkg-config --libs libarchive 2>/dev/null || echo -larchive)

obj/%.o: $(ROOT)/%.cpp
	@mkdir -p $(dir $@)
	$(CXX) $(FLAGS) -fsanitize=fuzzer-no-link -I$(ROOT)/src -MMD -MP -c $< -o $@

%: $(ROOT)/fuzz/%_fuzz.cpp $(OBJ)
	$(CXX) $(FLAGS) -fsanitize=fuzzer -I$(ROOT)/src -I$(ROOT)/fuzz -MMD -MP -MF obj/$@.d $< $(OBJ) $(LIBS) -o $@

.PRECIOUS: $(OBJ)
-include $(OBJ:.o=.d) $(wildcard obj/*.d)
MAKE

echo "building: ${names[*]}"
make -s -C "$out" -j"${JOBS:-2}" ROOT="$root" "${names[@]}"

# CPU time of the children this shell has waited for, in clock ticks.
child_ticks() { awk '{ print $16 + $17 }' "/proc/$$/stat"; }
ticks_per_second="$(getconf CLK_TCK)"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

failed=()
for name in "${names[@]}"; do
    binary="$out/$name"
    # Absolute paths: targets may change their working directory.
    seeds="$root/fuzz/corpus/$name"
    work="$out/corpus/$name"
    crashers="$root/fuzz/crashers/$name"
    log="$out/logs/$name.log"
    mkdir -p "$seeds" "$work" "$crashers"

    saved=("$crashers"/*)
    if [[ -e "${saved[0]}" ]]; then
        echo "$name: rerunning ${#saved[@]} saved crasher(s)"
        if ! "$binary" "${saved[@]}" >"$out/logs/$name.regression.log" 2>&1; then
            echo "$name: a saved crasher still fails; see $out/logs/$name.regression.log" >&2
            tail -n 40 "$out/logs/$name.regression.log" >&2
            failed+=("$name")
            continue
        fi
    fi

    echo "$name: fuzzing for ${seconds} s"
    before="$(child_ticks)"
    status=0
    "$binary" "$work" "$seeds" -max_len=20000 -max_total_time="$seconds" -timeout=25 \
        -artifact_prefix="$crashers/" -print_final_stats=1 >"$log" 2>&1 || status=$?
    after="$(child_ticks)"
    cpu="$(awk -v t=$((after - before)) -v hz="$ticks_per_second" 'BEGIN { printf "%.1f", t / hz }')"
    echo "$name $cpu" >>"$out/fuzz-stats.txt"
    if ((status != 0)); then
        echo "$name: the fuzzer found a failure (status $status); input saved in $crashers/" >&2
        tail -n 60 "$log" >&2
        failed+=("$name")
    else
        echo "$name: ok, ${cpu} CPU seconds, $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?') runs"
    fi
done

if ((${#failed[@]})); then
    echo "fuzz.sh: failures in: ${failed[*]}" >&2
    exit 1
fi

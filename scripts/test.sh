#!/usr/bin/env bash
# The whole test suite: a normal build (g++) with every test (the fault,
# kill, power-cut and concurrency loops at every operation), a clang++ build
# with AddressSanitizer and UndefinedBehaviorSanitizer running every quick
# test whole and every slow one (the loops) at every
# FERNPOST_LOOP_STRIDE-th operation, then a short run of every fuzz target,
# linked from that same build's objects.  Run from anywhere;
# exits non-zero on any failure.  Prints the time each phase took at the end.
#
#   JOBS=n                    parallel build jobs and fuzz targets (default 2)
#   TEST_JOBS=n               tests run at a time (default 2 x JOBS)
#   SANITIZER_LOOP_STRIDE=n   the loops' stride under the sanitizers (default 8)
#   SCRATCH=dir               where the tests make their scratch boards
#                             (default: a fresh directory on /dev/shm)
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
jobs="${JOBS:-2}"
test_jobs="${TEST_JOBS:-$((2 * jobs))}"
sanitizer_stride="${SANITIZER_LOOP_STRIDE:-8}"

# The scratch boards live in memory where the machine has a RAM file system.
# The tests' power cuts and kills are the fault seam's, at each sync the
# program asks for, so the time a disk takes to flush adds waiting and no
# coverage; and the tests wait on the program more than they compute, so
# twice as many run as there are cores.
if [[ -n "${SCRATCH:-}" ]]; then
    mkdir -p "$SCRATCH"
    export TMPDIR="$(realpath "$SCRATCH")"
elif [[ "$(stat -f -c %T /dev/shm 2>/dev/null)" == tmpfs && -w /dev/shm ]]; then
    # No dot in the name: the boards' paths are read as DOS names.
    scratch="$(mktemp -d /dev/shm/fernpost-test-XXXXXX)"
    trap 'rm -rf "$scratch"' EXIT
    export TMPDIR="$scratch"
fi

step() { printf '\n==== %s\n' "$*"; }

# A failing test phase does not stop the later ones, so one run reports
# everything; a failing build does.  Each phase's wall time and the CPU time
# (user + system) of everything it ran are listed at the end.
failed=()
times=()
child_ticks() { awk '{ print $16 + $17 }' "/proc/$$/stat"; }
ticks_per_second="$(getconf CLK_TCK)"
phase_line() {
    local name="$1" started="$2" ticks="$3"
    times+=("$(printf '%-48s %5d s wall %6d s CPU' "$name" $((SECONDS - started)) \
        $(((ticks + ticks_per_second / 2) / ticks_per_second)))")
}
run_phase() {
    local name="$1" started=$SECONDS ticks
    ticks="$(child_ticks)"
    shift
    step "$name"
    "$@" || failed+=("$name")
    phase_line "$name" "$started" $(($(child_ticks) - ticks))
}
build_phase() {
    local name="$1" started=$SECONDS ticks
    ticks="$(child_ticks)"
    shift
    step "$name"
    "$@"
    phase_line "$name" "$started" $(($(child_ticks) - ticks))
}
configure_and_build() {
    local dir="$1"
    shift
    cmake -S . -B "$dir" "$@" && cmake --build "$dir" -j"$jobs"
}

# Line tables only (-g1, -gline-tables-only below): a failure's stack still
# names its lines, and the builds take a third less than with full debug
# information.
build_phase "build (build/)" configure_and_build build \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
    -DFERNPOST_TESTS=ON -DFERNPOST_SANITIZE=OFF
# The loops at every operation: they run no quicker elsewhere.
run_phase "tests (build/)" env -u FERNPOST_LOOP_STRIDE ctest --test-dir build --output-on-failure -j"$test_jobs"

# A sanitizer report must fail the test that caused it.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# clang++, so that the fuzz targets link the same objects: the sources are
# compiled once for the sanitizer tests and the fuzzing.
fuzz=OFF
if compgen -G "fuzz/*_fuzz.cpp" >/dev/null; then fuzz=ON; fi
build_phase "build with sanitizers (build-asan/)" configure_and_build build-asan \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-gline-tables-only -O1" \
    -DFERNPOST_TESTS=ON -DFERNPOST_SANITIZE=ON -DFERNPOST_FUZZ="$fuzz"
# Every quick test whole (loops of a second or so among them); each slow
# test, the loops, at every n-th operation, shifted per case.
run_phase "quick tests with sanitizers" \
    env -u FERNPOST_LOOP_STRIDE ctest --test-dir build-asan --output-on-failure -j"$test_jobs" -LE slow
run_phase "slow tests with sanitizers, stride $sanitizer_stride" \
    env FERNPOST_LOOP_STRIDE="$sanitizer_stride" ctest --test-dir build-asan --output-on-failure -j"$test_jobs" -L slow

if [[ "$fuzz" == ON ]]; then
    run_phase "fuzz smoke run" env FUZZ_BUILD_DIR=build-asan JOBS="$jobs" scripts/fuzz.sh --smoke
fi

step "time per phase"
printf '%s\n' "${times[@]}"
printf '%-48s %5d s wall %6d s CPU\n' "total" "$SECONDS" \
    $((($(child_ticks) + ticks_per_second / 2) / ticks_per_second))
if ((${#failed[@]})); then
    step "FAILED: ${failed[*]}"
    exit 1
fi
step "all tests passed"

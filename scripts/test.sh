#!/usr/bin/env bash
# The whole test suite: a normal build with every test (the fault, kill,
# power-cut and concurrency loops at every operation), the same build with
# AddressSanitizer and UndefinedBehaviorSanitizer running every quick test
# whole and every slow one (the loops) at every FERNPOST_LOOP_STRIDE-th
# operation, then a short run of every fuzz target.  Run from anywhere;
# exits non-zero on any failure.  Prints the time each phase took at the end.
#
#   JOBS=n                    parallel jobs (default 2)
#   SANITIZER_LOOP_STRIDE=n   the loops' stride under the sanitizers (default 8)
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
jobs="${JOBS:-2}"
sanitizer_stride="${SANITIZER_LOOP_STRIDE:-8}"

step() { printf '\n==== %s\n' "$*"; }

# A failing test phase does not stop the later ones, so one run reports
# everything; a failing build does.
failed=()
times=()
run_phase() {
    local name="$1" started=$SECONDS
    shift
    step "$name"
    "$@" || failed+=("$name")
    times+=("$(printf '%-40s %4d s' "$name" $((SECONDS - started)))")
}
build_phase() {
    local name="$1" started=$SECONDS
    shift
    step "$name"
    "$@"
    times+=("$(printf '%-40s %4d s' "$name" $((SECONDS - started)))")
}
configure_and_build() {
    local dir="$1"
    shift
    cmake -S . -B "$dir" "$@" && cmake --build "$dir" -j"$jobs"
}

build_phase "build (build/)" configure_and_build build \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFERNPOST_TESTS=ON -DFERNPOST_SANITIZE=OFF
# The loops at every operation: they run no quicker elsewhere.
run_phase "tests (build/)" env -u FERNPOST_LOOP_STRIDE ctest --test-dir build --output-on-failure -j"$jobs"

# A sanitizer report must fail the test that caused it.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

build_phase "build with sanitizers (build-asan/)" configure_and_build build-asan \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DFERNPOST_TESTS=ON -DFERNPOST_SANITIZE=ON
# Every quick test whole (loops of a second or so among them); each slow
# test, the loops, at every n-th operation, shifted per case.
run_phase "quick tests with sanitizers" \
    env -u FERNPOST_LOOP_STRIDE ctest --test-dir build-asan --output-on-failure -j"$jobs" -LE slow
run_phase "slow tests with sanitizers, stride $sanitizer_stride" \
    env FERNPOST_LOOP_STRIDE="$sanitizer_stride" ctest --test-dir build-asan --output-on-failure -j"$jobs" -L slow

if compgen -G "fuzz/*_fuzz.cpp" >/dev/null; then
    run_phase "fuzz smoke run" scripts/fuzz.sh --smoke
fi

step "time per phase"
printf '%s\n' "${times[@]}"
printf '%-40s %4d s\n' "total" "$SECONDS"
if ((${#failed[@]})); then
    step "FAILED: ${failed[*]}"
    exit 1
fi
step "all tests passed"

#!/usr/bin/env bash
# The whole test suite: a normal build with its tests, the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, then a short run of every
# fuzz target.  Run from anywhere; exits non-zero on any failure.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
jobs="${JOBS:-2}"

step() { printf '\n==== %s\n' "$*"; }

# A failing test phase does not stop the later ones, so one run reports
# everything; a failing build does.
failed=()
run_phase() {
    local name="$1"
    shift
    "$@" || failed+=("$name")
}

step "build (build/)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFERNPOST_TESTS=ON -DFERNPOST_SANITIZE=OFF
cmake --build build -j"$jobs"

step "tests (build/)"
run_phase "tests" ctest --test-dir build --output-on-failure -j"$jobs"

# A sanitizer report must fail the test that caused it.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

step "build with sanitizers (build-asan/)"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
      -DFERNPOST_TESTS=ON -DFERNPOST_SANITIZE=ON
cmake --build build-asan -j"$jobs"

step "tests with sanitizers (build-asan/)"
run_phase "sanitizer tests" ctest --test-dir build-asan --output-on-failure -j"$jobs"

if compgen -G "fuzz/*_fuzz.cpp" >/dev/null; then
    step "fuzz smoke run"
    run_phase "fuzz smoke run" scripts/fuzz.sh --smoke
fi

if ((${#failed[@]})); then
    step "FAILED: ${failed[*]}"
    exit 1
fi
step "all tests passed"

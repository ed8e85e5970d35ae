#!/usr/bin/env bash
# scripts/check-layers.sh against planted includes: each bad include is put,
# one at a time, into a scratch copy of src/ and the check must fail naming
# that file and nothing else; the allowed ones must pass.  The real tree must
# pass, and the order must come from scripts/layers.txt alone.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/fernpost-layers.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mkdir -p "$scratch/tree/scripts"
cp "$root/scripts/check-layers.sh" "$root/scripts/layers.txt" "$scratch/tree/scripts/"
check() { "$scratch/tree/scripts/check-layers.sh" >"$scratch/out" 2>&1; }

# The planted cases run in a bare tree, an empty folder per layer, so that
# each check reads only the planted file.
layers=$(sed -e 's/#.*//' "$root/scripts/layers.txt" | tr -s ' \t|' '\n\n\n')
fresh() {
    rm -rf "$scratch/tree/src"
    for layer in $layers; do mkdir -p "$scratch/tree/src/$layer"; done
}

# file (under src/) | bytes planted there (printf format: \t, \r, no newline)
refused=(
    'node/planted.cpp|#include <toss/toss.h>\n'
    'app/planted.cpp|#include <node/run.h>\n'
    'fido/planted.cpp|#  include "node/run.h"\n'
    'msgbase/planted.h|  #\tinclude "scan/scan.h"\n'
    'base/planted.cpp|#include"platform/files.h"\n'
    'mark/planted.cpp|#include "toss/toss.h"\n'
    'toss/inner/planted.cpp|#include "app/entry.h"\n'
    'toss/inner/deeper/planted.h|#include "scan/scan.h"\n'
    'base/inner/planted.cpp|#include <unistd.h>\n'
    'node/planted.cpp|#include <unistd.h>\n'
    'node/planted.cpp|#include <fcntl.h>\n'
    'node/planted.cpp|#include <sys/stat.h>\n'
    'scan/planted.cpp|#include <sys/types.h>\n'
    'toss/planted.cpp|#include <dirent.h>\n'
    'fido/planted.cpp|#include <pthread.h>\n'
    'app/planted.cpp|#include <signal.h>\n'
    'app/planted.cpp|#include <csignal>\n'
    'node/planted.cpp|#include <termios.h>\n'
    'msgbase/planted.cpp|#include <poll.h>\n'
    'toss/planted.cpp|#include <archive.h>\n'
    'toss/planted.cpp|#include <archive_entry.h>\n'
    'scan/planted.cpp|#include <spawn.h>\n'
    'msgbase/planted.cpp|#include <filesystem>\n'
    'msgbase/planted.cpp|#include <fstream>\n'
    'node/planted.cpp|#include <thread>\n'
    'node/planted.cpp|# include "unistd.h"\n'
    'msgbase/planted.cpp|#include "record.h"\n'
    'node/planted.cpp|#include "node/../toss/toss.h"\n'
    'node/planted.cpp|#define HEADER "toss/toss.h"\n#include HEADER\n'
    'node/planted.inc|#include "app/entry.h"\n'
    'node/planted.cpp|#include "app/entry.h"'
    'node/planted.cpp|#include "app/entry.h"\r\n'
    'node/planted.cpp|#include "nowhere/thing.h"\n'
    'extra/planted.cpp|#include "base/text.h"\n'
    'planted.cpp|#include "base/text.h"\n'
)
allowed=(
    'platform/planted.cpp|#include <unistd.h>\n#include <sys/stat.h>\n#include <archive.h>\n#include <csignal>\n'
    'platform/inner/planted.cpp|#include <fcntl.h>\n#include "base/text.h"\n#include "platform/files.h"\n'
    'app/planted.cpp|#include "toss/toss.h"\n#include "scan/scan.h"\n#include "base/text.h"\n'
    'node/planted.cpp|#include <cstdio>\n#include <string>\n#include <chrono>\n#include <mutex>\n'
    'toss/inner/planted.cpp|#include "toss/toss.h"\n#include "fido/packet.h"\n'
    'node/planted.cpp|// #include "app/entry.h" is not an include\nint included = 1;\n'
)

plant() {
    local file="src/${1%%|*}" bytes="${1#*|}"
    mkdir -p "$scratch/tree/$(dirname "$file")"
    printf "$bytes" >>"$scratch/tree/$file"
    echo "$file"
}

if ! "$root/scripts/check-layers.sh" >"$scratch/out" 2>&1; then
    fail "the real tree does not pass:"
    cat "$scratch/out"
fi
# The real sources with one bad include more.
rm -rf "$scratch/tree/src"
cp -r "$root/src" "$scratch/tree/src"
check || { fail "a copy of the real tree does not pass:"; cat "$scratch/out"; }
file=$(plant 'node/planted.cpp|#include <toss/toss.h>\n')
check && fail "the real tree with $file passed"
[[ "$(cat "$scratch/out")" == "$file:1: "* ]] || fail "the real tree with $file: $(cat "$scratch/out")"

for case in "${refused[@]}"; do
    fresh
    file=$(plant "$case")
    if check; then
        fail "passed: $case"
        continue
    fi
    grep -q "^$file" "$scratch/out" || fail "the finding does not name $file: $case"$'\n'"$(cat "$scratch/out")"
    if grep -v "^$file" "$scratch/out" | grep -q .; then
        fail "findings beyond $file: $case"$'\n'"$(cat "$scratch/out")"
    fi
done
for case in "${allowed[@]}"; do
    fresh
    plant "$case" >/dev/null
    check || fail "refused: $case"$'\n'"$(cat "$scratch/out")"
done

# The order is the one line of scripts/layers.txt: swapping two layers there
# turns an allowed include into a refused one and back.
rm -rf "$scratch/tree/src"
mkdir -p "$scratch/tree/src/low" "$scratch/tree/src/high"
printf '#include "low/a.h"\n' >"$scratch/tree/src/high/b.cpp"
printf '#include <string>\n' >"$scratch/tree/src/low/a.h"
printf '# bottom first\nlow high\n' >"$scratch/tree/scripts/layers.txt"
check || fail "low high: refused"$'\n'"$(cat "$scratch/out")"
printf '# bottom first\nhigh low\n' >"$scratch/tree/scripts/layers.txt"
check && fail "high low: passed"
grep -q '^src/high/b.cpp:1: ' "$scratch/out" || fail "high low: $(cat "$scratch/out")"
printf 'low|high\n' >"$scratch/tree/scripts/layers.txt"
check && fail "low|high (side by side): passed"

if ((failures)); then
    echo "$failures failure(s)"
    exit 1
fi
echo "${#refused[@]} planted includes refused, ${#allowed[@]} allowed, the real tree passes"

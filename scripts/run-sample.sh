#!/usr/bin/env bash
# Builds fernpost and runs TOSS, then SCAN -O, on a scratch copy of the
# sample node in examples/node (the sample itself is never changed).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# What the build needs (the configuration finds GoogleTest too, the tests
# being part of the build tree); installed when missing.
missing=()
for package in cmake make g++ libarchive-dev libgtest-dev; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if ((${#missing[@]})); then
    sudo=()
    if [[ "$(id -u)" != 0 ]]; then sudo=(sudo); fi
    "${sudo[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" -j2 --target fernpost >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/fernpost-sample.XXXXXX")
cp -r "$root/examples/node/." "$work/"
# TOSS leaves a stored message changed within the last seconds for the next
# run (a mailer may still be writing it): these are old mail.
find "$work" -type f -exec touch -d '1 hour ago' {} +
mkdir -p "$work/DUPS" "$work/OUT"
cd "$work"
echo "=== fernpost TOSS (in $work)"
"$root/build/fernpost" TOSS
echo
echo "=== fernpost SCAN -O"
"$root/build/fernpost" SCAN -O
echo
echo "=== left in the inbound (tossed packets and bundles are gone):"
ls -l INBOUND
echo "=== packets written to OUT:"
ls -l OUT
echo "=== scratch node left in $work"

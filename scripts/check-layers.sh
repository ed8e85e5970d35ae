#!/usr/bin/env bash
# Checks that every include in src/ points to the same folder or one below it.
# From the bottom up: base, platform, fido, node, msgbase, then the three
# commands side by side (mark, toss, scan: none includes another), app on top.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
rank() {
    case "$1" in
        base) echo 0 ;; platform) echo 1 ;; fido) echo 2 ;; node) echo 3 ;; msgbase) echo 4 ;;
        mark | toss | scan | write) echo 5 ;;
        app) echo 6 ;;
        *) echo -1 ;;
    esac
}
status=0
for dir in src/*/; do
    folder=$(basename "$dir")
    own=$(rank "$folder")
    if ((own < 0)); then echo "src/$folder: folder not in the layer list"; status=1; continue; fi
    while IFS=: read -r file _ target; do
        to=${target%%/*}
        other=$(rank "$to")
        if ((other < 0 || other > own)) || { ((other == own)) && [[ "$to" != "$folder" ]]; }; then
            echo "$file: includes \"$target\" (from $folder up to $to)"
            status=1
        fi
    done < <(grep -HnoE '#include "[^"]+"' "$dir"*.h "$dir"*.cpp 2>/dev/null | sed -E 's/#include "([^"]+)"/\1/')
done
exit $status

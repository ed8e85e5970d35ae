#!/usr/bin/env bash
# Installs a build into a scratch prefix and checks what an operator gets:
# the program, a manual page that renders without warnings and documents
# every configuration keyword, the README and docs/, and the example
# nodes, whose poll script, service and crontab name the installed
# program; then runs the README's quick-start set-up commands (the blocks
# marked for this script) against that prefix and a scratch node
# directory, checks the systemd units and makes the example node's first
# SCAN.
# usage: check-install.sh <build-dir> <source-dir>
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/fernpost-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
node=$scratch/fidonode
problems=0
fail() {
    echo "check-install: $*" >&2
    problems=1
}

for tool in man groff; do
    command -v "$tool" >/dev/null || { echo "check-install: $tool is not installed (Debian: man-db, groff-base)" >&2; exit 1; }
done
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log"

# What is installed, and nothing of the test build.
doc=$prefix/share/doc/fernpost
man=$prefix/share/man/man1/fernpost.1
[[ -x $prefix/bin/fernpost ]] || fail "bin/fernpost missing"
[[ $(ls "$prefix/bin") == fernpost ]] || fail "bin/ holds more than fernpost: $(ls "$prefix/bin")"
[[ -f $man ]] || fail "share/man/man1/fernpost.1 missing"
for f in README.md docs/operating.md docs/exactly-once.md docs/testing.md docs/speed.md examples/node/FERNPOST.CFG examples/node/AREAS.BBS \
         examples/binkd-node/FERNPOST.CFG examples/binkd-node/AREAS.BBS examples/binkd-node/binkd.cfg \
         examples/binkd-node/MSGS/CHATM.DEF examples/binkd-node/MSGS/TECHM.DEF \
         examples/binkd-node/fernpost-poll.service examples/binkd-node/fernpost-poll.timer \
         examples/binkd-node/crontab examples/binkd-node/poll.sh; do
    [[ -f $doc/$f ]] || fail "share/doc/fernpost/$f missing"
done
[[ -x $doc/examples/binkd-node/poll.sh ]] || fail "poll.sh is not executable"
# The example's round names the program this install put in place, so that
# cron and systemd find it with their short PATH.
grep -Fqx "fernpost=\${FERNPOST:-'$prefix/bin/fernpost'}" "$doc/examples/binkd-node/poll.sh" ||
    fail "the installed poll.sh does not name $prefix/bin/fernpost"
grep -Fqx "Environment=\"FERNPOST=$prefix/bin/fernpost\"" "$doc/examples/binkd-node/fernpost-poll.service" ||
    fail "the installed service does not name $prefix/bin/fernpost"
grep -Fqx "FERNPOST=\"$prefix/bin/fernpost\"" "$doc/examples/binkd-node/crontab" ||
    fail "the installed crontab does not name $prefix/bin/fernpost"
((problems == 0)) || exit 1

# The manual page renders without a warning, in man and in groff.
warnings=$(MANWIDTH=80 man --warnings -l "$man" 2>&1 >/dev/null) || fail "man -l failed"
[[ -z $warnings ]] || fail "man -l warns: $warnings"
warnings=$(groff -man -ww -z "$man" 2>&1) || fail "groff failed"
[[ -z $warnings ]] || fail "groff warns: $warnings"
# Every keyword the configuration reader knows has its entry, with its
# default; every option of the usage screen has one.
keywords=$(grep -oh 'keyword == "[A-Z]*"' "$source/src/node/config.cpp" "$source/src/node/links.cpp" | cut -d'"' -f2 | sort -u)
[[ -n $keywords ]] || fail "no keywords found in src/node/config.cpp"
for keyword in $keywords; do
    entry=$(awk -v k="$keyword" '
        /^\.TP/ { if (on) exit; next }
        on { print }
        /^\.BI? / && $2 == k && !on { on = 1 }' "$man")
    [[ -n $entry ]] || { fail "configuration keyword $keyword has no entry in fernpost.1"; continue; }
    grep -q 'default' <<<"$entry" || fail "the entry of $keyword in fernpost.1 gives no default"
done
for option in aka: c: d f: fp ku tu l m: md o oz r s; do
    grep -Eq "^\.BI? \\\\-${option}( |\$)" "$man" || fail "option -$option has no entry in fernpost.1"
done

# The README's quick-start set-up, as written, with the scratch prefix and
# node directory in place of the operator's.
awk '/<!-- run by scripts\/check-install.sh/ { want = 1; next }
     want && /^ *```sh/ { inside = 1; next }
     inside && /^ *```/ { inside = 0; want = 0; next }
     inside { sub(/^   /, ""); print }' "$source/README.md" >"$scratch/quick-start.sh"
[[ -s $scratch/quick-start.sh ]] || fail "no quick-start commands found in README.md"
sed -i -e "s|\$HOME/fernpost|$prefix|g" -e "s|/srv/fidonode|$node|g" \
       -e "s|--install build |--install $build |" "$scratch/quick-start.sh"
(cd "$source" && MANPAGER="cat" bash -euo pipefail "$scratch/quick-start.sh") >"$scratch/quick-start.log" 2>&1 ||
    { cat "$scratch/quick-start.log" >&2; fail "the README's quick-start commands failed"; }
((problems == 0)) || exit 1
for dir in IN DUPS OUT inbound inbound-nonsecure temp-inbound; do
    [[ -d $node/$dir ]] || fail "the quick start made no $dir in the node directory"
done

# The units are valid with the node's paths in place.
if command -v systemd-analyze >/dev/null; then
    mkdir "$scratch/units"
    for unit in fernpost-poll.service fernpost-poll.timer; do
        sed "s|/srv/fidonode|$node|g" "$node/$unit" >"$scratch/units/$unit"
    done
    (cd "$scratch/units" && timeout 60 systemd-analyze verify ./fernpost-poll.service ./fernpost-poll.timer) ||
        fail "systemd-analyze verify finds fault with the units"
else
    echo "check-install: no systemd-analyze here; the units are not verified"
fi
grep -Eq '^[^#].* /srv/fidonode/poll\.sh ' "$node/crontab" || fail "the crontab line does not run poll.sh"
# Under cron's bare environment the installed script finds the installed
# program (the live test LivePoll runs whole rounds so against a hub).
found=$(cd "$node" && env -i PATH=/usr/bin:/bin bash -c 'eval "$(grep "^fernpost=" poll.sh)"; command -v "$fernpost"') ||
    true
[[ $found == "$prefix/bin/fernpost" ]] ||
    fail "under env -i PATH=/usr/bin:/bin the installed poll.sh does not find fernpost: $found"

# The installed program runs the example node: the board's waiting message
# goes into the hub's packet.
out=$(cd "$node" && "$prefix/bin/fernpost" SCAN -OZ 2>&1)
[[ -f $node/OUT/00640014.OUT ]] || fail "SCAN -OZ in the example node wrote no packet for 1:100/20: $out"
grep -q '\*\*\* SCAN done \*\*\*' <<<"$out" || fail "SCAN -OZ did not finish: $out"

exit "$problems"

#!/usr/bin/env bash
# One round of the node, run by hand, from cron or from a systemd timer:
#   1. fernpost TOSS      files what binkd received on the last call,
#   2. fernpost SCAN -OZ  packs the board's new messages for the hub,
#   3. binkd              calls the hub once: sends the packets, receives
#                         new mail for the next round's TOSS.
# Each step runs even when the one before it failed: FERNPOST's run lock
# and the nodes' busy flags keep the steps from meeting, a packet always
# reads to its end marker, and what a failed step left undone is done by
# the next round.  Each failed step is named on stderr in a line starting
# "poll:", and the round then ends with status 1.
#
# usage: poll.sh [node-directory]   (default: the directory of this script)
set -u
hub=1:100/20                      # the node binkd calls
node=${1:-$(dirname "$0")}
# The fernpost to run.  `cmake --install` writes the installed program's
# path here, so that the round finds it under the short PATH of cron and
# systemd; FERNPOST in the environment overrides it.
fernpost=${FERNPOST:-fernpost}
# cron's PATH is short; binkd lives in /usr/sbin on Debian.
PATH=$PATH:/usr/local/bin:/usr/local/sbin:/usr/sbin:/sbin

cd "$node" || { echo "poll: no node directory $node" >&2; exit 1; }
failed=0
fail() {
    echo "poll: $*" >&2
    failed=1
}

output=$(mktemp "${TMPDIR:-/tmp}/fernpost-poll.XXXXXX") || { echo "poll: cannot make a temporary file" >&2; exit 1; }
trap 'rm -f "$output"' EXIT

# A step's exit status says how it ended (fernpost(1), EXIT STATUS):
#   0  did everything;  1  left something for the sysop;  2  did nothing
#   (usage, configuration or areas error, a directory missing);
#   3  another run holds the board.
# Busy (3) is not a failure of the node: the other run (a round still at
# work, the sysop's own command) does the work, and what is left falls to
# the next round.  It is said on standard output only, so that cron does
# not mail it every time.
fernpost_step() {
    echo "=== fernpost $*"
    "$fernpost" "$@" -L 2>&1 | tee "$output"
    local status=${PIPESTATUS[0]}
    case $status in
        0) return ;;
        3) echo "=== fernpost $*: another run holds the board; left for the next round"
           return ;;
        1) fail "fernpost $* left something for the sysop (exit status 1):" ;;
        2) fail "fernpost $* did nothing (exit status 2: usage, configuration, areas or a directory):" ;;
        127) fail "fernpost $* failed: $fernpost not found (exit status 127)" ;;
        *) fail "fernpost $* failed (exit status $status):" ;;
    esac
    # The step's last lines say why; the whole of it is above and in
    # FERNPOST.LOG.
    tail -n 20 "$output" | sed 's/^/poll:   /' >&2
}

fernpost_step TOSS
fernpost_step SCAN -OZ

# binkd ends with status 0 even when the call failed; its log says how the
# call ended: "done (to <hub>@<domain>, OK, ...)".
echo "=== binkd poll of $hub"
log=$(awk '$1 == "log" { print $2 }' binkd.cfg)
before=$(stat -c %s "$log" 2>/dev/null || echo 0)
timeout 30m binkd -p -q -P "$hub" binkd.cfg
status=$?
if [[ -z $log ]]; then
    fail "binkd.cfg names no log file: how the call to $hub ended is not known"
elif ((status != 0)); then
    fail "binkd poll of $hub failed (exit status $status)"
elif ! tail -c +$((before + 1)) "$log" 2>/dev/null | grep -q "done (to $hub@[^,]*, OK"; then
    fail "binkd poll of $hub failed:"
    tail -c +$((before + 1)) "$log" 2>/dev/null | grep -E '^[?!]' | sed 's/^/poll:   /' >&2
fi

# fernpost STATS -HTML:report.html   # the report page of the node's traffic, after each round
exit "$failed"

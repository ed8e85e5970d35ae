#!/usr/bin/env bash
# One round of the node, run by hand, from cron or from a systemd timer:
#   1. fernpost TOSS      files what binkd received on the last call,
#   2. fernpost SCAN -OZ  packs the board's new messages for the hub,
#   3. binkd              calls the hub once: sends the packets, receives
#                         new mail for the next round's TOSS.
# Each step runs even when the one before it failed: FERNPOST's run lock
# and the nodes' busy flags keep the steps from meeting, a packet always
# reads to its end marker, and what a failed step left undone is done by
# the next round.  Failures are named on stderr and give exit status 1.
#
# usage: poll.sh [node-directory]   (default: the directory of this script)
set -u
hub=1:100/20                      # the node binkd calls
node=${1:-$(dirname "$0")}
# cron's PATH is short; binkd lives in /usr/sbin on Debian.
PATH=$PATH:/usr/local/bin:/usr/local/sbin:/usr/sbin:/sbin

cd "$node" || { echo "poll: no node directory $node" >&2; exit 1; }
failed=0
fail() {
    echo "poll: $*" >&2
    failed=1
}

# FERNPOST ends with status 0 whatever happened and says what went wrong
# on the console: those lines are looked for in its output.
problems='Error |Cannot |cannot |Disk full|UNTRAPPED|not found!|nothing done|Unable to |skipped|Not enough |renamed to |left as it is'
output=$(mktemp "${TMPDIR:-/tmp}/fernpost-poll.XXXXXX") || exit 1
trap 'rm -f "$output"' EXIT

fernpost_step() {
    echo "=== fernpost $*"
    fernpost "$@" -L 2>&1 | tee "$output"
    local status=${PIPESTATUS[0]}
    if ((status != 0)); then
        fail "fernpost $* failed (exit status $status)"
    elif grep -Eq "$problems" "$output"; then
        fail "fernpost $* reported problems (above, and in FERNPOST.LOG):"
        grep -E "$problems" "$output" | sed 's/^/poll:   /' >&2
    fi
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

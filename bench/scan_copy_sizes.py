#!/usr/bin/env python3
"""Lists the writes the export benchmark's floor makes: one line "name size"
per outbound copy.  Packets are cut at their packed messages (the header
goes with the first copy, the end marker with the last); every stored
message is one copy."""
import os
import sys


def packet_copies(data):
    sizes, at = [], 58
    while at + 2 <= len(data) and data[at:at + 2] == b"\x02\x00":
        end = at + 34
        for _ in range(4):
            end = data.index(b"\0", end) + 1
        sizes.append(end - at)
        at = end
    if sizes:
        sizes[0] += 58
        sizes[-1] += len(data) - at
    return sizes


def main():
    out_dir, in_dir = sys.argv[1], sys.argv[2]
    for name in sorted(os.listdir(out_dir)):
        with open(os.path.join(out_dir, name), "rb") as f:
            for size in packet_copies(f.read()):
                print("packets/%s %d" % (name, size))
    for name in sorted(os.listdir(in_dir)):
        if name.upper().endswith(".MSG"):
            print("stored/%s %d" % (name, os.path.getsize(os.path.join(in_dir, name))))


if __name__ == "__main__":
    main()

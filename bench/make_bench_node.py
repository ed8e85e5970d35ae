#!/usr/bin/env python3
"""Writes a scratch node for the import benchmark: FERNPOST.CFG, AREAS.BBS,
five empty message files with users files, and N echomail stored messages
(500-3000 byte texts with realistic control lines, unique echo identifiers
and origins) spread over the five areas (or $BENCH_AREAS) in random order."""
import os
import random
import struct
import sys

# Five areas, or as many as $BENCH_AREAS names (a board's message file
# holds at most 32 767 records, a few thousand messages).
AREAS = ["FIDO_CHAT", "TECH", "RBBS", "C_ECHO", "NET_NEWS"]
AREAS += ["AREA_%d" % i for i in range(len(AREAS), int(os.environ.get("BENCH_AREAS", "5")))]
WORDS = ("the of and to in is that it for on was with he as be by at this have from or had not but "
         "what all were when we there can an your which their said if do will each about how up out "
         "them then she many some so these would other into has more her two like him see time could "
         "modem board sysop echo mail node net zone packet upload download baud").split()
NAMES = ["John Doe", "Mary Major", "Bill Baker", "Ann Archer", "Carl Cobb", "Dora Dean", "Ed Elder",
         "Fay Fisher", "Gus Gray", "Hal Hunt"]


def z(text, width):
    text = text[:width - 1]
    return text + b"\0" * (width - len(text))


def stored_message(rng, serial, area):
    months = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()
    date = "%02d %s %02d  %02d:%02d:%02d" % (rng.randint(1, 28), rng.choice(months), 89,
                                            rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59))
    to = "All" if rng.random() < 0.8 else rng.choice(NAMES)
    net, node = rng.randint(100, 400), rng.randint(1, 300)
    header = z(rng.choice(NAMES).encode(), 36) + z(to.encode(), 36)
    header += z(("Re: " if rng.random() < 0.5 else "").encode() + " ".join(rng.choice(WORDS) for _ in range(4)).encode(), 72)
    header += z(date.encode(), 20)
    header += struct.pack("<hhhhhh", 0, 1, node, 0, net, 100) + b"\0" * 8 + struct.pack("<hhh", 0, 0, 0)
    assert len(header) == 190
    lines = ["AREA:" + area, "\x01EID:%04x %08x" % (serial & 0xFFFF, serial), "\x01MSGID: %d:%d/%d %08x" % (1, net, node, serial)]
    trailer = 140
    target = rng.randint(500, 3000) - trailer - sum(len(line) + 1 for line in lines)
    body = []
    size = 0
    while size < target:
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(6, 13)))
        body.append(line)
        size += len(line) + 1
    lines += body
    lines += ["", "--- Benchmark tosser 1.0",
              " * Origin: Board number %d, somewhere (1:%d/%d)" % (serial, net, node),
              "SEEN-BY: 100/1 %d/%d 105/42 106/1 107/7" % (net, node),
              "\x01PATH: %d/%d 100/1" % (net, node)]
    return header + ("\r".join(lines) + "\r").encode("latin-1")


def main():
    n, out = int(sys.argv[1]), sys.argv[2]
    rng = random.Random(1989)
    for sub in ("IN", "DUPS", "MSGS"):
        os.makedirs(os.path.join(out, sub), exist_ok=True)
    with open(os.path.join(out, "FERNPOST.CFG"), "wb") as f:
        f.write(b"SYSOP Sam Sysop\r\nSYSALIAS Sam Sysop\r\nNODE 1:100/1\r\nMAIL IN\\\r\nDUPS DUPS\\\r\n"
                b"SIZE 15000\r\nSECURITY 5\r\n")
    with open(os.path.join(out, "AREAS.BBS"), "wb") as f:
        f.write(b"Benchmark Board ! Sam Sysop\r\n")
        for i, area in enumerate(AREAS):
            f.write(b"MSGS\\AREA%dM.DEF %s\r\n" % (i, area.encode()))
    for i, _ in enumerate(AREAS):
        # F = 3, N = 3, L = 32767, M = 32767: record 1 and one reserved record.
        record1 = bytearray(b" " * 128)
        for pos, value in ((1, 0), (68, 3), (75, 3), (82, 32767), (89, 32767)):
            text = b" %d" % value
            record1[pos - 1:pos - 1 + len(text)] = text
        with open(os.path.join(out, "MSGS", "AREA%dM.DEF" % i), "wb") as f:
            f.write(bytes(record1) + b"R" * 128)
        users = bytearray(b" " * 128 * 400)
        with open(os.path.join(out, "MSGS", "AREA%dU.DEF" % i), "wb") as f:
            f.write(bytes(users))
    # As many messages for each area, arriving in mixed order.
    order = [AREAS[i % len(AREAS)] for i in range(n)]
    rng.shuffle(order)
    for serial, area in enumerate(order, start=1):
        with open(os.path.join(out, "IN", "%d.MSG" % serial), "wb") as f:
            f.write(stored_message(rng, serial, area))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes two scratch nodes for the inbound benchmark from one packet of N
echomail messages over 5 areas (the messages of make_bench_node.py, packed):
  OUT/fernpost: FERNPOST.CFG with INBOUND, AREAS.BBS, five empty message
                files with users files, the packet in INBOUND/
  OUT/crashmail: crashmail.prefs with five MSG areas, the packet in inbound/"""
import os
import random
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_bench_node as node  # noqa: E402


def cstring(field):
    return field.split(b"\0", 1)[0]


def packed_of(stored):
    header, text = stored[:190], stored[190:]
    dest_node, orig_node, cost, orig_net, dest_net = struct.unpack_from("<hhhhh", header, 166)
    out = struct.pack("<HHHHHHH", 2, orig_node, dest_node, orig_net, dest_net, 0, cost)
    out += cstring(header[144:164]).ljust(20, b"\0")[:20]
    out += cstring(header[36:72]) + b"\0" + cstring(header[0:36]) + b"\0" + cstring(header[72:144]) + b"\0"
    return out + text + b"\0"


def packet_header():
    h = bytearray(58)
    struct.pack_into("<HHHHHHHHHHH", h, 0, 2, 1, 1989, 0, 1, 0, 0, 0, 0, 2, 100)
    struct.pack_into("<H", h, 22, 100)
    struct.pack_into("<HH", h, 34, 1, 1)
    return bytes(h)


def main():
    n, out = int(sys.argv[1]), sys.argv[2]
    rng = random.Random(1989)
    fern, crash = os.path.join(out, "fernpost"), os.path.join(out, "crashmail")
    # The FERNPOST node as the stored-message benchmark makes it, with no
    # stored messages and an inbound instead.
    given = sys.argv
    sys.argv = ["", "0", fern]
    node.main()
    sys.argv = given
    with open(os.path.join(fern, "FERNPOST.CFG"), "ab") as f:
        f.write(b"INBOUND INBOUND\\\r\n")
    with open(os.path.join(fern, "AREAS.BBS"), "rb") as f:
        lines = f.read().split(b"\r\n")
    # The sender 1:100/2 is linked with every area, so it is no stranger.
    lines = [line + b" 100/2" if line.startswith(b"MSGS") else line for line in lines]
    with open(os.path.join(fern, "AREAS.BBS"), "wb") as f:
        f.write(b"\r\n".join(lines))
    order = [node.AREAS[i % len(node.AREAS)] for i in range(n)]
    rng.shuffle(order)
    packet = bytearray(packet_header())
    for serial, area in enumerate(order, start=1):
        packet += packed_of(node.stored_message(rng, serial, area))
    packet += b"\0\0"
    for sub in ("INBOUND",):
        os.makedirs(os.path.join(fern, sub), exist_ok=True)
    with open(os.path.join(fern, "INBOUND", "0000FFF6.pkt"), "wb") as f:
        f.write(packet)

    for sub in ["inbound", "outbound", "tmp", "pkt", "netmail", "bad"] + ["area%d" % i for i in range(5)]:
        os.makedirs(os.path.join(crash, sub), exist_ok=True)
    # Paths relative to the node, which is crashmail's working directory.
    prefs = ['LOGFILE "crashmail.log"', "LOGLEVEL 1", 'INBOUND "inbound"', 'OUTBOUND "outbound"',
             'TEMPDIR "tmp"', 'CREATEPKTDIR "pkt"', 'PACKETDIR "pkt"', 'STATSFILE "stats"',
             'DUPEFILE "dupes" 200000', "DUPEMODE KILL", "DEFAULTZONE 1", "IMPORTSEENBY", "AKA 1:100/1.0",
             'NODE 1:100/2.0 "" ""', 'NETMAIL "NETMAIL" 1:100/1.0 MSG "netmail"', 'AREA "BAD" 1:100/1.0 MSG "bad"']
    for i, area in enumerate(node.AREAS):
        prefs += ['AREA "%s" 1:100/1.0 MSG "area%d"' % (area, i), "EXPORT 1:100/2.0"]
    with open(os.path.join(crash, "crashmail.prefs"), "w") as f:
        f.write("\n".join(prefs) + "\n")
    with open(os.path.join(crash, "inbound", "0000fff6.pkt"), "wb") as f:
        f.write(packet)


if __name__ == "__main__":
    main()

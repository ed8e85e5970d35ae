#!/usr/bin/env python3
"""Writes a scratch node for the export benchmark: FERNPOST.CFG, AREAS.BBS
and five message files (or as many as $BENCH_AREAS names) holding N new
messages between them (most entered on the board, some forwarded with
SEEN-BY and PATH lines), each area exported to the same five destinations.  With a third argument, the same messages as
a crashmail node in that directory: five *.msg areas of new local messages
exported to the same five links, and its crashmail.prefs."""
import os
import random
import struct
import sys

# A message file holds at most 32 767 records: some 4 000 of these messages.
AREAS = ["FIDO_CHAT", "TECH", "RBBS", "C_ECHO", "NET_NEWS"]
AREAS += ["AREA_%d" % i for i in range(len(AREAS), int(os.environ.get("BENCH_AREAS", "5")))]
TARGETS = "1:100/2 3 4 200/1 300/7"
WORDS = ("the of and to in is that it for on was with he as be by at this have from or had not but "
         "what all were when we there can an your which their said if do will each about how up out "
         "modem board sysop echo mail node net zone packet upload download baud").split()
NAMES = ["JOHN DOE", "MARY MAJOR", "BILL BAKER", "ANN ARCHER", "CARL COBB", "DORA DEAN"]
E = b"\xe3"


def field(text, width):
    text = text.encode() if isinstance(text, str) else text
    return (text + b" " * width)[:width]


def decimal(value, width):
    return field(" %d" % value, width)


def header(number, records, rng):
    h = b" " + field(str(number % 10000 or 1), 4) + field(rng.choice(NAMES), 31) + field("ALL", 22)
    h += field("%02d:%02d:%02d" % (rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59)), 8)
    h += b" " + field("%02d-%02d-89" % (rng.randint(1, 12), rng.randint(1, 28)), 8)
    h += field(" ".join(rng.choice(WORDS) for _ in range(3)).upper(), 25) + field("^LOMO^", 15)
    h += b"\xe1" + decimal(records, 4) + b"\0\0" + b" " * 6
    assert len(h) == 128
    return h


def text(rng, forwarded):
    lines = []
    size = rng.randint(300, 1200)
    while sum(len(line) + 1 for line in lines) < size:
        lines.append(" ".join(rng.choice(WORDS) for _ in range(rng.randint(6, 12))).encode())
    body = E.join(lines) + E
    if forwarded:
        net, node = rng.randint(400, 500), rng.randint(1, 50)
        body += b"--- Elsewhere" + E + (" * Origin: Another board (1:%d/%d)" % (net, node)).encode() + E
        body += ("SEEN-BY: %d/%d 100/2 500/1" % (net, node)).encode() + E
        body += ("\x01PATH: %d/%d" % (net, node)).encode() + E
    return body


def stored_message(h, t):
    """The board message as a local stored message (190-byte header, CR
    lines, the tear and origin lines the export adds to a board message)."""
    def fixed(raw, width):
        return (raw.rstrip(b" ") + b"\0" * width)[:width]
    date, time = h[67:75].decode(), h[58:66].decode()
    months = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()
    when = "%s %s %s  %s" % (date[3:5], months[int(date[0:2]) - 1], date[6:8], time)
    head = fixed(h[5:36], 36) + fixed(h[36:58], 36) + fixed(h[75:100], 72) + fixed(when.encode(), 20)
    head += struct.pack("<13H", 0, 0, 1, 0, 100, 0, 0, 0, 0, 0, 0, 0x0100, 0)
    body = t.replace(E, b"\r")
    if b"SEEN-BY:" not in body:
        body += b"--- FERNPOST\r * Origin: Benchmark Board (RBBS-PC 1:100/1)\r"
    return head + body + b"\0"


def message_file(count, rng, stored=None):
    first = 3
    records = [b" " * 128]  # reserved record 2
    messages = []
    for number in range(1, count + 1):
        t = text(rng, rng.random() < 0.2)
        plain = t
        if len(t) % 128:
            t += b" " * (128 - len(t) % 128)
        h = header(number, len(t) // 128 + 1, rng)
        if stored is not None:
            stored.append(stored_message(h, plain))
        messages.append(h + t)
    body = b"".join(messages)
    next_free = first + len(body) // 128
    last = min(32767, int(next_free * 1.6) + 10)
    assert next_free < last * 0.9, "too many messages for the areas: raise BENCH_AREAS"
    checkpoint = decimal(count, 8) + b" " * 59 + decimal(first, 7) + decimal(next_free, 7) + decimal(last, 7)
    checkpoint += decimal(30000, 7) + b" " * 33
    assert len(checkpoint) == 128
    out = checkpoint + b"".join(records) + body
    return out + b" " * (last * 128 - len(out))


def main():
    n, directory = int(sys.argv[1]), sys.argv[2]
    rng = random.Random(1989)
    for sub in ("IN", "OUT", "MSGS"):
        os.makedirs(os.path.join(directory, sub), exist_ok=True)
    with open(os.path.join(directory, "FERNPOST.CFG"), "wb") as f:
        f.write(b"SYSOP Sam Sysop\r\nNODE 1:100/1\r\nMAIL IN\\\r\nHOLD OUT\\\r\n")
    crashmail = sys.argv[3] if len(sys.argv) > 3 else None
    prefs = []
    if crashmail:
        for sub in ("in", "out", "pkt", "tmp", "bad"):
            os.makedirs(os.path.join(crashmail, sub), exist_ok=True)
        links = ["1:100/2.0", "1:100/3.0", "1:100/4.0", "1:200/1.0", "1:300/7.0"]
        prefs = ['LOGFILE "%s/log"' % crashmail, "LOGLEVEL 1", 'INBOUND "%s/in"' % crashmail,
                 'OUTBOUND "%s/out"' % crashmail, 'TEMPDIR "%s/tmp"' % crashmail,
                 'CREATEPKTDIR "%s/pkt"' % crashmail, 'PACKETDIR "%s/pkt"' % crashmail,
                 'STATSFILE "%s/stats"' % crashmail, "DEFAULTZONE 1", "AKA 1:100/1.0"]
        prefs += ['NODE %s "" ""' % link for link in links]
        prefs.append('AREA "BAD" 1:100/1.0 MSG "%s/bad"' % crashmail)
    lines = [b"Benchmark Board ! Sam Sysop"]
    for i, tag in enumerate(AREAS):
        count = n // len(AREAS) + (1 if i < n % len(AREAS) else 0)
        base = "%sM.DEF" % tag[:6] if i < 5 else "AR%04dM.DEF" % i
        lines.append(("MSGS\\%s %s %s" % (base, tag, TARGETS)).encode())
        stored = [] if crashmail else None
        with open(os.path.join(directory, "MSGS", base), "wb") as f:
            f.write(message_file(count, rng, stored))
        if crashmail:
            area = os.path.join(crashmail, tag.lower())
            os.makedirs(area, exist_ok=True)
            for number, bytes_ in enumerate(stored, start=2):  # 1.msg holds the highwater mark
                with open(os.path.join(area, "%d.msg" % number), "wb") as f:
                    f.write(bytes_)
            prefs += ['AREA "%s" 1:100/1.0 MSG "%s"' % (tag, area), "EXPORT " + " ".join(links)]
    if crashmail:
        with open(os.path.join(crashmail, "crashmail.prefs"), "w") as f:
            f.write("\n".join(prefs) + "\n")
    with open(os.path.join(directory, "AREAS.BBS"), "wb") as f:
        f.write(b"\r\n".join(lines) + b"\r\n")


if __name__ == "__main__":
    main()

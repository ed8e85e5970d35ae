#!/usr/bin/env python3
"""Writes the sample node under examples/node: configuration, areas file,
two message files with users files, three incoming stored messages, and a
mailer's inbound holding a packet and a ZIP bundle; and the board of the
example node beside binkd (examples/binkd-node/MSGS).
Run it again to restore the samples to their pristine state."""
import os
import shutil
import struct
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
NODE = os.path.join(HERE, "node")
BINKD_NODE = os.path.join(HERE, "binkd-node")
EOL = b"\xe3"  # the board's line end


def field(text, width):
    return text.encode("latin-1")[:width].ljust(width, b" ")


def blank_led(n):
    return (" " if n >= 0 else "") + str(n)


def checkpoint(highest, first, next_free, last, max_msgs):
    rec = bytearray(b" " * 128)
    rec[0:8] = field(blank_led(highest), 8)
    rec[67:74] = field(blank_led(first), 7)
    rec[74:81] = field(blank_led(next_free), 7)
    rec[81:88] = field(blank_led(last), 7)
    rec[88:95] = field(blank_led(max_msgs), 7)
    return bytes(rec)


def header(number, frm, to, time, date, subject, count, private=False, echoed=False):
    rec = bytearray(b" " * 128)
    rec[0:1] = b"*" if private else b" "
    rec[1:5] = field(str(number), 4)
    rec[5:36] = field(frm, 31)
    rec[36:58] = field(to, 22)
    rec[58:66] = field(time, 8)
    rec[63:64] = b"." if echoed else b":"
    rec[67:75] = field(date, 8)
    rec[75:100] = field(subject, 25)
    rec[100:115] = field("^JOES^" if private else "^LOMO^", 15)
    rec[115] = 225
    rec[116:120] = field(blank_led(count), 4)
    rec[120:122] = struct.pack("<h", 5)
    return bytes(rec)


def message_file(messages, first=3, last=120, max_msgs=400):
    body = b""
    highest = 0
    for m in messages:
        text = m.pop("text")
        if len(text) % 128:
            text += b" " * (128 - len(text) % 128)
        count = len(text) // 128 + 1
        body += header(count=count, **m) + text
        highest = max(highest, m["number"])
    next_free = first + len(body) // 128
    out = checkpoint(highest, first, next_free, last, max_msgs)
    out += b" " * 128 * (first - 2)  # the board's reserved records
    out += body
    out += b" " * 128 * (last - len(out) // 128)
    return out


def users_file(names, records=16):
    recs = [bytearray(b" " * 128) for _ in range(records)]
    # place each user where the board's hashed probe looks first
    for name in names:
        n = name.encode()
        r = records
        c1, c2, cl, cm = n[0], n[1], n[-1], n[(len(n) + 1) // 2 - 1]
        home = (c1 * 100 + cm * 10 + cl) % r + 1
        recs[home - 1][0:31] = field(name, 31)
        recs[home - 1][57] = 0
    return b"".join(bytes(r) for r in recs)


def stored(frm, to, subject, date_time, orig, dest, text, attribute=0):
    h = bytearray(190)
    for off, width, value in ((0, 36, frm), (36, 36, to), (72, 72, subject), (144, 20, date_time)):
        v = value.encode("latin-1")[: width - 1]
        h[off:off + len(v)] = v
    struct.pack_into("<h", h, 166, dest[1])
    struct.pack_into("<h", h, 168, orig[1])
    struct.pack_into("<h", h, 172, orig[0])
    struct.pack_into("<h", h, 174, dest[0])
    struct.pack_into("<H", h, 186, attribute)
    return bytes(h) + text


def packet(orig, dest, password, messages):
    """A type 2+ packet: orig and dest are (zone, net, node)."""
    h = bytearray(58)
    struct.pack_into("<HHHHHHHHHHH", h, 0, orig[2], dest[2], 2026, 11, 11, 21, 0, 0, 0, 2, orig[1])
    struct.pack_into("<H", h, 22, dest[1])
    h[24] = 0xFE
    h[26:26 + len(password)] = password
    struct.pack_into("<HH", h, 34, orig[0], dest[0])
    struct.pack_into("<HH", h, 40, 0x0100, 0)
    struct.pack_into("<HHHHH", h, 44, 0x0001, orig[0], dest[0], 0, 0)
    body = b""
    for m in messages:
        body += struct.pack("<HHHHHHH", 2, m["orig"][1], m["dest"][1], m["orig"][0], m["dest"][0], 0, 0)
        body += m["date"].encode().ljust(20, b"\0")[:20]
        body += m["to"].encode() + b"\0" + m["frm"].encode() + b"\0" + m["subject"].encode() + b"\0"
        body += m["text"] + b"\0"
    return bytes(h) + body + b"\0\0"


def bundle(path, member, data):
    full = os.path.join(NODE, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with zipfile.ZipFile(full, "w", zipfile.ZIP_DEFLATED) as z:
        info = zipfile.ZipInfo(member, date_time=(2026, 12, 11, 21, 30, 0))
        info.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(info, data)


def write(path, data, base=NODE):
    full = os.path.join(base, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(data)


def main():
    shutil.rmtree(NODE, ignore_errors=True)
    write("FERNPOST.CFG", b"\r\n".join([
        b"; FERNPOST sample node",
        b"SYSOP    Sam Sysop",
        b"SYSALIAS Sam Sysop",
        b"NODE     1:100/10",
        b"AKA      1:100/11",
        b"MAIL     IN\\            ; incoming and outgoing stored messages",
        b"DUPS     DUPS\\",
        b"HOLD     OUT\\           ; packets are built here with -O",
        b"SIZE     15000",
        b"SECURITY 5",
        b"INBOUND  INBOUND\\       ; where the mailer puts what it receives",
        b"PASSWORD 1:200/5 SAMPLE",
    ]) + b"\r\n")
    write("AREAS.BBS", b"\r\n".join([
        b"; origin text ! sysop",
        b"Sample Board, Springfield ! Sam Sysop",
        b"MSGS\\FIDOM.DEF FIDO_CHAT 1:100/20 21 1:200/5",
        b"MSGS\\TECHM.DEF TECH 100/20 200/5",
    ]) + b"\r\n")
    write("MSGS/FIDOM.DEF", message_file([
        dict(number=1, frm="SAM SYSOP", to="ALL", time="09:15:00", date="12-10-26",
             subject="WELCOME TO FIDO_CHAT", echoed=True,
             text=b"This echo was set up today." + EOL + b"Be nice." + EOL),
        dict(number=2, frm="MARY LOCAL", to="ALL", time="18:02:44", date="12-11-26",
             subject="ANYONE FROM NET 200?",
             text=b"Hello to everybody out there on FidoNet." + EOL
                  + b"Written on the board, waiting to be sent." + EOL),
    ]))
    write("MSGS/FIDOU.DEF", users_file(["SAM SYSOP", "MARY LOCAL", "PETE REMOTE"]))
    write("MSGS/TECHM.DEF", message_file([]))
    write("MSGS/TECHU.DEF", users_file(["SAM SYSOP"]))
    os.makedirs(os.path.join(NODE, "DUPS"), exist_ok=True)
    os.makedirs(os.path.join(NODE, "OUT"), exist_ok=True)
    write("IN/1.MSG", stored(
        "Pete Remote", "Mary Local", "Re: Anyone from net 200?", "11 Dec 26  20:15:00",
        (200, 5), (100, 10),
        b"AREA:FIDO_CHAT\r\x01EID:1a2b 5b8ca1e0\rHi Mary, net 200 here.\r"
        b"Greetings from the other side.\r--- Sample Mailer\r"
        b" * Origin: Remote Point of View (1:200/5)\r"
        b"SEEN-BY: 100/10 20 21 200/5\r\x01PATH: 200/5\r"))
    write("IN/2.MSG", stored(
        "Tina Tech", "All", "Disk controller question", "Fri 11 Dec 26 21:40",
        (100, 20), (100, 10),
        b"AREA:TECH\rWhich controller works with a 40 MB drive?\r"
        b"--- Sample Mailer\r * Origin: Tech Corner (1:100/20)\r"
        b"SEEN-BY: 100/10 20\r\x01PATH: 100/20\r"))
    write("IN/3.MSG", stored(
        "Pete Remote", "Mary Local", "Re: Anyone from net 200?", "11 Dec 26  20:15:00",
        (200, 5), (100, 10),
        b"AREA:FIDO_CHAT\r\x01EID:1a2b 5b8ca1e0\rHi Mary, net 200 here.\r"
        b"Greetings from the other side.\r--- Sample Mailer\r"
        b" * Origin: Remote Point of View (1:200/5)\r"
        b"SEEN-BY: 100/10 20 21 200/5\r\x01PATH: 200/5 100/21\r"))

    # What the mailer received: a bare packet from 1:100/20 (an echomail
    # message and a netmail for the sysop) and a bundle from 1:200/5.
    write("INBOUND/0000FFF6.PKT", packet((1, 100, 20), (1, 100, 10), b"", [
        dict(orig=(100, 20), dest=(100, 10), date="12 Dec 26  08:05:00", to="All", frm="Tina Tech",
             subject="Re: Disk controller question",
             text=b"AREA:TECH\r\x01EID:2c3d 5b8cb2f0\rFound one: the WD1003 works fine.\r"
                  b"--- Sample Mailer\r * Origin: Tech Corner (1:100/20)\r"
                  b"SEEN-BY: 100/10 20\r\x01PATH: 100/20\r"),
        dict(orig=(100, 20), dest=(100, 10), date="12 Dec 26  08:06:00", to="Sam Sysop", frm="Tina Tech",
             subject="Your node entry",
             text=b"Sam, your node list entry is fine now.\r"),
    ]))
    bundle("INBOUND/00C80005.SU0", "00C80005.PKT", packet((1, 200, 5), (1, 100, 10), b"SAMPLE", [
        dict(orig=(200, 5), dest=(100, 10), date="12 Dec 26  09:10:00", to="All", frm="Pete Remote",
             subject="Weekend meeting",
             text=b"AREA:FIDO_CHAT\r\x01EID:3e4f 5b8cc300\rNet 200 meets on Saturday.\r"
                  b"--- Sample Mailer\r * Origin: Remote Point of View (1:200/5)\r"
                  b"SEEN-BY: 100/10 20 21 200/5\r\x01PATH: 200/5\r"),
    ]))


def binkd_node():
    """The board of the node beside binkd: one message waiting to be sent."""
    base = BINKD_NODE
    write("MSGS/CHATM.DEF", message_file([
        dict(number=1, frm="SAM SYSOP", to="ALL", time="10:00:00", date="12-12-26",
             subject="HELLO FROM MY BOARD",
             text=b"My Board is on the network now." + EOL + b"Say hello!" + EOL),
    ]), base)
    write("MSGS/CHATU.DEF", users_file(["SAM SYSOP"]), base)
    write("MSGS/TECHM.DEF", message_file([]), base)
    write("MSGS/TECHU.DEF", users_file(["SAM SYSOP"]), base)


if __name__ == "__main__":
    main()
    binkd_node()

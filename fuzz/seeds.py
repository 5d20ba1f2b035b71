#!/usr/bin/env python3
"""Writes the small seed inputs of fuzz/corpus/<target>/ (run from fuzz/).
The inputs are built from the same cases the unit and end-to-end tests use;
libFuzzer adds what it finds to its own working corpus, not to these."""
import os
import struct

def put(target, name, data):
    d = os.path.join("corpus", target)
    os.makedirs(d, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("latin-1")
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)

CFG = ["msg.dat", "dir.dat", "dir2.dat", "mb.dat", "wp.dat", "jnl.dat",
       "bid.dat", "help.dat", "info.dat", "fwd.dat", "gm.txt", "temp.tmp",
       "QA1ABC", "QA1ABC.#13.JPN.AS", "QA1ABC", "sysop", "-9", "0", "3", "0",
       "0", "TXSM", "ABAB", "line24"]

def cfg():
    put("config", "plain", "\n".join(CFG) + "\n")
    put("config", "crlf_comments", ";top\r\n" + "\r\n;mid\r\n".join(CFG) + "\r\n;end\r\n\x1a junk")
    put("config", "long_path", "\n".join(CFG[:3] + ["p" * 65] + CFG[4:]))
    put("config", "nul_and_eof", "\n".join(CFG[:5] + ["wp\0.dat"] + CFG[6:20]) + "\n\x1a")
    put("config", "piece_199", ";" + "c" * 250 + "\n" + "\n".join(CFG))

def fields():
    put("fields", "wild", b"\x06\x05JA?*\0\x06JA\0\0\0\0")
    put("fields", "words", b"\x06\x06JA1 XY\x05ABC\0\0")
    put("fields", "address", b"\x24\x20QB1XYZ.#13.JPN.AS               \x06#13.JP")

def dates():
    for name, b in [("march31", [25, 2, 31, 0, 0, 0]), ("year0", [0, 1, 1, 0, 0, 255]),
                    ("minus14", [25, 245, 10, 0, 0, 0]), ("hour24", [25, 1, 31, 24, 0, 0])]:
        put("dates", name, bytes(b + [25, 1, 1, 5, 0, 0, 0xF7]))

def sketch(number, status=b" ", next_=0, prev=0, offset=0, size=0,
           date=(25, 1, 1), hour=10, type_=b"B"):
    return (struct.pack("<H", number) + type_ + status + struct.pack("<HHHH", next_, prev, offset, size)
            + bytes(date) + bytes([hour]))

def wp_record(call, deleted=False, ptrs=(0, 0, 0)):
    r = bytearray(128)
    r[0:6] = call.ljust(6).encode()
    r[17:22] = (b"D" if deleted else b" ") + b"    "
    r[96:98] = struct.pack("<H", ptrs[0])
    r[98:100] = struct.pack("<H", ptrs[1])
    r[102:104] = struct.pack("<H", ptrs[2])
    return bytes(r)

def mbsweep():
    mb = b"HELLO\r\n\x1aSECOND\r\nLINE\r\n\x1a" + b"x" * 250 + b"\r\n\x1aTAIL"
    dirs = (sketch(1, b"K", 2, 0, 0, 7) + sketch(2, b" ", 3, 1, 8, 14)
            + sketch(3, b"K", 4, 2, 23, 252) + sketch(4, b" ", 5, 3, 276, 4, (24, 1, 1)))
    bad = (sketch(1, b" ", 1, 0, 0) + sketch(2, b" ", 1, 0, 900) + sketch(0, b" ", 2, 0, 8)
           + sketch(4, b" ", 65535, 0, 23) + b"partial")
    wp = (wp_record("QA1ABC", ptrs=(1, 3, 9)) + wp_record("QB2XYZ", True, (2, 0, 0))
          + wp_record("QC3DEF", ptrs=(0, 4, 1)) + b"tail")
    gm = (b"; rules\r\nA0100       >*\r\nA9000       <QA1ABC\r\nBxx00       S\r\n"
          b"A0001       @EU\r\nA0001       #JPN.AS\r\nA0200       IQ*\r\n\r\nA0000       >*\r\n")
    for mode in range(5):
        for layout, d in ((1, dirs), (1, bad)):
            tag = "sound" if d is dirs else "broken"
            put("mbsweep", f"mode{'012KW'[mode]}_{tag}",
                bytes([mode, layout]) + struct.pack("<HHH", len(d), len(mb), len(wp)) + d + mb + wp + gm)

R_LINES = [
    ("full", 0, "R:950102/0930Z @:QA1BCD.#ABC.QQ.EU #:12345 Z:123-45\r\n"),
    ("number_at", 0, "R:950102/0930Z 54321@QB2CDE #:12345 Z:123-45\r\n"),
    ("minus9", 0xF7, "R:950102/0500"),
    ("brackets", 0, "R:950102/0930Z [@:QX9XX #:1] @:QA1BCD"),
    ("open_bracket", 0, "R:950102/0930Z [ @:QA1BCD"),
    ("year0", 0, "R:000102/0930Z R:960101/1000Z"),
    ("seven_digits", 0, "R:950102/0930Z 1234567@QB2XYZ"),
    ("long", 2, "R:991231/2300 @:" + "Q" * 290),
    ("calls", 0, "QA1BCD Q1ABC 1Q2BC\0QA1B."),
]

def rheader():
    for name, offset, line in R_LINES:
        put("rheader", name, bytes([offset]) + line.encode("latin-1"))

def dir_record(number=1, type_=b"B", status=b" ", to=b"ALL   ", frm=b"QA1ABC",
               at=b"EU.#13", origin=b"QB1XYZ.#13.JPN.AS", subject=b"HELLO NET",
               bid=b"1234_QA1ABC", date=(25, 1, 1), time=(10, 0, 0)):
    r = bytearray(256)
    r[0:2] = struct.pack("<H", number)
    r[2:3], r[4:5] = type_, status
    r[9:15] = to.ljust(6)
    r[15:51] = at.ljust(36)
    r[51:57] = frm.ljust(6)
    r[57:93] = origin.ljust(36)
    r[93:96], r[96:99] = bytes(date), bytes(time)
    r[99:99 + len(subject)] = subject
    r[179:179 + len(bid)] = bid
    return bytes(r)

def kill_rules():
    clock = bytes([25, 5, 14, 12, 0, 0])  # 25-06-15 12:00:00 once brought into range
    gm = (b"; rules\r\nA0100       >*\r\nA9000       <QA1ABC\r\nBxx00       S\r\n"
          b"A0001       @EU\r\nA0001       #JPN.AS\r\nA0001       #Q*.#13\r\n"
          b"B0200       IQ*\r\nA0000       SNET\r\n\r\nA0000       >*\r\n")
    recs = (dir_record() + dir_record(2, frm=b"QA1ABC", date=(25, 6, 15), time=(12, 0, 0))
            + dir_record(3, status=b"K") + dir_record(0) + dir_record(5, origin=b" " * 36))
    put("kill_rules", "mixed", clock + struct.pack("<H", len(gm)) + gm + recs)
    many = b"".join(b"A%02d%02d       >*\n" % (i % 90, i % 31) for i in range(250))
    put("kill_rules", "rules_250", clock + struct.pack("<H", len(many)) + many + dir_record())
    odd = b"Axx00       >*\nA01yy       >*\nA0100       X*\n" + b"A0100       S" + b"y" * 300 + b"\n"
    put("kill_rules", "odd_ages", clock + struct.pack("<H", len(odd)) + odd + dir_record())

def dir6_sketch(flags=0, type_=b"B", pn=1, stamp=7, calls=0, seqno=0):
    return bytes([flags]) + type_ + struct.pack("<H", pn) + bytes([stamp, calls]) + struct.pack("<H", seqno)

def dir6_record(seqno, pn, status=b" ", stamp=b"9512312359"):
    r = bytearray(b" " * 256)
    r[0:5] = b"%05d" % seqno
    r[5:6], r[8:9] = b"B", status
    r[13:19], r[19:25], r[25:31] = b"ALL   ", b"QB2XYZ", b"QA1ABC"
    r[31:41] = stamp
    r[71:83] = b"1234_QA1ABC "
    r[87:92] = b"%5d" % pn
    return bytes(r)

def mblift_dir():
    def block(text):
        return text + b"\0" * (-len(text) % 128)
    mb6 = (block(b"First subject\rR:950102/0930Z @:QA1BCD.#ABC.QQ.EU #:12345 Z:123-45\r"
                 b"R:950101/0800 @:QB2XYZ.EU\rHello\rWorld\r\x1a")
           + block(b"S" * 250 + b"\r" + b"L" * 250 + b"\rtail\x1a")
           + block(b"no ctrl-z at the end\rline"))
    sketches = (dir6_sketch(pn=1) + dir6_sketch(1, pn=2) + dir6_sketch(pn=2) + dir6_sketch(pn=0)
                + dir6_sketch(pn=5, stamp=99) + dir6_sketch(pn=900) + dir6_sketch(4, pn=4))
    wp = bytes(128) + b"partial"
    for flags, name, d in ((1, "sketched", sketches),
                           (0, "raw", dir6_record(1, 1) + dir6_record(2, 2, b"K") + dir6_record(3, 3)
                            + dir6_record(4, 0) + b"partial record"),
                           (0, "number_error", dir6_record(1, 1) + dir6_record(3, 2))):
        put("mblift_dir", name, bytes([flags, 0xF7]) + struct.pack("<HH", len(d), len(wp)) + d + wp + mb6)

def wp6_record(call, dates=b"950101960202??????", counter=b"  123", text_a=b"two words",
               text_b=b"?", zip_=b"123-45", home=b"QB2XY"):
    r = bytearray(b" " * 128)
    r[0:6] = call.ljust(6)
    r[6:24] = dates
    r[24:29] = counter
    r[34:34 + len(text_a)] = text_a
    r[50:50 + len(text_b)] = text_b
    r[66:72] = zip_.ljust(6)
    r[72:78] = home.ljust(6)
    return bytes(r)

def mblift_wp():
    put("mblift_wp", "two_and_tail", b"\0" + wp6_record(b"QA1ABC") + wp6_record(b"QB2XYZ", b"x1y2z3" * 3,
        b"99999", b"?", b"word", b"?", b"?") + b"tail of 44 bytes")
    put("mblift_wp", "stale", b"\3" + wp6_record(b"QC3DEF", counter=b"7a8b9"))

def nodeprep():
    cmd = b"; setup\nMYCALL QA1ABC\r\n#1\n/ 1200\n\nINTERVAL 3\n#A\n/115200\n/\n ;not a comment\nLAST"
    replies = b"".join(bytes([len(r)]) + r for r in (b"\r\nok\r\n", b"", b"cmd", b"EH?\r\n", b"\0\0"))
    put("nodeprep", "plain", bytes([0, 0]) + struct.pack("<HH", 0x0003, len(cmd)) + cmd + replies)
    put("nodeprep", "missing_port", bytes([0, 0]) + struct.pack("<HH", 0x0001, len(cmd)) + cmd + replies)
    put("nodeprep", "esc", bytes([5, 3]) + struct.pack("<HH", 0xFFFF, len(cmd)) + cmd)
    put("nodeprep", "no_cts", bytes([2, 10]) + struct.pack("<HH", 0xFFFF, len(cmd)) + cmd)
    long_line = b"X" * 1000 + b"\n#?\nEND\n"
    put("nodeprep", "long_line", bytes([0, 0]) + struct.pack("<HH", 0xFFFF, len(long_line)) + long_line)

MARKER = ("mbsweep switch 2\ncompaction mb\nfolder 240ba795968af387 1311\n"
          "folder 240ba795968af387 1290\ntemp 1 temp.tmp\ntexts 0 mb.dat\n"
          "replace mb\nwork 1 temp.tmp\ntarget 0 mb.dat\nold 52471 81 1733059200123456789\n"
          "new 1318 40 1733059301987654321 a3ff667a830708b2\n"
          "replace dir\nwork 1 temp.tmp.mbdir\ntarget 0 dir.dat\n"
          "old 1312 1280 1733059300555555555\nnew 1319 1280 1733059301999999999 baeef7bcb5ed9e92\n"
          "records 5 9f1c0a6b2d3e4f50\nend\n")

def marker_paths():
    put("marker_paths", "marker", "\0" + MARKER)
    put("marker_paths", "marker_escapes", "\0" + MARKER.replace("texts 0 mb.dat", "texts 0 m\\\\b\\r.dat"))
    put("marker_paths", "earlier", "\0mbsweep switch 1\ncompaction mb\nfolder /srv/bbs\n")
    put("marker_paths", "dos_path", "\1C:\\BBS\\..\\Dir.BBS")
    put("marker_paths", "dos_leaves", "\1c:..\\..\\x")

cfg()
fields()
dates()
mbsweep()
rheader()
kill_rules()
mblift_dir()
mblift_wp()
nodeprep()
marker_paths()

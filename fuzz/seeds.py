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

cfg()
fields()
dates()
mbsweep()

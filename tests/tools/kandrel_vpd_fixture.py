#!/usr/bin/env python3
"""Writes VPD database files for the tests, from a description on stdin.

This is the tests' own writer (Python struct), independent of the database
class's writer mode. Usage:

  kandrel_vpd_fixture.py <data dir>            description as JSON on stdin
  kandrel_vpd_fixture.py <data dir> --generate <chassis> <frames>

The description: {"chassis": [...], "bpa": [...], "sma": [...],
"trailing": {"chassis": n, ...}} where trailing adds n bytes of a partial
record at the end of that file. Records:

  chassis: loc, mtms, sw_fru, dca1_fru, dca2_fru, risers, timestamp
           risers: [{"slot": i, "nbr1": loc, "port1": n, "nbr2": loc,
                     "port2": n, "fru": fru}]
  bpa:     loc, timestamp, mtms, bpc1, bpr1 [3], bpd1 [3], bpc2, bpr2, bpd2
  sma:     loc, fru, cec_mtms, nbr, timestamp

loc is [network, type, frame, cage, chip]; mtms is [type-model, serial]; a
fru is {"ds", "pn", "ec", "fn", "sn", "cc", "yl"}. Texts are Latin-1 and are
cut or NUL-padded to their field width, so a text may fill its whole field.
Missing fields are empty (zero bytes).
"""
import json
import os
import struct
import sys

FRU_WIDTHS = [("ds", 31), ("pn", 13), ("ec", 13), ("fn", 13), ("sn", 13), ("cc", 5), ("yl", 31)]


def text(value, width):
    raw = (value or "").encode("latin-1")[:width]
    return raw + b"\0" * (width - len(raw))


def loc_word(loc):
    if not loc:
        return 0
    nwk, typ, frame, cage, chip = loc
    return ((nwk & 0xF) << 28) | ((typ & 0xF) << 24) | ((frame & 0xFFF) << 12) | \
        ((cage & 0xFF) << 4) | (chip & 0xF)


def mtms(value):
    value = value or ["", ""]
    return text(value[0], 9) + text(value[1], 8)


def fru(value):
    value = value or {}
    return b"".join(text(value.get(name, ""), width) for name, width in FRU_WIDTHS)


def chassis(rec):
    out = struct.pack(">I", loc_word(rec.get("loc")))
    out += mtms(rec.get("mtms"))
    out += fru(rec.get("sw_fru")) + fru(rec.get("dca1_fru")) + fru(rec.get("dca2_fru"))
    out += b"\0\0"
    risers = {r["slot"]: r for r in rec.get("risers", [])}
    for slot in range(16):
        r = risers.get(slot, {})
        out += struct.pack(">IiIi", loc_word(r.get("nbr1")), r.get("port1", 0),
                           loc_word(r.get("nbr2")), r.get("port2", 0))
        out += fru(r.get("fru")) + b"\0"
    out += text(rec.get("timestamp"), 28)
    assert len(out) == 2584
    return out


def bpa(rec):
    out = struct.pack(">I", loc_word(rec.get("loc")))
    out += text(rec.get("timestamp"), 28) + mtms(rec.get("mtms"))
    for side in ("1", "2"):
        out += fru(rec.get("bpc" + side))
        for kind in ("bpr", "bpd"):
            entries = rec.get(kind + side, [])
            for i in range(3):
                out += fru(entries[i] if i < len(entries) else None)
    out += b"\0"
    assert len(out) == 1716
    return out


def sma(rec):
    out = struct.pack(">I", loc_word(rec.get("loc")))
    out += fru(rec.get("fru")) + mtms(rec.get("cec_mtms"))
    out += struct.pack(">I", loc_word(rec.get("nbr")))
    out += text(rec.get("timestamp"), 28)
    assert len(out) == 172
    return out


def generate(n_chassis, n_frames):
    """A large network for the benchmark: chassis spread over frames, risers
    cabled to adapters, a BPA per frame."""
    desc = {"chassis": [], "bpa": [], "sma": []}
    full = {"ds": "Riser card", "pn": "PN12345", "ec": "EC01", "fn": "FN777", "sn": "SN0001",
            "cc": "RS01", "yl": "P1-C1"}
    for i in range(n_chassis):
        frame = 1 + i % n_frames
        cage = 1 + i // n_frames
        risers = [{"slot": s, "nbr1": [1, 1, frame, cage, s % 8], "port1": s % 4,
                   "nbr2": [1, 0, frame, cage, (s + 1) % 8], "port2": (s + 1) % 4, "fru": full}
                  for s in range(15)]
        desc["chassis"].append({"loc": [1, 5, frame, cage, 0],
                                "mtms": ["7390-QN4", "S%06d" % i], "sw_fru": full,
                                "dca1_fru": full, "dca2_fru": full, "risers": risers,
                                "timestamp": "2026-01-01 00:00:00"})
    for f in range(1, n_frames + 1):
        desc["bpa"].append({"loc": [1, 4, f, 255, 0], "mtms": ["7A10-F01", "F%06d" % f],
                            "bpc1": full, "bpr1": [full] * 3, "bpd1": [full] * 3,
                            "bpc2": full, "bpr2": [full] * 3, "bpd2": [full] * 3})
        for chip in range(8):
            desc["sma"].append({"loc": [1, 1, f, 1, chip], "fru": full,
                                "cec_mtms": ["9110-C01", "C%06d" % f],
                                "nbr": [1, 5, f, 1, 0]})
    return desc


def main():
    data_dir = sys.argv[1]
    if len(sys.argv) >= 5 and sys.argv[2] == "--generate":
        desc = generate(int(sys.argv[3]), int(sys.argv[4]))
    else:
        desc = json.load(sys.stdin)
    os.makedirs(data_dir, exist_ok=True)
    trailing = desc.get("trailing", {})
    for name, encode in (("chassis", chassis), ("bpa", bpa), ("sma", sma)):
        if desc.get("missing") == name:
            continue
        body = b"".join(encode(r) for r in desc.get(name, []))
        body += b"\x5a" * trailing.get(name, 0)
        with open(os.path.join(data_dir, name + "_vpd.db"), "wb") as out:
            out.write(body)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Answer times of the hardware-server simulator on a large fabric.

Generates a description (default 500 switches, 5000 CECs), starts the
simulator on a free port, and measures with a client of its own:
  - the start-up (load and index the description),
  - every list query (service processors, BPAs, switches, consoles) and the
    mode query,
  - the data query of every service processor and BPA, sent the way the
    central daemon sends them (all queued, then all answers read),
  - the same data queries one at a time (request, answer, next),
  - the pass-through requests of one CEC explore for every CEC.

  bench_hws.py [--switches 500] [--cecs 5000] [--log]
"""

import argparse
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "fabric"))
import gen_fabric  # noqa: E402


def req(major, minor, payload=b"", vport=0, seq=1, dev=0, third=0):
    return (struct.pack("<IBBHIH", 0xABABABAB, major, minor, len(payload), vport, 0)
            + struct.pack("<iiQ", seq, dev, third) + payload)


def fips(op, data=b"", func=5, flag=0x08, flag2=0, length=24, data_len=0):
    return struct.pack(">IIIHBBIHH", 0xDECAFF00, length, 0, func, flag, flag2, data_len, op, 0) + data


def hyp(op, area, flag2=0x0A, data_len=6):
    return fips(op, area.ljust(16, b"\0"), 0x8001, 0x80, flag2, 40, data_len)


class Reader:
    def __init__(self, sock):
        self.sock = sock
        self.buf = bytearray()

    def replies(self, count):
        out = []
        while len(out) < count:
            while len(self.buf) >= 30:
                length = struct.unpack_from("<H", self.buf, 6)[0]
                if len(self.buf) < 30 + length:
                    break
                out.append(bytes(self.buf[:30 + length]))
                del self.buf[:30 + length]
                if len(out) == count:
                    return out
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise EOFError("simulator closed the connection")
            self.buf += chunk
        return out


def timed(label, fn, count=None):
    t0 = time.perf_counter()
    result = fn()
    dt = time.perf_counter() - t0
    rate = "" if not count else "  (%d requests, %.1f us each, %.0f/s)" % (
        count, dt * 1e6 / count, count / dt)
    print("%-44s %9.3f s%s" % (label, dt, rate))
    return result


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--switches", type=int, default=500)
    ap.add_argument("--cecs", type=int, default=5000)
    ap.add_argument("--log", action="store_true", help="with the request log on (as in tests)")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "fabric.json")
        desc = timed("generate %d switches, %d CECs" % (args.switches, args.cecs),
                     lambda: gen_fabric.generate(switches=args.switches, cecs=args.cecs,
                                                 lpars_per_cec=1))
        with open(path, "w") as f:
            import json
            json.dump(desc, f, separators=(",", ":"))
        print("%-44s %9.1f MB" % ("description size", os.path.getsize(path) / 1e6))
        ready = os.path.join(d, "ready")
        t0 = time.perf_counter()
        extra = ["--log", os.path.join(d, "hws.log")] if args.log else []
        proc = subprocess.Popen([sys.executable, os.path.join(HERE, "hws_sim.py"), "--fabric", path,
                                 "--port", "0", "--ready-file", ready] + extra,
                                stderr=subprocess.DEVNULL,
                                env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
        try:
            while not os.path.exists(ready):
                if proc.poll() is not None:
                    sys.exit("the simulator did not start")
                time.sleep(0.01)
            print("%-44s %9.3f s" % ("simulator start (load, index, listen)",
                                     time.perf_counter() - t0))
            with open(ready) as f:
                port = int(f.readline().split("=")[1])
            s = socket.create_connection(("127.0.0.1", port))
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            rd = Reader(s)
            s.sendall(req(0x20, 0x40, struct.pack("<4sIII", b"\x7f\0\0\1", 0, 0, 0xC0000)))
            rd.replies(1)
            parm = struct.pack("<I", 1)
            lists = [req(0x10, 0x40)] + [req(0x10, m, parm) for m in (0x20, 0x35, 0x3B, 0x26)]

            def all_lists():
                s.sendall(b"".join(lists))
                return rd.replies(len(lists))
            got = timed("mode and the four list queries", all_lists, len(lists))
            fsps = struct.unpack("<%dI" % (len(got[1]) // 4 - 7), got[1][30:])
            bpas = struct.unpack("<%dI" % (len(got[2]) // 4 - 7), got[2][30:])
            print("%-44s %9d FSPs, %d BPAs, %d switches" % ("listed", len(fsps), len(bpas),
                                                             (len(got[3]) - 30) // 4))
            data = ([req(0x10, 0x23, parm, v, i, 10000 + i) for i, v in enumerate(fsps)]
                    + [req(0x10, 0x38, parm, v, i, 20000 + i) for i, v in enumerate(bpas)])

            def queued():
                s.sendall(b"".join(data))
                return rd.replies(len(data))
            timed("data of every FSP and BPA, queued", queued, len(data))

            def one_by_one():
                for r in data:
                    s.sendall(r)
                    rd.replies(1)
            timed("data of every FSP and BPA, one at a time", one_by_one, len(data))

            explore = []
            for i, cec in enumerate(desc["cecs"]):
                v = cec["vport"]
                explore += [req(0x50, 0x60, fips(op, func=6 if op == 0x8F0F else 5), v, i)
                            for op in (0x103, 0x107, 0x1104, 0xF0B, 0x110C, 0x8F0F)]
                for h in cec["hcas"]:
                    explore.append(req(0x50, 0x60, fips(0xF0E, struct.pack(">I", h["handle"])),
                                       v, i, third=h["handle"]))
                    explore.append(req(0x50, 0x60, hyp(0xC04, struct.pack(">IH", h["drc_index"], 0)),
                                       v, i, third=h["drc_index"]))
                explore.append(req(0x50, 0x60, hyp(0xC03, b"\0\0", 0x0E, 2), v, i))
                for lp in cec["lpars"]:
                    explore.append(req(0x50, 0x60, hyp(0x203, struct.pack(">H", lp["id"]), 0x0E, 2),
                                       v, i))

            def explore_all():
                s.sendall(b"".join(explore))
                return rd.replies(len(explore))
            timed("explore pass-throughs of every CEC, queued", explore_all, len(explore))
            s.close()
        finally:
            proc.terminate()
            proc.wait()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        # Ctrl-C: the usual status for it, without a traceback.
        sys.exit(130)

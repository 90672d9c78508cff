#!/usr/bin/env python3
"""Test client of the trace logging daemon: builds trace records and relay
payloads with struct, field by field at their wire offsets, independently of
the daemon's own codec.

  trace_client.py record [k=v ...]          2768 record bytes as hex on stdout
  trace_client.py relay [k=v ...]           2409 relay payload bytes as hex
  trace_client.py send PORT [k=v ...]       connect to 127.0.0.1:PORT, send one record
Field values: numbers in decimal or 0x..., texts as given; "data" and
"payload" in hex; "mark" a relayed chunk's number in its file.
"""
import socket
import struct
import sys

REC = 2768
U = 8  # the union starts after trace_type and remote_cmd

TRACE = {  # name: (union offset, struct format or text width)
    "trace_file_name": (0, 128), "trace_data_len": (128, "<I"), "file_version": (132, 24),
    "detail_level": (156, "<I"), "entity_id": (160, 32), "location_id": (192, "<I"),
    "file_name": (196, 128), "appl_name": (324, 32), "line_number": (356, "<i"),
    "hostname": (360, 64), "TOD": (424, "<Q"), "sec": (432, "<i"), "usec": (436, "<i"),
    "BPA_ts": (440, "<Q"), "data_len": (448, "<I"), "data": (452, 2048),
    "trace_msg": (2500, 256), "port_number": (2756, "<B"),
}
ERRLOG = {
    "payload": (0, 2048), "logType": (2048, "<B"), "errorId": (2050, "<H"),
    "logOption": (2052, "<I"), "refcodeExt": (2056, "<Q"), "eventName": (2064, 12),
    "primaryData": (2076, 256), "primaryDataLen": (2332, "<I"), "hasSecondary": (2336, "<B"),
    "testint": (2340, "<i"), "location_code": (2344, 50), "SRC": (2396, "<Q"),
    "whichLog": (2404, "<i"),
}
RELAY = {  # packed, big-endian
    "trace_type": (0, ">i"), "remote_cmd": (4, ">I"), "payload": (8, 2048),
    "logType": (2056, ">B"), "errorId": (2057, ">H"), "logOption": (2059, ">I"),
    "refcodeExt": (2063, ">Q"), "eventName": (2071, 12), "primaryData": (2083, 256),
    "primaryDataLen": (2339, ">I"), "hasSecondary": (2343, ">B"), "location_code": (2347, 50),
    "SRC": (2397, ">Q"), "whichLog": (2405, ">i"),
}
BINARY = ("data", "payload", "primaryData_hex")


def _num(v):
    return int(v, 0) if isinstance(v, str) else int(v)


def _put(buf, base, table, name, value):
    off, fmt = table[name]
    off += base
    if isinstance(fmt, int):
        raw = bytes.fromhex(value) if name in BINARY else (
            value.encode("latin-1") if isinstance(value, str) else bytes(value))
        raw = raw[:fmt]
        buf[off:off + len(raw)] = raw
    else:
        struct.pack_into(fmt, buf, off, _num(value))


def record(fields):
    buf = bytearray(REC)
    struct.pack_into("<iI", buf, 0, _num(fields.get("trace_type", 0)),
                     _num(fields.get("remote_cmd", 5)))
    for k, v in fields.items():
        if k in ("trace_type", "remote_cmd"):
            continue
        if k == "name":  # SET_FILENAME / SEND_FILE name in primaryData
            _put(buf, U, ERRLOG, "primaryData", v)
        elif k in TRACE:
            _put(buf, U, TRACE, k, v)
        elif k in ERRLOG:
            _put(buf, U, ERRLOG, k, v)
        else:
            raise SystemExit("unknown field " + k)
    return bytes(buf)


def relay(fields):
    buf = bytearray(2409)
    struct.pack_into(">iI", buf, 0, _num(fields.get("trace_type", 0)),
                     _num(fields.get("remote_cmd", 2)))
    for k, v in fields.items():
        if k in ("trace_type", "remote_cmd", "chunk", "mark"):
            continue
        if k == "path":
            _put(buf, 0, RELAY, "primaryData", v)
        else:
            _put(buf, 0, RELAY, k, v)
    if "chunk" in fields:
        struct.pack_into(">I", buf, 2083 + 252, _num(fields["chunk"]))
    if "mark" in fields:  # a chunk's number, behind its tag, after the flag byte
        struct.pack_into(">BH", buf, 2344, 0xA5, _num(fields["mark"]))
    return bytes(buf)


def parse(args):
    out = {}
    for a in args:
        k, _, v = a.partition("=")
        out[k] = v.replace("\\n", "\n")
    return out


def main(argv):
    if not argv:
        print(__doc__)
        return 2
    if argv[0] == "record":
        sys.stdout.write(record(parse(argv[1:])).hex())
    elif argv[0] == "relay":
        sys.stdout.write(relay(parse(argv[1:])).hex())
    elif argv[0] == "send":
        s = socket.create_connection(("127.0.0.1", int(argv[1])))
        s.sendall(record(parse(argv[2:])))
        s.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

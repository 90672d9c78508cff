#!/usr/bin/env python3
"""Writes the seeds of the fuzz harnesses whose inputs are texts or simple
packets, from the tests' worked examples: the configuration files, the I/O
gateway's command lines, the topology daemon's event payloads and location
codes, the service-processor replies, the central daemon's hardware-server
packets, the request OID texts and, through net-snmp's own snmptrap, trap
datagrams. (The NmMsg and HwsMsg seeds come from tests/quorlcommon/
FuzzSeeds_test.cpp, the explore seeds from tests/quorlsmd/FuzzSeeds_test.cpp.)
Run from anywhere: tests/fuzz/text_seeds.py"""
import os
import socket
import struct
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))


def seed(entry, name, data):
    d = os.path.join(HERE, entry)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("latin-1"))


def i32(v):
    return struct.pack("<i", v)


def u32(v):
    return struct.pack("<I", v)


def be16(v):
    return struct.pack(">H", v)


def be32(v):
    return struct.pack(">I", v)


# ---- configuration files -------------------------------------------------
seed("trace_config_file", "default", "MAX_LINES 60000\nSAVED_FILES 4\n")
seed("trace_config_file", "comments", "# lines\nMAX_LINES 100\n\n  SAVED_FILES 0\nOTHER 5\n")
seed("community_file", "both", "READ_COMMUNITY demo-read\nWRITE_COMMUNITY demo-write\n")
seed("community_file", "comments", "# c\n\nREAD_COMMUNITY  a b\nWRITE_COMMUNITY\n")
seed("sw_events_file", "table",
     "# trap type subtype temp id\n\n indented line is skipped\n"
     "1.3.6.1.4.1.6203.3.1 2 NA_ET NA_DST 0x0A000001\n"
     "1.3.6.1.4.1.6203.3.1 2 5 NA_DST 0A000002\n"
     "1.3.6.1.4.1.6203.3.2 0 0 critical a0000003\n"
     "1.3.6.1.4.1.6203.3.2 NA_ET NA_ET NA_DST 0xa0000004\n")
seed("sw_frus_trans_file", "rules",
     "# comment\n\n FruSerialAction: Left 3\n\tFruSerialAction: Right 4\n"
     "FruNumAction: Left 7\nFruNumAction: Exact\nFruNum: 111 AAA\nFruNum: 111 BBB\n"
     "FruNum: 222\nOther: x y\nFruSerial: S1 T1 extra words\n")
seed("sw_frus_trans_file", "passthrough", "FruNumAction: PassThrough\nFruSerialAction: Right 10\n")
HEADER = '<?xml version="1.0"?>\n<!-- summary power run text event -->\n'
seed("cec_events_file", "both_tables",
     HEADER + '1f x x "summary only" 0xCB000001\n0x1F 1 x "summary and power" NA_EI\n'
     '12345 a B "all three" cb00000f\n<!--x 2 3 "not a separator" 5\n'
     '<!-- HCA state table follows\n1 "Functional" x "any" 0x1\n'
     '2 "Failed" 3 "Down" 1ffffffff')


def row(ident, logit="TRUE", snap="FALSE", re="NA_RE", ep="NA_EP"):
    return (ident + " f1 f2 f3 name_" + ident + " sn_" + ident + " f6 f7 f8 f9 f10 CH CN " + re +
            " " + ep + " TRUE " + logit + " TRUE " + snap + "\n")


seed("topo_events_file", "rows",
     row("0xCBFF0000", "TRUE", "FALSE", "SWITCH_CHASSIS", '"A B"') + row("0xCBFF00FF") +
     row("0xCB000010", "FALSE"))
seed("topo_events_file", "comments", "# only a comment\n0xCB000001 first\n0xCB000001 second\n")

# ---- the I/O gateway's command lines --------------------------------------
seed("io_cmd", "register", b"REGISTER_TOPOLOGY 1\0")
seed("io_cmd", "statistics", b"REGISTER_STATISTICS U78A9.001-P1\0DIAGNOSE 3 4\0")
seed("io_cmd", "identify", b"IDENTIFY U1.1-P1 7873-I20*1234567 ON\0CHANGE_SM_PRIORTY\0")

# ---- the topology daemon's event payloads and location codes ---------------
def event_text(event_id, loc, etype):
    return b"EVENTID " + u32(event_id) + b" LOCCODE " + loc + b" EVENTTYPE " + i32(etype)


seed("topo_event", "switch_port", b"\x01\xff" + event_text(0xCBFF0000, b"U1.1-P1-C1-T1", 13))
seed("topo_event", "switch_down", b"\x01\xff" + event_text(0xCB10F001, b"U1.1", 6))
seed("topo_event", "two_ports",
     b"\x01\x00LOCCODE U2.2-P1-C3-T5 [NODE] P1EVENTID " + u32(0xCB000011) + b" P2EVENTID " +
     u32(0xCB000012) + b" [/NODE]")
seed("topo_event", "box_name",
     b"\x01\xffEVENTID " + u32(0xCB000011) + b' LOCCODE U2.2-P1-C3-T5 BOXNAME "a LOCCODE x"')
seed("topo_event", "loc_port", b"\x22U1.1-P1-C1-T1")
seed("topo_event", "loc_lhca", b"\x30U2.2-P1-C3-T5")
seed("topo_event", "loc_box", b"\x00U1.1")

# ---- the service-processor daemon's replies (after the frame) -------------
def fsp_record(handle, status, ccin, loc):
    text = loc + b"\0" * (4 - len(loc) % 4)
    return be16(16 + len(text)) + be16(0) + be32(handle) + be32(status) + be16(ccin) + be16(0) + text


def kw(k, v):
    return k + bytes([len(v)]) + v


def valmor(lpar, ports, state, conn, drc, loc):
    text = loc + b"\0" * (4 - len(loc) % 4)
    return (be16(20 + len(text)) + be16(lpar) + be16(ports) + be16(state) + be16(conn) + be16(0) +
            be32(drc) + be16(len(loc)) + be16(0) + text)


vpd = kw(b"FN", b"45W0001") + kw(b"SN", b"YL1") + kw(b"MF", b"X") + kw(b"SM", b"T2")
seed("fspd_reply", "cec_name", b"\x00\x00" + be16(4) + b"name")
seed("fspd_reply", "cec_state", b"\x01\x00" + be16(0) + b"\x01\x00\x0f\x00")
seed("fspd_reply", "hca_info", b"\x02\x00" + be16(0) + be16(2) +
     fsp_record(0x100, 0xC0000000, 1, b"U1-P1-C1") + fsp_record(0x101, 0x80000000, 2, b"U1-P1-C2"))
seed("fspd_reply", "vpd", b"\x03\x00" + be32(len(vpd)) + vpd)
seed("fspd_reply", "valmor", b"\x04\x00" + be16(2) + be16(2) + be16(0) + be16(0) +
     valmor(1, 2, 2, 1, 0x21, b"U1-P1-C1") + valmor(1, 2, 2, 1, 0x22, b"U1-P1-C2"))
seed("fspd_reply", "topology", b"\x05\x00" + be16(2) + be16(1) + be16(0) + be16(0) +
     be16(0xFFFF) + b"\0" * 78)
seed("fspd_reply", "lpar_name", b"\x06\x00" + be16(3) + b"lpar")
seed("fspd_reply", "hca_change", b"\x07\x00" + be16(6) + b"\x01" * 6 + be16(1) + be32(1) +
     be16(1) + be16(1) + be16(1) + be32(0x21))
seed("fspd_reply", "lpar_change", b"\x08\x00" + be32(0) + be16(2) + be16(1) + be16(2))
seed("fspd_reply", "status", b"\x81\x00" + be16(0))

# ---- the central daemon's hardware-server packets --------------------------
def hws(notice, minor, payload, vport=0, seq=1, dev=0):
    return bytes([1 if notice else 0, minor]) + u32(vport) + u32(seq) + u32(dev) + \
        bytes([len(payload)]) + payload


def console(ip, version, mtms=b"M"):
    fixed = lambda s, w: (s + b"\0" * w)[:w]
    return (b"\x01" + u32(ip) + u32(0) + fixed(mtms, 20) + fixed(version, 30) + fixed(b"E", 12) +
            fixed(b"Q", 12) + b"\0" * 17)


seed("quorld_hws", "fsps", hws(0, 0x21, u32(0x3001) + u32(0x3002)) +
     hws(0, 0x25, u32(1), 0x3002, 5, 10001))
seed("quorld_hws", "consoles", hws(0, 0x27, console(0x0A000001, b"TRELL A") +
                                   console(0x0A000002, b"TRELL B")))
seed("quorld_hws", "switches", hws(0, 0x3C, u32(0x0A000001) + u32(0x0A000002)) +
     hws(1, 0x85, b"", 0x4001) + hws(1, 0x83, b"\x01\x00\x00\x0a"))
seed("quorld_hws", "mode", hws(0, 0x41, u32(1)))

# ---- request OID texts ------------------------------------------------------
seed("smd_oid_vals", "prefix", "FE:80:00:00:00:00:00:00")
seed("smd_oid_vals", "index", "fe:80:00:00:00:00:00:00:00:05:ad:00:00:02:2b:cb;1")
seed("smd_oid_vals", "decimal", "01;12")

# ---- trap datagrams, as net-snmp's snmptrap sends them ---------------------
ENT = "1.3.6.1.4.1.6203.1.41."
EVENT = "1.3.6.1.4.1.6203.1.42."
TRAPS = {
    "link_down": ["1.3.6.1.6.3.1.1.5.3", "1.3.6.1.2.1.2.2.1.1.5", "i", "5"],
    "event": [ENT + "1", EVENT + "2.0", "i", "2", EVENT + "3.0", "i", "1", EVENT + "5.0", "i", "0",
              EVENT + "4.0", "s", "port 5 down"],
    "sensor": [ENT + "9", "1.3.6.1.4.1.6203.1.2.4.1.1.1.0.2", "i", "0"],
    "card": [ENT + "3", "1.3.6.1.4.1.6203.1.2.5.1.1.1.2", "i", "2",
             "1.3.6.1.4.1.6203.1.2.5.1.1.10.2", "s", "FRU-1"],
}
ANSWERS = {"sensor": [b"INTEGER: 60", b"INTEGER: 70"], "card": [b'STRING: "7873-I20"']}
try:
    listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    listener.bind(("127.0.0.1", 0))
    listener.settimeout(5)
    port = listener.getsockname()[1]
    for name, args in TRAPS.items():
        subprocess.run(["snmptrap", "-v", "2c", "-c", "public", "127.0.0.1:%d" % port, "1234"] +
                       args, check=True)
        datagram = listener.recv(65536)
        answers = b"".join(bytes([len(a)]) + a for a in ANSWERS.get(name, []))
        seed("smd_trap", name, struct.pack("<H", len(datagram)) + datagram + answers)
except (OSError, subprocess.CalledProcessError) as e:
    print("trap seeds left as they are:", e)


# ---- dictionaries -------------------------------------------------------------
# The protocol keywords each decoder looks for: the tags and words quoted in
# the daemons' own sources, and the binary markers of the frames.
import glob
import re

TOP = os.path.dirname(os.path.dirname(HERE))


def words_in(patterns, regex=r'"(\[/?[A-Z_0-9]+\]|[A-Z][A-Z_0-9]{3,} ?)"'):
    found = set()
    for p in patterns:
        for f in glob.glob(os.path.join(TOP, p)):
            with open(f, encoding="latin-1") as src:
                found.update(re.findall(regex, src.read()))
    return sorted(w for w in found if not w.startswith("QUORL_"))


def escape(b):
    if isinstance(b, str):
        b = b.encode("latin-1")
    return "".join(chr(c) if 32 <= c < 127 and c not in (34, 92) else "\\x%02X" % c for c in b)


def dictionary(entry, tokens):
    seen = []
    for t in tokens:
        if t not in seen:
            seen.append(t)
    with open(os.path.join(HERE, entry + ".dict"), "w") as f:
        f.write("# %s: protocol keywords (tests/fuzz/text_seeds.py writes this file)\n" % entry)
        for t in seen:
            f.write('"%s"\n' % escape(t))


payload_words = words_in(["quorlcommon/NmMsg*.cpp", "quorlsmd/*.cpp", "quorltopod/*.cpp",
                          "quorlfspd/*.cpp"])
FIPS = [b"\xDE\xCA\xFF\x00", be32(24), b"\x00\x05\x08\x00"]
HSBOP = [b"\xAB\xAB\xAB\xAB", b"\x10", b"\xA0", b"\x50", b"\x61"]
dictionary("nm_stream", [i32(v) for v in (2, 3, 4, 5, 7, 9, 37)] + [i32(-1), i32(0x7FFFFFFF)] +
           payload_words)
dictionary("nm_payload", [i32(v) for v in (1, 2, 3, 6)] + payload_words)
dictionary("hws_stream", HSBOP + FIPS + [be16(0xFFFF)])
dictionary("hws_decoders", FIPS + [be16(0x8F0F), be16(0x110C), be16(0xC03), be16(0xC04),
                                   be16(0x203), be16(0x1104), b"\xFF\xFF\xFF\xF0"])
dictionary("quorld_hws", [b"TRELL", b"TRELL V7", b"\x01\x00\x00\x0a", b"\x7f\x00\x00\x01"])
dictionary("fspd_reply", FIPS + [b"FN", b"SN", b"MF", b"SM", b"CC", b"PN", b"U1-P1-C1",
                                  be16(0xFFFF), be32(0x21), be32(0x100)])
dictionary("topo_event", words_in(["quorltopod/*.cpp"]) +
           [b"EVENTID ", b" LOCCODE ", b"U1.1-P1-C1-T1", b"U2.2-P1-C3-T5", b"-P1", b"-C", b"-T",
            b"\xCB\xFF\x00\x00", b"\x00\x00\xFF\xCB"])
dictionary("io_cmd", words_in(["quorliod/*.cpp"]) + [b"\0", b"U78A9.001-P1", b"ON", b"OFF"])
dictionary("smd_trap", [b"\x06\x09\x2b\x06\x01\x04\x01\xb0\x3b\x01\x29", b"\x2b\x06\x01\x06\x03\x01\x01\x04\x01\x00",
                        b"\x2b\x06\x01\x02\x01\x01\x03\x00", b"\xa7", b"\xa6", b"\x02\x01\x01",
                        b"public", b"INTEGER: ", b"STRING: ", b"Gauge32: "])
dictionary("smd_oid_vals", [":", ";", "FE:80", "00:", "ff"])
dictionary("trace_config_file", ["MAX_LINES ", "SAVED_FILES ", "#", "\n", "-1", "2147483648"])
dictionary("community_file", ["READ_COMMUNITY ", "WRITE_COMMUNITY ", "#", "\n", "\t"])
dictionary("sw_events_file", ["NA_ET", "NA_DST", "critical", "normal", "0x", "1.3.6.1.4.1.6203.",
                              "#", "\n"])
dictionary("sw_frus_trans_file", ["FruNumAction:", "FruSerialAction:", "FruNum:", "FruSerial:",
                                  "Left", "Right", "PassThrough", "Exact", "\t", "\n"])
dictionary("cec_events_file", ["<!--", "NA_EI", "x", '"', "0x", "<?xml", "\n"])
dictionary("topo_events_file", ["TRUE", "FALSE", "NA_RE", "NA_EP", "0xCB", "SWITCH_CHASSIS", "#",
                                "\n"])
# The topology daemon's event, notice, master-port and administration
# replies (their seeds come from tests/quorltopod/FuzzEventSeeds_test.cpp).
CODES = [b"U1.1", b"U2.2", b"U3.3", b"U5.5", b"-E2", b"-A2", b"-T1", b"-C1", b"-P1",
         b"9117-MMA*NEW", b"0002c9030000cc00", b"FE:80:00:00:00:00:00:00"]
dictionary("topo_async", words_in(["quorltopod/AsyncEvent.h", "quorltopod/QuorltopodEvents.cpp",
                                   "quorltopod/SwIBSMEvents.cpp", "quorltopod/SwSystemEvents.cpp",
                                   "quorltopod/QuorltopodExploreParse.cpp"]) +
           [i32(v) for v in range(0, 17)] + [i32(-1), b"[NODE]", b"[/NODE]", b"[PORT]",
                                            b"[/PORT]", b'"'] + CODES)
dictionary("topo_notice", [i32(v) for v in (1, 2, 3, 4, 10001, 10002, 10004, 999)] +
           [i32(-1), b"0-0*", b"\0", b" "] + CODES)
dictionary("topo_master_port", words_in(["quorltopod/QuorltopodExploreParse.cpp",
                                         "quorltopod/QuorltopodMasterPortMerge.cpp"]) +
           [b"[SMPORT]", b"[/SMPORT]", b"EXPSTATE ", b"0002c9030000cc01", b"0002c9020000aa01"] +
           [i32(v) for v in range(0, 6)] + CODES)
dictionary("topo_admin_reply", [i32(v) for v in (0, -1, -13, -15, -16, 1, 2)] +
           [b"\0", b"0\0", b"-22\0", b"create", b"remove", b"assign", b"drop", b"U1.1\0",
            b"U1.1-P1-C1-T1\0", b"U1.1-P1-C1-T2\0", b"FE:80:00:00:00:00:00:02\0", b"pg-lhca-1"])

"""The hardware-server simulator over real sockets: a started simulator is
asked what the system asks, and the replies are taken apart with byte
offsets written out here (not with the simulator's own encoder)."""

import os
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SIM = os.path.join(HERE, "hws_sim.py")

BOP = b"\xab\xab\xab\xab"


def request(major, minor, payload=b"", vport=0, seq=7, dev=0, third=0, tmo=0):
    corr = struct.pack("<iiQ", seq, dev, third)
    return BOP + struct.pack("<BBHIH", major, minor, len(payload), vport, tmo) + corr + payload


def fips(op, data=b"", func=5, flag=0x08, flag2=0, length=24, caller=0):
    return struct.pack(">IIIHBBIHH", 0xDECAFF00, length, caller, func, flag, flag2, 0, op,
                       0) + data


def hyp(op, area, flag2=0x0A, data_len=6):
    area = area + b"\0" * (16 - len(area))
    return struct.pack(">IIIHBBIHH", 0xDECAFF00, 40, 0, 0x8001, 0x80, flag2, data_len, op,
                       0) + area


class Reply:
    def __init__(self, raw):
        self.raw = raw
        self.major, self.minor, self.length, self.vport = struct.unpack_from("<BBHI", raw, 4)
        self.corr = raw[14:30]
        self.payload = raw[30:]

    def u16be(self, off):
        return struct.unpack_from(">H", self.payload, off)[0]


class Sim:
    def __init__(self, *extra):
        self.dir = tempfile.TemporaryDirectory()
        d = self.dir.name
        self.log = os.path.join(d, "hws.log")
        self.ctl = os.path.join(d, "hws.ctl")
        ready = os.path.join(d, "ready")
        self.proc = subprocess.Popen(
            [sys.executable, SIM, "--port", "0", "--log", self.log, "--control", self.ctl,
             "--ready-file", ready] + list(extra), stderr=subprocess.PIPE,
            env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
        for _ in range(500):
            if os.path.exists(ready):
                break
            if self.proc.poll() is not None:
                raise RuntimeError(self.proc.stderr.read().decode())
            time.sleep(0.01)
        with open(ready) as f:
            self.port = int(f.readline().split("=")[1])

    def connect(self):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=5)
        return s

    def control(self, line):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(5)
            s.connect(self.ctl)
            s.sendall(line.encode() + b"\n")
            answer = b""
            while not answer.endswith(b"\n"):
                chunk = s.recv(4096)
                if not chunk:
                    break
                answer += chunk
            return answer.decode().strip()

    def log_lines(self, prefix="REQ "):
        with open(self.log) as f:
            return [l.rstrip("\n") for l in f if l.startswith(prefix)]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stderr.close()
        self.dir.cleanup()


def recv_exact(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            raise EOFError("closed after %d of %d bytes" % (len(data), n))
        data += chunk
    return data


def read_reply(s):
    head = recv_exact(s, 30)
    length = struct.unpack_from("<H", head, 6)[0]
    return Reply(head + recv_exact(s, length))


def ask(s, pkt):
    s.sendall(pkt)
    return read_reply(s)


REGISTER = struct.pack("<4sIII", bytes([127, 0, 0, 1]), 1, 2, 0xC0000)
ADAPTER = struct.pack("<4sIII", bytes([127, 0, 0, 1]), 1, 2, 0x100000)


class HwsSimTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = Sim("--generate", "switches=4,cecs=8,bpas=2")

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()

    def setUp(self):
        self.s = self.sim.connect()
        self.sim.control("fault clear")

    def tearDown(self):
        self.s.close()

    def test_registration_and_deregistration_echo_the_correlator(self):
        r = ask(self.s, request(0x20, 0x40, REGISTER, seq=111111))
        self.assertEqual((r.major, r.minor, r.vport), (0x20, 0x41, 0))
        self.assertEqual(len(r.raw), 46)  # some clients read exactly 46 bytes back
        self.assertEqual(r.corr, struct.pack("<iiQ", 111111, 0, 0))
        self.assertEqual(r.payload[4:6], b"\x20\x40")
        r = ask(self.s, request(0x20, 0x3D, REGISTER, seq=111111))
        self.assertEqual(r.minor, 0x3E)
        r = ask(self.s, request(0x20, 0x40, b"short"))
        self.assertEqual(r.minor, 0x42)

    def test_mode_and_lists(self):
        r = ask(self.s, request(0x10, 0x40))
        self.assertEqual((r.minor, r.payload), (0x41, struct.pack("<I", 0)))
        r = ask(self.s, request(0x10, 0x20, struct.pack("<I", 1), seq=42))
        self.assertEqual(r.minor, 0x21)
        self.assertEqual(struct.unpack_from("<I", r.corr)[0], 42)
        self.assertEqual(list(struct.unpack("<8I", r.payload)), [0x1000 + i for i in range(8)])
        r = ask(self.s, request(0x10, 0x35, struct.pack("<I", 1)))
        self.assertEqual(list(struct.unpack("<2I", r.payload)), [0x8000, 0x8001])
        r = ask(self.s, request(0x10, 0x3B, struct.pack("<I", 1)))
        self.assertEqual(r.payload[:4], bytes([11, 0, 0, 127]))  # 127.0.0.11, host order
        self.assertEqual(len(r.payload), 16)
        r = ask(self.s, request(0x10, 0x26, struct.pack("<I", 1)))
        self.assertEqual(len(r.payload), 200)
        self.assertEqual(r.payload[1:5], struct.pack("<I", 0x7F000001))
        self.assertEqual(r.payload[29:34], b"TRELL")

    def test_service_processor_data(self):
        r = ask(self.s, request(0x10, 0x23, struct.pack("<I", 1), vport=0x1003, dev=10003))
        self.assertEqual((r.minor, r.vport), (0x24, 0x1003))
        self.assertEqual(struct.unpack_from("<i", r.corr, 4)[0], 10003)
        p = r.payload
        self.assertEqual(struct.unpack_from("<H", p, 6)[0], 3)  # major version
        self.assertEqual(struct.unpack_from("<H", p, 10)[0], 0)  # connection up
        l1 = struct.unpack_from("<H", p, 22)[0]
        self.assertEqual(p[24:24 + l1], b"10.1.0.4")
        l2 = struct.unpack_from("<H", p, 24 + l1)[0]
        self.assertEqual(p[26 + l1:26 + l1 + l2], b"9125-F2A*0200004")
        self.assertEqual(struct.unpack_from("<H", p, 58 + l1 + l2)[0], 1)  # role
        r = ask(self.s, request(0x10, 0x23, struct.pack("<I", 1), vport=0x9999))
        self.assertEqual(r.minor, 0x25)
        r = ask(self.s, request(0x10, 0x38, struct.pack("<I", 1), vport=0x8001))
        self.assertEqual(r.minor, 0x39)
        # A backup, a BPA that is down, a service processor no longer listed.
        self.sim.control("set fsp 0x1006 role=2")
        r = ask(self.s, request(0x10, 0x23, struct.pack("<I", 1), vport=0x1006))
        self.assertEqual(struct.unpack_from("<H", r.payload, len(r.payload) - 2)[0], 2)
        self.sim.control("set bpa 0x8001 connection_state=1")
        r = ask(self.s, request(0x10, 0x38, struct.pack("<I", 1), vport=0x8001))
        self.assertEqual(struct.unpack_from("<H", r.payload, 10)[0], 1)
        self.assertEqual(self.sim.control("set fsp 0x1006 listed=0 role=1"), "OK fsp 0x1006 set")
        try:
            r = ask(self.s, request(0x10, 0x20, struct.pack("<I", 1)))
            self.assertNotIn(0x1006, struct.unpack("<7I", r.payload))
            r = ask(self.s, request(0x10, 0x23, struct.pack("<I", 1), vport=0x1006))
            self.assertEqual(r.minor, 0x25)
        finally:
            self.sim.control("set fsp 0x1006 listed=1")
            self.sim.control("set bpa 0x8001 connection_state=0")

    def test_cec_name_frame_state_and_hcas(self):
        r = ask(self.s, request(0x50, 0x60, fips(0x1104), vport=0x1000, seq=9, dev=10000,
                                tmo=300))
        self.assertEqual((r.major, r.minor, r.vport), (0x50, 0x61, 0x1000))
        self.assertEqual(r.payload[:24], fips(0x1104))
        n = r.u16be(24)
        self.assertEqual(r.payload[26:26 + n], b"cec00001")
        r = ask(self.s, request(0x50, 0x60, fips(0xF0B), vport=0x1005))
        self.assertEqual(struct.unpack_from(">hb", r.payload, 24), (2, 9))
        r = ask(self.s, request(0x50, 0x60, fips(0x110C), vport=0x1000))
        self.assertEqual((r.payload[26], r.payload[28]), (1, 0x0F))
        r = ask(self.s, request(0x50, 0x60, fips(0x8F0F, func=6), vport=0x1000))
        self.assertEqual(struct.unpack_from(">h", r.payload, 26)[0], 2)
        size, _, handle, status, ccin = struct.unpack_from(">HHIIH", r.payload, 28)
        self.assertEqual((handle, status, ccin), (0x100, 0xC0000000, 0x5A0F))
        self.assertEqual(r.payload[28 + 16:28 + 16 + 23], b"U9125.F2A.0200001-P1-C1")
        second = 28 + size
        self.assertEqual(struct.unpack_from(">I", r.payload, second + 4)[0], 0x101)
        r = ask(self.s, request(0x50, 0x60, fips(0xF0E, struct.pack(">I", 0x101)), vport=0x1000,
                                third=0x101))
        vpd_len = struct.unpack_from(">I", r.payload, 24)[0]
        vpd = r.payload[28:28 + vpd_len]
        self.assertEqual(vpd[vpd.index(b"FN") + 3:][:7], b"45W0002")
        self.assertEqual(vpd[vpd.index(b"SN") + 3:][:12], b"YL1000000002")
        r = ask(self.s, request(0x50, 0x60, fips(0xF0E, struct.pack(">I", 0x555)), vport=0x1000))
        self.assertNotEqual(r.u16be(22), 0)

    def test_hypervisor_hca_list_in_two_packets(self):
        self.assertEqual(self.sim.control("set hca_records_per_packet 1"),
                         "OK hca_records_per_packet=1")
        try:
            r = ask(self.s, request(0x50, 0x60, hyp(0xC03, b"\0\0", 0x0E, 2), vport=0x1001,
                                    third=0x100))
            total, n, token = struct.unpack_from(">hHH", r.payload, 24)
            self.assertEqual((total, n, token), (2, 1, 1))
            drc = struct.unpack_from(">I", r.payload, 32 + 8)[0]
            r = ask(self.s, request(0x50, 0x60, hyp(0xC03, struct.pack(">H", token), 0x0E, 2),
                                    vport=0x1001))
            self.assertEqual(struct.unpack_from(">hHH", r.payload, 24), (2, 1, 0))
            self.assertEqual(struct.unpack_from(">I", r.payload, 32 + 8)[0], drc + 1)
            loc_size = struct.unpack_from(">H", r.payload, 32 + 12)[0]
            loc = r.payload[48:48 + loc_size].split(b"\0")[0]
            self.assertEqual(loc, b"U9125.F2A.0200002-P1-C2")
        finally:
            self.sim.control("set hca_records_per_packet 0")

    def test_topology_and_lpar_names(self):
        drc = 0x21010300  # CEC 4 (index 3), HCA 1
        r = ask(self.s, request(0x50, 0x60, hyp(0xC04, struct.pack(">IH", drc, 0)),
                                vport=0x1003, third=drc))
        n_lhca, n_lsw, token = struct.unpack_from(">HHH", r.payload, 24)
        self.assertEqual((n_lhca, n_lsw, token), (2, 2, 0))
        o = 32
        lpar, nports, _, node = struct.unpack_from(">HHIQ", r.payload, o)
        self.assertEqual((lpar, nports, node), (1, 2, 0x0002550000030010))
        pguid, prefix, nbr, port, nbr_port, phys, state = struct.unpack_from(
            ">QQQHHBB", r.payload, o + 16)
        self.assertEqual((pguid, prefix, nbr, port, nbr_port, phys, state),
                         (0x0002550000030011, 0xFE80000000000000, 0x0002550000030001, 1, 2, 5, 4))
        o += 16 + 2 * 32 + 16 + 2 * 32  # past both LHCAs
        prefix, lsw, m = struct.unpack_from(">QQH", r.payload, o)
        self.assertEqual((lsw, m), (0x0002550000030001, 3))
        ext_guid, ext_port, _, _, ext_nbr_port = struct.unpack_from(">QHBBH", r.payload, o + 24)
        self.assertEqual(ext_port, 1)
        self.assertEqual(ext_guid >> 16, 0x0008F1050000)  # a switch chip
        self.assertNotEqual(ext_nbr_port, 255)
        # In packets of one record each, the tokens walk the four records.
        self.sim.control("set topology_records_per_packet 1")
        try:
            tokens, offset = [], 0
            while True:
                r = ask(self.s, request(0x50, 0x60, hyp(0xC04, struct.pack(">IH", drc, offset)),
                                        vport=0x1003, third=drc))
                offset = struct.unpack_from(">H", r.payload, 28)[0]
                tokens.append(offset)
                if offset == 0 or len(tokens) > 10:
                    break
            self.assertEqual(tokens, [1, 2, 3, 0])
        finally:
            self.sim.control("set topology_records_per_packet 0")
        r = ask(self.s, request(0x50, 0x60, hyp(0x203, struct.pack(">H", 2), 0x0E, 2),
                                vport=0x1003, third=0x0002550000030014))
        self.assertEqual(r.corr[8:16], struct.pack("<Q", 0x0002550000030014))
        self.assertEqual(r.payload[26:].split(b"\0")[0], b"lpar00004_2")

    def test_statistics_and_diagnostics(self):
        drc = 0x21010000
        area = struct.pack(">IH", drc, 1)
        r = ask(self.s, request(0x50, 0x60, hyp(0xC08, area), vport=0x1000))
        self.assertEqual(len(r.payload), 80)
        self.assertNotEqual(struct.unpack_from(">H", r.payload, 40)[0], 0)
        ask(self.s, request(0x50, 0x60, hyp(0x8C09, area), vport=0x1000))
        r = ask(self.s, request(0x50, 0x60, hyp(0xC08, area), vport=0x1000))
        self.assertEqual(r.payload[40:80], b"\0" * 40)
        ask(self.s, request(0x50, 0x60, hyp(0x8C0A, area + b"\x01", 0x09), vport=0x1000))
        r = ask(self.s, request(0x50, 0x60, hyp(0xC0A, area), vport=0x1000))
        self.assertEqual(r.payload[24], 1)

    def test_switch_removal(self):
        ip = struct.pack("<I", 0x7F00000E)  # 127.0.0.14
        r = ask(self.s, request(0x60, 0x04, ip, seq=111111))
        self.assertEqual(r.minor, 0x05)
        r = ask(self.s, request(0x60, 0x04, ip, seq=111111))
        self.assertEqual(r.minor, 0x06)
        r = ask(self.s, request(0x10, 0x3B, struct.pack("<I", 1)))
        self.assertEqual(len(r.payload), 12)
        self.sim.control("event switch-added 127.0.0.14")

    def test_events_in_order_to_the_clients_that_asked(self):
        ask(self.s, request(0x20, 0x40, REGISTER))
        with self.sim.connect() as adapter:
            ask(adapter, request(0x20, 0x40, ADAPTER))
            for line in ("event fsp-up 0x1002", "event bpa-down 0x8000",
                         "event switch-added 127.0.0.99", "event switch-removed 127.0.0.99"):
                self.assertEqual(self.sim.control(line), "OK sent=1")
            got = [read_reply(self.s) for _ in range(4)]
            self.assertEqual([(g.major, g.minor) for g in got],
                             [(0xA0, 0x87), (0xA0, 0x86), (0xA0, 0x90), (0xA0, 0x91)])
            self.assertEqual((got[0].vport, got[1].vport), (0x1002, 0x8000))
            self.assertEqual(got[2].payload, struct.pack("<I", 0x7F000063))
            self.assertEqual(self.sim.control("event cec-name 0x1001 newname"), "OK sent=1")
            self.assertEqual(self.sim.control("event lpar-change 0x1001 1,2"), "OK sent=1")
            self.assertEqual(self.sim.control("event hca-change 0x1001 topo=0x21010100"),
                             "OK sent=1")
            cec = read_reply(adapter)
            self.assertEqual((cec.major, cec.minor, cec.vport), (0xA0, 0x83, 0x1001))
            self.assertEqual(cec.corr, b"\0" * 16)
            self.assertEqual((cec.u16be(20), struct.unpack_from(">I", cec.payload, 28)[0]),
                             (1, 0x1000))
            lpar = read_reply(adapter)
            self.assertEqual((lpar.u16be(20), lpar.u16be(28), lpar.u16be(30), lpar.u16be(32)),
                             (3, 2, 1, 2))
            hca = read_reply(adapter)
            self.assertEqual(hca.u16be(20), 4)
            self.assertEqual(hca.payload[24:], bytes.fromhex("0000" "0000" "0000" "0001"
                                                             "21010100"))
            r = ask(adapter, request(0x50, 0x60, fips(0x1104), vport=0x1001))
            self.assertEqual(r.payload[26:26 + r.u16be(24)], b"newname")

    def test_faults_as_the_client_sees_them(self):
        mode = request(0x10, 0x40)
        self.sim.control("fault silence")
        self.s.sendall(mode)
        self.s.settimeout(0.3)
        with self.assertRaises(socket.timeout):
            self.s.recv(1)
        self.s.settimeout(5)
        self.assertEqual(ask(self.s, mode).minor, 0x41)  # the next one is answered
        self.sim.control("fault error code=1004")
        r = ask(self.s, mode)
        self.assertEqual((r.major, r.payload), (0xB0, struct.pack("<I", 1004)))
        self.sim.control("fault rc major=0x50")
        r = ask(self.s, request(0x50, 0x60, fips(0x1104), vport=0x1000))
        self.assertEqual((r.minor, r.payload), (0x61, struct.pack("<I", 1004)))
        self.sim.control("fault split")
        self.s.sendall(request(0x10, 0x20, struct.pack("<I", 1)))
        chunks = []
        got = b""
        while len(got) < 30 + 32:
            c = self.s.recv(4096)
            chunks.append(c)
            got += c
        self.assertGreater(len(chunks), 10)
        self.assertEqual(Reply(got).minor, 0x21)
        # Closed at the second of two requests sent together: the first is answered.
        self.sim.control("fault close minor=0x20")
        self.s.sendall(mode + request(0x10, 0x20, struct.pack("<I", 1)))
        self.assertEqual(read_reply(self.s).minor, 0x41)
        self.assertEqual(self.s.recv(1), b"")
        with self.sim.connect() as s2:
            self.sim.control("fault reset")
            s2.sendall(mode)
            with self.assertRaises(ConnectionResetError):
                s2.recv(1)

    def test_answer_shaping_faults(self):
        mode = request(0x10, 0x40, seq=1)
        fsps = request(0x10, 0x20, struct.pack("<I", 1), seq=2)
        # Reordered: the held mode answer comes after the list answer.
        self.sim.control("fault hold minor=0x40")
        self.s.sendall(mode + fsps)
        self.assertEqual([read_reply(self.s).minor for _ in range(2)], [0x21, 0x41])
        # Joined: both answers in one segment, in order.
        self.sim.control("fault join minor=0x40")
        self.s.sendall(mode)
        time.sleep(0.05)
        self.s.sendall(fsps)
        self.assertEqual([read_reply(self.s).minor for _ in range(2)], [0x41, 0x21])
        # Delayed by 200 ms: nothing before, the answer after.
        self.sim.control("fault delay code=200")
        self.s.sendall(mode)
        self.s.settimeout(0.1)
        with self.assertRaises(socket.timeout):
            self.s.recv(1)
        self.s.settimeout(5)
        self.assertEqual(read_reply(self.s).minor, 0x41)
        # Altered fields.
        for fault, check in (("fault badbop", lambda r: r.raw[:4] == b"\xef\xbe\xad\xde"),
                             ("fault major code=0x77", lambda r: r.major == 0x77),
                             ("fault short code=3", lambda r: r.payload == b"\0\0\0")):
            with self.subTest(fault=fault):
                self.sim.control(fault)
                self.assertTrue(check(ask(self.s, mode)))
        self.sim.control("fault op code=0x1234")
        r = ask(self.s, request(0x50, 0x60, fips(0x1104), vport=0x1000))
        self.assertEqual(r.u16be(20), 0x1234)
        # Truncated: the header promises more than comes before the close.
        self.sim.control("fault truncate")
        self.s.sendall(fsps)
        head = recv_exact(self.s, 30)
        self.assertEqual(struct.unpack_from("<H", head, 6)[0], 32)
        with self.assertRaises(EOFError):
            recv_exact(self.s, 32)

    def test_twice_sends_every_answer_two_times(self):
        mode = request(0x10, 0x40, seq=31)
        self.assertTrue(self.sim.control("fault twice count=1").startswith("OK"))
        first, second = ask(self.s, mode), read_reply(self.s)
        self.assertEqual(first.raw, second.raw)
        self.assertEqual(first.corr[:4], struct.pack("<i", 31))
        # Only the fault's count of answers is doubled.
        self.assertEqual(ask(self.s, mode).minor, 0x41)
        self.s.settimeout(0.1)
        with self.assertRaises(socket.timeout):
            self.s.recv(1)
        self.s.settimeout(5)

    def test_set_hca_changes_status_hypervisor_and_ports_only(self):
        hca_list = request(0x50, 0x60, fips(0x8F0F, func=6), vport=0x1002)
        hyp_list = request(0x50, 0x60, hyp(0xC03, b"\0\0", 0x0E, 2), vport=0x1002)
        r = ask(self.s, hyp_list)
        before = r.payload[32:32 + 8]
        drc = struct.unpack_from(">I", r.payload, 40)[0]
        status_before = struct.unpack_from(">I", ask(self.s, hca_list).payload, 36)[0]
        self.assertEqual(status_before, 0xC0000000)
        try:
            self.assertEqual(self.sim.control(
                "set hca 0x1002 0x%x functional=0 hyp_state=0 port1=2 port2=4" % drc),
                "OK hca 0x1002 0x%x set" % drc)
            r = ask(self.s, hyp_list)
            iface, c1, c2, alloc, hyp_state = struct.unpack_from(">BBBBB", r.payload, 32)
            self.assertEqual((iface, alloc), (before[0], before[3]))
            self.assertEqual((c1, c2, hyp_state), (2, 4, 0))
            self.assertEqual(struct.unpack_from(">I", r.payload, 40)[0], drc)
            status = struct.unpack_from(">I", ask(self.s, hca_list).payload, 36)[0]
            self.assertEqual(status, 0x80000000)
            for bad in ("set hca 0x1002 0x%x" % drc, "set hca 0x1002 0x%x colour=2" % drc,
                        "set hca 0x1002 0x7 present=1", "set hca 0x1002 0x%x present=2" % drc,
                        "set hca 0x9999 0x%x present=1" % drc):
                with self.subTest(bad=bad):
                    self.assertTrue(self.sim.control(bad).startswith("ERR"))
        finally:
            self.sim.control("set hca 0x1002 0x%x present=1 functional=1 hyp_state=%d port1=%d "
                             "port2=%d" % (drc, before[4], before[1], before[2]))

    def test_refused_and_stalled_connections(self):
        self.assertEqual(self.sim.control("listen off"), "OK listen off")
        try:
            with self.assertRaises(ConnectionRefusedError):
                self.sim.connect()
            self.assertEqual(ask(self.s, request(0x10, 0x40)).minor, 0x41)  # open one stays
        finally:
            self.sim.control("listen on")
        with self.sim.connect() as s2:
            ask(s2, request(0x10, 0x40))
            self.assertEqual(self.sim.control("stopread all"), "OK stopread=2")
            s2.sendall(request(0x10, 0x40))
            s2.settimeout(0.2)
            with self.assertRaises(socket.timeout):
                s2.recv(1)
            s2.settimeout(5)
            self.sim.control("resume all")
            self.assertEqual(read_reply(s2).minor, 0x41)

    def test_console_queries_of_the_tools(self):
        r = ask(self.s, request(0x10, 0x26))  # no management kind: bare addresses
        self.assertEqual(r.payload, struct.pack("<II", 0x7F000001, 0x0A000002))
        r = ask(self.s, request(0x10, 0x2F, r.payload[:4]))
        self.assertEqual(r.payload[:7], b"7310CR4")
        self.assertEqual(r.payload[8:15], b"1000001")
        r = ask(self.s, request(0x10, 0x2C, struct.pack("<I", 0x7F000001)))
        self.assertEqual(r.payload, struct.pack("<II", 0x8000, 0x8001))

    def test_relay_between_consoles(self):
        tlog = struct.pack("<4sIII", b"\0\0\0\0", 0, 0, 0x20000)
        with self.sim.connect() as listener:
            ask(listener, request(0x20, 0x40, tlog))
            relay = request(0x20, 0x4C, struct.pack("<II", 0x20000, 0x7F000001) + b"data")
            self.s.sendall(relay)
            got = read_reply(listener)
            self.assertEqual(got.raw, relay)
            r = read_reply(self.s)
            self.assertEqual((r.minor, len(r.raw)), (0x4D, len(relay)))
            r = ask(self.s, request(0x20, 0x4C, struct.pack("<II", 0x20000, 0x0B000001) + b"x"))
            self.assertEqual(r.minor, 78)  # not a console of the cluster

    def test_refused_relays_are_answered_with_the_failure_minor_and_not_delivered(self):
        tlog = struct.pack("<4sIII", b"\0\0\0\0", 0, 0, 0x20000)
        with self.sim.connect() as listener:
            ask(listener, request(0x20, 0x40, tlog))
            self.assertTrue(self.sim.control("refuse 127.0.0.1 count=2").startswith("OK"))
            relay = request(0x20, 0x4C, struct.pack("<II", 0x20000, 0x7F000001) + b"data")
            for want in (0x4E, 0x4E, 0x4D):
                r = ask(self.s, relay)
                self.assertEqual((r.minor, len(r.raw)), (want, len(relay)))
            # Only the third one reached the listener.
            got = read_reply(listener)
            self.assertEqual(got.raw, relay)
            listener.settimeout(0.3)
            with self.assertRaises(socket.timeout):
                listener.recv(1)

    def test_refusals_after_relays_let_through_first(self):
        tlog = struct.pack("<4sIII", b"\0\0\0\0", 0, 0, 0x20000)
        with self.sim.connect() as listener:
            ask(listener, request(0x20, 0x40, tlog))
            self.assertEqual(self.sim.control("refuse 127.0.0.1 count=2 after=1"),
                             "OK refuse 127.0.0.1=2")
            relay = request(0x20, 0x4C, struct.pack("<II", 0x20000, 0x7F000001) + b"data")
            for want in (0x4D, 0x4E, 0x4E, 0x4D):
                r = ask(self.s, relay)
                self.assertEqual(r.minor, want)

    def test_push_writes_a_file_unchanged_onto_one_connection(self):
        with self.sim.connect() as other:
            ask(other, request(0x20, 0x40, REGISTER))
            ids = [w.split(":")[0] for w in self.sim.control("clients").split()[1:]]
            path = os.path.join(self.sim.dir.name, "push.bin")
            data = b"\xde\xad\xbe\xef" + bytes(range(40))
            with open(path, "wb") as f:
                f.write(data)
            self.assertEqual(self.sim.control("push %s %s" % (ids[-1], path)),
                             "OK pushed=%d" % len(data))
            self.assertEqual(recv_exact(other, len(data)), data)
            self.assertTrue(self.sim.control("push 999999 %s" % path).startswith("ERR"))

    def test_bad_input_is_answered_and_never_stops_the_server(self):
        r = ask(self.s, request(0x33, 0x01))
        self.assertEqual((r.major, r.payload), (0xB0, struct.pack("<I", 1001)))
        r = ask(self.s, request(0x50, 0x60, b"short", vport=0x1000))
        self.assertEqual((r.major, r.payload), (0xB0, struct.pack("<I", 1010)))
        r = ask(self.s, request(0x50, 0x60, fips(0x1104), vport=0x4242))
        self.assertEqual((r.major, r.payload), (0xB0, struct.pack("<I", 1003)))
        r = ask(self.s, request(0x50, 0x60, hyp(0xC04, b"\x01"), vport=0x1000))
        self.assertEqual(r.u16be(22), 1)  # unknown DRC index: the FIPS status says so
        # No connection to the service processor: refused until it is up again.
        self.assertEqual(self.sim.control("set fsp 0x1007 connection_state=1"), "OK fsp 0x1007 set")
        r = ask(self.s, request(0x50, 0x60, fips(0x1104), vport=0x1007))
        self.assertEqual((r.major, r.payload), (0xB0, struct.pack("<I", 1013)))
        self.sim.control("event fsp-up 0x1007")
        self.assertEqual(ask(self.s, request(0x50, 0x60, fips(0x1104), vport=0x1007)).minor, 0x61)
        for line in ("bogus", "event", "fault nope", "event fsp-up", "fault error count=x",
                     "set fsp 0x1 role=2", "event hca-change 0x1000 sma=zz"):
            self.assertTrue(self.sim.control(line).startswith("ERR"), line)
        with self.sim.connect() as s2:
            s2.sendall(b"\x00" * 30)
            r = read_reply(s2)
            self.assertEqual(r.major, 0xB0)
            self.assertEqual(s2.recv(1), b"")
        self.assertEqual(ask(self.s, request(0x10, 0x40)).minor, 0x41)

    def test_raw_log_fixtures_push_and_bad_marker_policies(self):
        # Every request's bytes are logged as they came.
        pkt = request(0x10, 0x11, seq=0)
        ask(self.s, pkt)
        self.assertIn("RAW c=", self.sim.log_lines("RAW ")[-1])
        self.assertTrue(self.sim.log_lines("RAW ")[-1].endswith(" " + pkt.hex()))
        # A fixture answers by major, minor and FIPS opcode (newest first).
        self.assertTrue(self.sim.control("fixture 0x50 0x60 op=0x1104 deadbeef").startswith("OK"))
        r = ask(self.s, request(0x50, 0x60, fips(0x1104), vport=0x77))
        self.assertEqual((r.major, r.minor, r.vport, r.payload), (0x50, 0x61, 0x77,
                                                                   b"\xde\xad\xbe\xef"))
        # Another opcode is not matched; a CSP fixture by class and command.
        r = ask(self.s, request(0x50, 0x60, fips(0x0F0B), vport=0x77))
        self.assertNotEqual(r.payload, b"\xde\xad\xbe\xef")
        self.sim.control("fixture 0x40 0x57 cls=1 cmd=4 reply=0x58 8000000000010104")
        r = ask(self.s, request(0x40, 0x57, bytes([0x80, 0, 0, 0, 0, 1, 1, 4]), vport=3))
        self.assertEqual((r.minor, r.payload.hex()), (0x58, "8000000000010104"))
        # A BPA fixture answers with the request's cage (header byte 12).
        self.sim.control("fixture 0x80 0x54 0a00")
        r = ask(self.s, request(0x80, 0x54, b"\x0a\x00", vport=4, tmo=0x0203))
        self.assertEqual((r.minor, r.raw[12], r.raw[13], r.payload), (0x55, 3, 0, b"\x0a\x00"))
        self.assertIn("cage=3", self.sim.log_lines("FIXTURE ")[-1])
        self.sim.control("fixture clear")
        self.assertEqual(ask(self.s, request(0x40, 0x57, bytes(8))).major, 0xB0)
        # push: raw bytes onto one connection, from hex or from a file.
        conn = int(self.sim.log_lines("RAW ")[-1].split()[1][2:])
        self.assertEqual(self.sim.control("push %d %s" % (conn, request(0xA0, 0x72, vport=9).hex())),
                         "OK pushed=30")
        r = read_reply(self.s)
        self.assertEqual((r.major, r.minor, r.vport), (0xA0, 0x72, 9))
        with tempfile.NamedTemporaryFile(delete=False) as f:
            f.write(request(0xA0, 0x73, b"x" * 9000, vport=5))
        try:
            self.assertEqual(self.sim.control("push %d file=%s" % (conn, f.name)), "OK pushed=9030")
            self.assertEqual(len(read_reply(self.s).payload), 9000)
        finally:
            os.unlink(f.name)
        self.assertTrue(self.sim.control("push 9999 00").startswith("ERR"))
        # A broken marker alone (4 bytes) is answered at once and closes...
        self.s.sendall(b"\xab\xab\xab\xac")
        self.assertEqual(read_reply(self.s).major, 0xB0)
        self.assertEqual(self.s.recv(10), b"")
        self.assertTrue(self.sim.log_lines("RAW ")[-1].endswith("bad abababac"))
        # ...or, under the skip policy, is passed over up to the next marker.
        self.sim.control("set badbop skip")
        try:
            s = self.sim.connect()
            s.sendall(b"\xab\xab\xab\xac" + request(0x10, 0x14))
            self.assertEqual(read_reply(s).major, 0xB0)
            self.assertEqual(read_reply(s).minor, 0x15)
            s.close()
        finally:
            self.sim.control("set badbop close")

    def test_every_request_is_one_decoded_log_line(self):
        before = len(self.sim.log_lines())
        ask(self.s, request(0x10, 0x40, seq=31337))
        ask(self.s, request(0x50, 0x60, hyp(0xC04, struct.pack(">IH", 0x21010000, 3)),
                            vport=0x1000, seq=31338))
        lines = self.sim.log_lines()[before:]
        self.assertEqual(len(lines), 2)
        self.assertIn("QUERY_HWS_MODE_REQUEST", lines[0])
        self.assertIn("seq=31337", lines[0])
        self.assertIn("op=0x0c04 GET_HCA_TOPOLOGY", lines[1])
        self.assertIn("drc=0x21010000 offset=3", lines[1])


class ConsolePortTest(unittest.TestCase):
    def test_a_relay_reaches_only_the_target_consoles_connections(self):
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            cport = probe.getsockname()[1]
        sim = Sim("--generate", "switches=1,cecs=1,consoles=2", "--console-port",
                  "10.0.0.2=%d" % cport)
        try:
            tlog = struct.pack("<4sIII", b"\0\0\0\0", 0, 0, 0x20000)
            own = sim.connect()
            other = socket.create_connection(("127.0.0.1", cport), timeout=5)
            sender = sim.connect()
            for s in (own, other):
                ask(s, request(0x20, 0x40, tlog))
            for target, reached, idle in ((0x0A000002, other, own), (0x7F000001, own, other)):
                relay = request(0x20, 0x4C, struct.pack("<II", 0x20000, target) + b"data")
                r = ask(sender, relay)
                self.assertEqual(r.minor, 0x4D)
                self.assertEqual(read_reply(reached).raw, relay)
                idle.settimeout(0.3)
                with self.assertRaises(socket.timeout):
                    idle.recv(1)
                idle.settimeout(5)
            for s in (own, other, sender):
                s.close()
        finally:
            sim.stop()


    def test_listen_off_refuses_new_connections_on_the_consoles_ports_too(self):
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            cport = probe.getsockname()[1]
        sim = Sim("--generate", "switches=1,cecs=1,consoles=2", "--console-port",
                  "10.0.0.2=%d" % cport)
        try:
            tlog = struct.pack("<4sIII", b"\0\0\0\0", 0, 0, 0x20000)
            kept = socket.create_connection(("127.0.0.1", cport), timeout=5)
            self.assertEqual(sim.control("listen off"), "OK listen off")
            for port in (sim.port, cport):
                with self.assertRaises(ConnectionRefusedError):
                    socket.create_connection(("127.0.0.1", port), timeout=5)
            self.assertEqual(ask(kept, request(0x20, 0x40, tlog)).minor, 0x41)  # open one stays
            self.assertEqual(sim.control("listen on"), "OK listen on")
            for port in (sim.port, cport):
                with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
                    self.assertEqual(ask(s, request(0x20, 0x40, tlog)).minor, 0x41)
            kept.close()
        finally:
            sim.stop()


class StandaloneTest(unittest.TestCase):
    def test_random_requests_never_stop_the_server(self):
        sim = Sim("--generate", "switches=2,cecs=2")
        self.addCleanup(sim.stop)
        s = sim.connect()
        self.addCleanup(s.close)
        import random
        rng = random.Random(6)
        majors = [0x10, 0x20, 0x50, 0x60, 0x90, 0xA0, 0xB0, 0x42]
        ops = [0x102, 0x103, 0x107, 0x1104, 0xF0B, 0x110C, 0x8F0F, 0xF0E, 0x8C09, 0xC08, 0x8C0A,
               0xC0A, 0xC03, 0xC04, 0x203, 3, 0x7777]
        for _ in range(400):
            major = rng.choice(majors)
            minor = rng.randrange(256) if rng.random() < 0.3 else {
                0x10: rng.choice([0x20, 0x23, 0x26, 0x2F, 0x35, 0x38, 0x3B, 0x40]),
                0x20: rng.choice([0x40, 0x3D, 0x4C]), 0x50: 0x60, 0x60: rng.choice([1, 4])}.get(
                    major, rng.randrange(256))
            if major == 0x50 and rng.random() < 0.8:
                body = fips(rng.choice(ops)) + bytes(rng.randrange(256)
                                                     for _ in range(rng.randrange(20)))
                body = body[:rng.randrange(len(body) + 1)]
            else:
                body = bytes(rng.randrange(256) for _ in range(rng.randrange(40)))
            s.sendall(request(major, minor, body, vport=rng.choice([0, 0x1000, 0x8000,
                                                                         0xFFFFFFFF])))
        # Whatever came back, the server still answers and is alive.
        s.sendall(request(0x10, 0x40, seq=4242))
        s.settimeout(10)
        while True:
            r = read_reply(s)
            if r.corr[:4] == struct.pack("<i", 4242) and r.major == 0x10:
                break
        self.assertIsNone(sim.proc.poll())

        # Every answer came from the answer code: none needed the catch-all.
        self.assertEqual([l for l in sim.log_lines("BAD ") if "cannot answer" in l], [])

    def test_mode_option_and_fabric_file(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "f.json")
            gen = os.path.join(HERE, "..", "fabric", "gen_fabric.py")
            subprocess.run([sys.executable, gen, "--switches", "1", "--cecs", "1", "-o", path],
                           check=True)
            sim = Sim("--fabric", path, "--mode", "standalone")
            try:
                with sim.connect() as s:
                    r = ask(s, request(0x10, 0x40))
                    self.assertEqual(r.payload, struct.pack("<I", 1))
            finally:
                sim.stop()

    def test_another_description_at_run_time(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "f.json")
            gen = os.path.join(HERE, "..", "fabric", "gen_fabric.py")
            subprocess.run([sys.executable, gen, "--switches", "1", "--cecs", "3", "-o", path],
                           check=True)
            sim = Sim("--generate", "switches=2,cecs=1")
            try:
                with sim.connect() as s:
                    self.assertEqual(len(ask(s, request(0x10, 0x20, struct.pack("<I", 1))).payload), 4)
                    self.assertEqual(sim.control("load " + path),
                                     "OK loaded 3 CECs, 1 BPAs, 1 switches")
                    self.assertEqual(len(ask(s, request(0x10, 0x20, struct.pack("<I", 1))).payload), 12)
                    self.assertTrue(sim.control("load " + path + ".missing").startswith("ERR"))
            finally:
                sim.stop()

    def test_unreadable_description_is_refused(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "f.json")
            with open(path, "w") as f:
                f.write("{not json")
            r = subprocess.run([sys.executable, SIM, "--fabric", path, "--port", "0"],
                               capture_output=True, text=True, timeout=30)
            self.assertEqual(r.returncode, 2)
            self.assertIn("cannot load", r.stderr)


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""Hardware-server simulator: a stand-in for the console's hardware server.

Listens on 127.0.0.1 (port: --port, else QUORL_PORT_HWS, else 8877), speaks
the hardware-server protocol from a fabric description (standins/fabric):
registration, the mode query, the device, console and switch lists and the
device data, switch removal, and the service-processor and hypervisor
pass-through requests. Every reply carries its request's vport and
correlator.

A control socket (a Unix socket, line commands, see CONTROL below) injects
asynchronous events and faults. Every request received is written to the log
as one decoded line starting with "REQ ", preceded by its bytes in hex on a
"RAW " line (other lines: CONN, EVT, FAULT, FIXTURE, PUSH, CTL, BAD), flushed
at once, for tests to read.

  hws_sim.py --fabric demo.json --port 18877 --log hws.log --control hws.ctl
  hws_sim.py --generate switches=4,cecs=8 --mode standalone ...
"""

import argparse
import json
import os
import selectors
import signal
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fabric"))
import hws_proto as hp  # noqa: E402

CONTROL = """control commands (one line each; the answer is one line, OK ... or ERR ...):
  ping
  clients                                  connections with their masks
  event fsp-up|fsp-down|bpa-up|bpa-down VPORT [to=...]
  event switch-added|switch-removed IP [to=...]
  event async MINOR VPORT [HEX] [to=...]   any HS_ASYNC minor, raw payload
  event cec-change VPORT MASK [to=...]     service-processor CEC change
  event cec-name VPORT NAME                rename, then CEC change 0x1000
  event cec-state VPORT POWER RUN          new state, then CEC change 0x20000000
  event lpar-change VPORT ID[,ID...]       hypervisor LPAR configuration change
  event lpar-name VPORT ID NAME            rename, then LPAR change for ID
  event hca-change VPORT [sma=DRC:FLAGS,..] [assign=DRC:LPAR,..] [adapter=N] [topo=DRC,..]
  load PATH [mode=cluster|standalone]      serve another description from now on
  set mode cluster|standalone
  set hca_records_per_packet N | topology_records_per_packet N
  set fsp|bpa VPORT connection_state=N role=N major_version=N listed=0|1
  set hca VPORT DRC [present=0|1] [functional=0|1] [hyp_state=N] [port1=N] [port2=N]
                                           an HCA's status bits, hypervisor state and port
                                           connection states; everything else stays
  fault KIND [count=N] [major=X] [minor=X] [op=X] [vport=X] [code=X]
        for the next N requests that match (count 0 = until cleared):
        silence       no answer               error    HS_ERROR, 4-byte code
        failure       failure minor, code     rc       response minor, 4-byte code
        close, reset  FIN or RST instead      status   FIPS status = code
        split         answer one byte a time  delay    answer after code ms
        hold          answer after the next   join     answer with the next, one write
        truncate      half the answer, close  badbop   wrong begin marker
        major         major = code            op       FIPS op = code
        short         payload cut to code bytes
        twice         every answer sent two times
  fault clear
  fixture MAJOR MINOR [op=X] [cls=X] [cmd=X] [reply=X] [HEX]
                                           answer matching requests (FIPS opcode, CSP class
                                           and command) with the response minor (or reply=)
                                           and HEX as payload, newest first
  fixture clear
  push CONN HEX | push CONN file=PATH      raw bytes onto one connection
  set badbop close|skip                    a stream without a begin marker: HS_ERROR and
                                           close (default), or skip to the next marker
                                           and answer one HS_ERROR
  drop | reset                             close (or reset) every client connection now
  listen off|on                            refuse new connections (on every port), or take
                                           them again
  stopread [CONN|all] | resume [CONN|all]  stop reading requests (the client backs up)
  push CONN PATH                           write the file's bytes unchanged onto one connection
  refuse IP [count=N] [after=M]            answer the next N (default 1) relays to that console
                                           with the failure minor, delivering nothing (after
                                           letting M of them through first)
  stats
  quit
  (to=listeners|adapters|all|CONN: who gets an event; default: the clients whose
   registration mask asks for it, see the README)"""

# Connection states of a service processor that count as up; the one a down
# event sets.
FSP_UP_STATES = (0, 11, 16, 32)
FSP_DOWN_STATE = 1

MAX_LINE = 4096


def _int(text):
    return int(text, 0)


class Log:
    def __init__(self, path):
        self.f = open(path, "a", buffering=1) if path else None

    def line(self, text):
        if self.f:
            self.f.write(text + "\n")
            self.f.flush()


class Fabric:
    """The description, indexed for the answers."""

    def __init__(self, desc):
        self.desc = desc
        hws = desc.get("hws", {})
        self.mode = hws.get("mode", "cluster")
        self.hca_per_packet = int(hws.get("hca_records_per_packet", 0))
        self.topo_per_packet = int(hws.get("topology_records_per_packet", 0))
        self.prefix = _guid(desc.get("subnet_prefix", "FE:80:00:00:00:00:00:00"))
        self.consoles = list(desc.get("consoles", []))
        self.cecs = {}
        self.cec_order = []
        for c in desc.get("cecs", []):
            cec = Cec(c, self.prefix)
            self.cecs[cec.vport] = cec
            self.cec_order.append(cec.vport)
        self.bpas = {}
        self.bpa_order = []
        for b in desc.get("bpas", []):
            self.bpas[b["vport"]] = dict(b)
            self.bpa_order.append(b["vport"])
        self.switch_ips = [hp.ip_to_u32(s["ip"]) for s in desc.get("switches", [])]
        # Which switch port each logical switch's external port is cabled to.
        self.lsw_peer = {}
        for link in desc.get("links", []):
            if link.get("kind") == "hca":
                self.lsw_peer[_guid(link["b"]["guid"])] = (_guid(link["a"]["guid"]),
                                                           int(link["a"]["port"]))


def _guid(text):
    t = str(text).replace(":", "")
    return int(t, 16) if t else 0


class Cec:
    def __init__(self, c, prefix):
        self.vport = int(c["vport"])
        self.ip = c.get("ip", "")
        self.mtms = c.get("mtms", "")
        self.name = c.get("name", "")
        self.frame = int(c.get("frame", 0))
        self.cage = int(c.get("cage", 0))
        self.power = int(c.get("power_state", 1))
        self.run = int(c.get("run_state", 0x0F))
        fsp = c.get("fsp", {})
        self.major_version = int(fsp.get("major_version", 3))
        self.connection_state = int(fsp.get("connection_state", 0))
        self.role = int(fsp.get("role", 1))
        self.event_mask = int(c.get("event_mask", 0))
        self.hcas = list(c.get("hcas", []))
        self.by_handle = {int(h["handle"]): h for h in self.hcas}
        self.by_drc = {int(h["drc_index"]): h for h in self.hcas}
        self.lpars = {int(l["id"]): l.get("name", "") for l in c.get("lpars", [])}
        self.prefix = prefix
        self.diag = {}  # (drc, port) -> mode
        self.stats = {}  # (drc, port) -> counter tuple
        self.async_corr = 0

    def counters(self, drc, port):
        if (drc, port) not in self.stats:
            n = (drc + port) & 0xFF
            self.stats[(drc, port)] = (n + 1, 1, 0, n, 0, 0, 2 * n, 0, 0, 0,
                                       1000000 + n, 2000000 + n)
        return self.stats[(drc, port)]


class Fault:
    # Kinds that replace the answer, and kinds that change how the answer goes out.
    KINDS = ("silence", "error", "failure", "close", "reset", "rc", "split", "status", "delay",
             "hold", "join", "truncate", "badbop", "major", "op", "short", "twice")
    DEFAULT_CODE = {"error": hp.HS_INVALID_PAYLOAD, "rc": hp.HS_MSG_TIME_OUT, "status": 1,
                    "failure": hp.HS_INVALID_PAYLOAD, "delay": 500, "major": 0x33, "op": 0xBAD,
                    "short": 10}

    def __init__(self, kind, count=1, major=None, minor=None, op=None, vport=None, code=None):
        self.kind, self.count = kind, count
        self.major, self.minor, self.op, self.vport = major, minor, op, vport
        self.code = self.DEFAULT_CODE.get(kind, 0) if code is None else code

    def matches(self, hdr, op):
        return ((self.major is None or self.major == hdr.major)
                and (self.minor is None or self.minor == hdr.minor)
                and (self.vport is None or self.vport == hdr.vport)
                and (self.op is None or self.op == op))

    def describe(self):
        parts = [self.kind, "count=%d" % self.count]
        for name in ("major", "minor", "op", "vport"):
            v = getattr(self, name)
            if v is not None:
                parts.append("%s=0x%x" % (name, v))
        parts.append("code=%d" % self.code)
        return " ".join(parts)


class Client:
    def __init__(self, cid, sock):
        self.id, self.sock = cid, sock
        self.inbuf = bytearray()
        self.out = bytearray()
        self.split = False
        self.held = None  # ("hold" | "join", bytes) waiting for the next reply
        self.reading = True
        self.interest = 0  # selector events registered for the socket
        self.batching = False  # answers are collected while a read is handled
        self.mask = 0
        self.registered = False
        self.closing = False
        self.skipping = False  # dropping bytes until the next begin marker
        self.console = None  # address (u32) of the console it came from; None: the first one


class ControlConn:
    def __init__(self, sock):
        self.sock = sock
        self.inbuf = bytearray()
        self.out = bytearray()


class Simulator:
    def __init__(self, fabric, port, control_path, log, ready_file=None, bind="127.0.0.1",
                 console_ports=(), rcvbuf=0):
        self.fab = fabric
        # A receive buffer of this size on every connection (0: the system's),
        # so that a client whose requests are not read backs up soon.
        self.rcvbuf = rcvbuf
        self.log = log
        # Relays to refuse per target console address: [how many to let
        # through first, how many to refuse then].
        self.refusals = {}
        self.sel = selectors.DefaultSelector()
        self.clients = {}
        self.next_id = 1
        self.faults = []
        self.timers = []  # (monotonic due time, client id, bytes) of delayed replies
        self.started = time.monotonic()
        self.running = True
        self.counts = {"requests": 0, "replies": 0, "events": 0, "faults": 0}
        self.bind = bind
        self.bad_marker_policy = "close"
        self.fixtures = []  # answers given instead of the simulated ones
        self.listener = None
        self.port = port
        self._listen()
        # Further ports, one per console: a connection made there belongs to
        # that console, and relays reach only the target console's
        # connections (those on the main port belong to the first console).
        self.console_ports = list(console_ports)
        self.console_listeners = []
        self._listen_consoles()
        self.control_path = control_path
        self.control = None
        if control_path:
            if os.path.exists(control_path):
                os.unlink(control_path)
            self.control = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.control.bind(control_path)
            self.control.listen(8)
            self.control.setblocking(False)
            self.sel.register(self.control, selectors.EVENT_READ, ("ctl-listen", None))
        if ready_file:
            tmp = ready_file + ".tmp"
            with open(tmp, "w") as f:
                f.write("port=%d\ncontrol=%s\n" % (self.port, control_path or ""))
            os.rename(tmp, ready_file)

    def _listen(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._small_buffer(self.listener)
        self.listener.bind((self.bind, self.port))
        self.listener.listen(64)
        self.listener.setblocking(False)
        self.port = self.listener.getsockname()[1]
        self.sel.register(self.listener, selectors.EVENT_READ, ("listen", None))

    def _small_buffer(self, sock):
        # Set on the listener before it listens, the size holds from the
        # handshake on for every connection accepted there. A small segment
        # size keeps the client's own send buffer small too (loopback's large
        # segments would let it take a megabyte before it blocks).
        if self.rcvbuf > 0:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, self.rcvbuf)
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, 536)

    def _listen_consoles(self):
        for ip, cport in self.console_ports:
            lst = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            lst.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            self._small_buffer(lst)
            lst.bind((self.bind, cport))
            lst.listen(64)
            lst.setblocking(False)
            self.sel.register(lst, selectors.EVENT_READ, ("listen", hp.ip_to_u32(ip)))
            self.console_listeners.append(lst)

    def _unlisten(self):
        # Every port: the main one and those of the consoles.
        for lst in [self.listener] + self.console_listeners:
            self.sel.unregister(lst)
            lst.close()
        self.listener = None
        self.console_listeners = []

    # ----------------------------------------------------------------- loop
    def run(self):
        while self.running:
            timeout = 0.002 if any(c.split for c in self.clients.values()) else 0.5
            if self.timers:
                timeout = max(0.0, min(timeout, min(t[0] for t in self.timers) - time.monotonic()))
            for key, mask in self.sel.select(timeout):
                kind, obj = key.data
                try:
                    if kind == "listen":
                        self._accept(key.fileobj, obj)
                    elif kind == "ctl-listen":
                        self._accept_control()
                    elif kind == "client":
                        if mask & selectors.EVENT_READ:
                            self._read_client(obj)
                        if mask & selectors.EVENT_WRITE and obj.id in self.clients:
                            self._write_client(obj)
                    elif kind == "ctl":
                        if mask & selectors.EVENT_READ:
                            self._read_control(obj)
                        if mask & selectors.EVENT_WRITE:
                            self._write_control(obj)
                except OSError as e:
                    if kind == "client":
                        self._close(obj, "error %s" % e.strerror)
                    elif kind == "ctl":
                        self._close_control(obj)
            for c in list(self.clients.values()):
                if c.split:
                    self._write_client(c)
            now = time.monotonic()
            due = [t for t in self.timers if t[0] <= now]
            self.timers = [t for t in self.timers if t[0] > now]
            for _, cid, data in due:
                if cid in self.clients:
                    self._send(self.clients[cid], data)
        for c in list(self.clients.values()):
            self._close(c, "simulator stopped")
        if self.listener:
            self.listener.close()
        for lst in self.console_listeners:
            lst.close()
        if self.control:
            self.control.close()
            try:
                os.unlink(self.control_path)
            except OSError:
                pass

    def _accept(self, listener=None, console=None):
        try:
            sock, _ = (listener or self.listener).accept()
        except BlockingIOError:
            return
        sock.setblocking(False)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        c = Client(self.next_id, sock)
        c.console = console
        self.next_id += 1
        self.clients[c.id] = c
        self._interest(c)
        self.log.line("CONN c=%d open" % c.id)

    def _close(self, c, why, reset=False):
        if c.id not in self.clients:
            return
        del self.clients[c.id]
        if c.interest:
            self.sel.unregister(c.sock)
            c.interest = 0
        if reset:
            try:
                c.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            except OSError:
                pass
        c.sock.close()
        self.log.line("CONN c=%d closed %s" % (c.id, why))

    def _read_client(self, c):
        try:
            data = c.sock.recv(65536)
        except (BlockingIOError, InterruptedError):
            return
        if not data:
            self._close(c, "by peer")
            return
        c.inbuf += data
        # The answers to all requests of this read go out in one write.
        c.batching = True
        try:
            self._frame_requests(c)
        finally:
            c.batching = False
        self._write_client(c)

    def _frame_requests(self, c):
        bop = struct.pack("<I", hp.HS_BOP)
        while c.id in self.clients and len(c.inbuf) >= 4:
            if bytes(c.inbuf[:4]) != bop:
                if self._bad_marker(c, bop):
                    continue
                return
            c.skipping = False
            if len(c.inbuf) < hp.HS_HEADER_SIZE:
                break
            hdr = hp.Header.unpack(bytes(c.inbuf[:hp.HS_HEADER_SIZE]))
            total = hp.HS_HEADER_SIZE + hdr.length
            if len(c.inbuf) < total:
                break
            payload = bytes(c.inbuf[hp.HS_HEADER_SIZE:total])
            # Every request's bytes as they came, for byte-exact tests.
            self.log.line("RAW c=%d %s" % (c.id, bytes(c.inbuf[:total]).hex()))
            del c.inbuf[:total]
            self._request(c, hdr, payload)

    def _bad_marker(self, c, bop):
        """The stream does not start with a begin marker. Policy "close"
        (default): HS_ERROR and the connection goes. Policy "skip": the bytes
        up to the next marker are dropped and answered with one HS_ERROR.
        True when framing can go on at once."""
        if self.bad_marker_policy != "skip":
            minor, vport, corr = 0, 0, b"\0" * 16
            if len(c.inbuf) >= hp.HS_HEADER_SIZE:
                hdr = hp.Header.unpack(bytes(c.inbuf[:hp.HS_HEADER_SIZE]))
                minor, vport, corr = hdr.minor, hdr.vport, hdr.corr
            self.log.line("RAW c=%d bad %s" % (c.id, bytes(c.inbuf).hex()))
            self.log.line("BAD c=%d bop=0x%s: not a packet, closing" % (c.id, bytes(c.inbuf[:4])[::-1].hex()))
            self._send(c, hp.packet(hp.HS_ERROR, minor, struct.pack("<I", hp.HS_INVALID_PACKET),
                                    vport, corr))
            # Without the begin marker the stream cannot be framed again.
            self._flush_and_close(c, "bad packet")
            return False
        at = bytes(c.inbuf).find(bop, 1)
        cut = at if at >= 0 else max(0, len(c.inbuf) - 3)
        if cut == 0:
            return False
        self.log.line("RAW c=%d bad %s" % (c.id, bytes(c.inbuf[:cut]).hex()))
        del c.inbuf[:cut]
        if not c.skipping:
            self.log.line("BAD c=%d: no begin marker, skipped to the next one" % c.id)
            self._send(c, hp.packet(hp.HS_ERROR, 0, struct.pack("<I", hp.HS_INVALID_PACKET)))
        c.skipping = at < 0
        return at >= 0

    def _flush_and_close(self, c, why, reset=False):
        try:
            c.sock.settimeout(1.0)
            if c.out:
                c.sock.sendall(bytes(c.out))
        except OSError:
            pass
        self._close(c, why, reset)

    def _send(self, c, data, split=False):
        if c.id not in self.clients:
            return
        if c.held:
            # A held reply goes out after (hold) or together with (join) the
            # next message to this client.
            kind, held = c.held
            c.held = None
            data = data + held if kind == "hold" else held + data
        # A split reply, and whatever is queued with it, goes out one byte per
        # turn of the loop, each byte in a segment of its own.
        c.split = c.split or split
        c.out += data
        self.counts["replies"] += 1
        if not c.batching:
            self._write_client(c)

    def _write_client(self, c):
        if c.id not in self.clients:
            return
        try:
            if c.split:
                if c.out:
                    n = c.sock.send(bytes(c.out[:1]))
                    del c.out[:n]
                if not c.out:
                    c.split = False
            else:
                while c.out:
                    with memoryview(c.out) as view:
                        n = c.sock.send(view)
                    del c.out[:n]
                    if n == 0:
                        break
        except (BlockingIOError, InterruptedError):
            pass
        except OSError as e:
            self._close(c, "error %s" % e.strerror)
            return
        self._interest(c)

    def _interest(self, c):
        want = (selectors.EVENT_READ if c.reading else 0) | \
            (selectors.EVENT_WRITE if c.out and not c.split else 0)
        if want == c.interest:
            return
        if c.interest == 0:
            self.sel.register(c.sock, want, ("client", c))
        elif want == 0:
            self.sel.unregister(c.sock)  # parked until there is something to do
        else:
            self.sel.modify(c.sock, want, ("client", c))
        c.interest = want

    # ---------------------------------------------------------- requests
    def _request(self, c, hdr, payload):
        self.counts["requests"] += 1
        op, detail = describe_request(hdr, payload)
        self.log.line("REQ c=%d mjr=0x%02x mnr=0x%02x %s vport=0x%08x len=%d seq=%d dev=%d "
                      "third=0x%x%s t=%.3f" % (c.id, hdr.major, hdr.minor,
                                               hp.minor_name(hdr.major, hdr.minor), hdr.vport,
                                               hdr.length, hdr.corr_seq(), hdr.corr_dev(),
                                               hdr.corr_third(), detail,
                                               time.monotonic() - self.started))
        fault = self._take_fault(hdr, op)
        split = False
        if fault:
            self.counts["faults"] += 1
            self.log.line("FAULT c=%d %s" % (c.id, fault.kind))
            if fault.kind == "silence":
                return
            # Answers already due (earlier requests of the same read) go out first.
            if fault.kind == "close":
                self._flush_and_close(c, "fault")
                return
            if fault.kind == "reset":
                self._flush_and_close(c, "fault reset", reset=True)
                return
            if fault.kind == "error":
                self._send(c, hp.packet(hp.HS_ERROR, hdr.minor, struct.pack("<I", fault.code),
                                        hdr.vport, hdr.corr))
                return
            if fault.kind == "failure":
                self._send(c, hp.packet(hdr.major, (hdr.minor + 2) & 0xFF,
                                        struct.pack("<I", fault.code), hdr.vport, hdr.corr))
                return
            if fault.kind == "rc":
                self._send(c, hp.packet(hdr.major, (hdr.minor + 1) & 0xFF,
                                        struct.pack("<I", fault.code), hdr.vport, hdr.corr))
                return
        try:
            fixed = self._fixture_answer(hdr, payload)
            replies = fixed if fixed is not None else \
                self._answer(c, hdr, payload, fault if fault and fault.kind == "status" else None)
        except Exception as e:  # noqa: BLE001 - a bad request must never stop the server
            # A request the answer code cannot take apart: an error reply, never a crash.
            self.log.line("BAD c=%d cannot answer: %s" % (c.id, e))
            replies = [hp.packet(hp.HS_ERROR, hdr.minor, struct.pack("<I", hp.HS_INVALID_PAYLOAD),
                                 hdr.vport, hdr.corr)]
        data = b"".join(replies)
        if not data:
            return
        kind = fault.kind if fault else None
        if kind == "badbop":
            data = struct.pack("<I", 0xDEADBEEF) + data[4:]
        elif kind == "major":
            data = data[:4] + bytes([fault.code & 0xFF]) + data[5:]
        elif kind == "op" and len(data) >= 52:
            data = data[:50] + struct.pack(">H", fault.code & 0xFFFF) + data[52:]
        elif kind == "short":
            cut = min(fault.code, len(data) - hp.HS_HEADER_SIZE)
            data = data[:6] + struct.pack("<H", cut) + data[8:hp.HS_HEADER_SIZE + cut]
        if kind == "truncate":
            # The header and half the payload, then the connection goes.
            keep = hp.HS_HEADER_SIZE + (len(data) - hp.HS_HEADER_SIZE) // 2
            self._send(c, data[:keep])
            self._flush_and_close(c, "fault truncate")
        elif kind == "delay":
            self.timers.append((time.monotonic() + fault.code / 1000.0, c.id, data))
        elif kind in ("hold", "join"):
            c.held = (kind, data)
        elif kind == "twice":
            self._send(c, data)
            self._send(c, data)
        else:
            self._send(c, data, kind == "split")

    def _fixture_answer(self, hdr, payload):
        """The fixture's answer to a request it matches (by major and minor,
        and the FIPS opcode or the CSP class and command when given), or None."""
        for f in self.fixtures:
            if f["major"] != hdr.major or f["minor"] != hdr.minor:
                continue
            if f.get("op") is not None:
                if len(payload) < 22 or struct.unpack_from(">H", payload, 20)[0] != f["op"]:
                    continue
            if f.get("cls") is not None and (len(payload) < 7 or payload[6] != f["cls"]):
                continue
            if f.get("cmd") is not None and (len(payload) < 8 or payload[7] != f["cmd"]):
                continue
            # A BPA pass-through names its cage in header byte 12; the answer keeps it.
            cage = hdr.cmd_timeout & 0xFF if hdr.major == hp.HS_BPA_PASS_THROUGH else 0
            self.log.line("FIXTURE mjr=0x%02x mnr=0x%02x cage=%d len=%d" %
                          (hdr.major, f["reply_minor"], cage, len(f["payload"])))
            return [hp.packet(hdr.major, f["reply_minor"], f["payload"], hdr.vport, hdr.corr,
                              cage)]
        return None

    def _fixture_command(self, args, opts):
        if args == ["clear"]:
            self.fixtures = []
            return "fixtures cleared"
        if len(args) not in (2, 3):
            raise ValueError("fixture MAJOR MINOR [op=X] [cls=X] [cmd=X] [reply=X] [HEX]")
        f = {"major": _int(args[0]), "minor": _int(args[1]),
             "payload": bytes.fromhex(args[2]) if len(args) == 3 else b""}
        for key in ("op", "cls", "cmd"):
            f[key] = _int(opts[key]) if key in opts else None
        f["reply_minor"] = _int(opts["reply"]) if "reply" in opts else (f["minor"] + 1) & 0xFF
        # The newest fixture wins over older ones for the same request.
        self.fixtures.insert(0, f)
        return "fixtures=%d" % len(self.fixtures)

    def _push_command(self, args, opts):
        """Raw bytes (a whole message, or any bytes) onto one connection: the
        hexadecimal bytes given, or a file's bytes unchanged (file=PATH, or a
        second word holding a "/")."""
        if not args:
            raise ValueError("push CONN HEX | push CONN file=PATH | push CONN PATH")
        cid = _int(args[0])
        if cid not in self.clients:
            raise ValueError("no connection %d" % cid)
        path = opts.get("file") or (args[1] if len(args) == 2 and "/" in args[1] else None)
        if path is not None:
            with open(path, "rb") as f:
                data = f.read()
        elif len(args) == 2:
            data = bytes.fromhex(args[1])
        else:
            raise ValueError("push needs HEX or file=PATH")
        self.log.line("PUSH c=%d len=%d" % (cid, len(data)))
        self._send(self.clients[cid], data)
        return "pushed=%d" % len(data)

    def _take_fault(self, hdr, op):
        for f in self.faults:
            if f.matches(hdr, op):
                if f.count > 0:
                    f.count -= 1
                    if f.count == 0:
                        self.faults.remove(f)
                return f
        return None

    def _answer(self, c, hdr, payload, status_fault):
        def reply(minor_delta, body, major=None):
            return hp.packet(hdr.major if major is None else major, (hdr.minor + minor_delta) & 0xFF,
                             body, hdr.vport, hdr.corr)

        def error(code):
            return [hp.packet(hp.HS_ERROR, hdr.minor, struct.pack("<I", code), hdr.vport,
                              hdr.corr)]

        if hdr.major == hp.HS_REGISTER:
            if hdr.minor == hp.REG_SEND_TO_CLIENT_REQUEST:
                return [self._relay(c, hdr, payload)]
            if hdr.minor not in (hp.REG_MASK_REQUEST, hp.REG_MASK_DEL_REQUEST):
                return error(hp.HS_INVALID_MINOR_OPCODE)
            # 16 bytes, like the request: some clients read exactly 46 bytes back.
            op_word = struct.pack(">BB", hp.HS_REGISTER, hdr.minor) + b"\0" * 10
            if len(payload) != 16:
                return [reply(2, struct.pack("<I", hp.HS_INVALID_PAYLOAD) + op_word)]
            mask = struct.unpack_from("<I", payload, 12)[0]
            if hdr.minor == hp.REG_MASK_REQUEST:
                c.mask, c.registered = mask, True
            else:
                c.mask, c.registered = 0, False
            return [reply(1, struct.pack("<I", 0) + op_word)]
        if hdr.major == hp.HS_QUERY:
            return self._query(hdr, payload, reply, error)
        if hdr.major == hp.HS_IB_MAJOR:
            if hdr.minor not in (hp.IB_ADD_SWITCH_REQUEST, hp.IB_REMOVE_SWITCH_REQUEST):
                return error(hp.HS_INVALID_MINOR_OPCODE)
            if len(payload) < 4:
                return [reply(2, struct.pack("<I", hp.HS_INVALID_PAYLOAD))]
            ip = struct.unpack_from("<I", payload, 0)[0]
            if hdr.minor == hp.IB_REMOVE_SWITCH_REQUEST:
                if ip not in self.fab.switch_ips:
                    return [reply(2, struct.pack("<I", hp.IB_SWITCH_REMOVE_INVALID_IP))]
                self.fab.switch_ips.remove(ip)
                return [reply(1, struct.pack("<I", 0))]
            if ip in self.fab.switch_ips:
                return [reply(2, struct.pack("<I", hp.IB_SWITCH_ADD_DUPLICATE_IP))]
            self.fab.switch_ips.append(ip)
            return [reply(1, struct.pack("<I", 0))]
        if hdr.major == hp.HS_FSP_MAJOR:
            if hdr.minor != hp.FSP_PASSTHROUGH_REQUEST:
                return error(hp.HS_INVALID_MINOR_OPCODE)
            cec = self.fab.cecs.get(hdr.vport)
            if cec is None:
                return error(hp.HS_BAD_VPORT)
            if cec.connection_state not in FSP_UP_STATES:
                # The server has no connection to that service processor.
                return error(hp.HS_INVALID_CONNECTION_STATE)
            if len(payload) < hp.FIPS_HEADER_LEN:
                return error(hp.HS_INVALID_PAYLOAD)
            fips = hp.Fips.unpack(payload)
            if fips.eye != hp.FIPS_EYE_CATCHER_AND_VER:
                return error(hp.HS_INVALID_PAYLOAD)
            status, data = self._pass_through(cec, fips, payload)
            if status_fault is not None:
                status, data = status_fault.code, b""
            fips.status = status & 0xFFFF
            return [reply(1, fips.pack() + data)]
        return error(hp.HS_INVALID_MAJOR_OPCODE)

    def _relay(self, sender, hdr, payload):
        """A message for the clients of one console that registered a mask:
        delivered as it came; the sender gets it back with the response
        minor, or with the failure minor when nobody took it."""
        raw = hp.packet(hdr.major, hdr.minor, payload, hdr.vport, hdr.corr, hdr.cmd_timeout)
        delivered = 0
        refusals = self.refusals
        plan = refusals.get(struct.unpack_from("<I", payload, 4)[0]) if len(payload) >= 8 else None
        if plan is not None and plan[0] == 0 and plan[1] > 0:
            target = struct.unpack_from("<I", payload, 4)[0]
            plan[1] -= 1
            self.log.line("CTL relay to 0x%08x refused" % target)
        elif len(payload) >= 8:
            if plan is not None and plan[0] > 0 and plan[1] > 0:
                plan[0] -= 1
            mask, target = struct.unpack_from("<II", payload)
            if any(hp.ip_to_u32(t.get("ip", "0.0.0.0")) == target for t in self.fab.consoles):
                first = hp.ip_to_u32(self.fab.consoles[0].get("ip", "0.0.0.0"))
                for c in list(self.clients.values()):
                    at = c.console if c.console is not None else first
                    if self.console_ports and at != target:
                        continue
                    if c.registered and c.mask & mask:
                        self._send(c, raw)
                        delivered += 1
        minor = hp.REG_SEND_TO_CLIENT_REQUEST + (1 if delivered else 2)
        return raw[:5] + bytes([minor]) + raw[6:]

    def _query(self, hdr, payload, reply, error):
        fab = self.fab
        m = hdr.minor
        if m == hp.QUERY_HWS_MODE_REQUEST:
            mode = hp.STANDALONE_MODE if fab.mode == "standalone" else hp.CLUSTER_MODE
            return [reply(1, struct.pack("<I", mode))]
        if m == hp.QUERY_FSPS_REQUEST:
            return [reply(1, b"".join(struct.pack("<I", v) for v in fab.cec_order))]
        if m == hp.QUERY_KV_BPAS_REQUEST:
            return [reply(1, b"".join(struct.pack("<I", v) for v in fab.bpa_order))]
        if m == hp.QUERY_IB_SWITCHES_REQUEST:
            return [reply(1, b"".join(struct.pack("<I", v) for v in fab.switch_ips))]
        if m == hp.QUERY_GLOBAL_IPS_REQUEST:
            if len(payload) >= 4:
                return [reply(1, b"".join(console_record(t) for t in fab.consoles))]
            # Asked without a management kind: the bare console addresses.
            return [reply(1, b"".join(struct.pack("<I", hp.ip_to_u32(t.get("ip", "0.0.0.0")))
                                      for t in fab.consoles))]
        if m in (hp.QUERY_BPAS_REQUEST, hp.QUERY_GLOBAL_BPAS_REQUEST,
                 hp.QUERY_REMOTE_BPAS_REQUEST):
            return [reply(1, b"".join(struct.pack("<I", v) for v in fab.bpa_order))]
        if m in (hp.QUERY_CSPS_REQUEST, hp.QUERY_GLOBAL_CSPS_REQUEST,
                 hp.QUERY_REMOTE_CSPS_REQUEST):
            return [reply(1, b"")]  # the simulated cluster has no CSPs
        if m == hp.QUERY_TRELL_MTMS_REQUEST:
            # The address as the console list carries it (host order).
            target = struct.unpack_from("<I", payload)[0] if len(payload) >= 4 else None
            for t in fab.consoles:
                if target is None or hp.ip_to_u32(t.get("ip", "0.0.0.0")) == target:
                    return [reply(1, mtms_bytes(t.get("mtms", "")))]
            return [reply(2, struct.pack("<I", hp.HS_INVALID_PAYLOAD))]
        if m == hp.QUERY_FSP_DATA_REQUEST:
            cec = fab.cecs.get(hdr.vport)
            if cec is None or hdr.vport not in fab.cec_order:
                return [reply(2, struct.pack("<I", hp.HS_BAD_VPORT))]
            return [reply(1, fsp_data(cec.ip, cec.mtms, cec.major_version, cec.connection_state,
                                      cec.role))]
        if m == hp.QUERY_KV_BPA_DATA_REQUEST:
            bpa = fab.bpas.get(hdr.vport)
            if bpa is None or hdr.vport not in fab.bpa_order:
                return [reply(2, struct.pack("<I", hp.HS_BAD_VPORT))]
            return [reply(1, fsp_data(bpa.get("ip", ""), bpa.get("mtms", ""),
                                      int(bpa.get("major_version", 2)),
                                      int(bpa.get("connection_state", 0)),
                                      int(bpa.get("role", 1))))]
        if m in hp.QUERY_MINORS:
            # A query this system never sends: refused as the server does.
            return [reply(2, struct.pack("<I", hp.HS_INVALID_MINOR_OPCODE))]
        return error(hp.HS_INVALID_MINOR_OPCODE)

    # ----------------------------------------------------- pass-through
    def _pass_through(self, cec, fips, payload):
        """(status, data after the 24-byte header) for one request."""
        op = fips.op
        be = struct.pack
        if op == hp.OP_GET_CEC_NAME:
            name = cec.name.encode("latin-1", "replace")
            return 0, be(">H", len(name)) + name
        if op == hp.OP_GET_CEC_FRAME_CAGE:
            return 0, be(">hbx", cec.frame, cec.cage)
        if op == hp.OP_GET_CEC_STATE:
            return 0, be(">Hbxbx", 0, _s8(cec.power), _s8(cec.run))
        if op == hp.OP_GET_EVENT_SUBSCRIPTION_MASK:
            return 0, be(">II", 4, cec.event_mask)
        if op == hp.OP_SET_EVENT_SUBSCRIPTION_MASK:
            if len(payload) >= 32:
                cec.event_mask = struct.unpack_from(">I", payload, 28)[0]
            return 0, b""
        if op in (hp.OP_ACK_PENDING_EVENTS, hp.OP_LPAR_CHANGE_ASYNC):
            return 0, b""
        if op == hp.OP_GET_CEC_HCA_INFO:
            records = [fsp_hca_record(h) for h in cec.hcas]
            return 0, be(">Hh", 0, len(records)) + b"".join(records)
        if op == hp.OP_GET_CEC_HCA_VPD:
            if len(payload) < 28:
                return 2, b""
            hca = cec.by_handle.get(struct.unpack_from(">I", payload, 24)[0])
            if hca is None:
                return 1, b""
            vpd = vpd_bytes(hca.get("vpd", {}))
            return 0, be(">I", len(vpd)) + vpd
        if op in (hp.OP_RESET_STATISTICS, hp.OP_READ_STATISTICS, hp.OP_SET_DIAGNOSTICS_MODE,
                  hp.OP_GET_DIAGNOSTICS_MODE):
            if len(payload) < 30:
                return 2, b""
            drc, port = struct.unpack_from(">IH", payload, 24)
            if drc not in cec.by_drc or port not in (1, 2):
                return 1, b""
            area = payload[24:40].ljust(16, b"\0")
            if op == hp.OP_RESET_STATISTICS:
                cec.stats[(drc, port)] = (0,) * 12
                return 0, area
            if op == hp.OP_READ_STATISTICS:
                return 0, area + be(">HBBIIIIBBHQQ", *cec.counters(drc, port))
            if op == hp.OP_SET_DIAGNOSTICS_MODE:
                cec.diag[(drc, port)] = payload[30]
                return 0, area
            return 0, be(">B", cec.diag.get((drc, port), 0)) + b"\0" * 15
        if op == hp.OP_GET_VALMOR_HCA_INFO:
            if len(payload) < 26:
                return 2, b""
            offset = struct.unpack_from(">H", payload, 24)[0]
            records = [valmor_hca_record(h) for h in cec.hcas]
            chunk, token = _packetize(records, offset, self.fab.hca_per_packet, 8)
            return 0, be(">HHHH", len(records), len(chunk), token, 0) + b"".join(chunk)
        if op == hp.OP_GET_HCA_TOPOLOGY:
            if len(payload) < 30:
                return 2, b""
            drc, offset = struct.unpack_from(">IH", payload, 24)
            hca = cec.by_drc.get(drc)
            if hca is None:
                return 1, b""
            lhcas, lsws = topology_records(hca, self.fab.prefix, self.fab.lsw_peer)
            records = [(True, r) for r in lhcas] + [(False, r) for r in lsws]
            chunk, token = _packetize(records, offset, self.fab.topo_per_packet, 8,
                                      size=lambda r: len(r[1]))
            n_lhca = sum(1 for is_lhca, _ in chunk if is_lhca)
            return 0, (be(">HHHH", n_lhca, len(chunk) - n_lhca, token, 0)
                       + b"".join(r for _, r in chunk))
        if op == hp.OP_GET_LPAR_NAME:
            if len(payload) < 26:
                return 2, b""
            lpar = struct.unpack_from(">H", payload, 24)[0]
            if lpar not in cec.lpars:
                return 1, b""
            return 0, be(">H", lpar) + cec.lpars[lpar].encode("latin-1", "replace") + b"\0"
        return 0xFF, b""

    # ------------------------------------------------------------ events
    def _targets(self, to, want_mask):
        if to in (None, ""):
            return [c for c in self.clients.values() if c.registered and c.mask & want_mask]
        if to == "listeners":
            return [c for c in self.clients.values()
                    if c.registered and c.mask & (hp.HS_QUORL_LISTEN | hp.HS_QUORL_VPORTS)]
        if to == "adapters":
            return [c for c in self.clients.values() if c.registered and c.mask & hp.HS_IB_ADAPTER]
        if to == "all":
            return list(self.clients.values())
        cid = _int(to)
        return [self.clients[cid]] if cid in self.clients else []

    def _event(self, minor, vport, payload, to, want_mask):
        pkt = hp.packet(hp.HS_ASYNC, minor, payload, vport)
        targets = self._targets(to, want_mask)
        for c in targets:
            self.log.line("EVT c=%d mjr=0xa0 mnr=0x%02x %s vport=0x%08x len=%d" %
                          (c.id, minor, hp.minor_name(hp.HS_ASYNC, minor), vport, len(payload)))
            self._send(c, pkt)
            self.counts["events"] += 1
        return len(targets)

    def _fsp_event(self, cec, op, data, to, function, flag):
        cec.async_corr += 1
        fips = hp.Fips(op, function=function, flag=flag, length=24, caller=cec.async_corr)
        return self._event(hp.KV_FSP_ASYNC, cec.vport, fips.pack() + data, to, hp.HS_IB_ADAPTER)

    # ----------------------------------------------------------- control
    def _accept_control(self):
        try:
            sock, _ = self.control.accept()
        except BlockingIOError:
            return
        sock.setblocking(False)
        self.sel.register(sock, selectors.EVENT_READ, ("ctl", ControlConn(sock)))

    def _close_control(self, cc):
        try:
            self.sel.unregister(cc.sock)
        except (KeyError, ValueError):
            pass
        cc.sock.close()

    def _read_control(self, cc):
        try:
            data = cc.sock.recv(4096)
        except (BlockingIOError, InterruptedError):
            return
        if not data:
            self._close_control(cc)
            return
        cc.inbuf += data
        while b"\n" in cc.inbuf:
            line, _, rest = bytes(cc.inbuf).partition(b"\n")
            cc.inbuf = bytearray(rest)
            text = line.decode("utf-8", "replace").strip()
            if not text:
                continue
            try:
                answer = "OK " + self.command(text)
            except Exception as e:  # noqa: BLE001 - a bad command must never stop the server
                answer = "ERR %s" % (e.args[0] if e.args else type(e).__name__)
            self.log.line("CTL %s -> %s" % (text, answer))
            cc.out += (answer.strip() + "\n").encode()
        if len(cc.inbuf) > MAX_LINE:
            cc.out += b"ERR line too long\n"
            cc.inbuf.clear()
        self._write_control(cc)

    def _write_control(self, cc):
        try:
            while cc.out:
                n = cc.sock.send(bytes(cc.out))
                del cc.out[:n]
        except (BlockingIOError, InterruptedError):
            pass
        except OSError:
            self._close_control(cc)
            return
        want = selectors.EVENT_READ | (selectors.EVENT_WRITE if cc.out else 0)
        try:
            self.sel.modify(cc.sock, want, ("ctl", cc))
        except (KeyError, ValueError):
            pass

    def command(self, text):
        words = text.split()
        opts = {}
        args = []
        for w in words[1:]:
            if "=" in w:
                k, _, v = w.partition("=")
                opts[k] = v
            else:
                args.append(w)
        cmd = words[0]
        if cmd == "ping":
            return "pong"
        if cmd == "help":
            return " | ".join(l.strip() for l in CONTROL.splitlines())
        if cmd == "quit":
            self.running = False
            return "bye"
        if cmd == "stats":
            return " ".join("%s=%d" % kv for kv in sorted(self.counts.items())) + \
                " clients=%d" % len(self.clients)
        if cmd == "clients":
            return " ".join("%d:mask=0x%x%s" % (c.id, c.mask, "" if c.registered else ",unreg")
                            for c in self.clients.values()) or "none"
        if cmd == "listen" and args in (["on"], ["off"]):
            # Off: new connections are refused; the open ones stay.
            if args[0] == "off" and self.listener:
                self._unlisten()
            elif args[0] == "on" and not self.listener:
                self._listen()
                self._listen_consoles()
            return "listen %s" % args[0]
        if cmd in ("stopread", "resume"):
            # Stop reading a client's requests (its sends back up), or go on.
            targets = list(self.clients.values()) if not args or args[0] == "all" else \
                [self.clients[_int(args[0])]] if _int(args[0]) in self.clients else []
            for c in targets:
                c.reading = cmd == "resume"
                self._interest(c)
            return "%s=%d" % (cmd, len(targets))
        if cmd in ("drop", "reset"):
            n = len(self.clients)
            for c in list(self.clients.values()):
                self._close(c, "control %s" % cmd, reset=cmd == "reset")
            return "closed=%d" % n
        if cmd == "load" and len(args) == 1:
            # Another description from now on; connections and registrations stay.
            with open(args[0]) as f:
                fabric = Fabric(json.load(f))
            fabric.mode = self.fab.mode if "mode" not in opts else opts["mode"]
            self.fab = fabric
            return "loaded %d CECs, %d BPAs, %d switches" % (len(fabric.cecs), len(fabric.bpas),
                                                             len(fabric.switch_ips))
        if cmd == "refuse" and len(args) == 1:
            ip = hp.ip_to_u32(args[0])
            plan = self.refusals.setdefault(ip, [0, 0])
            if "after" in opts:
                plan[0] = _int(opts["after"])
            plan[1] += _int(opts.get("count", "1"))
            return "refuse %s=%d" % (args[0], plan[1])
        if cmd == "fault":
            return self._fault_command(args, opts)
        if cmd == "fixture":
            return self._fixture_command(args, opts)
        if cmd == "push":
            return self._push_command(args, opts)
        if cmd == "set" and len(args) == 2 and args[0] == "badbop" and args[1] in ("close", "skip"):
            self.bad_marker_policy = args[1]
            return "badbop %s" % args[1]
        if cmd == "set":
            return self._set_command(args, opts)
        if cmd == "event":
            return self._event_command(args, opts)
        raise ValueError("unknown command %r (try help)" % cmd)

    def _fault_command(self, args, opts):
        if not args:
            raise ValueError("fault needs a kind")
        if args[0] == "clear":
            n = len(self.faults)
            self.faults = []
            return "cleared=%d" % n
        kind = args[0]
        if kind not in Fault.KINDS:
            raise ValueError("unknown fault %r" % kind)
        known = {"count", "major", "minor", "op", "vport", "code"}
        bad = set(opts) - known
        if bad:
            raise ValueError("unknown fault option %s" % ",".join(sorted(bad)))
        f = Fault(kind, int(opts.get("count", "1"), 0),
                  *(None if opts.get(k) is None else _int(opts[k])
                    for k in ("major", "minor", "op", "vport", "code")))
        if f.count < 0:
            raise ValueError("count must not be negative")
        self.faults.append(f)
        return "fault " + f.describe()

    def _set_command(self, args, opts):
        if args and args[0] == "mode" and len(args) == 2 and args[1] in ("cluster", "standalone"):
            self.fab.mode = args[1]
            return "mode=%s" % args[1]
        if args and args[0] in ("fsp", "bpa") and len(args) == 2:
            vport = _int(args[1])
            fields = ("connection_state", "role", "major_version", "listed")
            bad = set(opts) - set(fields)
            if bad:
                raise ValueError("unknown %s field %s" % (args[0], ",".join(sorted(bad))))
            values = {k: _int(v) for k, v in opts.items()}
            if args[0] == "fsp":
                cec = self._cec(args[1])
                for k, v in values.items():
                    if k != "listed":
                        setattr(cec, k, v)
                order = self.fab.cec_order
            else:
                if vport not in self.fab.bpas:
                    raise ValueError("no BPA with vport %s" % args[1])
                self.fab.bpas[vport].update({k: v for k, v in values.items() if k != "listed"})
                order = self.fab.bpa_order
            # Unlisted: gone from the list, and its data query fails.
            if "listed" in values:
                if values["listed"] and vport not in order:
                    # Back in its place of the description.
                    rank = {v: i for i, v in enumerate(self.fab.cecs if args[0] == "fsp"
                                                       else self.fab.bpas)}
                    order.append(vport)
                    order.sort(key=rank.get)
                elif not values["listed"] and vport in order:
                    order.remove(vport)
            return "%s 0x%x set" % (args[0], vport)
        if args and args[0] == "hca" and len(args) == 3:
            return self._set_hca(self._cec(args[1]), _int(args[2]), opts)
        if len(args) == 2 and args[0] in ("hca_records_per_packet", "topology_records_per_packet"):
            n = _int(args[1])
            if n < 0:
                raise ValueError("must not be negative")
            if args[0] == "hca_records_per_packet":
                self.fab.hca_per_packet = n
            else:
                self.fab.topo_per_packet = n
            return "%s=%d" % (args[0], n)
        raise ValueError("bad set command")

    HCA_FIELDS = ("present", "functional", "hyp_state", "port1", "port2")

    def _set_hca(self, cec, drc, opts):
        """Changes one HCA of the description in place: its service-processor
        status bits, its hypervisor state and its ports' connection states."""
        hca = cec.by_drc.get(drc)
        if hca is None:
            raise ValueError("no HCA with DRC index 0x%x" % drc)
        bad = set(opts) - set(self.HCA_FIELDS)
        if bad or not opts:
            raise ValueError("hca fields: %s" % ",".join(self.HCA_FIELDS))
        values = {k: _int(v) for k, v in opts.items()}
        for k in ("present", "functional"):
            if k in values:
                if values[k] not in (0, 1):
                    raise ValueError("%s must be 0 or 1" % k)
                hca[k] = bool(values[k])
        if "hyp_state" in values:
            hca["hyp_state"] = values["hyp_state"] & 0xFF
        for n in (1, 2):
            key = "port%d" % n
            if key not in values:
                continue
            ports = hca.setdefault("ports", [])
            port = next((p for p in ports if int(p["port"]) == n), None)
            if port is None:
                port = {"port": n}
                ports.append(port)
            port["conn_state"] = values[key] & 0xFF
        return "hca 0x%x 0x%x set" % (cec.vport, drc)

    def _cec(self, text):
        vport = _int(text)
        if vport not in self.fab.cecs:
            raise ValueError("no CEC with vport %s" % text)
        return self.fab.cecs[vport]

    def _event_command(self, args, opts):
        if not args:
            raise ValueError("event needs a kind")
        kind, to = args[0], opts.get("to")
        listen = hp.HS_QUORL_LISTEN | hp.HS_QUORL_VPORTS
        simple = {"fsp-up": hp.KV_FSP_UP_ASYNC, "fsp-down": hp.KV_FSP_DOWN_ASYNC,
                  "bpa-up": hp.KV_BPA_UP_ASYNC, "bpa-down": hp.KV_BPA_DOWN_ASYNC}
        if kind in simple:
            if len(args) != 2:
                raise ValueError("%s needs a vport" % kind)
            vport = _int(args[1])
            up = kind.endswith("-up")
            # The data query that follows the event reports the new state.
            if kind.startswith("fsp") and vport in self.fab.cecs:
                self.fab.cecs[vport].connection_state = 0 if up else FSP_DOWN_STATE
            if kind.startswith("bpa") and vport in self.fab.bpas:
                self.fab.bpas[vport]["connection_state"] = 0 if up else FSP_DOWN_STATE
            return "sent=%d" % self._event(simple[kind], vport, b"", to, listen)
        if kind in ("switch-added", "switch-removed"):
            if len(args) != 2:
                raise ValueError("%s needs an address" % kind)
            ip = hp.ip_to_u32(args[1])
            if kind == "switch-added" and ip not in self.fab.switch_ips:
                self.fab.switch_ips.append(ip)
            if kind == "switch-removed" and ip in self.fab.switch_ips:
                self.fab.switch_ips.remove(ip)
            minor = hp.IB_SWITCH_ADDED_ASYNC if kind == "switch-added" else hp.IB_SWITCH_REMOVED_ASYNC
            return "sent=%d" % self._event(minor, 0, struct.pack("<I", ip), to, listen)
        if kind == "async":
            if len(args) not in (3, 4):
                raise ValueError("async needs MINOR VPORT [HEX]")
            payload = bytes.fromhex(args[3]) if len(args) == 4 else b""
            return "sent=%d" % self._event(_int(args[1]) & 0xFF, _int(args[2]), payload, to,
                                           listen | hp.HS_IB_ADAPTER)
        if kind in ("cec-change", "cec-name", "cec-state"):
            if len(args) < 2:
                raise ValueError("%s needs a vport" % kind)
            cec = self._cec(args[1])
            if kind == "cec-change":
                if len(args) != 3:
                    raise ValueError("cec-change needs VPORT MASK")
                mask = _int(args[2])
            elif kind == "cec-name":
                if len(args) < 3:
                    raise ValueError("cec-name needs VPORT NAME")
                cec.name = " ".join(args[2:])
                mask = 0x00001000
            else:
                if len(args) != 4:
                    raise ValueError("cec-state needs VPORT POWER RUN")
                cec.power, cec.run = _int(args[2]), _int(args[3])
                mask = 0x20000000
            data = struct.pack(">II", 4, mask & 0xFFFFFFFF)
            return "sent=%d" % self._fsp_event(cec, hp.OP_CEC_CHANGE_ASYNC, data, to,
                                               hp.FIPS_FUNC_TRELLX, hp.FIPS_FLAG)
        if kind in ("lpar-change", "lpar-name"):
            if len(args) < 3:
                raise ValueError("%s needs VPORT ID" % kind)
            cec = self._cec(args[1])
            if kind == "lpar-name":
                if len(args) < 4:
                    raise ValueError("lpar-name needs VPORT ID NAME")
                cec.lpars[_int(args[2])] = " ".join(args[3:])
                ids = [_int(args[2])]
            else:
                ids = [_int(i) for i in args[2].split(",") if i]
            data = struct.pack(">IH", 0, len(ids)) + b"".join(struct.pack(">H", i) for i in ids)
            return "sent=%d" % self._fsp_event(cec, hp.OP_LPAR_CHANGE_ASYNC, data, to,
                                               hp.FIPS_FUNC_VALMOR_LPAR_CFG, hp.FIPS_VALMOR_FLAG)
        if kind == "hca-change":
            if len(args) != 2:
                raise ValueError("hca-change needs a vport")
            cec = self._cec(args[1])

            def pairs(key, fmt):
                out = b""
                for item in filter(None, opts.get(key, "").split(",")):
                    a, _, b = item.partition(":")
                    out += struct.pack(fmt, _int(a), _int(b or "0"))
                return out
            sma = pairs("sma", ">IH")
            assign = pairs("assign", ">IH")
            topo = [_int(i) for i in filter(None, opts.get("topo", "").split(","))]
            data = (struct.pack(">H", len(sma)) + sma + struct.pack(">H", len(assign) // 6)
                    + assign + struct.pack(">BxH", _int(opts.get("adapter", "0")) & 0xFF,
                                           len(topo))
                    + b"".join(struct.pack(">I", d) for d in topo))
            return "sent=%d" % self._fsp_event(cec, hp.OP_HCA_CHANGE_ASYNC, data, to,
                                               hp.FIPS_FUNC_VALMOR_LPAR_CFG, hp.FIPS_VALMOR_FLAG)
        raise ValueError("unknown event %r" % kind)


# --------------------------------------------------------------- layouts
def _s8(v):
    v &= 0xFF
    return v - 256 if v > 127 else v


def _packetize(records, offset, per_packet, head, size=len):
    """The records of one reply packet from index `offset`, and the token of
    the next packet (0 when this one ends the list)."""
    room = hp.MAX_PAYLOAD - hp.FIPS_HEADER_LEN - head
    chunk = []
    i = offset
    while i < len(records):
        if per_packet and len(chunk) >= per_packet:
            break
        n = size(records[i])
        if n > room and chunk:
            break
        room -= n
        chunk.append(records[i])
        i += 1
    token = i if i < len(records) else 0
    return chunk, token


def fsp_data(ip, mtms, major_version, connection_state, role):
    """Data reply of a service processor or BPA (little-endian fields)."""
    ip_b = ip.encode("latin-1", "replace")
    mtms_b = mtms.encode("latin-1", "replace")
    head = bytearray(22)
    struct.pack_into("<H", head, 6, major_version & 0xFFFF)
    struct.pack_into("<H", head, 10, connection_state & 0xFFFF)
    return (bytes(head) + struct.pack("<H", len(ip_b)) + ip_b + struct.pack("<H", len(mtms_b))
            + mtms_b + b"\0" * 32 + struct.pack("<H", role & 0xFFFF))


def mtms_bytes(mtms):
    """Type (4), model (3), one unused byte, serial (7): "7310-CR4*10ABCDE"."""
    tm, _, serial = mtms.partition("*")
    typ, _, model = tm.partition("-")
    return (typ.encode("latin-1", "replace")[:4].ljust(4, b"\0")
            + model.encode("latin-1", "replace")[:3].ljust(3, b"\0") + b"\0"
            + serial.encode("latin-1", "replace")[:7].ljust(7, b"\0") + b"\0")


def console_record(t):
    return (struct.pack("<BII", int(t.get("connection_status", 1)) & 0xFF,
                        hp.ip_to_u32(t.get("ip", "0.0.0.0")),
                        hp.ip_to_u32(t.get("ip_reserved", "0.0.0.0")))
            + hp.fixed_text(t.get("mtms", ""), 20) + hp.fixed_text(t.get("trell_version", ""), 30)
            + hp.fixed_text(t.get("ela_version", ""), 12)
            + hp.fixed_text(t.get("quorl_version", ""), 12) + b"\0" * 17)


def _loc(h, pad_to=4):
    raw = h.get("loc_code", "").encode("latin-1", "replace") + b"\0"
    return raw + b"\0" * (-len(raw) % pad_to)


def fsp_hca_record(h):
    status = (0x80000000 if h.get("present", True) else 0) | \
             (0x40000000 if h.get("functional", True) else 0)
    loc = _loc(h)
    return struct.pack(">HHIIHH", 16 + len(loc), 0, int(h["handle"]), status,
                       int(h.get("ccin", 0)) & 0xFFFF, 0) + loc


def valmor_hca_record(h):
    ports = {int(p["port"]): p for p in h.get("ports", [])}
    conn = [int(ports.get(n, {}).get("conn_state", 1)) & 0xFF for n in (1, 2)]
    loc = _loc(h)
    return struct.pack(">BBBBB3xIHH", 2 if h.get("interface") == "fiber" else 1, conn[0], conn[1],
                       int(h.get("trell_allocation", 1)) & 0xFF, int(h.get("hyp_state", 1)) & 0xFF,
                       int(h["drc_index"]), len(loc), 0) + loc


def vpd_bytes(v):
    def kw(key, text, width):
        raw = text.encode("latin-1", "replace")[:width].ljust(width, b"\0")
        return key + bytes([width]) + raw
    port_text = b"U-P1-T%d" % int(v.get("first_port", 1))
    return (kw(b"FN", v.get("fru_number", ""), 7) + kw(b"PN", v.get("part_number", ""), 7)
            + kw(b"SN", v.get("serial", ""), 12) + b"MF\x04" + b"IBM0"
            + b"SM" + bytes([len(port_text)]) + port_text)


def topology_records(hca, prefix, lsw_peer):
    """(LHCA records, LSW records) of one HCA's topology, as byte strings."""
    lhcas = [struct.pack(">H", 0xFFFF) + b"\0" * 78] * int(hca.get("empty_lhca_slots", 0))
    lsw_of = {int(p["port"]): p for p in hca.get("ports", [])}
    lsw_ports = {n: [] for n in lsw_of}
    for lh in hca.get("lhcas", []):
        ports = lh.get("ports", [])
        rec = struct.pack(">HHIQ", int(lh["lpar_id"]), len(ports), int(lh.get("drc_index", 0)),
                          _guid(lh["node_guid"]))
        for lp in ports:
            n = int(lp["port"])
            lsw = lsw_of.get(n)
            nbr = _guid(lsw["lsw_guid"]) if lsw else 0
            rec += struct.pack(">QQQHHBB2x", _guid(lp["guid"]), prefix, nbr, n,
                               int(lp.get("lsw_port", 0)), int(lp.get("phys_state", 5)),
                               int(lp.get("port_state", 4)))
            if lsw:
                lsw_ports[n].append(struct.pack(">QHBBH2x", _guid(lp["guid"]),
                                                int(lp.get("lsw_port", 0)),
                                                int(lp.get("phys_state", 5)),
                                                int(lp.get("port_state", 4)), n))
        lhcas.append(rec)
    lsws = []
    for n in sorted(lsw_of):
        p = lsw_of[n]
        guid = _guid(p["lsw_guid"])
        peer_guid, peer_port = lsw_peer.get(guid, (0, 255))
        external = struct.pack(">QHBBH2x", peer_guid, 1, int(p.get("phys_state", 5)),
                               int(p.get("port_state", 4)), peer_port)
        entries = [external] + lsw_ports[n]
        lsws.append(struct.pack(">QQH6x", prefix, guid, len(entries)) + b"".join(entries))
    return lhcas, lsws


def describe_request(hdr, payload):
    """(FIPS op or None, the decoded tail of the request's log line)."""
    if hdr.major == hp.HS_REGISTER and len(payload) >= 16:
        ip, sec, usec, mask = struct.unpack_from("<4sIII", payload)
        return None, " ip=%s mask=0x%08x" % (".".join(str(b) for b in ip), mask)
    if hdr.major == hp.HS_QUERY and len(payload) >= 4:
        return None, " parm=%d" % struct.unpack_from("<I", payload)[0]
    if hdr.major == hp.HS_IB_MAJOR and len(payload) >= 4:
        return None, " ip=%s" % hp.u32_to_ip(struct.unpack_from("<I", payload)[0])
    if hdr.major == hp.HS_FSP_MAJOR and len(payload) >= hp.FIPS_HEADER_LEN:
        f = hp.Fips.unpack(payload)
        text = " op=0x%04x %s func=0x%x flag=0x%02x flag2=0x%02x flen=%d tmo=%d" % (
            f.op, hp.OP_NAMES.get(f.op, "?"), f.function, f.flag, f.flag2, f.length,
            hdr.cmd_timeout)
        d = payload[24:]
        if f.op == hp.OP_GET_CEC_HCA_VPD and len(d) >= 4:
            text += " handle=0x%x" % struct.unpack_from(">I", d)[0]
        elif f.op == hp.OP_SET_EVENT_SUBSCRIPTION_MASK and len(d) >= 8:
            text += " mask=0x%08x" % struct.unpack_from(">I", d, 4)[0]
        elif f.op in (hp.OP_RESET_STATISTICS, hp.OP_READ_STATISTICS, hp.OP_GET_DIAGNOSTICS_MODE,
                      hp.OP_SET_DIAGNOSTICS_MODE) and len(d) >= 7:
            drc, port, mode = struct.unpack_from(">IHB", d)
            text += " drc=0x%x port=%d" % (drc, port)
            if f.op == hp.OP_SET_DIAGNOSTICS_MODE:
                text += " mode=%d" % mode
        elif f.op == hp.OP_GET_VALMOR_HCA_INFO and len(d) >= 2:
            text += " offset=%d" % struct.unpack_from(">H", d)[0]
        elif f.op == hp.OP_GET_HCA_TOPOLOGY and len(d) >= 6:
            text += " drc=0x%x offset=%d" % struct.unpack_from(">IH", d)
        elif f.op == hp.OP_GET_LPAR_NAME and len(d) >= 2:
            text += " lpar=%d" % struct.unpack_from(">H", d)[0]
        elif f.op == hp.OP_LPAR_CHANGE_ASYNC:
            text += " corr=%d" % f.caller
        return f.op, text
    return None, ""


def load_fabric(args):
    if args.fabric:
        with open(args.fabric) as f:
            return json.load(f)
    import gen_fabric
    kw = {}
    for item in filter(None, (args.generate or "").split(",")):
        k, _, v = item.partition("=")
        key = k.strip().replace("-", "_")
        if key not in ("switches", "cecs", "hcas_per_cec", "lpars_per_cec", "bpas", "consoles",
                       "ports_per_card", "master_switch"):
            raise ValueError("unknown size %r" % k)
        kw[key] = int(v)
    return gen_fabric.generate(**kw)


def main(argv=None):
    ap = argparse.ArgumentParser(description="Hardware-server simulator.",
                                 epilog=CONTROL, formatter_class=argparse.RawDescriptionHelpFormatter)
    src = ap.add_mutually_exclusive_group()
    src.add_argument("--fabric", help="fabric description (JSON)")
    src.add_argument("--generate", help="generate one: switches=4,cecs=8,...")
    ap.add_argument("--port", type=int, default=None,
                    help="TCP port on 127.0.0.1 (default QUORL_PORT_HWS, else 8877; 0 = any)")
    ap.add_argument("--bind", default="127.0.0.1",
                    help="address to listen on (default 127.0.0.1)")
    ap.add_argument("--mode", choices=("cluster", "standalone"), default=None)
    ap.add_argument("--log", default=None, help="request log file")
    ap.add_argument("--control", default=None, help="Unix control socket path")
    ap.add_argument("--console-port", action="append", default=[], metavar="IP=PORT",
                    help="a further port whose connections belong to that console; relays "
                         "then reach only the target console's connections")
    ap.add_argument("--rcvbuf", type=int, default=0, metavar="BYTES",
                    help="receive buffer of every connection (default: the system's), so "
                         "that stopread backs a client up within a few messages")
    ap.add_argument("--ready-file", default=None,
                    help="written (port=, control=) once the simulator listens")
    args = ap.parse_args(argv)
    port = args.port
    if port is None:
        env = os.environ.get("QUORL_PORT_HWS", "")
        port = int(env) if env.isdigit() else 8877
    if not 0 <= port <= 65535:
        print("hws_sim: bad port %d" % port, file=sys.stderr)
        return 2
    try:
        fabric = Fabric(load_fabric(args))
    except Exception as e:  # noqa: BLE001 - any malformed description is refused, not a crash
        print("hws_sim: cannot load the fabric description: %s: %s" % (type(e).__name__, e),
              file=sys.stderr)
        return 2
    if args.mode:
        fabric.mode = args.mode
    try:
        console_ports = []
        for item in args.console_port:
            ip, _, cport = item.partition("=")
            console_ports.append((ip, int(cport)))
        if args.rcvbuf < 0:
            print("hws_sim: bad receive buffer %d" % args.rcvbuf, file=sys.stderr)
            return 2
        sim = Simulator(fabric, port, args.control, Log(args.log), args.ready_file, args.bind,
                        console_ports, args.rcvbuf)
    except OSError as e:
        print("hws_sim: cannot listen: %s" % e, file=sys.stderr)
        return 3

    def stop(signum, frame):
        sim.running = False
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print("hws_sim: listening on %s:%d (%d CECs, %d BPAs, %d switches, mode %s)" %
          (args.bind, sim.port, len(fabric.cecs), len(fabric.bpas), len(fabric.switch_ips), fabric.mode),
          file=sys.stderr, flush=True)
    sim.run()
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        # Ctrl-C: the usual status for it, without a traceback.
        sys.exit(130)

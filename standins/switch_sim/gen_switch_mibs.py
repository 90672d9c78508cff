#!/usr/bin/env python3
"""Per-switch fixtures for the simulated switches, from a fabric description.

Reads the fabric description (standins/fabric/FORMAT.md) and writes, for each
switch, the ordered object table its agent serves (FORMAT.md in this folder),
plus a list of the switches:

    gen_switch_mibs.py fabric.json OUTDIR

    OUTDIR/<ip>.mib       one fixture per switch
    OUTDIR/switches.list  "ip name fixture master" per switch (master 1/0)

The master switch (sm.role "master") holds the whole subnet's node, port,
link and partition tables; every other switch holds the port and link rows
of its own chips. Everything is deterministic: the same description gives
the same bytes.
"""

import argparse
import json
import os
import sys

SM = "1.3.6.1.3.117.1"
TS = "1.3.6.1.4.1.6203.1"
IF_ENTRY = "1.3.6.1.2.1.2.2.1"
SYSTEM = "1.3.6.1.2.1.1"

NODE_CA = 1
NODE_SW = 2


def octets_of_guid(text):
    parts = text.split(":")
    if len(parts) != 8:
        raise ValueError("not a GUID: %r" % text)
    return [int(p, 16) for p in parts]


def hex_of(values):
    return "".join("%02X" % v for v in values)


def idx(values):
    return ".".join(str(v) for v in values)


def oid_key(oid):
    return tuple(int(x) for x in oid.split("."))


class Fixture:
    """Objects of one switch, written sorted by OID."""

    def __init__(self):
        self.objects = {}
        self.tables = []

    def add(self, oid, typ, value, rw=False):
        self.objects[oid] = (("rw" if rw else "ro"), typ, str(value))

    def table(self, entry, status_col, index_len, columns):
        self.tables.append("@table .%s %d %d %s" % (entry, status_col, index_len, " ".join(columns)))

    def text(self, header):
        out = ["# " + line for line in header]
        out.extend(self.tables)
        for oid in sorted(self.objects, key=oid_key):
            access, typ, value = self.objects[oid]
            out.append(".%s %s %s %s" % (oid, access, typ, value))
        return "\n".join(out) + "\n"


def clean_text(value):
    """A STRING value lives on one fixture line: no line breaks."""
    return str(value).replace("\n", " ").replace("\r", " ")


def ntp_date(date):
    y, m, d = date.split("-")
    return "%s/%s/%s" % (m, d, y[-2:])


def psu_type(text):
    return {"unknown": 1, "ac": 2, "dc": 3}.get(str(text).lower(), 1)


class Subnet:
    """The subnet as the master subnet manager sees it: nodes, ports, links."""

    def __init__(self, fabric):
        self.prefix = octets_of_guid(fabric.get("subnet_prefix", "FE:80:00:00:00:00:00:00"))
        self.nodes = []      # (guid, type, num_ports, sysimage, description, owner switch ip)
        self.ports = {}      # (guid, port) -> dict(lid, phys, state, enabled, active, supported)
        self.links = []      # (local guid, local port, remote guid, remote port, width, state)
        self.node_type = {}
        self.port_owner = {}  # LHCA port GUID -> (node GUID, port)
        for sw in fabric.get("switches", []):
            cards = {c["slot"]: c for c in sw.get("cards", [])}
            for c in sw.get("cards", []):
                self._node(c["node_guid"], NODE_SW, c.get("num_ports", 0), sw["system_image_guid"],
                           "%s slot %d" % (sw.get("name", ""), c["slot"]), sw["ip"])
            for p in sw.get("ports", []):
                lid = cards.get(p["slot"], {}).get("lid", 0)
                self.ports[(p["node_guid"], p["port"])] = dict(
                    lid=lid, phys=p.get("phys_state", 2), state=p.get("port_state", 1),
                    enabled=p.get("width_enabled", 3), active=p.get("width_active", 2),
                    supported=p.get("width_supported", 3), owner=sw["ip"])
        for cec in fabric.get("cecs", []):
            for hca in cec.get("hcas", []):
                base = hca["ports"][0]["lsw_guid"] if hca.get("ports") else None
                for hp in hca.get("ports", []):
                    lsw = hp["lsw_guid"]
                    used = [lh for lh in hca.get("lhcas", [])
                            for lp in lh["ports"] if lp["port"] == hp["port"]]
                    self._node(lsw, NODE_SW, 1 + len(used), base,
                               "%s %s logical switch %d" % (cec.get("name", ""), hca.get("loc_code", ""),
                                                            hp["port"]), None)
                    self.ports[(lsw, 1)] = dict(lid=hp.get("lsw_lid", 0), phys=hp.get("phys_state", 5),
                                                state=hp.get("port_state", 4), enabled=3, active=2,
                                                supported=3, owner=None)
                for lh in hca.get("lhcas", []):
                    self._node(lh["node_guid"], NODE_CA, len(lh["ports"]), base,
                               "%s LPAR %d" % (cec.get("name", ""), lh.get("lpar_id", 0)), None)
                    for lp in lh["ports"]:
                        self.port_owner[lp["guid"]] = (lh["node_guid"], lp["port"])
                        self.ports[(lh["node_guid"], lp["port"])] = dict(
                            lid=lp.get("lid", 0), phys=lp.get("phys_state", 5),
                            state=lp.get("port_state", 4), enabled=3, active=2, supported=3,
                            owner=None)
                        # The link inside the HCA: logical switch port lsw_port.
                        lsw = next((hp["lsw_guid"] for hp in hca.get("ports", [])
                                    if hp["port"] == lp["port"]), None)
                        if lsw is None:
                            continue
                        self.ports[(lsw, lp["lsw_port"])] = dict(
                            lid=next(hp.get("lsw_lid", 0) for hp in hca["ports"]
                                     if hp["lsw_guid"] == lsw),
                            phys=lp.get("phys_state", 5), state=lp.get("port_state", 4),
                            enabled=3, active=2, supported=3, owner=None)
                        self._link(lsw, lp["lsw_port"], lh["node_guid"], lp["port"], 2,
                                   lp.get("port_state", 4))
        for link in fabric.get("links", []):
            a, b = link["a"], link["b"]
            state = self.ports.get((a["guid"], a["port"]), {}).get("state", 4)
            self._link(a["guid"], a["port"], b["guid"], b["port"], link.get("width", 2), state)

    def _node(self, guid, typ, num_ports, sysimage, descr, owner):
        self.nodes.append((guid, typ, num_ports, sysimage or guid, descr, owner))
        self.node_type[guid] = typ

    def _link(self, ag, ap, bg, bp, width, state):
        self.links.append((ag, ap, bg, bp, width, state))
        self.links.append((bg, bp, ag, ap, width, state))

    def member_element(self, member):
        """10 bytes: node GUID, port, membership type (1 full, 2 limited)."""
        guid, port = member["guid"], member["port"]
        if guid in self.port_owner:
            guid, port = self.port_owner[guid]
        kind = 1 if member.get("type", "full") == "full" else 2
        return octets_of_guid(guid) + [port & 0xFF, kind]


def sm_tables(f, subnet, sw, fabric, master):
    p8 = subnet.prefix
    own = {c["node_guid"] for c in sw.get("cards", [])}
    # Node table: the master sees every node, the others hold none.
    if master:
        for guid, typ, num_ports, sysimage, descr, _ in subnet.nodes:
            i = idx(p8 + octets_of_guid(guid))
            f.add("%s.2.1.1.1.%s" % (SM, i), "HEX", hex_of(p8))
            f.add("%s.2.1.1.2.%s" % (SM, i), "HEX", hex_of(octets_of_guid(guid)))
            f.add("%s.2.1.1.5.%s" % (SM, i), "INTEGER", typ)
            f.add("%s.2.1.1.6.%s" % (SM, i), "INTEGER", num_ports)
            f.add("%s.2.1.1.9.%s" % (SM, i), "STRING", "0x%04X" % (0xB924 if typ == NODE_SW else 0x6274))
            f.add("%s.2.1.1.13.%s" % (SM, i), "STRING", clean_text(descr))
            f.add("%s.2.1.1.14.%s" % (SM, i), "HEX", hex_of(octets_of_guid(sysimage)))
    # Port table; column 2 holds the node GUID (the same GUID as the index),
    # column 3 the port number: links and partition members match on both.
    for (guid, port), pv in sorted(subnet.ports.items(), key=lambda kv: (octets_of_guid(kv[0][0]),
                                                                        kv[0][1])):
        if not master and guid not in own:
            continue
        i = idx(p8 + octets_of_guid(guid) + [port])
        col = lambda n: "%s.4.1.1.%d.%s" % (SM, n, i)
        f.add(col(1), "HEX", hex_of(p8))
        f.add(col(2), "HEX", hex_of(octets_of_guid(guid)))
        f.add(col(3), "INTEGER", port)
        f.add(col(6), "HEX", "%04X" % (pv["lid"] & 0xFFFF))
        f.add(col(11), "INTEGER", pv["enabled"], rw=True)
        f.add(col(12), "INTEGER", pv["supported"])
        f.add(col(13), "INTEGER", pv["active"])
        f.add(col(15), "INTEGER", pv["state"])
        f.add(col(16), "INTEGER", pv["phys"])
    # Neighbour table (vendor): one row per link end, indexed by the local end.
    for lg, lp, rg, rp, width, state in subnet.links:
        if not master and lg not in own:
            continue
        i = idx(p8 + octets_of_guid(lg) + [lp])
        col = lambda n: "%s.4.7.1.%d.%s" % (TS, n, i)
        f.add(col(1), "HEX", hex_of(p8))
        f.add(col(2), "HEX", hex_of(octets_of_guid(lg)))
        f.add(col(3), "INTEGER", lp)
        f.add(col(4), "INTEGER", subnet.node_type.get(lg, 0))
        f.add(col(5), "HEX", hex_of(octets_of_guid(rg)))
        f.add(col(6), "INTEGER", rp)
        f.add(col(7), "INTEGER", subnet.node_type.get(rg, 0))
        f.add(col(8), "INTEGER", state)
        f.add(col(9), "INTEGER", width)
    # Partition table, master only: rows of up to 32 members, the last index
    # sub-identifier numbering the rows of one key.
    if master:
        for part in fabric.get("partitions", []):
            key = int(part["pkey"].replace(":", ""), 16) & 0x7FFF
            elements = [subnet.member_element(m) for m in part.get("members", [])]
            rows = [elements[k:k + 32] for k in range(0, len(elements), 32)] or [[]]
            for r, chunk in enumerate(rows, start=1):
                i = idx(p8 + [key >> 8, key & 0xFF, r])
                vec = [b for e in chunk for b in e]
                f.add("%s.15.1.1.1.%s" % (SM, i), "HEX", hex_of(p8))
                f.add("%s.15.1.1.2.%s" % (SM, i), "INTEGER", key)
                f.add("%s.15.1.1.4.%s" % (SM, i), "HEX", hex_of(vec))
                f.add("%s.15.1.1.5.%s" % (SM, i), "INTEGER", len(vec))
                f.add("%s.15.1.1.6.%s" % (SM, i), "INTEGER", 10)
    # Partition configuration scalars: what the console writes to act.
    f.add("%s.15.2.1.0" % SM, "HEX", hex_of(p8), rw=True)
    f.add("%s.15.2.2.0" % SM, "HEX", "0000", rw=True)
    f.add("%s.15.2.3.0" % SM, "INTEGER", 1, rw=True)
    f.add("%s.15.2.5.0" % SM, "HEX", "00" * 8, rw=True)
    f.add("%s.15.2.6.0" % SM, "INTEGER", 0, rw=True)
    f.add("%s.15.2.7.0" % SM, "INTEGER", 2, rw=True)


def switch_fixture(fabric, subnet, sw):
    f = Fixture()
    sm = sw.get("sm", {})
    master = sm.get("role") == "master"
    sys_ = sw.get("sys", {})
    ports = sorted(sw.get("ports", []), key=lambda p: p["if_index"])
    cards = sorted(sw.get("cards", []), key=lambda c: c["slot"])
    # System group.
    f.add(SYSTEM + ".1.0", "STRING", clean_text(sys_.get("descr", "InfiniBand switch")))
    f.add(SYSTEM + ".2.0", "OID", "." + sys_.get("object_id", "1.3.6.1.4.1.6203.5.1").lstrip("."))
    f.add(SYSTEM + ".3.0", "TimeTicks", sys_.get("uptime_ticks", 0))
    f.add(SYSTEM + ".4.0", "STRING", clean_text(sys_.get("contact", "")), rw=True)
    f.add(SYSTEM + ".5.0", "STRING", clean_text(sw.get("name", "")), rw=True)
    f.add(SYSTEM + ".6.0", "STRING", clean_text(sys_.get("location", "")), rw=True)
    f.add(SYSTEM + ".7.0", "INTEGER", sys_.get("services", 2))
    # Interface table.
    f.add("1.3.6.1.2.1.2.1.0", "INTEGER", len(ports))
    for p in ports:
        x = p["if_index"]
        c = lambda n: "%s.%d.%d" % (IF_ENTRY, n, x)
        f.add(c(1), "INTEGER", x)
        f.add(c(2), "STRING", "IB port %d/%d" % (p["slot"], p["port"]))
        f.add(c(3), "INTEGER", 199)
        f.add(c(4), "INTEGER", 2048)
        f.add(c(5), "Gauge32", 2500000000 if p.get("width_active", 2) >= 2 else 1000000000)
        f.add(c(6), "HEX", "")
        f.add(c(7), "INTEGER", p.get("admin_status", 1), rw=True)
        f.add(c(8), "INTEGER", p.get("oper_status", 2))
        f.add(c(9), "TimeTicks", 0)
        for n in range(10, 21):
            f.add(c(n), "Counter32", 0)
        f.add(c(21), "Gauge32", 0)
        f.add(c(22), "OID", ".0.0")
    # Chassis identify (diagnostic) objects.
    on = bool(sw.get("identify", False))
    diag = TS + ".9.3"
    f.add(diag + ".1.0", "INTEGER", 5 if on else 1, rw=True)
    f.add(diag + ".2.0", "INTEGER", 0)
    f.add(diag + ".3.0", "INTEGER", 2 if on else 1, rw=True)
    f.add(diag + ".4.0", "INTEGER", 1)
    f.add(diag + ".5.0", "INTEGER", 1 if on else 2, rw=True)
    f.add(diag + ".6.0", "INTEGER", 2 if on else 1)
    f.add(diag + ".8.0", "STRING", "")
    f.add(diag + ".9.0", "INTEGER", 0)
    f.add(TS + ".1.7.3.4.0", "INTEGER", 0)
    # Interface-to-port map and node-GUID-to-slot map.
    for p in ports:
        x = p["if_index"]
        f.add("%s.4.6.1.1.%d" % (TS, x), "INTEGER", x)
        f.add("%s.4.6.1.2.%d" % (TS, x), "HEX", hex_of(octets_of_guid(p["node_guid"])))
        f.add("%s.4.6.1.3.%d" % (TS, x), "INTEGER", p["port"])
    for c in cards:
        s = c["slot"]
        f.add("%s.4.4.1.1.%d" % (TS, s), "HEX", hex_of(octets_of_guid(c["node_guid"])))
        f.add("%s.4.4.1.2.%d" % (TS, s), "INTEGER", s)
        f.add("%s.4.4.1.3.%d" % (TS, s), "INTEGER", NODE_SW)
    # Card table.
    for c in cards:
        s = c["slot"]
        col = lambda n: "%s.2.5.1.1.%d.%d" % (TS, n, s)
        f.add(col(1), "INTEGER", s)
        f.add(col(2), "INTEGER", c.get("admin_type", 1))
        f.add(col(3), "INTEGER", c.get("oper_type", 1))
        f.add(col(4), "INTEGER", c.get("admin_status", 1))
        f.add(col(5), "INTEGER", c.get("oper_status", 1))
        f.add(col(9), "HEX", hex_of(octets_of_guid(c["node_guid"])))
        f.add(col(10), "STRING", clean_text(c.get("product", c.get("type", "card"))))
        f.add(col(11), "STRING", clean_text(c.get("serial", "")))
        f.add(col(14), "STRING", clean_text(c.get("fru_number", "")))
        f.add(col(16), "INTEGER", c.get("boot_status", 1))
        f.add(col(17), "INTEGER", c.get("post_status", 1))
        f.add(col(19), "STRING", "")
        f.add(col(20), "STRING", "")
    # Back plane.
    bp = TS + ".2.13"
    f.add(bp + ".1.0", "STRING", clean_text(sw.get("product", "")))
    f.add(bp + ".2.0", "STRING", clean_text(sw.get("serial", "")))
    f.add(bp + ".3.0", "STRING", clean_text(sw.get("pca_serial", "")))
    f.add(bp + ".4.0", "STRING", clean_text(sw.get("pca_assembly", "")))
    f.add(bp + ".5.0", "STRING", clean_text(sw.get("fru_number", "")))
    f.add(bp + ".6.0", "Counter64", sw.get("chassis_id", 0))
    f.add(bp + ".7.0", "HEX", sw.get("mac", "00:00:00:00:00:00").replace(":", ""))
    f.add(bp + ".8.0", "HEX", hex_of(octets_of_guid(sw.get("system_image_guid", "00:" * 7 + "00"))))
    # Time (NTP group) and the save-configuration action.
    clock = sw.get("clock", {})
    f.add(TS + ".1.4.1.0", "STRING", ntp_date(clock.get("date", "2000-01-01")), rw=True)
    f.add(TS + ".1.4.2.0", "STRING", clock.get("time", "00:00:00"), rw=True)
    f.add(TS + ".1.1.7.0", "INTEGER", 1, rw=True)
    # Boot configuration: running version and the one before it.
    soft = sw.get("software", {})
    f.add(TS + ".3.1.1.1.1", "INTEGER", 1)
    f.add(TS + ".3.1.1.2.1", "STRING", clean_text(soft.get("current", "")))
    f.add(TS + ".3.1.1.3.1", "STRING", clean_text(soft.get("previous", "")))
    # Vendor port table: its size and the connection type per ifIndex.
    f.add(TS + ".2.6.2.0", "INTEGER", len(ports))
    for p in ports:
        f.add("%s.2.6.1.1.18.%d" % (TS, p["if_index"]), "INTEGER",
              2 if p.get("if_type", "cable") == "fiber" else 1)
    # Power supplies, fans, sensors.
    for ps in sw.get("power_supplies", []):
        i = ps["id"]
        col = lambda n: "%s.2.3.1.1.%d.%d" % (TS, n, i)
        f.add(col(1), "INTEGER", i)
        f.add(col(2), "INTEGER", psu_type(ps.get("type", "ac")))
        f.add(col(3), "INTEGER", ps.get("oper_status", 1))
        f.add(col(5), "INTEGER", ps.get("voltage", 48))
        f.add(col(6), "STRING", clean_text(ps.get("product", "power supply")))
        f.add(col(7), "STRING", clean_text(ps.get("serial", "")))
        f.add(col(10), "STRING", clean_text(ps.get("fru_number", "")))
        f.add(col(12), "INTEGER", ps.get("post_status", 1))
        f.add(col(14), "STRING", "")
        f.add(col(15), "STRING", "")
    for fan in sw.get("fans", []):
        i = fan["id"]
        col = lambda n: "%s.2.2.1.1.%d.%d" % (TS, n, i)
        f.add(col(1), "INTEGER", i)
        f.add(col(2), "INTEGER", fan.get("oper_status", 1))
        f.add(col(4), "STRING", clean_text(fan.get("serial", "FN%06d" % i)))
        f.add(col(7), "STRING", clean_text(fan.get("fru_number", "42P%04d" % i)))
        f.add(col(9), "INTEGER", fan.get("speed", 0))
        f.add(col(10), "INTEGER", fan.get("post_status", 1))
        f.add(col(12), "STRING", "")
        f.add(col(13), "STRING", "")
    for se in sw.get("sensors", []):
        i = "%d.%d" % (se["slot"], se["id"])
        col = lambda n: "%s.2.4.1.1.%d.%s" % (TS, n, i)
        f.add(col(1), "INTEGER", se["slot"])
        f.add(col(2), "INTEGER", se["id"])
        f.add(col(3), "INTEGER", se.get("oper_status", 1))
        f.add(col(4), "INTEGER", se.get("temperature", 30))
        f.add(col(5), "INTEGER", se.get("oper_code", 1))
        f.add(col(6), "INTEGER", se.get("alarm", 60))
        f.add(col(7), "INTEGER", se.get("shutdown", 70))
    # Subnet-manager configuration: one row per prefix, created and destroyed
    # through its RowStatus (column 8).
    p8 = subnet.prefix
    sm_prefix = octets_of_guid(sm.get("prefix", fabric.get("subnet_prefix", "FE:80:00:00:00:00:00:00")))
    sm_guid = hex_of(octets_of_guid(sm.get("guid", sw.get("node_guid", "00:" * 7 + "00"))))
    oper = sm.get("oper", 3 if master else 2)
    f.table("%s.1.1.1" % SM, 8, 8, [
        "1:ro:HEX:=index", "2:ro:HEX:%s" % sm_guid, "3:rw:INTEGER:%d" % sm.get("priority", 1),
        "4:ro:HEX:0000000000000000", "5:rw:INTEGER:%d" % sm.get("admin", 1),
        "6:ro:INTEGER:%d" % oper, "7:ro:Counter32:0", "8:rw:INTEGER:-", "9:rw:INTEGER:10",
        "10:rw:INTEGER:200", "14:rw:INTEGER:0"])
    i = idx(sm_prefix)
    col = lambda n: "%s.1.1.1.%d.%s" % (SM, n, i)
    f.add(col(1), "HEX", hex_of(sm_prefix))
    f.add(col(2), "HEX", sm_guid)
    f.add(col(3), "INTEGER", sm.get("priority", 1), rw=True)
    f.add(col(4), "HEX", "0000000000000000")
    f.add(col(5), "INTEGER", sm.get("admin", 1), rw=True)
    f.add(col(6), "INTEGER", oper)
    f.add(col(7), "Counter32", 1)
    f.add(col(8), "INTEGER", 1, rw=True)
    f.add(col(9), "INTEGER", 10, rw=True)
    f.add(col(10), "INTEGER", 200, rw=True)
    f.add(col(14), "INTEGER", sm.get("lmc", 0), rw=True)
    sm_tables(f, subnet, sw, fabric, master)
    # Trap receivers: rows created and destroyed by the console.
    f.table("%s.1.3.1.1" % TS, 5, 4, ["1:ro:IpAddress:=index", "5:rw:INTEGER:-", "6:rw:INTEGER:1"])
    for r in sw.get("trap_receivers", []):
        a = [int(x) for x in r.split(".")]
        f.add("%s.1.3.1.1.1.%s" % (TS, idx(a)), "IpAddress", r)
        f.add("%s.1.3.1.1.5.%s" % (TS, idx(a)), "INTEGER", 1, rw=True)
        f.add("%s.1.3.1.1.6.%s" % (TS, idx(a)), "INTEGER", 1, rw=True)
    # Port counters (per port of the switch's chips) and their reset row.
    for p in ports:
        i = idx(p8 + octets_of_guid(p["node_guid"]) + [p["port"]])
        for c in range(5, 21):
            big = c in (17, 18)
            f.add("%s.17.1.2.1.%d.%s" % (TS, c, i), "Counter64" if big else "Counter32",
                  (c * 1000 + p["if_index"]) * (1 << 32 if big else 1))
    f.add("%s.17.1.1.1.3.%s" % (TS, idx(p8)), "HEX", "00" * 8, rw=True)
    f.add("%s.17.1.1.1.4.%s" % (TS, idx(p8)), "INTEGER", 0, rw=True)
    f.add("%s.17.1.1.1.5.%s" % (TS, idx(p8)), "INTEGER", 1, rw=True)
    header = ["simulated switch %s (%s)%s" % (sw.get("name", ""), sw["ip"], ", SM master" if master else ""),
              "generated by gen_switch_mibs.py from the fabric description; do not edit"]
    return f.text(header), master


def generate(fabric, outdir):
    os.makedirs(outdir, exist_ok=True)
    subnet = Subnet(fabric)
    lines = []
    for sw in fabric.get("switches", []):
        text, master = switch_fixture(fabric, subnet, sw)
        name = "%s.mib" % sw["ip"]
        with open(os.path.join(outdir, name), "w") as out:
            out.write(text)
        label = "".join(ch if ch.isalnum() or ch in "-_." else "_" for ch in (sw.get("name") or sw["ip"]))
        lines.append("%s %s %s %d" % (sw["ip"], label, name, 1 if master else 0))
    with open(os.path.join(outdir, "switches.list"), "w") as out:
        out.write("\n".join(lines) + ("\n" if lines else ""))
    return lines


def main(argv=None):
    ap = argparse.ArgumentParser(description="Write the simulated switches' fixtures.")
    ap.add_argument("description", help="fabric description (JSON)")
    ap.add_argument("outdir", help="folder for the fixtures and switches.list")
    args = ap.parse_args(argv)
    try:
        with open(args.description) as inp:
            fabric = json.load(inp)
        generate(fabric, args.outdir)
    except KeyError as e:
        print("gen_switch_mibs: %s: a required field is missing: %s" % (args.description, e),
              file=sys.stderr)
        return 1
    except (OSError, ValueError, TypeError, AttributeError) as e:
        print("gen_switch_mibs: %s: %s" % (args.description, e), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        # Ctrl-C: the usual status for it, without a traceback.
        sys.exit(130)

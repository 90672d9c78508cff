#!/usr/bin/env python3
"""Generator of simulated fabric descriptions (see FORMAT.md beside it).

Makes one JSON description of a whole simulated cluster: consoles, CECs with
their service processors, HCAs, logical HCAs and LPARs, BPAs, switches with
cards, ports, supplies, fans and sensors, the links between switch ports and
HCA ports and between switches, and the partitions. Everything is derived
from the indexes, so the same arguments always give the same bytes and every
GUID named in a link or a partition exists exactly once.

  gen_fabric.py --switches 4 --cecs 8 -o demo.json
  gen_fabric.py --switches 500 --cecs 5000 --lpars-per-cec 1 -o bench.json

The module is also imported by the simulators and their tests (generate()).
"""

import argparse
import ipaddress
import json
import math
import sys

FORMAT_VERSION = 1

SUBNET_PREFIX = 0xFE80000000000000
SWITCH_GUID_BASE = 0x0008F10500000000
HCA_GUID_BASE = 0x0002550000000000
FIRST_SWITCH_IP = "127.0.0.11"
MAX_UNICAST_LID = 0xBFFF
MAX_SLOTS = 31  # the slot number lives in 5 bits of an ifIndex
MAX_LPARS_PER_HCA = 60  # GUID layout below leaves room for this many


def guid_text(value):
    """8 bytes as upper-case hex pairs joined by ':' (23 characters)."""
    raw = "%016X" % (value & 0xFFFFFFFFFFFFFFFF)
    return ":".join(raw[i:i + 2] for i in range(0, 16, 2))


def guid_value(text):
    """Inverse of guid_text; also takes plain hex with or without 0x."""
    t = text.replace(":", "")
    if t.lower().startswith("0x"):
        t = t[2:]
    if not t or len(t) > 16:
        raise ValueError("bad GUID %r" % text)
    return int(t, 16)


def _switch_ips(count):
    """Consecutive loopback addresses from 127.0.0.11, leaving out .0 and
    .255 so that no address looks like a network or broadcast address."""
    ips = []
    addr = int(ipaddress.IPv4Address(FIRST_SWITCH_IP))
    while len(ips) < count:
        last = addr & 0xFF
        if last not in (0, 255):
            ips.append(str(ipaddress.IPv4Address(addr)))
        addr += 1
        if addr > int(ipaddress.IPv4Address("127.255.255.254")):
            raise ValueError("too many switches for 127.0.0.0/8")
    return ips


class _Lids:
    def __init__(self):
        self.next = 1

    def take(self):
        lid = self.next
        self.next = self.next + 1 if self.next < MAX_UNICAST_LID else 1
        return lid


def _cec_mtms(c):
    return "9125-F2A*02%05X" % (c + 1)


def _cec_loc_prefix(c):
    return "U9125.F2A.02%05X" % (c + 1)


def _hca_guids(c, h):
    """GUID block of HCA h of CEC c: 0x00025500 cccc hh kk."""
    return HCA_GUID_BASE | ((c & 0xFFFF) << 16) | ((h & 0xFF) << 8)


# The switches' product names. The default names a model ("I20") of none of
# the four switch families, as the fabrics of the existing tests have it (their
# location codes are derived from it); KNOWN_PRODUCTS name one family each
# ("7391-120" model 120, "QSX7008" model 708), for fabrics whose switch events
# must keep their own event ids.
UNKNOWN_PRODUCT = "7391-I20"
KNOWN_PRODUCTS = ("7391-120", "QSX7008")


def _check_products(products):
    if not products:
        raise ValueError("at least one product name is needed")
    for p in products:
        if not p or any(ch.isspace() or ch in "\"\\" or not ch.isprintable() for ch in p):
            raise ValueError("bad product name %r" % p)


def generate(switches=4, cecs=8, hcas_per_cec=2, lpars_per_cec=2, bpas=None, consoles=2,
             mode="cluster", ports_per_card=24, master_switch=0, products=None):
    """products: the switches' product names, taken in turn (switch s gets
    products[s % len]); None gives every switch UNKNOWN_PRODUCT."""
    products = [UNKNOWN_PRODUCT] if products is None else list(products)
    _check_products(products)
    if switches < 1:
        raise ValueError("at least one switch is needed")
    if cecs < 0 or hcas_per_cec < 0 or lpars_per_cec < 0:
        raise ValueError("counts must not be negative")
    if cecs > 0xFFFF or hcas_per_cec > 0xFF or lpars_per_cec > MAX_LPARS_PER_HCA:
        raise ValueError("too many CECs, HCAs or LPARs for the GUID layout")
    if not 1 <= ports_per_card <= 36:
        raise ValueError("ports per card must be 1 to 36")
    if not 0 <= master_switch < switches:
        raise ValueError("the master switch must be one of the switches")
    if bpas is None:
        bpas = max(1, math.ceil(cecs / 8)) if cecs else 0
    lids = _Lids()

    # --- CECs first: they decide how many switch ports are needed.
    cec_list = []
    hca_ports = []  # (lsw guid, cec index) in the order they get a switch port
    for c in range(cecs):
        lpars = [{"id": l + 1, "name": "lpar%05d_%d" % (c + 1, l + 1)} for l in range(lpars_per_cec)]
        hcas = []
        for h in range(hcas_per_cec):
            base = _hca_guids(c, h)
            drc = 0x21010000 | ((c & 0xFF) << 8) | (h & 0xFF)
            ports = []
            for p in (1, 2):
                lsw = base | p
                ports.append({
                    "port": p,
                    "lsw_guid": guid_text(lsw),
                    "lsw_lid": lids.take(),
                    "conn_state": 2,
                    "phys_state": 5,
                    "port_state": 4,
                })
                hca_ports.append((lsw, c))
            lhcas = []
            for k in range(lpars_per_cec):
                node = base | (0x10 + 4 * k)
                lhcas.append({
                    "lpar_id": k + 1,
                    "node_guid": guid_text(node),
                    "drc_index": drc + 0x100000 * (k + 1),
                    "ports": [{
                        "port": p,
                        "guid": guid_text(node + p),
                        "lid": lids.take(),
                        "lsw_port": k + 2,
                        "phys_state": 5,
                        "port_state": 4,
                    } for p in (1, 2)],
                })
            hcas.append({
                "handle": 0x100 + h,
                "drc_index": drc,
                "ccin": 0x5A0F,
                "loc_code": "%s-P1-C%d" % (_cec_loc_prefix(c), h + 1),
                "present": True,
                "functional": True,
                "interface": "cable",
                "trell_allocation": 1,
                "hyp_state": 1,
                "vpd": {
                    "fru_number": "45W%04d" % (h + 1),
                    "part_number": "45P%04d" % (h + 1),
                    "serial": "YL10%08d" % (c * 16 + h + 1),
                    "first_port": 1,
                },
                "empty_lhca_slots": 0,
                "ports": ports,
                "lhcas": lhcas,
            })
        cec_list.append({
            "vport": 0x1000 + c,
            "ip": str(ipaddress.IPv4Address(int(ipaddress.IPv4Address("10.1.0.1")) + c)),
            "mtms": _cec_mtms(c),
            "name": "cec%05d" % (c + 1),
            "frame": c // 4 + 1,
            "cage": (c % 4) * 4 + 5,
            "power_state": 1,
            "run_state": 0x0F,
            # Version 4: a CEC in a 24-inch frame (its explore asks for frame
            # and cage); every second CEC is one.
            "fsp": {"major_version": 4 if c % 2 == 0 else 3, "connection_state": 0, "role": 1},
            "event_mask": 0,
            "hcas": hcas,
            "lpars": lpars,
        })

    # --- Switches: ports for their share of HCA ports plus the ring of
    # inter-switch links.
    isl_per_switch = 0 if switches == 1 else (1 if switches == 2 else 2)
    hca_share = [0] * switches
    for g in range(len(hca_ports)):
        hca_share[g % switches] += 1
    ips = _switch_ips(switches)
    sw_list = []
    free_port = []  # per switch: list of (chip guid, port, ifIndex) still unlinked
    for s in range(switches):
        needed = max(1, hca_share[s] + isl_per_switch)
        ncards = max(1, math.ceil(needed / ports_per_card))
        if ncards > MAX_SLOTS:
            raise ValueError("switch %d needs %d cards; raise --ports-per-card or add switches"
                             % (s, ncards))
        sysimg = SWITCH_GUID_BASE | ((s + 1) << 8)
        cards, ports, mine = [], [], []
        for slot in range(1, ncards + 1):
            chip = sysimg | slot
            cards.append({
                "slot": slot,
                "type": "leaf",
                "node_guid": guid_text(chip),
                "lid": lids.take(),
                "num_ports": ports_per_card,
                "fru_number": "38P%04d" % slot,
                "serial": "CD%02d%06d" % (slot, s + 1),
                "oper_status": 1,
                "admin_status": 1,
                "post_status": 1,
            })
            for p in range(1, ports_per_card + 1):
                if_index = slot * 64 + p
                ports.append({
                    "if_index": if_index,
                    "slot": slot,
                    "port": p,
                    "node_guid": guid_text(chip),
                    "if_type": "cable",
                    "admin_status": 1,
                    "oper_status": 2,
                    "phys_state": 2,
                    "port_state": 1,
                    "width_enabled": 3,
                    "width_active": 2,
                    "width_supported": 3,
                })
                mine.append((chip, p, len(ports) - 1))
        is_master = s == master_switch
        product = products[s % len(products)]
        sw_list.append({
            "ip": ips[s],
            "name": "sw%03d" % (s + 1),
            "product": product,
            "serial": "LS%08d" % (s + 1),
            "pca_serial": "PC%08d" % (s + 1),
            "pca_assembly": "59P%04d" % (s % 10000),
            "fru_number": "39P%04d" % (s % 10000),
            "mac": "00:02:C9:%02X:%02X:%02X" % (((s + 1) >> 16) & 0xFF, ((s + 1) >> 8) & 0xFF,
                                                (s + 1) & 0xFF),
            "chassis_id": 1000 + s,
            "identify": False,
            "node_guid": guid_text(sysimg | 1),
            "system_image_guid": guid_text(sysimg),
            "sys": {
                "descr": "InfiniBand switch %s" % product,
                "object_id": "1.3.6.1.4.1.6203.5.1",
                "uptime_ticks": 360000 + s,
                "contact": "admin",
                "location": "row %d" % (s // 10 + 1),
                "services": 2,
            },
            "clock": {"date": "2026-12-21", "time": "12:00:00"},
            "software": {"current": "4.1.0", "previous": "4.0.2", "boot_version": "2.5.0",
                         "boot_config": "complete"},
            "sm": {
                "role": "master" if is_master else "standby",
                "guid": guid_text(sysimg | 1),
                "prefix": guid_text(SUBNET_PREFIX),
                "priority": 15 if is_master else 1,
                "lmc": 0,
                "admin": 1,
                "oper": 3 if is_master else 2,
            },
            "power_supplies": [{
                "id": i, "type": "AC", "oper_status": 1, "voltage": 48,
                "fru_number": "41P%04d" % i, "serial": "PS%02d%06d" % (i, s + 1), "post_status": 1,
            } for i in (1, 2)],
            "fans": [{"id": i, "oper_status": 1, "speed": 6000 + 10 * i} for i in range(1, 5)],
            "sensors": [{"id": i, "slot": c["slot"], "oper_status": 1, "temperature": 35 + i}
                        for i, c in enumerate(cards, start=1)],
            "cards": cards,
            "ports": ports,
        })
        free_port.append(mine)

    links = []
    used = [0] * switches

    def take_port(s):
        if used[s] >= len(free_port[s]):
            raise AssertionError("switch %d has no free port" % s)
        chip, port, idx = free_port[s][used[s]]
        used[s] += 1
        p = sw_list[s]["ports"][idx]
        p.update({"oper_status": 1, "phys_state": 5, "port_state": 4})
        return chip, port

    # Inter-switch ring first, so its port numbers do not depend on the CEC count.
    if switches == 2:
        a, b = take_port(0), take_port(1)
        links.append({"kind": "switch", "a": {"guid": guid_text(a[0]), "port": a[1]},
                      "b": {"guid": guid_text(b[0]), "port": b[1]}, "width": 2})
    elif switches > 2:
        for s in range(switches):
            a, b = take_port(s), take_port((s + 1) % switches)
            links.append({"kind": "switch", "a": {"guid": guid_text(a[0]), "port": a[1]},
                          "b": {"guid": guid_text(b[0]), "port": b[1]}, "width": 2})
    for g, (lsw, c) in enumerate(hca_ports):
        chip, port = take_port(g % switches)
        links.append({"kind": "hca", "a": {"guid": guid_text(chip), "port": port},
                      "b": {"guid": guid_text(lsw), "port": 1}, "width": 2})

    members = []
    for cec in cec_list:
        for hca in cec["hcas"]:
            for lh in hca["lhcas"]:
                for lp in lh["ports"]:
                    members.append({"guid": lp["guid"], "port": lp["port"], "type": "full"})
    partitions = [{"pkey": "7f:ff", "name": "default", "members": members}]

    bpa_list = [{
        "vport": 0x8000 + b,
        "ip": str(ipaddress.IPv4Address(int(ipaddress.IPv4Address("10.2.0.1")) + b)),
        "mtms": "9458-100*99%05X" % (b + 1),
        "major_version": 2,
        "connection_state": 0,
        "role": 1,
    } for b in range(bpas)]

    console_list = []
    for i in range(consoles):
        console_list.append({
            "ip": "127.0.0.1" if i == 0 else "10.0.0.%d" % (i + 1),
            "ip_reserved": "0.0.0.0",
            "master": i == 0,
            "mtms": "7310-CR4*10%05X" % (i + 1),
            "connection_status": 1,
            "trell_version": "TRELL V7R3.3.0",
            "ela_version": "ELA 3.3",
            "quorl_version": "QUORL 1.0",
        })

    return {
        "format": FORMAT_VERSION,
        "subnet_prefix": guid_text(SUBNET_PREFIX),
        "hws": {"mode": mode, "hca_records_per_packet": 0, "topology_records_per_packet": 0},
        "consoles": console_list,
        "cecs": cec_list,
        "bpas": bpa_list,
        "switches": sw_list,
        "links": links,
        "partitions": partitions,
    }


def main(argv=None):
    ap = argparse.ArgumentParser(description="Generate a simulated fabric description (JSON).")
    ap.add_argument("--switches", type=int, default=4)
    ap.add_argument("--cecs", type=int, default=8)
    ap.add_argument("--hcas-per-cec", type=int, default=2)
    ap.add_argument("--lpars-per-cec", type=int, default=2)
    ap.add_argument("--bpas", type=int, default=None, help="default: one per 8 CECs")
    ap.add_argument("--consoles", type=int, default=2)
    ap.add_argument("--mode", choices=("cluster", "standalone"), default="cluster")
    ap.add_argument("--ports-per-card", type=int, default=24)
    ap.add_argument("--master-switch", type=int, default=0, help="index of the SM master")
    names = ap.add_mutually_exclusive_group()
    names.add_argument("--products", default=None,
                       help="switch product names, comma-separated, taken in turn "
                       "(default: %s for every switch)" % UNKNOWN_PRODUCT)
    names.add_argument("--known-models", action="store_true",
                       help="switches of known models: %s in turn" % ",".join(KNOWN_PRODUCTS))
    ap.add_argument("--compact", action="store_true", help="no indentation (large fabrics)")
    ap.add_argument("-o", "--output", default="-", help="file to write, - for stdout")
    args = ap.parse_args(argv)
    products = None
    if args.known_models:
        products = list(KNOWN_PRODUCTS)
    elif args.products is not None:
        products = args.products.split(",")
    try:
        desc = generate(args.switches, args.cecs, args.hcas_per_cec, args.lpars_per_cec,
                        args.bpas, args.consoles, args.mode, args.ports_per_card,
                        args.master_switch, products)
    except ValueError as e:
        print("gen_fabric: %s" % e, file=sys.stderr)
        return 2
    if args.compact:
        text = json.dumps(desc, separators=(",", ":")) + "\n"
    else:
        text = json.dumps(desc, indent=1) + "\n"
    if args.output == "-":
        sys.stdout.write(text)
    else:
        with open(args.output, "w") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        # Ctrl-C: the usual status for it, without a traceback.
        sys.exit(130)

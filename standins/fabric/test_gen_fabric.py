"""Consistency of generated fabric descriptions: every GUID, vport and address
is unique, every link joins two ports that exist, no port is cabled twice,
and partitions name only ports that exist."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_fabric  # noqa: E402


def check(desc):
    """Returns a list of problems (empty when the description is consistent)."""
    problems = []
    guids = {}

    def own(guid, what):
        if guid in guids:
            problems.append("GUID %s of %s already belongs to %s" % (guid, what, guids[guid]))
        guids[guid] = what

    switch_ports = {}
    for sw in desc["switches"]:
        for card in sw["cards"]:
            own(card["node_guid"], "card %d of %s" % (card["slot"], sw["ip"]))
        for p in sw["ports"]:
            if p["if_index"] != p["slot"] * 64 + p["port"]:
                problems.append("bad ifIndex on %s" % sw["ip"])
            switch_ports[(p["node_guid"], p["port"])] = sw["ip"]
    lsw_ports = set()
    lhca_ports = set()
    for cec in desc["cecs"]:
        drcs = set()
        for hca in cec["hcas"]:
            if hca["drc_index"] in drcs:
                problems.append("DRC index repeated in %s" % cec["name"])
            drcs.add(hca["drc_index"])
            for p in hca["ports"]:
                own(p["lsw_guid"], "LSW of %s" % hca["loc_code"])
                lsw_ports.add((p["lsw_guid"], 1))
            for lh in hca["lhcas"]:
                own(lh["node_guid"], "LHCA of %s" % hca["loc_code"])
                for lp in lh["ports"]:
                    own(lp["guid"], "LHCA port of %s" % hca["loc_code"])
                    lhca_ports.add((lp["guid"], lp["port"]))
    for kind, items, key in (("CEC", desc["cecs"], "vport"), ("BPA", desc["bpas"], "vport"),
                             ("switch", desc["switches"], "ip")):
        values = [i[key] for i in items]
        if len(values) != len(set(values)):
            problems.append("%s %ss are not unique" % (kind, key))
    if set(c["vport"] for c in desc["cecs"]) & set(b["vport"] for b in desc["bpas"]):
        problems.append("a CEC and a BPA share a vport")
    if sum(1 for s in desc["switches"] if s["sm"]["role"] == "master") != 1:
        problems.append("not exactly one SM master")
    if sum(1 for c in desc["consoles"] if c["master"]) != (1 if desc["consoles"] else 0):
        problems.append("not exactly one master console")
    cabled = set()
    for link in desc["links"]:
        a = (link["a"]["guid"], link["a"]["port"])
        b = (link["b"]["guid"], link["b"]["port"])
        if a not in switch_ports:
            problems.append("link end %s is no switch port" % (a,))
        far = switch_ports if link["kind"] == "switch" else lsw_ports
        if b not in far:
            problems.append("link end %s is no %s port" % (b, link["kind"]))
        for end in (a, b):
            if end in cabled:
                problems.append("port %s cabled twice" % (end,))
            cabled.add(end)
    for part in desc["partitions"]:
        for m in part["members"]:
            if (m["guid"], m["port"]) not in lhca_ports and (m["guid"], m["port"]) not in switch_ports:
                problems.append("partition member %s does not exist" % m["guid"])
    return problems


class GenFabricTest(unittest.TestCase):
    def test_sizes_are_consistent(self):
        for sw, cecs, lpars in ((1, 0, 2), (1, 3, 2), (2, 5, 1), (4, 8, 2), (7, 61, 3), (50, 500, 1)):
            with self.subTest(switches=sw, cecs=cecs):
                desc = gen_fabric.generate(switches=sw, cecs=cecs, lpars_per_cec=lpars)
                self.assertEqual(check(desc), [])
                self.assertEqual(len(desc["switches"]), sw)
                self.assertEqual(len(desc["cecs"]), cecs)
                hca_links = [l for l in desc["links"] if l["kind"] == "hca"]
                self.assertEqual(len(hca_links), cecs * 2 * 2)

    def test_switch_addresses_start_at_11_and_skip_network_and_broadcast(self):
        desc = gen_fabric.generate(switches=250, cecs=0)
        ips = [s["ip"] for s in desc["switches"]]
        self.assertEqual(ips[0], "127.0.0.11")
        self.assertEqual(ips[243], "127.0.0.254")
        self.assertEqual(ips[244], "127.0.1.1")

    def test_same_arguments_same_bytes(self):
        a = json.dumps(gen_fabric.generate(switches=3, cecs=4))
        b = json.dumps(gen_fabric.generate(switches=3, cecs=4))
        self.assertEqual(a, b)

    def test_guid_text_round_trip(self):
        for v in (0, 1, 0x0002550000010101, 0xFFFFFFFFFFFFFFFF):
            t = gen_fabric.guid_text(v)
            self.assertEqual(len(t), 23)
            self.assertEqual(gen_fabric.guid_value(t), v)

    def test_command_line_refuses_bad_sizes(self):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gen_fabric.py")
        for args in (["--switches", "0"], ["--cecs", "-1"], ["--ports-per-card", "0"],
                     ["--switches", "1", "--cecs", "2000"]):
            with self.subTest(args=args):
                r = subprocess.run([sys.executable, script] + args, capture_output=True, text=True)
                self.assertEqual(r.returncode, 2)
                self.assertIn("gen_fabric:", r.stderr)

    def test_command_line_writes_file(self):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gen_fabric.py")
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "f.json")
            r = subprocess.run([sys.executable, script, "--switches", "2", "--cecs", "3",
                                "--compact", "-o", out])
            self.assertEqual(r.returncode, 0)
            with open(out) as f:
                self.assertEqual(check(json.load(f)), [])


    def test_product_names_per_switch(self):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gen_fabric.py")

        def products(desc):
            return [(s["product"], s["sys"]["descr"]) for s in desc["switches"]]

        # Unasked, every switch keeps the unknown model the existing fabrics use.
        default = gen_fabric.generate(switches=3, cecs=2)
        self.assertEqual(products(default), [("7391-I20", "InfiniBand switch 7391-I20")] * 3)
        self.assertEqual(json.dumps(default), json.dumps(
            gen_fabric.generate(switches=3, cecs=2, products=[gen_fabric.UNKNOWN_PRODUCT])))
        # Names are taken in turn; known and unknown models mix.
        mixed = gen_fabric.generate(switches=5, cecs=2,
                                    products=["7391-120", "QSX7008", "7391-I20"])
        self.assertEqual([p for p, _ in products(mixed)],
                         ["7391-120", "QSX7008", "7391-I20", "7391-120", "QSX7008"])
        self.assertEqual(products(mixed)[1][1], "InfiniBand switch QSX7008")
        self.assertEqual(check(mixed), [])
        for bad in ([], [""], ["7391 120"], ['QSX"7008'], ["a\nb"]):
            with self.subTest(products=bad):
                with self.assertRaises(ValueError):
                    gen_fabric.generate(switches=2, cecs=1, products=bad)
        # The command line: --known-models, --products, and refusals.
        for args, want in ((["--known-models"], ["7391-120", "QSX7008", "7391-120"]),
                           (["--products", "QSX7008"], ["QSX7008"] * 3),
                           (["--products", "7391-120,7391-I20"],
                            ["7391-120", "7391-I20", "7391-120"]),
                           ([], ["7391-I20"] * 3)):
            with self.subTest(args=args):
                r = subprocess.run([sys.executable, script, "--switches", "3", "--cecs", "1",
                                    "--compact"] + args, capture_output=True, text=True)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual([p for p, _ in products(json.loads(r.stdout))], want)
        for args in (["--products", "a,,b"], ["--products", "x", "--known-models"]):
            with self.subTest(args=args):
                r = subprocess.run([sys.executable, script] + args, capture_output=True, text=True)
                self.assertEqual(r.returncode, 2)


if __name__ == "__main__":
    unittest.main()

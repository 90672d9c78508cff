#!/usr/bin/env python3
"""Gives every switch of a fabric description whose product names a model the
topology daemon does not know (its rules know 120, 700, 270 and 708) a product
of a known model, so that its serviceable events take their ordinary path.

usage: known_switch_model.py FABRIC.json [--product 7391-120]

The description is rewritten in place; switches of a known model keep their
product. Run it before the simulators read the description, so that both see
the same switches.
"""

import argparse
import json
import os
import sys

KNOWN_MODELS = ("120", "700", "270", "708")


def model_of(product):
    """The model the switch daemon reads from a product name ("" for none)."""
    if product.startswith("7391"):
        return product[5:]
    if "VR" in product:
        at = product.index("VR")
        return product[at + 2:at + 5]
    if product.startswith("QSX7000"):
        return "700"
    if product.startswith("QSX7008"):
        return "708"
    return ""


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("fabric")
    ap.add_argument("--product", default="7391-120")
    args = ap.parse_args(argv)
    if model_of(args.product) not in KNOWN_MODELS:
        ap.error("product %r is not of a known model" % args.product)
    with open(args.fabric) as f:
        fabric = json.load(f)
    changed = 0
    for sw in fabric.get("switches", []):
        old = sw.get("product", "")
        if model_of(old) in KNOWN_MODELS:
            continue
        sw["product"] = args.product
        descr = sw.get("sys", {}).get("descr")
        if isinstance(descr, str) and old and old in descr:
            sw["sys"]["descr"] = descr.replace(old, args.product)
        changed += 1
    tmp = args.fabric + ".tmp"
    with open(tmp, "w") as f:
        json.dump(fabric, f, indent=1)
        f.write("\n")
    os.replace(tmp, args.fabric)
    print("%d of %d switches given product %s" % (changed, len(fabric.get("switches", [])),
                                                   args.product))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

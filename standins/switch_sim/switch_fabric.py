#!/usr/bin/env python3
"""Start, stop and drive the simulated switches of a fabric (for the demo).

    switch_fabric.py start fabric.json --dir DIR [--port P] [--control-port C]
                     [--trap-port T] [--agent PATH]
    switch_fabric.py ctl IP COMMAND... [--control-port C]
    switch_fabric.py stop --dir DIR

`start` writes the fixtures (gen_switch_mibs.py) into DIR, starts one
switch_sim per switch in the background and records their pids in DIR/pids.
Ports default to QUORL_PORT_SNMP / QUORL_PORT_TRAP as the agents take them;
the control port defaults to 1162. The communities come from the console's
SnmpCommunity file under QUORL_ROOT; when it does not exist, one with fresh
random communities is written (mode 0600), so no fixed value is ever used.
Tests use tests/support/SwitchSim instead.
"""

import argparse
import os
import secrets
import signal
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
COMMUNITY_FILE = "/opt/qwt/data/quorl/SnmpCommunity"


def community_file():
    path = os.environ.get("QUORL_ROOT", "") + COMMUNITY_FILE
    if not os.path.exists(path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(fd, "w") as out:
            out.write("# written by switch_fabric.py\nREAD_COMMUNITY r-%s\nWRITE_COMMUNITY w-%s\n"
                      % (secrets.token_hex(8), secrets.token_hex(8)))
    return path


def control(ip, port, command, timeout=5.0):
    with socket.create_connection((ip, port), timeout=timeout) as s:
        s.sendall((command + "\n").encode())
        answer = b""
        while not answer.endswith(b"\n"):
            chunk = s.recv(4096)
            if not chunk:
                break
            answer += chunk
    return answer.decode(errors="replace").strip()


def start(args):
    sys.path.insert(0, HERE)
    import gen_switch_mibs  # noqa: E402
    import json
    with open(args.description) as inp:
        fabric = json.load(inp)
    lines = gen_switch_mibs.generate(fabric, args.dir)
    agent = args.agent or os.path.join(TOP, "build", "standins", "switch_sim", "switch_sim")
    communities = community_file()
    pids = []
    for line in lines:
        ip, name, fixture, _master = line.split()
        cmd = [agent, "--address", ip, "--fixture", os.path.join(args.dir, fixture),
               "--control-port", str(args.control_port), "--communities", communities,
               "--name", name, "--log", os.path.join(args.dir, ip + ".pdu.log"),
               "--state-dir", os.path.join(args.dir, ip + ".state")]
        if args.port:
            cmd += ["--port", str(args.port)]
        if args.trap_port:
            cmd += ["--trap-port", str(args.trap_port)]
        with open(os.path.join(args.dir, ip + ".err"), "w") as err:
            p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=err)
        pids.append((ip, p.pid))
    with open(os.path.join(args.dir, "pids"), "w") as out:
        out.write("".join("%s %d\n" % (ip, pid) for ip, pid in pids))
    # Wait until every agent answers on its control channel.
    deadline = time.monotonic() + 10
    for ip, _pid in pids:
        while True:
            try:
                if control(ip, args.control_port, "ping", 1.0).startswith("OK"):
                    break
            except OSError:
                pass
            if time.monotonic() > deadline:
                print("switch_fabric: %s did not come up (see %s.err)" % (ip, ip), file=sys.stderr)
                return 1
            time.sleep(0.05)
    print("%d simulated switches up (control port %d)" % (len(pids), args.control_port))
    return 0


def stop(args):
    path = os.path.join(args.dir, "pids")
    if not os.path.exists(path):
        return 0
    with open(path) as inp:
        for line in inp:
            parts = line.split()
            if len(parts) == 2 and parts[1].isdigit():
                try:
                    os.kill(int(parts[1]), signal.SIGTERM)
                except ProcessLookupError:
                    pass
    os.remove(path)
    return 0


def main(argv=None):
    ap = argparse.ArgumentParser(description="Simulated switches of a fabric.")
    sub = ap.add_subparsers(dest="what", required=True)
    s = sub.add_parser("start")
    s.add_argument("description")
    s.add_argument("--dir", required=True)
    s.add_argument("--port", type=int, default=0)
    s.add_argument("--control-port", type=int, default=1162)
    s.add_argument("--trap-port", type=int, default=0)
    s.add_argument("--agent", default="")
    c = sub.add_parser("ctl")
    c.add_argument("ip")
    c.add_argument("command", nargs="+")
    c.add_argument("--control-port", type=int, default=1162)
    t = sub.add_parser("stop")
    t.add_argument("--dir", required=True)
    args = ap.parse_args(argv)
    try:
        if args.what == "start":
            return start(args)
        if args.what == "stop":
            return stop(args)
        print(control(args.ip, args.control_port, " ".join(args.command)))
        return 0
    except (OSError, ValueError) as e:
        print("switch_fabric: %s" % e, file=sys.stderr)
        return 1


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        # Ctrl-C: the usual status for it, without a traceback.
        sys.exit(130)

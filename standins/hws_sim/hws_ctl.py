#!/usr/bin/env python3
"""Sends one command to a running hardware-server simulator's control socket
and prints the answer: hws_ctl.py SOCKET COMMAND [ARGS...]"""

import socket
import sys


def main(argv):
    if len(argv) < 3:
        print("usage: hws_ctl.py SOCKET COMMAND [ARGS...]", file=sys.stderr)
        return 2
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(10)
            s.connect(argv[1])
            s.sendall((" ".join(argv[2:]) + "\n").encode())
            answer = b""
            while not answer.endswith(b"\n"):
                chunk = s.recv(4096)
                if not chunk:
                    break
                answer += chunk
    except OSError as e:
        print("hws_ctl: %s: %s" % (argv[1], e), file=sys.stderr)
        return 1
    text = answer.decode("utf-8", "replace").strip()
    print(text)
    return 0 if text.startswith("OK") else 1


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except KeyboardInterrupt:
        # Ctrl-C: the usual status for it, without a traceback.
        sys.exit(130)

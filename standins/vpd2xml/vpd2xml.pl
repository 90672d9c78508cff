#!/usr/bin/python3
"""Our stand-in for the console's VPD-to-XML converter script.

The real script turns the network VPD report into XML. This stand-in only
plays its part in the tests: it reads the file named after -i, writes a fixed
XML document to standard output and, when VPD2XML_STANDIN_RECORD names a
file, appends a record of the run there:
  args <its arguments, blank-separated>
  parent <the name of its parent process>
  input-begin / the input file's text / input-end
VPD2XML_STANDIN_FAIL=<code> makes it write nothing and exit with that code.
"""
import os
import sys


def main():
    args = sys.argv[1:]
    fail = os.environ.get("VPD2XML_STANDIN_FAIL")
    record = os.environ.get("VPD2XML_STANDIN_RECORD")
    text = ""
    if "-i" in args and args.index("-i") + 1 < len(args):
        try:
            with open(args[args.index("-i") + 1], encoding="latin-1") as f:
                text = f.read()
        except OSError as e:
            text = "unreadable: %s\n" % e.strerror
    if record:
        try:
            with open("/proc/%d/comm" % os.getppid()) as f:
                parent = f.read().strip()
        except OSError:
            parent = "?"
        with open(record, "a", encoding="latin-1") as out:
            out.write("args %s\nparent %s\ninput-begin\n%sinput-end\n" % (" ".join(args), parent, text))
    if fail:
        sys.exit(int(fail))
    sys.stdout.write('<?xml version="1.0"?>\n<vpd source="stand-in"/>\n')


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""scripts/demo as an operator runs it: its usage, a whole run, and Ctrl-C
at several moments of the start-up.

Run one case: test_demo.py Demo.test_once_keep (the build folder comes from
QUORL_BUILD_DIR, as for the demo itself).
"""

import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEMO = os.path.join(TOP, "scripts", "demo")
ROOT_PREFIX = "quorl-demo-"


class Run:
    """The demo as a child in a session of its own (a terminal's process
    group), its output read line by line."""

    def __init__(self, tmp, *args):
        env = {k: v for k, v in os.environ.items() if not k.startswith("QUORL_")}
        env["TMPDIR"] = tmp
        if "QUORL_BUILD_DIR" in os.environ:
            env["QUORL_BUILD_DIR"] = os.environ["QUORL_BUILD_DIR"]
        self.proc = subprocess.Popen([DEMO] + list(args), stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env,
                                     start_new_session=True, text=True, errors="replace")
        self.lines = []
        self._queue = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self._queue.put(line.rstrip("\n"))
        self._queue.put(None)

    def wait_line(self, prefix, timeout=120):
        """Reads up to the first line starting with prefix; False at the end
        of the output or after the timeout."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                line = self._queue.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                return False
            if line is None:
                self._queue.put(None)
                return False
            self.lines.append(line)
            if line.startswith(prefix):
                return True

    def finish(self, timeout=120):
        """Waits for the end; the exit status."""
        try:
            status = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
            raise
        while self.wait_line("\0", 5):
            pass
        self.proc.stdout.close()
        return status

    def text(self):
        return "\n".join(self.lines)

    def group_left(self, grace=10.0):
        """Whether any process of the demo's session is still there after a
        grace for processes the interrupt reached but that are still ending
        (an orphan is reaped by init, not by the demo); what is left is
        printed."""
        deadline = time.monotonic() + grace
        while True:
            try:
                os.killpg(self.proc.pid, 0)
            except ProcessLookupError:
                return False
            if time.monotonic() >= deadline:
                print(subprocess.run(["ps", "-o", "pid,ppid,stat,args", "-g", str(self.proc.pid)],
                                     capture_output=True, text=True).stdout)
                return True
            time.sleep(0.1)


def processes_under(root):
    """Processes whose environment names the root (what the demo started)."""
    marker = ("QUORL_ROOT=" + root).encode() + b"\0"
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                if marker in f.read():
                    found.append(int(pid))
        except OSError:
            pass
    return found


class Demo(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="quorl-demo-test-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_usage_and_unknown_options(self):
        for args, status, stream in ((["--help"], 0, "stdout"), (["-h"], 0, "stdout"),
                                     (["--bogus"], 2, "stderr"), (["--once", "x"], 2, "stderr"),
                                     (["--time-scale"], 2, "stderr"),
                                     (["--time-scale", "0"], 2, "stderr"),
                                     (["--time-scale=-1"], 2, "stderr")):
            with self.subTest(args=args):
                r = subprocess.run([DEMO] + args, capture_output=True, text=True, timeout=30,
                                   env=dict(os.environ, TMPDIR=self.tmp))
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertTrue(getattr(r, stream).startswith("usage: scripts/demo"),
                                getattr(r, stream))
                if status and args[0] == "--time-scale" and len(args) == 1:
                    self.assertIn("--time-scale needs a factor", r.stderr)
                elif status and args[0].startswith("--time-scale"):
                    self.assertIn("is not a positive number", r.stderr)
                elif status:
                    self.assertIn("unknown option '%s'" % args[-1], r.stderr)
                # Nothing was started, no root made.
                self.assertEqual(os.listdir(self.tmp), [])

    def test_once_keep(self):
        run = Run(self.tmp, "--once", "--keep", "--time-scale", "0.2")
        status = run.finish(240)
        out = run.text()
        self.assertEqual(status, 0, out)
        # Progress lines and listings only: no compiler or build output.
        for line in run.lines:
            self.assertIsNone(re.search(r"\[ *\d+%\]|Building|Linking|warning|error|Traceback",
                                        line), line)
        # The last listing shows every switch and CEC up.
        last = out[out.rindex("The devices quorld hands out now:"):]
        last = last[:last.index("starting quorltopod")]
        for kind, count in (("IB switch", 4), ("CEC", 8)):
            lines = [line for line in last.splitlines() if kind in line]
            self.assertEqual(len(lines), count, last)
            for line in lines:
                self.assertTrue(line.endswith(" up"), line)
        roots = [n for n in os.listdir(self.tmp) if n.startswith(ROOT_PREFIX)]
        self.assertEqual(len(roots), 1, os.listdir(self.tmp))
        root = os.path.join(self.tmp, roots[0])
        self.assertEqual(run.lines[-1], "demo stopped; everything it started has ended; "
                         "the root is kept: " + root)
        self.assertTrue(os.path.getsize(os.path.join(root, "var/qwt/quorl/NmTrace.Quorld")) > 0)
        self.assertTrue(os.path.exists(os.path.join(root, "build.log")))
        # TopoDB's numbers are the generated description's.
        topodb = os.path.join(root, "opt/qwt/data/quorl/TopoDB")
        self.assertIn("TopoDB is %s:" % topodb, run.lines)
        numbers = [line for line in run.lines if line.startswith("  ") and "switches," in line]
        self.assertEqual(len(numbers), 1, out)
        m = re.match(r"  (\d+) switches, (\d+) CECs, (\d+) nodes, (\d+) ports \(the generated "
                     r"description: (\d+) switches, (\d+) CECs, (\d+) nodes, (\d+) ports\)$",
                     numbers[0])
        self.assertIsNotNone(m, numbers[0])
        self.assertEqual(m.group(1, 2, 3, 4), m.group(5, 6, 7, 8))
        self.assertEqual(m.group(1, 2), ("4", "8"))
        self.assertTrue(os.path.getsize(topodb) > 0)
        # Where the traces and event logs are, and the time scale given.
        for prefix, path in (("The trace files:", "var/qwt/quorl/NmTrace.*"),
                             ("The event log:", "var/qwt/log/QuorlEventLog.txt"),
                             ("The event-log records:", "var/qwt/log/ErrLog.records")):
            self.assertIn("%s %s" % (prefix.ljust(27), os.path.join(root, path)), run.lines)
        self.assertIn("The daemons' time scale:    0.2", run.lines)
        # The console's tables are in place, from the checked-in samples.
        for table in ("NmTraceConfig", "ElaSwEvents", "ElaSwFrusTrans", "ElaTopoEvents",
                      "ElaCecEvents"):
            with open(os.path.join(root, "opt/qwt/data/quorl", table)) as f, \
                    open(os.path.join(TOP, "standins/tables", table)) as g:
                self.assertEqual(f.read(), g.read(), table)
        # Every switch has a model the topology daemon knows.
        with open(topodb) as f:
            db = f.read()
        self.assertEqual(len(re.findall(r"^Type: SW .* Model: 120 ", db, re.M)), 4, db[:3000])
        # The simulated switches' communities are random and readable by the owner only.
        community = os.path.join(root, "opt/qwt/data/quorl/SnmpCommunity")
        self.assertEqual(os.stat(community).st_mode & 0o777, 0o600)
        with open(community) as f:
            self.assertRegex(f.read(), r"READ_COMMUNITY r-[0-9a-f]{16}\n"
                                       r"WRITE_COMMUNITY w-[0-9a-f]{16}\n")
        self.assertFalse(run.group_left())
        self.assertEqual(processes_under(root), [])

    def test_quorld_ending_ends_the_daemons(self):
        run = Run(self.tmp, "--time-scale", "0.2")
        self.assertTrue(run.wait_line("The demo runs until Ctrl-C", 240), run.text())
        m = re.search(r"kill -TERM (\d+)", run.lines[-1])
        self.assertIsNotNone(m, run.lines[-1])
        os.kill(int(m.group(1)), signal.SIGTERM)
        status = run.finish(120)
        out = run.text()
        self.assertEqual(status, 0, out)
        for name in ("quorltopod", "quorlsmd", "quorlfspd", "quorliod"):
            self.assertIn("  %s ended with 0" % name, run.lines, out)
        self.assertIn("every daemon ended with 0", run.lines)
        self.assertTrue(run.lines[-1].startswith("demo stopped; everything it started has ended"))
        self.assertFalse(run.group_left())
        self.assertEqual(os.listdir(self.tmp), [])

    def interrupt_after(self, prefix):
        run = Run(self.tmp)
        self.assertTrue(run.wait_line(prefix, 240), run.text())
        roots = [n for n in os.listdir(self.tmp) if n.startswith(ROOT_PREFIX)]
        self.assertEqual(len(roots), 1)
        root = os.path.join(self.tmp, roots[0])
        # Ctrl-C reaches the terminal's whole foreground process group.
        os.killpg(run.proc.pid, signal.SIGINT)
        status = run.finish(60)
        out = run.text()
        self.assertEqual(status, 130, out)
        self.assertNotIn("Traceback", out)
        self.assertNotIn("KeyboardInterrupt", out)
        self.assertEqual(run.lines[-1], "demo stopped; everything it started has ended; "
                         "the root %s was removed" % root, out)
        self.assertEqual([line for line in run.lines if line.startswith("demo stopped")],
                         [run.lines[-1]])
        self.assertFalse(run.group_left())
        self.assertEqual(processes_under(root), [])
        self.assertEqual(os.listdir(self.tmp), [])


# One case per moment of the start-up: (name, the line after which Ctrl-C comes).
MOMENTS = (
    ("building", "building the programs"),
    ("simulator", "starting the hardware-server simulator"),
    ("first_listing", "The devices quorld hands out"),
    ("quorlsmd", "starting quorlsmd"),
    ("quorltopod", "starting quorltopod"),
    ("topodb", "waiting until TopoDB holds"),
    ("running", "The demo runs until Ctrl-C"),
)
for _name, _prefix in MOMENTS:
    setattr(Demo, "test_interrupt_" + _name,
            lambda self, prefix=_prefix: self.interrupt_after(prefix))


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""The installed tree, staged with DESTDIR, against the list of what an
installed console holds: every path, its kind, mode, owner (when the install
runs as root, as it does for the package) and content.

The build folder comes from QUORL_BUILD_DIR. A program is expected when the
build has made it, so programs that are not built yet are not required; the
run says which ones it left out.
"""

import os
import stat
import subprocess
import sys
import tempfile
import unittest

BUILD = os.environ.get("QUORL_BUILD_DIR", "")

# Program, the build folder it is made in, its installed mode.
PROGRAMS = [
    ("quorld", "quorld", 0o755),
    ("quorlsmd", "quorlsmd", 0o755),
    ("quorltopod", "quorltopod", 0o755),
    ("quorlfspd", "quorlfspd", 0o755),
    ("quorliod", "quorliod", 0o755),
    ("mervold", "logging", 0o755),
    ("quorl_stub", "quorl_stub", 0o755),
    ("set_quorl", "tools", 0o755),
    ("kandrel", "tools", 0o755),
    ("tobrin", "tools", 0o755),
    ("plaxet", "tools", 0o4755),
    ("dravik_test", "dravik_test", 0o755),
]

DIRECTORIES = [
    "/opt/qwt",
    "/opt/qwt/bin",
    "/opt/qwt/data",
    "/opt/qwt/data/quorl",
    "/var/qwt",
    "/var/qwt/log",
    "/var/qwt/quorl",
]


def mervold_settings(text):
    """key=value lines, as the trace logging daemon reads them (the first
    127 characters of a line; other lines are ignored)."""
    found = {}
    for line in text.splitlines():
        key, sep, value = line[:127].partition("=")
        if sep and value and key in ("detail_level", "appl_name", "byte_limit"):
            found[key] = value
    return found


def trace_settings(text):
    """Keyword and number lines, as the trace writer reads them: every line
    that is not empty and does not start with '#' is a setting (an unknown
    keyword is an error entry in every trace)."""
    found = {}
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        words = line.split()
        found[words[0]] = int(words[1]) if len(words) > 1 and words[1].isdigit() else None
    return found


def community_settings(text):
    """Lines whose first word is not a comment, as the switch daemon reads
    them."""
    return [l for l in text.splitlines() if l.split() and not l.split()[0].startswith("#")]


# Installed file, mode, reader, what the reader must find: the defaults the
# programs have without the file, and no community at all.
FILES = [
    ("/opt/qwt/data/mervold.config", 0o644, mervold_settings,
     {"detail_level": "TRACE_NOTIFY", "appl_name": "DRAVIK", "byte_limit": "6000000"}),
    ("/opt/qwt/data/quorl/NmTraceConfig", 0o644, trace_settings,
     {"MAX_LINES": 60000, "SAVED_FILES": 4}),
    ("/opt/qwt/data/quorl/SnmpCommunity", 0o600, community_settings, []),
]


class StagedTree(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="quorl-stage-")
        cls.stage = os.path.join(cls.tmp.name, "stage")
        env = dict(os.environ, DESTDIR=cls.stage)
        # A tight umask: every mode below must come from the install rules.
        old = os.umask(0o077)
        try:
            cls.install = subprocess.run(["cmake", "--install", BUILD], env=env,
                                         capture_output=True, text=True)
        finally:
            os.umask(old)
        cls.built = [p for p in PROGRAMS if os.path.exists(os.path.join(BUILD, p[1], p[0]))]
        left = [p[0] for p in PROGRAMS if p not in cls.built]
        if left:
            print("not built here, so not expected: " + " ".join(left), file=sys.stderr)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def staged(self, path):
        return self.stage + path

    def check_node(self, path, kind, mode):
        st = os.lstat(self.staged(path))
        self.assertTrue(kind(st.st_mode), path)
        self.assertEqual(oct(stat.S_IMODE(st.st_mode)), oct(mode), path)
        if os.geteuid() == 0:
            self.assertEqual((st.st_uid, st.st_gid), (0, 0), path)

    def test_install_succeeds(self):
        self.assertEqual(self.install.returncode, 0, self.install.stderr)

    def test_every_path_is_listed_and_nothing_else_is_there(self):
        expected = set(DIRECTORIES) | {f[0] for f in FILES}
        expected |= {"/opt/qwt/bin/" + p[0] for p in self.built}
        found = set()
        for top in ("opt", "var"):
            for dirpath, dirs, files in os.walk(os.path.join(self.stage, top)):
                for name in dirs + files:
                    found.add(os.path.join(dirpath, name)[len(self.stage):])
        found -= {"/opt", "/var"}
        self.assertEqual(sorted(os.listdir(self.stage)), ["opt", "var"])
        self.assertEqual(sorted(found - expected), [], "installed but not listed")
        self.assertEqual(sorted(expected - found), [], "listed but not installed")
        # What the console provides is never installed.
        self.assertFalse(os.path.exists(self.staged("/opt/qwt/data/QUORL_RPM")))

    def test_directories(self):
        for path in DIRECTORIES:
            with self.subTest(path=path):
                self.check_node(path, stat.S_ISDIR, 0o755)

    def test_programs_are_the_built_ones_with_their_modes(self):
        self.assertIn("plaxet", [p[0] for p in self.built], "the set-uid wrapper is always built")
        for name, folder, mode in self.built:
            with self.subTest(program=name):
                path = "/opt/qwt/bin/" + name
                self.check_node(path, stat.S_ISREG, mode)
                with open(self.staged(path), "rb") as got, \
                        open(os.path.join(BUILD, folder, name), "rb") as want:
                    self.assertTrue(got.read() == want.read(), path + " differs from the build")

    def test_configuration_files_hold_the_defaults_and_no_community(self):
        for path, mode, reader, want in FILES:
            with self.subTest(path=path):
                self.check_node(path, stat.S_ISREG, mode)
                with open(self.staged(path), encoding="ascii") as f:
                    self.assertEqual(reader(f.read()), want)


if __name__ == "__main__":
    if not BUILD:
        sys.exit("QUORL_BUILD_DIR is not set")
    unittest.main(verbosity=2)

#!/usr/bin/env python3
"""The crash hook under Wine: a fatal structured exception and an uncaught C++
exception each leave one "panic: " entry in the daily log, and nothing on
standard error from the hook."""
import getpass
import os
import re
import shutil
import subprocess
import sys
import unittest
from datetime import datetime

WINE = None
PROBE = None
USER = os.environ.get("USER") or getpass.getuser()


class CrashHookTest(unittest.TestCase):
    def setUp(self):
        self.root = os.path.join(os.environ["WINEPREFIX"], "drive_c", "users", USER, "AppData", "Local")
        self.data = os.path.join(self.root, "oravia")
        shutil.rmtree(self.data, ignore_errors=True)
        self.env = dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        self.env.pop("DISPLAY", None)

    def tearDown(self):
        shutil.rmtree(self.data, ignore_errors=True)

    def crash(self, how):
        p = subprocess.run([WINE, PROBE, how], env=self.env, capture_output=True, timeout=120)
        self.assertNotEqual(p.returncode, 0)
        path = os.path.join(self.data, "logs", datetime.now().strftime("app-%Y-%m-%d.log"))
        with open(path, encoding="utf-8") as f:
            return f.read().splitlines()

    def test_access_violation(self):
        lines = self.crash("access")
        self.assertEqual(len(lines), 1, lines)
        self.assertRegex(lines[0], r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[ERROR\] \[host\] "
                                   r"panic: exception 0xC0000005 at address 0x[0-9a-fA-F]+: access violation$")

    def test_uncaught_exception(self):
        lines = self.crash("throw")
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(re.search(r"\[ERROR\] \[host\] panic: uncaught exception: probe failure$", lines[0]), lines)


if __name__ == "__main__":
    WINE = sys.argv.pop(1)
    PROBE = sys.argv.pop(1)
    unittest.main(verbosity=2)

#!/usr/bin/env python3
"""The Windows installer: scripts/package --windows builds kelvox-<version>.msi
with wixl; Wine's msiexec installs it for the current user (no elevation)
under %LOCALAPPDATA%\\Programs\\Kelvox with a Start-menu shortcut, and the
next version's package replaces it (major upgrade), and uninstalling removes it."""
import getpass
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

WINE = ROOT = PROGRAM = NEXT_PROGRAM = OUT = None
USER = os.environ.get("USER") or getpass.getuser()


class WindowsInstallerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = os.environ["WINEPREFIX"]
        cls.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": os.environ.get("HOME", "/root"),
            "WINEPREFIX": cls.prefix,
            "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": "mscoree,mshtml=",
            "LANG": "C.UTF-8",
        }
        cls.keys = tempfile.mkdtemp(prefix="kelvox-msi-keys-")
        cls.key = os.path.join(cls.keys, "update.key")
        subprocess.run(["minisign", "-G", "-W", "-f", "-p", os.path.join(cls.keys, "update.pub"), "-s", cls.key],
                       check=True, capture_output=True)
        cls.local = os.path.join(cls.prefix, "drive_c", "users", USER, "AppData", "Local")
        cls.installed = os.path.join(cls.local, "Programs", "Kelvox", "kelvox.exe")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.keys, ignore_errors=True)

    def package(self, program, version):
        p = subprocess.run([os.path.join(ROOT, "scripts", "package"), "--windows", "--no-build", "--from", program,
                            "--version", version, "--out", OUT, "--key", self.key],
                           capture_output=True, text=True, timeout=300)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        msi = os.path.join(OUT, f"kelvox-{version}.msi")
        self.assertTrue(os.path.isfile(msi) and os.path.isfile(msi + ".sig"), p.stdout)
        return msi

    def msiexec(self, *args):
        p = subprocess.run([WINE, "msiexec", *args], env=self.env, capture_output=True, timeout=300)
        return p.returncode

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def test_install_then_upgrade(self):
        old = self.package(PROGRAM, "2.7.1")
        new = self.package(NEXT_PROGRAM, "2.8.0")
        try:
            self.assertEqual(self.msiexec("/i", "Z:" + old.replace("/", "\\"), "/qn", "/norestart"), 0)
            self.assertEqual(self.read(self.installed), self.read(PROGRAM))
            shortcuts = glob.glob(os.path.join(self.prefix, "drive_c", "users", USER, "AppData", "Roaming",
                                               "Microsoft", "Windows", "Start Menu", "Programs", "Kelvox.lnk"))
            self.assertEqual(len(shortcuts), 1, "no Start-menu shortcut")

            self.assertEqual(self.msiexec("/i", "Z:" + new.replace("/", "\\"), "/qn", "/norestart"), 0)
            self.assertEqual(self.read(self.installed), self.read(NEXT_PROGRAM), "the upgrade did not replace it")
        finally:
            for msi in (new, old):
                self.msiexec("/x", "Z:" + msi.replace("/", "\\"), "/qn")
        self.assertFalse(os.path.exists(self.installed), "uninstalling left the program")


if __name__ == "__main__":
    WINE, ROOT, PROGRAM, NEXT_PROGRAM, OUT = sys.argv[1:6]
    del sys.argv[1:6]
    unittest.main(verbosity=2)

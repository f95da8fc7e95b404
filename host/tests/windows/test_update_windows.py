#!/usr/bin/env python3
"""The Windows update installer under Wine: the page's updater facilities
(check, download, progress, install) run by kelvox-update-probe.exe against a
loopback update endpoint. Packages are signed by the real minisign tool; the
system's installer is played by kelvox-fake-installer.exe, and once by Wine's
own msiexec."""
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli"))
from net_checks import LoopbackServer  # noqa: E402  (the invoke checks' loopback server)

WINE = PROBE = FAKE_INSTALLER = MINISIGN = None
PACKAGE = b"MSI stand-in \x00\x01\x02" * 40000  # ~800 KB: many chunks


class UpdateEndpoint(LoopbackServer):
    """The update endpoint: serves `files` by path, 404 for anything else."""

    def __init__(self):
        self.files = {}
        super().__init__()

    def url(self, path):
        return self.base + path

    def route(self, handler, record):
        body = self.files.get(record["path"])
        if body is None:
            return self.reply(handler, 404, b"no such path")
        self.reply(handler, 200, body)


class WindowsUpdateTest(unittest.TestCase):
    def downloaded(self):
        """What the download folder holds besides the profile's update lock."""
        return [n for n in os.listdir(self.downloads) if n != ".lock"]

    @classmethod
    def setUpClass(cls):
        cls.keys = tempfile.mkdtemp(prefix="kelvox-winupdate-keys-")
        pub, sec = os.path.join(cls.keys, "key.pub"), os.path.join(cls.keys, "key.sec")
        subprocess.run([MINISIGN, "-G", "-W", "-f", "-p", pub, "-s", sec], check=True, capture_output=True)
        with open(pub, "rb") as f:
            cls.public_key = base64.b64encode(f.read()).decode()
        cls.package_signature = cls.sign(PACKAGE)
        cls.endpoint = UpdateEndpoint()

    @classmethod
    def tearDownClass(cls):
        cls.endpoint.close()
        shutil.rmtree(cls.keys, ignore_errors=True)

    @classmethod
    def sign(cls, data, legacy=False):
        path = os.path.join(cls.keys, "package")
        with open(path, "wb") as f:
            f.write(data)
        subprocess.run([MINISIGN, "-S"] + (["-l"] if legacy else []) +
                       ["-s", os.path.join(cls.keys, "key.sec"), "-m", path, "-t", "kelvox 2.8.0 windows-x86_64"],
                       check=True, capture_output=True, input=b"")
        with open(path + ".minisig", "rb") as f:
            return base64.b64encode(f.read()).decode()

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="kelvox-winupdate-")
        self.downloads = os.path.join(self.work, "updates")
        self.record = os.path.join(self.work, "installer-command-line.txt")
        self.endpoint.files = {"/pkg.msi": PACKAGE, "/tampered.msi": PACKAGE[:-1] + b"!"}
        self.publish("/pkg.msi")

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def publish(self, package_path, version="2.8.0", signature=None):
        manifest = {"version": version, "notes": "n", "pub_date": "2026-12-01T10:00:00Z",
                    "platforms": {"windows-x86_64-msi": {"url": self.endpoint.url(package_path),
                                                         "signature": signature or self.package_signature}}}
        self.endpoint.files["/latest.json"] = json.dumps(manifest).encode()

    def run_probe(self, installer="fake", exit_code=0, running="2.7.1"):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": os.environ.get("HOME", "/root"),
               "WINEPREFIX": os.environ["WINEPREFIX"], "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml=",
               "KELVOX_FAKE_INSTALLER_RECORD": self.record, "KELVOX_FAKE_INSTALLER_EXIT": str(exit_code)}
        argv = [WINE, PROBE, self.endpoint.url("/latest.json"), self.public_key, running, self.downloads]
        if installer:  # else the system's own installer
            argv.append(FAKE_INSTALLER)
        p = subprocess.run(argv, env=env, capture_output=True, timeout=180)
        lines = [json.loads(l) for l in p.stdout.decode().splitlines() if l.startswith("{")]
        self.assertTrue(lines, "no answer; stderr: " + p.stderr.decode(errors="replace"))
        return {line["step"]: line for line in lines}

    def installer_command_line(self):
        with open(self.record, encoding="utf-8") as f:
            return f.read()

    def test_downloads_verifies_and_hands_the_package_to_the_installer_in_passive_mode(self):
        steps = self.run_probe()
        self.assertEqual(steps["check"]["answer"]["version"], "2.8.0")
        self.assertEqual(steps["check"]["answer"]["currentVersion"], "2.7.1")
        progress = steps["progress"]["answer"]
        self.assertEqual((progress["state"], progress["received"], progress["contentLength"], progress["error"]),
                         ("ready", len(PACKAGE), len(PACKAGE), ""))
        self.assertTrue(steps["install"]["ok"], steps["install"])
        line = self.installer_command_line()
        self.assertRegex(line, r' /i "?[A-Za-z]:\\.*\\updates\\package-2\.8\.0-\d+\.msi"? /passive /norestart$')
        self.assertEqual(self.downloaded(), [], "the package is removed once installed")

    def test_installer_exit_codes(self):
        cases = [
            (3010, None),  # installed, the machine restarts later
            (1602, "the update could not be installed: the installation was cancelled"),
            (1618, "the update could not be installed: another installation is in progress; "
                   "try again when it has finished"),
            (1603, "the update could not be installed: the installer ended with code 1603"),
        ]
        for code, error in cases:
            with self.subTest(code=code):
                install = self.run_probe(exit_code=code)["install"]
                self.assertEqual(install["ok"], error is None, install)
                if error:
                    self.assertEqual(install["error"], error)

    def test_the_legacy_signature_form_verifies_too(self):
        self.publish("/pkg.msi", signature=self.sign(PACKAGE, legacy=True))
        steps = self.run_probe()
        self.assertEqual(steps["progress"]["answer"]["state"], "ready", steps["progress"])
        self.assertTrue(steps["install"]["ok"], steps["install"])

    def test_a_tampered_package_is_refused_and_never_installed(self):
        self.publish("/tampered.msi")
        steps = self.run_probe()
        self.assertEqual(steps["progress"]["answer"]["state"], "failed")
        self.assertEqual(steps["progress"]["answer"]["error"],
                         "the package signature does not verify against the public key")
        self.assertEqual(steps["install"]["error"], "the update package has not been downloaded and verified")
        self.assertFalse(os.path.exists(self.record), "the installer must not run")
        self.assertEqual(self.downloaded(), [])

    def test_a_missing_package_fails_the_download(self):
        self.publish("/gone.msi")
        progress = self.run_probe()["progress"]["answer"]
        self.assertEqual((progress["state"], progress["error"]),
                         ("failed", "the update package could not be downloaded: "
                                    "The requested URL returned error: 404"))
        self.assertEqual(self.downloaded(), [])

    def test_no_offer_when_the_endpoint_has_nothing_newer(self):
        steps = self.run_probe(running="2.8.0")
        self.assertEqual(steps["check"], {"step": "check", "ok": True, "answer": None})
        self.endpoint.files["/latest.json"] = b"not json"
        self.assertFalse(self.run_probe()["check"]["ok"])

    def test_the_system_installer_refuses_a_package_that_is_no_msi(self):
        # Wine's own msiexec.exe: the signed stand-in is no MSI database.
        install = self.run_probe(installer=None)["install"]
        self.assertFalse(install["ok"])
        self.assertRegex(install["error"], r"^the update could not be installed: the installer ended with code \d+$")


if __name__ == "__main__":
    WINE, PROBE, FAKE_INSTALLER, MINISIGN = sys.argv[1:5]
    unittest.main(argv=[sys.argv[0], "-v"])

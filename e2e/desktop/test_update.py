#!/usr/bin/env python3
"""End to end: the application update inside the real desktop window (test
build under Xvfb, WebKitWebDriver) against the local backend.

The running app (2.7.1) is installed into a per-user prefix with
scripts/install-app; the "next version" test app is packaged as 2.8.0 and
signed with the real minisign tool and the deployment's key by
scripts/package, and placed where the backend offers updates.

- optional update: the dialog, "立即更新", the download percentage, install,
  relaunch; the installed app reports 2.8.0 through get_app_version;
- a tampered package is refused: nothing installed, the manual download page
  opened, the warning toast shown, and the old version still starts;
- dismissing the mandatory dialog exits the app with status 0.

usage: test_update.py TESTAPP NEXT_TESTAPP BACKEND INVOKE SCREENSHOT_DIR"""
import json
import os
import re
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(HERE, "..", "host"))
sys.path.insert(0, HERE)
from desktop_harness import Driver, free_port, read_daily_log, wait_until  # noqa: E402

APP = NEXT = BACKEND = INVOKE = SHOTS = None
PROGRAM = "kelvox-testapp"
TARGET = "linux-x86_64"

# Every toast text, and every text the update progress toast shows, goes to the
# native log under "e2e" so it survives the page (which ends on relaunch).
RECORD = """
const seen = new WeakSet();
const note = (m) => window.__HOST__.invoke('write_client_log', {level: 'INFO', module: 'e2e', message: m});
new MutationObserver(() => {
  for (const el of document.querySelectorAll('.el-message')) {
    const kind = ['success', 'warning', 'error', 'info'].find(k => el.classList.contains('el-message--' + k)) || 'info';
    const text = el.textContent.trim();
    if (el.__last !== text) { el.__last = text; note('toast ' + kind + ' ' + text); }
  }
}).observe(document, {childList: true, subtree: true, characterData: true});
"""


class Backend:
    def __init__(self, binary, data_dir, before_start=None):
        self.port = free_port()
        self.origin = f"http://127.0.0.1:{self.port}"
        self.data_dir = data_dir
        subprocess.run([binary, "--data", data_dir, "--seed-only"], check=True, stdout=subprocess.DEVNULL)
        if before_start:
            before_start(os.path.join(data_dir, "kelvox.db"))
        self.log = open(os.path.join(data_dir, "backend.out"), "wb")
        self.proc = subprocess.Popen([binary, "--listen", f"127.0.0.1:{self.port}", "--data", data_dir],
                                     stdout=self.log, stderr=subprocess.STDOUT)
        def listening():
            with open(os.path.join(data_dir, "backend.out"), "rb") as f:
                return b"listening on" in f.read()
        wait_until(listening, "the backend to listen", timeout=30)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=15)
        self.log.close()


def pids_running(executable):
    """Processes whose program is `executable` (our relaunched copies)."""
    found = []
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                if os.readlink(f"/proc/{pid}/exe") == executable:
                    found.append(int(pid))
            except OSError:
                pass
    return found


class UpdateTest(unittest.TestCase):
    mandatory = False
    tamper = False

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="kelvox-update-e2e-")
        self.addCleanup(self.tmp.cleanup)
        self.addCleanup(lambda: print(read_daily_log(self.tmp.name)[-3000:]) if os.environ.get("E2E_DUMP") else None)
        t = self.tmp.name
        self.prefix = os.path.join(t, "prefix")
        subprocess.run([os.path.join(REPO, "scripts", "install-app"), "--prefix", self.prefix, "--from", APP,
                        "--program", PROGRAM, "--version", "2.7.1"], check=True, stdout=subprocess.DEVNULL)
        data_dir = os.path.join(t, "backend")
        updates = os.path.join(data_dir, "updates", TARGET)
        os.makedirs(updates)
        subprocess.run([os.path.join(REPO, "scripts", "package"), "--no-build", "--from", NEXT, "--program", PROGRAM,
                        "--version", "2.8.0", "--out", updates, "--target", TARGET],
                       check=True, stdout=subprocess.DEVNULL)
        self.archive = os.path.join(updates, f"kelvox-2.8.0-{TARGET}.tar.gz")
        if self.tamper:  # one byte changed after signing
            with open(self.archive, "r+b") as f:
                f.seek(os.path.getsize(self.archive) // 2)
                b = f.read(1)
                f.seek(-1, 1)
                f.write(bytes([b[0] ^ 0x01]))

        def enforce(db):
            with sqlite3.connect(db) as c:
                c.execute("INSERT INTO versions(version, platform, enforce, create_date, content) "
                          "VALUES ('2.8.0', 1, 1, '2026-12-01', '<p>必须更新</p>')")

        self.backend = Backend(BACKEND, data_dir, enforce if self.mandatory else None)
        self.addCleanup(self.backend.stop)
        self.status_file = os.path.join(t, "exit-status")
        self.launcher = os.path.join(t, "launch.sh")
        with open(self.launcher, "w") as f:  # keeps the app's exit status
            f.write(f'#!/bin/sh\n"{self.prefix}/current/bin/{PROGRAM}" "$@"\necho $? > "{self.status_file}"\n')
        os.chmod(self.launcher, 0o755)
        self.opener_log = os.path.join(t, "opener.log")
        self.env = dict(os.environ, LOCALAPPDATA=t, NO_AT_BRIDGE="1", KELVOX_TEST_BACKEND_ORIGIN=self.backend.origin,
                        KELVOX_TEST_OPENER_LOG=self.opener_log)
        self.addCleanup(self.kill_relaunched)
        self.driver = Driver(self.env)
        self.addCleanup(self.driver.stop)
        self.driver.start(self.launcher)
        wait_until(lambda: self.driver.run("return !!(window.__HOST__ && document.querySelector('#app'))"),
                   "the page", timeout=60)
        self.driver.run(RECORD)

    def kill_relaunched(self):
        for version in ("2.7.1", "2.8.0"):
            for pid in pids_running(os.path.join(self.prefix, "versions", version, "bin", PROGRAM)):
                os.kill(pid, signal.SIGTERM)

    def log(self):
        return read_daily_log(self.tmp.name)

    def dialog_title(self):
        return self.driver.text_of(".update-dialog .el-message-box__title").strip()

    def shot(self, name):
        time.sleep(0.8)  # the dialog's fade-in
        self.driver.screenshot(os.path.join(SHOTS, f"desktop-update-{name}.png"))

    def installed_version(self):
        """Starts the installed app in a fresh session and asks get_app_version."""
        self.driver.end()
        self.driver.start(os.path.join(self.prefix, "current", "bin", PROGRAM))
        return self.driver.run_async("const done = arguments[arguments.length - 1];"
                                     "window.__HOST__.invoke('get_app_version').then(done, e => done('error ' + e))")


class OptionalUpdateTest(UpdateTest):
    def test_installs_and_relaunches_the_new_version(self):
        d = self.driver
        wait_until(lambda: self.dialog_title() == "发现新版本", "the optional update dialog", timeout=30)
        message = d.text_of(".update-dialog .el-message-box__message")
        self.assertIn("检测到新版本 v2.8.0。", message)
        self.assertEqual([b.strip() for b in d.run(
            "return [...document.querySelectorAll('.update-dialog .el-button')].map(b => b.innerText)")],
            ["稍后再说", "立即更新"])
        self.shot("optional")
        d.click(".update-dialog .el-button--primary")

        # The old app installs, relaunches the new version (its start-up line says so) and exits with 0.
        wait_until(lambda: "应用启动 version=2.8.0" in self.log(), "the relaunched 2.8.0", timeout=90)
        wait_until(lambda: os.path.exists(self.status_file), "the old app to exit", timeout=30)
        with open(self.status_file) as f:
            self.assertEqual(f.read().strip(), "0")
        log = self.log()
        percents = [int(p) for p in re.findall(r"\[e2e\] toast info 正在下载更新\.\.\. (\d+)%", log)]
        self.assertTrue(percents, log)
        self.assertEqual(percents[-1], 100)
        self.assertEqual(percents, sorted(percents))
        self.assertIn("[update] 更新已安装", log)
        self.assertEqual(os.readlink(os.path.join(self.prefix, "current")), "versions/2.8.0")
        self.assertTrue(pids_running(os.path.join(self.prefix, "versions", "2.8.0", "bin", PROGRAM)),
                        "the relaunched process runs the new version")
        self.kill_relaunched()
        self.assertEqual(self.installed_version(), "2.8.0")


class TamperedPackageTest(UpdateTest):
    tamper = True

    def test_refuses_the_package_and_opens_the_download_page(self):
        d = self.driver
        wait_until(lambda: self.dialog_title() == "发现新版本", "the optional update dialog", timeout=30)
        d.click(".update-dialog .el-button--primary")
        wait_until(lambda: "toast warning 自动安装失败，已打开下载页面，请手动安装" in self.log(), "the warning toast", timeout=60)
        url = f"{self.backend.origin}/media/updates/{TARGET}/kelvox-2.8.0-{TARGET}.tar.gz"
        with open(self.opener_log) as f:
            self.assertIn(f"open_url {url}", f.read().splitlines())
        self.shot("refused")
        self.assertEqual(os.readlink(os.path.join(self.prefix, "current")), "versions/2.7.1")
        self.assertFalse(os.path.exists(os.path.join(self.prefix, "versions", "2.8.0")))
        self.assertFalse(os.path.exists(self.status_file), "the app keeps running")
        self.assertEqual(self.installed_version(), "2.7.1")


class MandatoryDismissedTest(UpdateTest):
    mandatory = True

    def test_dismissing_the_mandatory_dialog_exits_with_status_0(self):
        d = self.driver
        wait_until(lambda: self.dialog_title() == "发现新版本（强制更新）", "the mandatory dialog", timeout=30)
        self.assertIn("检测到新版本 v2.8.0，必须更新后才能继续使用。", d.text_of(".update-dialog .el-message-box__message"))
        self.assertFalse(d.visible(".update-dialog .el-message-box__headerbtn"), "no close button")
        self.shot("mandatory")
        # Escape and a click outside do nothing.
        d.run("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', code: 'Escape', bubbles: true}))")
        d.run("const m = document.querySelector('.el-overlay-message-box'); m && m.click()")
        time.sleep(0.5)
        self.assertEqual(self.dialog_title(), "发现新版本（强制更新）")
        # Ended another way (a location change closes message boxes): the app exits with 0.
        d.run("setTimeout(() => window.dispatchEvent(new HashChangeEvent('hashchange')), 50)")
        wait_until(lambda: os.path.exists(self.status_file), "the app to exit", timeout=30)
        with open(self.status_file) as f:
            self.assertEqual(f.read().strip(), "0")
        self.assertIn("窗口已销毁，应用退出", self.log())
        self.assertEqual(os.readlink(os.path.join(self.prefix, "current")), "versions/2.7.1")


if __name__ == "__main__":
    APP, NEXT, BACKEND, INVOKE, SHOTS = sys.argv[1:6]
    del sys.argv[1:6]
    unittest.main(verbosity=2)

#!/usr/bin/env python3
"""End to end: registration and sign-in inside the real desktop window (test
build under Xvfb, WebKitWebDriver), every backend request going through the
native relay to the local backend on a free port. Afterwards the native daily
log holds the page's "api" and "auth" entries and the relay's "http" entries,
with the password masked. One screenshot of the signed-in window is kept.

Also: a signed-in learner who restarts the app on the same profile lands on the
home screen with their name.

usage: test_signin.py APP_BINARY BACKEND_BINARY SCREENSHOT_PNG"""
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "host"))
from desktop_harness import Driver, read_daily_log, wait_until  # noqa: E402

APP = None
BACKEND = None
SCREENSHOT = None

SIGN_IN_USER = '[data-form="sign-in"] input[name="username"]'
SIGN_IN_PASSWORD = '[data-form="sign-in"] input[name="password"]'
REGISTER = '[data-form="register"]'

# Keeps the texts of every transient message shown so far (they fade after a few seconds).
RECORD_TOASTS = """
window.__e2eToasts = [];
const seen = new WeakSet();
new MutationObserver(() => {
  for (const el of document.querySelectorAll('.el-message')) {
    if (seen.has(el)) continue;
    seen.add(el);
    const kind = ['success', 'warning', 'error', 'info'].find(k => el.classList.contains('el-message--' + k)) || 'info';
    window.__e2eToasts.push({kind, text: el.textContent.trim()});
  }
}).observe(document, {childList: true, subtree: true});
"""


class Backend:
    """kelvox-backend on a free loopback port with its own data folder."""

    def __init__(self, binary, data_dir):
        self.data_dir = data_dir
        self.stderr = open(os.path.join(data_dir, "backend.stderr"), "wb")
        self.proc = subprocess.Popen([binary, "--listen", "127.0.0.1:0", "--data", data_dir],
                                     stdout=subprocess.PIPE, stderr=self.stderr, text=True)
        found = {}
        ready = threading.Event()

        def read_stdout():  # keeps draining so the backend never blocks on a full pipe
            for line in self.proc.stdout:
                m = re.search(r"listening on (http://127\.0\.0\.1:\d+)", line)
                if m and not ready.is_set():
                    found["origin"] = m.group(1)
                    ready.set()
            ready.set()

        threading.Thread(target=read_stdout, daemon=True).start()
        ready.wait(30)
        if "origin" not in found:
            self.stop()
            raise RuntimeError("the backend did not report its address")
        self.origin = found["origin"]

    def sms_code(self, mobile):
        def code():
            try:
                with open(os.path.join(self.data_dir, "outbox.log"), encoding="utf-8") as f:
                    lines = f.read().split("\n")
            except FileNotFoundError:
                return None
            for line in reversed(lines):
                parts = line.split()
                if len(parts) == 2 and parts[0] == mobile and parts[1].isdigit():
                    return parts[1]
            return None
        return wait_until(code, f"the SMS code for {mobile} in the outbox", timeout=10)

    def post(self, path, body):
        req = urllib.request.Request(self.origin + "/pcapi" + path, data=json.dumps(body).encode(), method="POST",
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=10) as r:
            return json.loads(r.read())

    def register(self, mobile, password):
        """A learner account made directly on the backend (the page's registration has its own test)."""
        self.assertCode(self.post("/pc_user/sendSms", {"mobile": mobile, "event": "register"}))
        code = self.sms_code(mobile)
        self.assertCode(self.post("/pc_user/register", {"mobile": mobile, "captcha": code, "password": password}))

    @staticmethod
    def assertCode(envelope):
        if envelope.get("code") != 1:
            raise AssertionError(f"backend answered {envelope}")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.stderr.close()


class DesktopSignInTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="kelvox-desktop-e2e-")
        data_dir = os.path.join(self.tmp.name, "backend")
        os.mkdir(data_dir)
        self.backend = Backend(BACKEND, data_dir)
        self.addCleanup(self.tmp.cleanup)
        self.addCleanup(self.backend.stop)  # cleanups run last-in first-out: backend, then the folder
        env = dict(os.environ, LOCALAPPDATA=self.tmp.name, NO_AT_BRIDGE="1",
                   KELVOX_TEST_BACKEND_ORIGIN=self.backend.origin,
                   KELVOX_TEST_OPENER_LOG=os.path.join(self.tmp.name, "opener.log"))
        self.driver = Driver(env)
        self.addCleanup(self.driver.stop)  # always ends the session so the app quits
        self.driver.start(APP)

    def url(self):
        return self.driver.s("GET", "/url")

    def sign_in(self, mobile, password):
        d = self.driver
        wait_until(lambda: self.url() == "kelvox://app/login", "the sign-in screen", timeout=60)
        wait_until(lambda: d.visible(SIGN_IN_USER), "the sign-in form")
        d.type_into(SIGN_IN_USER, mobile)
        d.type_into(SIGN_IN_PASSWORD, password)
        d.click('[data-action="sign-in"]')

    def expect_home_with_name(self, mobile):
        d = self.driver
        wait_until(lambda: self.url() == "kelvox://app/index", f"the home route (at {self.url()})", timeout=60)
        wait_until(lambda: d.visible('[data-screen="layout"] [data-screen="home"]'), "the home screen in the layout")
        wait_until(lambda: d.text_of('[data-role="user-name"]').strip(), "the learner's name")
        self.assertEqual(d.text_of('[data-role="user-name"]').strip(), "学员" + mobile[7:])

    def expect_toast(self, kind, text):
        d = self.driver
        wait_until(lambda: any(t["kind"] == kind and t["text"] == text
                               for t in d.run("return window.__e2eToasts || []")),
                   f'{kind} message "{text}" (saw {d.run("return window.__e2eToasts || []")})', timeout=10)

    def test_register_and_sign_in_through_the_relay(self):
        d = self.driver
        mobile = "139" + str(time.time_ns())[-8:]
        password = "desk-Pass-7391"

        # A fresh profile has no session: the guard shows the sign-in screen.
        wait_until(lambda: self.url() == "kelvox://app/login", "the sign-in screen", timeout=60)
        wait_until(lambda: d.visible(SIGN_IN_USER), "the sign-in form")
        d.run(RECORD_TOASTS)

        # -- registration with the code from the backend's outbox ------------------------------
        d.click('[data-action="open-register"]')
        wait_until(lambda: d.visible(f"{REGISTER} input[name='mobile']"), "the registration dialog")
        d.type_into(f"{REGISTER} input[name='mobile']", mobile)
        d.click(f'{REGISTER} [data-action="send-code"]')
        self.expect_toast("success", "验证码已发送")
        d.type_into(f"{REGISTER} input[name='code']", self.backend.sms_code(mobile))
        d.type_into(f"{REGISTER} input[name='password']", password)
        d.type_into(f"{REGISTER} input[name='confirmPassword']", password)
        d.click('[data-action="submit-register"]')
        self.expect_toast("success", "注册成功，请登录")
        wait_until(lambda: not d.visible(f"{REGISTER} input[name='mobile']"), "the dialog to close")

        # -- sign-in lands on the home screen inside the layout --------------------------------
        d.type_into(SIGN_IN_USER, mobile)
        d.type_into(SIGN_IN_PASSWORD, password)
        d.click('[data-action="sign-in"]')
        wait_until(lambda: self.url() == "kelvox://app/index", "the home route", timeout=30)
        wait_until(lambda: d.visible('[data-screen="layout"] [data-screen="home"]'), "the home screen in the layout")
        wait_until(lambda: d.text_of('[data-role="user-name"]').strip(), "the learner's name")
        self.assertEqual(d.text_of('[data-role="user-name"]').strip(), "学员" + mobile[7:])
        self.assertTrue(d.run("return !!localStorage.getItem('token')"), "the session token is stored")

        # One picture of the signed-in window, without transient messages.
        d.run("document.querySelectorAll('.el-message').forEach(el => el.remove())")
        time.sleep(1.0)
        d.screenshot(SCREENSHOT)

        # -- the native daily log ---------------------------------------------------------------
        def entries(module):
            return [line for line in read_daily_log(self.tmp.name).splitlines() if f"] [{module}] " in line]

        wait_until(lambda: any("/pcapi/pc_user/login" in line for line in entries("api")), "the api entries")
        log = read_daily_log(self.tmp.name)
        api, auth, http = entries("api"), entries("auth"), entries("http")
        self.assertTrue(api and auth and http, log)

        login_body = [line for line in api if re.search(r"POST /pcapi/pc_user/login → body=", line)]
        self.assertTrue(login_body, "\n".join(api))
        self.assertTrue(all('"password":"***"' in line for line in login_body), login_body)
        masked_mobile = f"{mobile[:3]}****{mobile[7:]}"
        self.assertTrue(any(f"开始登录 mobile={masked_mobile}" in line for line in auth), "\n".join(auth))

        # The relay carried the requests, after the test build's redirect, to the backend.
        relayed = self.backend.origin + "/pcapi/pc_user/login"
        self.assertTrue(any(f"[INFO] [http] → POST {relayed}" in line for line in http), "\n".join(http))
        self.assertTrue(any(re.search(rf"\[INFO\] \[http\] ← POST {re.escape(relayed)} status=200 \d+ms", line)
                            for line in http), "\n".join(http))
        for path in ("/pcapi/pc_user/sendSms", "/pcapi/pc_user/register"):
            self.assertTrue(any(f"→ POST {self.backend.origin}{path}" in line for line in http), (path, http))

        self.assertNotIn(password, log)
        self.assertIn("***", log)

    def test_restart_keeps_the_learner_signed_in(self):
        """The window opens on /index.html; a stored session must land on the home screen, not "页面未找到"."""
        d = self.driver
        mobile = "137" + str(time.time_ns())[-8:]
        password = "again-Pass-5102"
        self.backend.register(mobile, password)
        self.sign_in(mobile, password)
        self.expect_home_with_name(mobile)
        # The webview writes local storage in the background: wait until it has reached the profile.
        time.sleep(2.0)

        # Restart the app on the same profile (same LOCALAPPDATA): the session ends, the app quits,
        # and a new session launches it again.
        d.end()
        d.start(APP)
        self.expect_home_with_name(mobile)
        self.assertNotIn("页面未找到", d.text_of("body"))


if __name__ == "__main__":
    APP, BACKEND, SCREENSHOT = sys.argv[1:4]
    del sys.argv[1:4]
    unittest.main(verbosity=2)

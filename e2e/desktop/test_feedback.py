#!/usr/bin/env python3
"""End to end inside the desktop window: a signed-in learner sends feedback
from the settings screen and it reaches the backend with today's native log
attached; the password change afterwards leaves no password in that log.

usage: test_feedback.py APP_BINARY BACKEND_BINARY SCREENSHOT_PNG"""
import os
import sqlite3
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "host"))
sys.path.insert(0, HERE)
from desktop_harness import Driver, read_daily_log, wait_until  # noqa: E402
from test_signin import RECORD_TOASTS, Backend  # noqa: E402

APP = BACKEND = SCREENSHOT = None


class DesktopFeedbackTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="kelvox-feedback-e2e-")
        self.addCleanup(self.tmp.cleanup)
        data_dir = os.path.join(self.tmp.name, "backend")
        os.mkdir(data_dir)
        self.backend = Backend(BACKEND, data_dir)
        self.addCleanup(self.backend.stop)
        env = dict(os.environ, LOCALAPPDATA=self.tmp.name, NO_AT_BRIDGE="1",
                   KELVOX_TEST_BACKEND_ORIGIN=self.backend.origin,
                   KELVOX_TEST_OPENER_LOG=os.path.join(self.tmp.name, "opener.log"))
        self.driver = Driver(env)
        self.addCleanup(self.driver.stop)
        self.driver.start(APP)

    def toast(self, kind, text):
        d = self.driver
        wait_until(lambda: any(t["kind"] == kind and t["text"] == text for t in d.run("return window.__e2eToasts || []")),
                   f'{kind} "{text}" (saw {d.run("return window.__e2eToasts || []")})', timeout=15)

    def go(self, path):
        self.driver.run("window.history.pushState({}, '', arguments[0]); window.dispatchEvent(new PopStateEvent('popstate'))", path)

    def test_feedback_carries_todays_log_and_no_password_is_logged(self):
        d = self.driver
        mobile = "136" + str(time.time_ns())[-8:]
        password = "fb-Pass-5813"
        wait_until(lambda: d.run("return location.href") == "kelvox://app/login", "the sign-in screen", timeout=60)
        wait_until(lambda: d.visible('[data-form="sign-in"] input[name="username"]'), "the form")
        d.run(RECORD_TOASTS)
        d.click('[data-action="open-register"]')
        reg = '[data-form="register"]'
        wait_until(lambda: d.visible(f"{reg} input[name='mobile']"), "the registration dialog")
        d.type_into(f"{reg} input[name='mobile']", mobile)
        d.click(f'{reg} [data-action="send-code"]')
        d.type_into(f"{reg} input[name='code']", self.backend.sms_code(mobile))
        d.type_into(f"{reg} input[name='password']", password)
        d.type_into(f"{reg} input[name='confirmPassword']", password)
        d.click('[data-action="submit-register"]')
        self.toast("success", "注册成功，请登录")
        # The registration dialog fades out; its overlay would take the sign-in click.
        wait_until(lambda: not d.run("return [...document.querySelectorAll('.el-overlay')]"
                                     ".some(o => getComputedStyle(o).display !== 'none')"),
                   "the registration dialog to close")
        d.type_into('[data-form="sign-in"] input[name="username"]', mobile)
        d.type_into('[data-form="sign-in"] input[name="password"]', password)
        d.click('[data-action="sign-in"]')
        wait_until(lambda: d.run("return location.href") == "kelvox://app/index", "the home route", timeout=30)

        # -- feedback with today's log ----------------------------------------------------------
        self.go("/setting?tab=feedback")
        wait_until(lambda: d.visible('[data-tab="feedback"] textarea[name="content"]'), "the feedback tab", timeout=20)
        wait_until(lambda: "v2.7.1 · Windows · 提交时自动附带今日日志" in d.text_of('[data-tab="feedback"]'), "the diagnostics line")
        d.type_into('textarea[name="content"]', "桌面端反馈：录音后没有声音")
        d.click('[data-action="submit-feedback"]')
        self.toast("success", "反馈已提交，感谢你的反馈")
        with sqlite3.connect(os.path.join(self.backend.data_dir, "kelvox.db")) as c:
            content, version, log = c.execute("SELECT content, app_version, log FROM feedback ORDER BY id DESC LIMIT 1").fetchone()
        self.assertEqual(content, "桌面端反馈：录音后没有声音")
        self.assertEqual(version, "2.7.1")
        self.assertIn("应用启动 version=2.7.1", log)
        self.assertIn("/pcapi/pc_user/login", log)
        d.run("document.querySelectorAll('.el-message').forEach(el => el.remove())")
        time.sleep(0.8)
        d.screenshot(SCREENSHOT)

        # -- password change: neither password reaches the native log ------------------------------
        self.go("/account-settings")
        wait_until(lambda: d.visible('[data-row="password"]'), "account settings", timeout=20)
        d.click('[data-row="password"]')
        wait_until(lambda: d.visible('[data-dialog="password"] input[name="oldPassword"]'), "the password dialog")
        d.type_into('[data-dialog="password"] input[name="oldPassword"]', password)
        d.type_into('[data-dialog="password"] input[name="newPassword"]', "fb-Fresh-9924")
        d.type_into('[data-dialog="password"] input[name="confirmPassword"]', "fb-Fresh-9924")
        d.click('[data-dialog="password"] [data-action="submit"]')
        self.toast("success", "密码修改成功")
        wait_until(lambda: "/pcapi/pc_user/changePwd" in read_daily_log(self.tmp.name), "the changePwd entries")
        native = read_daily_log(self.tmp.name)
        self.assertNotIn(password, native)
        self.assertNotIn("fb-Fresh-9924", native)


if __name__ == "__main__":
    APP, BACKEND, SCREENSHOT = sys.argv[1:4]
    del sys.argv[1:4]
    unittest.main(verbosity=2)

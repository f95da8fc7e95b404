#!/usr/bin/env python3
"""The Windows window (kelvox-testapp.exe) under Wine, against our stand-in for
the browser runtime's DLL, registered in the prefix's registry the way the
installed runtime is (32-bit view). The stand-in plays the page and logs every
call; this test reads that log, the test build's URL-opener and message-box
logs, and the native log."""
import getpass
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

WINE = APP = STANDIN = None
USER = os.environ.get("USER") or getpass.getuser()
KEY = r"HKLM\Software\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
USER_KEY = "HKCU" + KEY[4:]
ORIGIN = "https://app.kelvox.localhost"
START = ORIGIN + "/index.html"
FOREIGN = "https://evil.example/index.html"
GOOD_VERSION = "120.0.2210.91"
OLD_VERSION = "80.0.361.111"
MISSING_TEXT_START = "Kelvox 需要 Microsoft Edge WebView2 运行时"
DOWNLOAD_PAGE = "https://developer.microsoft.com/microsoft-edge/webview2/"
REFUSED = "host bridge refused: the page is not the application's own"


def windows_path(unix_path):
    return "Z:" + unix_path.replace("/", "\\")


class WindowsWindowTest(unittest.TestCase):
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
        # No display here: Wine's null graphics driver gives windows without a screen.
        cls.reg("add", r"HKCU\Software\Wine\Drivers", "/v", "Graphics", "/d", "null", "/f")
        cls.runtimes = os.path.join(cls.prefix, "drive_c", "kelvox-webview-standin")
        for version in (GOOD_VERSION, OLD_VERSION):
            folder = os.path.join(cls.runtimes, version, "EBWebView", "x64")
            os.makedirs(folder, exist_ok=True)
            shutil.copyfile(STANDIN, os.path.join(folder, "EmbeddedBrowserWebView.dll"))
        cls.data_root = os.path.join(cls.prefix, "drive_c", "users", USER, "AppData", "Local")

    @classmethod
    def tearDownClass(cls):
        cls.register_runtime(None, None)
        cls.reg("delete", r"HKCU\Software\Wine\Drivers", "/v", "Graphics", "/f")
        shutil.rmtree(cls.runtimes, ignore_errors=True)

    @classmethod
    def reg(cls, *args, check=True):
        p = subprocess.run([WINE, "reg", *args], env=cls.env, capture_output=True, timeout=120)
        if check and p.returncode != 0:
            raise AssertionError(f"reg {' '.join(args)} failed: {p.stdout!r} {p.stderr!r}")

    @classmethod
    def register_runtime(cls, machine_version, user_version):
        """The runtime's version folder under the machine's and the user's key (None: no value)."""
        for key, version in ((KEY, machine_version), (USER_KEY, user_version)):
            if version is None:
                cls.reg("delete", key, "/f", "/reg:32", check=False)
            else:
                folder = "C:\\kelvox-webview-standin\\" + version
                cls.reg("add", key, "/v", "EBWebView", "/t", "REG_SZ", "/d", folder, "/f", "/reg:32")

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="kelvox-winwindow-")
        self.standin_log = os.path.join(self.work, "standin.log")
        self.opener_log = os.path.join(self.work, "opener.log")
        self.message_log = os.path.join(self.work, "messages.log")
        shutil.rmtree(os.path.join(self.data_root, "oravia"), ignore_errors=True)

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)
        shutil.rmtree(os.path.join(self.data_root, "oravia"), ignore_errors=True)

    def run_app(self):
        env = dict(self.env)
        env["KELVOX_STANDIN_LOG"] = windows_path(self.standin_log)
        env["KELVOX_TEST_OPENER_LOG"] = windows_path(self.opener_log)
        env["KELVOX_TEST_MESSAGE_LOG"] = windows_path(self.message_log)
        p = subprocess.run([WINE, APP], env=env, capture_output=True, timeout=300)
        return p.returncode

    @staticmethod
    def read(path):
        if not os.path.exists(path):
            return ""
        with open(path, encoding="utf-8") as f:
            return f.read()

    def native_log(self):
        files = sorted(glob.glob(os.path.join(self.data_root, "oravia", "logs", "*.log")))
        return "".join(self.read(f) for f in files)

    # ---- no usable runtime -------------------------------------------------------
    def test_without_a_runtime_the_message_names_the_download_page_and_exit_is_1(self):
        for machine, user in ((None, None), (OLD_VERSION, None)):
            with self.subTest(machine=machine, user=user):
                self.register_runtime(machine, user)
                for path in (self.standin_log, self.message_log):
                    if os.path.exists(path):
                        os.remove(path)
                self.assertEqual(self.run_app(), 1)
                message = self.read(self.message_log)
                self.assertTrue(message.startswith(MISSING_TEXT_START), message)
                self.assertIn(DOWNLOAD_PAGE, message)
                self.assertEqual(self.read(self.standin_log), "", "the runtime must not be loaded")
                self.assertIn("未找到可用的 WebView2 运行时", self.native_log())

    # ---- a whole session against the stand-in -------------------------------------
    def test_session_with_the_registered_runtime(self):
        # The user's key names a too-old runtime; the machine's usable one is found first.
        self.register_runtime(GOOD_VERSION, OLD_VERSION)
        self.assertEqual(self.run_app(), 0, self.read(self.standin_log))
        log = self.read(self.standin_log).splitlines()
        text = "\n".join(log)
        self.assertNotIn("unexpected slot", text)
        self.assertEqual(self.read(self.message_log), "")

        data = "C:\\users\\" + USER + "\\AppData\\Local\\oravia\\webview"
        self.assertEqual(log[0], f"environment checked=1 type=0 options=none folder={data}")
        self.assertTrue(os.path.isdir(os.path.join(self.data_root, "oravia", "webview")))
        for line in ("create controller parent=window", f"filter {ORIGIN}/* context=0", "setting web_messages=1",
                     "setting host_objects=0", "setting devtools=1", "visible 1",
                     "script token=32 chars posts=1 origin_guard=1", f"navigate {START}",
                     f"navigation {START} cancel=0"):
            self.assertIn(line, log)

        # The start page and an in-app route: the page, with the security policy.
        pages = {}
        for line in log:
            m = re.match(r"^resource (\S+) status=(\d+) reason=(\S*) bytes=(\d+) headers=(.*)$", line)
            if m:
                pages[m.group(1)] = m
        self.assertEqual(set(pages), {START, ORIGIN + "/login"})
        for uri, m in pages.items():
            self.assertEqual(m.group(2), "200", uri)
            headers = dict(h.split(": ", 1) for h in m.group(5).split("||") if h)
            self.assertTrue(headers["Content-Type"].startswith("text/html"), headers)
            csp = headers["Content-Security-Policy"]
            self.assertTrue(csp.startswith("default-src 'self';script-src 'self' 'unsafe-inline' 'unsafe-eval';"), csp)
            self.assertTrue(csp.endswith(";font-src 'self' data:;"), csp)
            self.assertEqual(headers["Access-Control-Allow-Origin"], ORIGIN)
            self.assertGreater(int(m.group(4)), 0)
        self.assertEqual(pages[START].group(4), pages[ORIGIN + "/login"].group(4))

        # The bridge: every post has its reply, by call number.
        replies = {}
        for line in log:
            if line.startswith("reply "):
                posted = json.loads(line[len("reply "):])
                replies[posted["id"]] = json.loads(posted["reply"])
        version = replies[1]
        self.assertTrue(version["ok"], version)
        self.assertRegex(version["value"], r"^\d+\.\d+\.\d+$")
        self.assertEqual(replies[2], {"ok": False, "error": REFUSED})  # wrong token
        self.assertEqual(replies[3], {"ok": False, "error": REFUSED})  # foreign page
        self.assertEqual(replies[4], {"ok": True, "value": None})
        self.assertEqual(replies[5], {"ok": True, "value": True})  # full screen after set_fullscreen
        self.assertEqual(replies[6], {"ok": True, "value": None})
        self.assertEqual(replies[7], {"ok": False,
                                      "error": "window:set_title not allowed: the permission set does not include it"})

        # Microphone for our page only (1 allow, 2 deny); nothing else.
        self.assertIn(f"permission {START} kind=1 state=1", log)
        self.assertIn(f"permission {FOREIGN} kind=1 state=2", log)
        self.assertIn(f"permission {START} kind=3 state=2", log)

        # New windows and foreign pages go to the system browser; the window stays.
        self.assertIn("newwindow https://example.com/help handled=1", log)
        self.assertIn("navigation https://example.org/elsewhere cancel=1", log)
        self.assertIn("navigation file:///C:/windows/win.ini cancel=1", log)
        self.assertEqual(self.read(self.opener_log).splitlines(),
                         ["open_url https://example.com/help", "open_url https://example.org/elsewhere"])

        # Closing: the runtime's view is closed after the close request, and both entries are written in order.
        self.assertLess(log.index("closing the window"), log.index("controller closed"))
        native = self.native_log()
        started = native.find("应用启动 version=")
        close = native.find("[INFO] [app] 窗口关闭请求，应用即将退出")
        gone = native.find("[INFO] [app] 窗口已销毁，应用退出")
        self.assertTrue(0 <= started < close < gone, native)


if __name__ == "__main__":
    WINE, APP, STANDIN = sys.argv[1:4]
    del sys.argv[1:4]
    unittest.main(verbosity=2)

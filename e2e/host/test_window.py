#!/usr/bin/env python3
"""End to end: the real desktop app (test build) under Xvfb, driven through
WebKitWebDriver. Shows that the page loads from the embedded assets, that a
command round-trips through the host bridge, that pages of other origins get
no bridge, and that closing the window writes the two "app" entries in order.

usage: test_window.py APP_BINARY EMBEDDED_UI_DIR"""
import http.server
import os
import sys
import tempfile
import threading
import time
import unittest

from desktop_harness import Driver, read_daily_log

APP = None
UI_DIR = None


class RemoteSite:
    """A page of another origin, served by the test on loopback."""

    def __init__(self):
        self.requests = []
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                site.requests.append(self.path)
                body = b"<!doctype html><title>remote</title><p id=r>remote</p>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.origin = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.url = self.origin + "/remote.html"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


INVOKE = """
const [name, args, done] = arguments;
window.__HOST__.invoke(name, args).then(v => done({ok: v}), e => done({err: e}));
"""


class WindowTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="kelvox-e2e-")
        self.opener_log = os.path.join(self.tmp.name, "opener.log")
        self.remote = RemoteSite()
        # The page relays only to the deployment's servers; the remote site stands in for the test backend.
        env = dict(os.environ, LOCALAPPDATA=self.tmp.name, KELVOX_TEST_OPENER_LOG=self.opener_log, NO_AT_BRIDGE="1",
                   KELVOX_TEST_BACKEND_ORIGIN=self.remote.origin)
        self.driver = Driver(env)
        self.driver.start(APP)
        self.wait_for(lambda: self.driver.run("return document.readyState") == "complete", "page load")

    def tearDown(self):
        self.driver.stop()  # always ends the session so the app quits
        self.remote.close()
        self.tmp.cleanup()

    def wait_for(self, predicate, what, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if predicate():
                return
            time.sleep(0.2)
        self.fail(f"timed out waiting for {what}")

    def log_text(self):
        return read_daily_log(self.tmp.name)

    def invoke(self, name, args):
        return self.driver.run_async(INVOKE, name, args)

    def test_desktop_app(self):
        d = self.driver
        # -- the page comes from the embedded assets --------------------------------
        self.assertTrue(d.s("GET", "/url").startswith("kelvox://app/"))
        with open(os.path.join(UI_DIR, "index.html"), encoding="utf-8") as f:
            expected_page = f.read()
        served = d.run_async("""const done = arguments[0];
            fetch('/some/in-app/route').then(async r => done({text: await r.text(),
              csp: r.headers.get("Content-Security-Policy")}),
              e => done({error: String(e)}));""")
        self.assertEqual(served.get("text"), expected_page, served.get("error"))
        self.assertTrue(served["csp"].startswith("default-src 'self';script-src"), served["csp"])
        self.assertIn("应用启动 version=2.7.1 log_dir=" + os.path.join(self.tmp.name, "oravia", "logs"), self.log_text())

        # -- commands round-trip through the bridge ------------------------------------
        self.assertEqual(self.invoke("get_app_version", {}), {"ok": "2.7.1"})
        self.assertEqual(self.invoke("read_today_log", {"maxBytes": "10"}),
                         {"err": 'invalid args `maxBytes` for command `read_today_log`: invalid type: string "10", expected u64'})
        self.assertEqual(self.invoke("write_client_log", {"level": "info", "module": "e2e", "message": "桥接往返"}),
                         {"ok": None})
        self.assertIn("[INFO] [e2e] 桥接往返", self.invoke("read_today_log", {})["ok"])
        self.assertEqual(self.invoke("Get_App_Version", {}), {"err": "command Get_App_Version not found"})
        task = self.invoke("proxy_http_request", {"url": self.remote.url + "?via=relay", "method": "GET"})
        self.assertIn("ok", task, task)  # a task command answers through the delayed reply
        elsewhere = self.invoke("proxy_http_request", {"url": "http://127.0.0.1:9/x", "method": "GET"})
        self.assertEqual(elsewhere, {"err": "请求失败: the address is not one of the application's servers: "
                                            "http://127.0.0.1:9"})
        # facilities: fullscreen on and off; changing the window otherwise is refused
        self.assertEqual(self.invoke("window:set_fullscreen", {"fullscreen": True}), {"ok": None})
        self.assertEqual(self.invoke("window:is_fullscreen", {}), {"ok": True})
        self.assertEqual(self.invoke("window:set_fullscreen", {"fullscreen": False}), {"ok": None})
        self.assertEqual(self.invoke("window:is_fullscreen", {}), {"ok": False})
        for refused in ("window:minimize", "window:set_title", "window:set_size"):
            self.assertIn("not allowed", self.invoke(refused, {})["err"])
        self.assertEqual(d.s("GET", "/title"), d.run("return document.title"))

        # the microphone is granted to our own page (mock capture devices in the test build)
        mic = d.run_async("""const done = arguments[0];
            navigator.mediaDevices.getUserMedia({audio: true}).then(
              s => { const n = s.getAudioTracks().length; s.getTracks().forEach(t => t.stop()); done({tracks: n}); },
              e => done({error: String(e)}));""")
        self.assertEqual(mic, {"tracks": 1})

        # -- other origins get no bridge ------------------------------------------------
        frame = d.run_async("""const done = arguments[0];
            window.addEventListener('message', e => done(e.data), {once: true});
            const f = document.createElement('iframe');
            f.sandbox = 'allow-scripts';
            f.srcdoc = `<script>
              const report = r => parent.postMessage(r, '*');
              const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kelvoxHost;
              const host = typeof window.__HOST__;
              if (!h) report({host, direct: 'no handler'});
              else h.postMessage(JSON.stringify({token: 'guess', name: 'get_app_version', args: {}}))
                .then(r => report({host, direct: r}), e => report({host, direct: 'rejected ' + e}));
            <\\/script>`;
            document.body.appendChild(f);""")
        self.assertEqual(frame["host"], "undefined")
        # The frame may reach the message handler itself, but the host refuses it.
        self.assertTrue(frame["direct"] == "no handler" or "host bridge refused" in frame["direct"], frame)

        d.run_async("""const [url, done] = arguments;
            const f = document.createElement('iframe'); f.src = url; document.body.appendChild(f);
            setTimeout(done, 1500);""", self.remote.url + "?via=iframe")
        self.assertNotIn("/remote.html?via=iframe", self.remote.requests)  # the policy keeps it out

        d.run("location.href = arguments[0]", self.remote.url + "?via=navigation")
        self.wait_for(lambda: os.path.exists(self.opener_log), "the URL opener")
        time.sleep(1)
        self.assertTrue(d.s("GET", "/url").startswith("kelvox://app/"))
        self.assertEqual(d.run("return typeof window.__HOST__.invoke"), "function")
        with open(self.opener_log) as f:
            self.assertIn("open_url " + self.remote.url + "?via=navigation", f.read())
        self.assertNotIn("/remote.html?via=navigation", self.remote.requests)

        # -- closing the window ---------------------------------------------------------------
        d.s("DELETE", "/window")
        self.wait_for(lambda: "窗口已销毁，应用退出" in self.log_text(), "the destroyed entry")
        text = self.log_text()
        requested = text.index("[INFO] [app] 窗口关闭请求，应用即将退出\n")
        destroyed = text.index("[INFO] [app] 窗口已销毁，应用退出\n")
        self.assertLess(requested, destroyed)


if __name__ == "__main__":
    APP = sys.argv.pop(1)
    UI_DIR = sys.argv.pop(1)
    unittest.main(verbosity=2)

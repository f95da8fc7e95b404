#!/usr/bin/env python3
"""End to end: the desktop app (test build) under Xvfb with a relayed request
to a server that never answers and an upload to one that stalls; closing the
window ends the process within 2 s, and the log shows both transfers ended.

usage: test_close_with_transfers.py APP_BINARY"""
import os
import socket
import sys
import tempfile
import threading
import time
import unittest

from desktop_harness import Driver, read_daily_log, wait_until

APP = None
ABORTED = "err=aborted: the application is closing"

START = """
const [name, args, done] = arguments;
window.__HOST__.invoke(name, args).then(() => {}, () => {});
done(true);
"""

INVOKE = """
const [name, args, done] = arguments;
window.__HOST__.invoke(name, args).then(v => done({ok: v}), e => done({err: e}));
"""


class SilentServer:
    """Accepts connections and reads what comes, but never answers."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.origin = f"http://127.0.0.1:{self.sock.getsockname()[1]}"
        self.heads = []
        self.conns = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.conns.append(conn)
            threading.Thread(target=self._read, args=(conn,), daemon=True).start()

    def _read(self, conn):
        seen = b""
        try:
            while b"\r\n\r\n" not in seen:
                chunk = conn.recv(65536)
                if not chunk:
                    return
                seen += chunk
            self.heads.append(seen.split(b"\r\n", 1)[0].decode("latin-1"))
            while conn.recv(65536):  # swallow the body, answer nothing
                pass
        except OSError:
            pass

    def close(self):
        self.sock.close()
        for conn in self.conns:
            conn.close()


def app_pid(local_app_data):
    """The app process started for this test (found by its LOCALAPPDATA)."""
    marker = f"LOCALAPPDATA={local_app_data}".encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                if os.path.basename(f.read().split(b"\0")[0]) != os.path.basename(APP).encode():
                    continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                if marker in f.read().split(b"\0"):
                    return int(entry)
        except OSError:
            continue
    return None


def running(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class CloseWithTransfersTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="kelvox-close-")
        self.silent = SilentServer()
        env = dict(os.environ, LOCALAPPDATA=self.tmp.name, KELVOX_TEST_BACKEND_ORIGIN=self.silent.origin,
                   KELVOX_TEST_OPENER_LOG=os.path.join(self.tmp.name, "opener.log"), NO_AT_BRIDGE="1")
        self.driver = Driver(env)
        self.driver.start(APP)
        wait_until(lambda: self.driver.run("return document.readyState") == "complete", "page load")

    def tearDown(self):
        self.driver.stop()
        self.silent.close()
        self.tmp.cleanup()

    def test_closing_ends_the_process_with_stalled_transfers(self):
        d = self.driver
        saved = d.run_async(INVOKE, "save_recording",
                            {"fileName": "close_test", "data": list(b"RIFF" + bytes(4096)), "recordingType": "read_word"})
        self.assertIn("ok", saved, saved)
        relay_url = self.silent.origin + "/pcapi/never"
        d.run_async(START, "proxy_http_request", {"url": relay_url, "method": "GET"})
        d.run_async(START, "upload_single_file_to_qiniu",
                    {"filePath": saved["ok"]["filePath"], "accessKey": "", "secretKey": "", "bucket": "lorvex",
                     "uploadHost": self.silent.origin + "/storage/upload", "uploadToken": "t"})
        # (The page's own start-up requests may reach the silent server too.)
        wait_until(lambda: any(h.startswith("GET /pcapi/never ") for h in self.silent.heads)
                   and any(h.startswith("POST /storage/upload ") for h in self.silent.heads),
                   "both transfers to reach the silent server")
        pid = app_pid(self.tmp.name)
        self.assertIsNotNone(pid, "the app process")

        closed_at = time.monotonic()
        d.s("DELETE", "/window")
        while running(pid) and time.monotonic() - closed_at < 10:
            time.sleep(0.02)
        took = time.monotonic() - closed_at
        print(f"the process exited {took:.2f} s after the window was closed", file=sys.stderr)
        self.assertFalse(running(pid), "the process outlived its window")
        self.assertLess(took, 2.0, f"the process took {took:.2f} s to exit")

        log = read_daily_log(self.tmp.name)
        requested = log.index("[INFO] [app] 窗口关闭请求，应用即将退出\n")
        destroyed = log.index("[INFO] [app] 窗口已销毁，应用退出\n")
        self.assertLess(requested, destroyed)
        lines = log.splitlines()
        self.assertTrue(any(f"[ERROR] [http] ✗ GET {relay_url} 发送失败 " in l and l.endswith(ABORTED) for l in lines),
                        log)
        self.assertTrue(any("[ERROR] [upload] ✗ 上传失败 " in l and l.endswith(ABORTED) for l in lines), log)


if __name__ == "__main__":
    APP = sys.argv.pop(1)
    unittest.main(verbosity=2)

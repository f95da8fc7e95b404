"""Shared pieces of the desktop end-to-end tests: free loopback ports, the
desktop test app under Xvfb driven through WebKitWebDriver, and the native
daily log file. Python standard library only."""
import base64
import json
import os
import signal
import socket
import subprocess
import time
import urllib.error
import urllib.request
from datetime import datetime

# The W3C WebDriver key of an element reference.
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def daily_log_path(local_app_data):
    """The host's log file of today below LOCALAPPDATA."""
    return os.path.join(local_app_data, "oravia", "logs", datetime.now().strftime("app-%Y-%m-%d.log"))


def read_daily_log(local_app_data):
    try:
        with open(daily_log_path(local_app_data), encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def wait_until(predicate, what, timeout=30, interval=0.2):
    """Polls `predicate` until it answers something truthy; raises AssertionError on time-out."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    raise AssertionError(f"timed out waiting for {what}")


class WebDriverError(RuntimeError):
    pass


class Driver:
    """WebKitWebDriver on a free port inside its own Xvfb (xvfb-run -a)."""

    def __init__(self, env):
        self.port = free_port()
        self.proc = subprocess.Popen(
            ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", "WebKitWebDriver", f"--port={self.port}",
             "--host=127.0.0.1"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self.base = f"http://127.0.0.1:{self.port}"
        self.session = None
        try:
            wait_until(self._ready, "WebKitWebDriver to start")
        except AssertionError:
            self.stop()
            raise RuntimeError("WebKitWebDriver did not start")

    def _ready(self):
        try:
            return self.call("GET", "/status")["value"].get("ready")
        except OSError:
            return False

    def call(self, method, path, body=None, timeout=60):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"{}")
        except urllib.error.HTTPError as e:
            return json.loads(e.read() or b"{}")

    def start(self, binary):
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary, "args": []}}}}
        answer = self.call("POST", "/session", caps, timeout=90)
        self.session = answer["value"]["sessionId"]

    def s(self, method, path, body=None):
        return self.call(method, f"/session/{self.session}{path}", body)["value"]

    def checked(self, method, path, body=None):
        """Like s(), but a WebDriver error answer raises instead of being returned."""
        value = self.s(method, path, body)
        if isinstance(value, dict) and "error" in value:
            raise WebDriverError(f"{method} {path}: {value['error']}: {value.get('message', '')}")
        return value

    def run_async(self, script, *args):
        return self.s("POST", "/execute/async", {"script": script, "args": list(args)})

    def run(self, script, *args):
        return self.s("POST", "/execute/sync", {"script": script, "args": list(args)})

    # -- elements -----------------------------------------------------------------
    def find(self, css):
        return self.checked("POST", "/element", {"using": "css selector", "value": css})[ELEMENT]

    def click(self, css):
        self.checked("POST", f"/element/{self.find(css)}/click", {})

    def type_into(self, css, text):
        element = self.find(css)
        self.checked("POST", f"/element/{element}/clear", {})
        self.checked("POST", f"/element/{element}/value", {"text": text})

    def text_of(self, css):
        """The rendered text of the first match ("" when none). Read by script: WebKitWebDriver's
        element text answers empty for some laid-out elements."""
        return self.run("const el = document.querySelector(arguments[0]); return el ? el.innerText : ''", css)

    def visible(self, css):
        """Whether an element matching `css` is shown (laid out and not hidden)."""
        return self.run("""const el = document.querySelector(arguments[0]);
            if (!el) return false;
            const r = el.getBoundingClientRect(), st = getComputedStyle(el);
            return r.width > 0 && r.height > 0 && st.visibility !== 'hidden';""", css)

    def screenshot(self, path):
        png = base64.b64decode(self.checked("GET", "/screenshot"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(png)

    # -- shut-down ----------------------------------------------------------------------
    def end(self):
        if self.session:
            self.call("DELETE", f"/session/{self.session}")
            self.session = None

    def stop(self):
        try:
            self.end()
        finally:
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            self.proc.wait(timeout=30)

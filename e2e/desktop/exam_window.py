"""Shared pieces of the desktop mock-exam tests: a private PulseAudio server
(a null sink for the prompts and, when asked, a microphone fed from WAV files),
the backend API, and the steps every exam test takes inside the real window
(signed-in start, confirmation boxes, full screen, screenshots light and dark,
the dated recording folders). Python standard library only."""
import json
import os
import re
import subprocess
import tempfile
import time
import urllib.request

from desktop_harness import Driver, wait_until
from test_signin import RECORD_TOASTS, Backend

# Every audio element the page creates, so the test can read the prompt's progress.
TRACK_AUDIO = """
if (!window.__e2eAudios) {
  window.__e2eAudios = [];
  const Original = window.Audio;
  window.Audio = function (src) {
    const audio = new Original(src);
    window.__e2eAudios.push(audio);
    return audio;
  };
}
"""

AUDIO_FIELDS = ("return (window.__e2eAudios || []).map(a => [a.src, a.currentTime, a.readyState, a.paused,"
                " a.error ? a.error.code + ' ' + a.error.message : 0, a.networkState])")
PHASE = "return document.querySelector('[data-field=status]').dataset.phase"

PROMPT_STATE = ("const a = (window.__e2eAudios || [])[0];"
                "return a ? {time: a.currentTime, duration: String(a.duration), ended: a.ended,"
                " error: a.error ? a.error.code : 0, paused: a.paused, ready: a.readyState} : null;")


class PrivatePulse:
    """A PulseAudio server of this test only, with a null sink, so the webview has an audio sink.

    With `microphone`, its default source is a microphone the test speaks into: a second null
    sink (paced by PulseAudio's clock like a real device) whose monitor is remapped into an
    ordinary source, so the webview captures it through its real capture path."""

    SINK = "kelvox_null"
    MIC_SINK = "kelvox_mic"
    MIC = "kelvox_microphone"

    def __init__(self, folder, microphone=False):
        os.makedirs(folder, exist_ok=True)
        self.socket = os.path.join(folder, "pulse.sock")
        env = dict(os.environ, HOME=folder, XDG_RUNTIME_DIR=folder, XDG_CONFIG_HOME=folder)
        env.pop("PULSE_SERVER", None)
        modules = ["-L", f"module-null-sink sink_name={self.SINK}"]
        if microphone:
            modules += ["-L", f"module-null-sink sink_name={self.MIC_SINK}",
                        "-L", f"module-remap-source master={self.MIC_SINK}.monitor source_name={self.MIC}"]
        self.log = open(os.path.join(folder, "pulse.log"), "wb")
        self.proc = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
             *modules,
             "-L", f"module-native-protocol-unix socket={self.socket} auth-anonymous=1",
             "-L", "module-always-sink"],
            env=env, stdout=self.log, stderr=self.log, start_new_session=True)
        wait_until(lambda: os.path.exists(self.socket) or self.proc.poll() is not None, "PulseAudio to start", 15)
        if self.proc.poll() is not None:
            raise RuntimeError("PulseAudio did not start")
        self.server = f"unix:{self.socket}"
        self.players = []
        if microphone:
            # Prompts go to the silent sink, never into the microphone.
            self.pactl("set-default-sink", self.SINK)
            self.pactl("set-default-source", self.MIC)

    def pactl(self, *args):
        subprocess.run(["pactl", "--server", self.server, *args], check=True, timeout=15,
                       stdout=subprocess.DEVNULL)

    def speak(self, wav):
        """Plays `wav` into the microphone in real time; answers the running player."""
        player = subprocess.Popen(["paplay", "--server", self.server, f"--device={self.MIC_SINK}", wav],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.players.append(player)
        return player

    def stop(self):
        for player in self.players:
            if player.poll() is None:
                player.kill()
            player.wait()
            player.stderr.close()
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


def api(origin, path, body, token=None):
    headers = {"Content-Type": "application/json"}
    if token:
        headers["Authorization"] = f"Bearer {token}"
    req = urllib.request.Request(origin + "/pcapi" + path, data=json.dumps(body).encode(), headers=headers,
                                 method="POST")
    with urllib.request.urlopen(req, timeout=30) as r:
        return json.loads(r.read())


class ExamWindow:
    """Steps of the exam tests; mixed into a unittest.TestCase that sets `driver`, `backend`,
    `app_data` (the LOCALAPPDATA of the app) and `shots` (the screenshot folder), most simply
    through open_signed_in."""

    def open_signed_in(self, app, backend_binary, shots, prefix, microphone=False, **env):
        """A backend, a private PulseAudio server and the app window, all in a fresh temporary
        folder and stopped after the test; the app starts signed in. Extra `env` goes to the app."""
        self.tmp = tempfile.TemporaryDirectory(prefix=prefix)
        self.addCleanup(self.tmp.cleanup)
        data_dir = os.path.join(self.tmp.name, "backend")
        os.mkdir(data_dir)
        self.backend = Backend(backend_binary, data_dir)
        self.addCleanup(self.backend.stop)
        self.pulse = PrivatePulse(os.path.join(self.tmp.name, "pulse"), microphone=microphone)
        self.addCleanup(self.pulse.stop)
        self.app_data = os.path.join(self.tmp.name, "appdata")
        os.mkdir(self.app_data)
        app_env = dict(os.environ, LOCALAPPDATA=self.app_data, NO_AT_BRIDGE="1", PULSE_SERVER=self.pulse.server,
                       KELVOX_TEST_BACKEND_ORIGIN=self.backend.origin,
                       KELVOX_TEST_OPENER_LOG=os.path.join(self.tmp.name, "opener.log"), **env)
        self.driver = Driver(app_env)
        self.addCleanup(self.driver.stop)
        self.driver.start(app)
        self.shots = shots
        self.session = self.sign_in()

    def sign_in(self):
        """A learner registered through the API; the app starts with that session stored."""
        mobile = "138" + str(time.time_ns())[-8:]
        api(self.backend.origin, "/pc_user/sendSms", {"mobile": mobile, "event": "register"})
        code = self.backend.sms_code(mobile)
        self.assertEqual(api(self.backend.origin, "/pc_user/register",
                             {"mobile": mobile, "captcha": code, "password": "exam-Pass-1"})["code"], 1)
        login = api(self.backend.origin, "/pc_user/login", {"mobile": mobile, "password": "exam-Pass-1"})
        info = login["data"]["userInfo"]
        d = self.driver
        wait_until(lambda: self.url().startswith("kelvox://app/"), "the app page", timeout=60)
        d.run("""localStorage.setItem('token', arguments[0]);
                 localStorage.setItem('userId', String(arguments[1].id));
                 localStorage.setItem('userInfo', JSON.stringify(Object.assign({name: arguments[1].nickname,
                   examId: arguments[1].admission_ticket, userId: String(arguments[1].id)}, arguments[1])));""",
              info["token"], info)
        d.checked("POST", "/url", {"url": "kelvox://app/index"})
        wait_until(lambda: d.visible('[data-action="start-exam"]'), "the home screen", timeout=30)
        d.run(RECORD_TOASTS)
        return info

    def url(self):
        return self.driver.s("GET", "/url")

    def path(self):
        u = self.url()
        return u[len("kelvox://app"):] if u.startswith("kelvox://app") else u

    def fullscreen(self):
        return self.driver.run_async(
            "const done = arguments[arguments.length - 1];"
            "window.__HOST__.invoke('window:is_fullscreen', {}).then(v => done(!!v), e => done('error: ' + e));")

    def toasts(self):
        return self.driver.run("return window.__e2eToasts || []")

    def wait_toast(self, kind, text, timeout=15):
        wait_until(lambda: any(t["kind"] == kind and t["text"] == text for t in self.toasts()),
                   f'the {kind} message "{text}" (saw {self.toasts()})', timeout=timeout)

    def confirm_box(self, title):
        d = self.driver
        wait_until(lambda: d.text_of(".el-message-box__title").strip() == title, f'the "{title}" box')
        # Clicked by script on the shown box: under load the box may still be fading in.
        confirm = ("const box = [...document.querySelectorAll('.el-message-box')].find(b => b.offsetWidth > 0 &&"
                   " b.querySelector('.el-message-box__title').textContent.trim() === arguments[0]);"
                   "if (!box) return 'gone'; box.querySelector('.el-message-box__btns .el-button--primary').click();"
                   "return 'clicked';")
        wait_until(lambda: d.run(confirm, title) == "gone", f'the "{title}" box to close', timeout=30, interval=1.0)

    def shoot(self, name):
        d = self.driver
        d.run("document.querySelectorAll('.el-message').forEach(el => el.remove())")
        time.sleep(0.6)
        d.screenshot(os.path.join(self.shots, f"{name}-light.png"))
        d.run("document.documentElement.classList.add('dark')")
        time.sleep(0.4)
        d.screenshot(os.path.join(self.shots, f"{name}-dark.png"))
        d.run("document.documentElement.classList.remove('dark')")

    def go(self, action, path, timeout=20):
        self.driver.click(f'[data-action="{action}"]')
        wait_until(lambda: self.path() == path, f"{path} (at {self.path()})", timeout=timeout)

    def start_exam(self):
        d = self.driver
        d.click('[data-action="start-exam"]')
        self.confirm_box("开始考试确认")
        wait_until(lambda: self.path().startswith("/test/exam-login"), "the exam sign-in", timeout=20)
        wait_until(lambda: self.fullscreen() is True, "full screen")
        wait_until(lambda: d.visible('[data-action="exam-enter"]'), "the exam sign-in screen")

    def exit_exam(self, how):
        d = self.driver
        d.click(how)
        self.confirm_box("退出确认")
        wait_until(lambda: self.path() == "/index", f"home after leaving (at {self.path()})")
        wait_until(lambda: self.fullscreen() is False, "full screen to end")
        wait_until(lambda: any(t["text"] == "已退出测试" for t in self.toasts()), "the message 已退出测试")
        self.assertEqual(d.run("return localStorage.getItem('selectedTestPaper') !== null"), True)

    def recordings(self):
        """Files in the dated recording folders (the data folder also holds logs and the webview's data)."""
        base = os.path.join(self.app_data, "oravia")
        found = []
        for root, _dirs, files in os.walk(base):
            if re.match(r"^\d{8}(/|$)", os.path.relpath(root, base)):
                found += [os.path.join(root, f) for f in files]
        return found

    def stored_objects(self):
        """Files the storage stand-in holds."""
        stored = []
        for root, _dirs, files in os.walk(os.path.join(self.backend.data_dir, "storage")):
            stored += [os.path.join(root, f) for f in files]
        return stored

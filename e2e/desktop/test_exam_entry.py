#!/usr/bin/env python3
"""End to end: the way into the mock exam inside the real desktop window (test
build under Xvfb with mock capture devices, WebKitWebDriver) against the local
backend on a free port. Home -> "开始考试" -> exam sign-in in full screen ->
identity check -> candidate check -> headset preparation -> test recording:
the prompt plays (its element's position is read), the 10-second test
recording runs, is saved in a dated recording folder below the application
data folder and uploaded to the storage stand-in with a backend-issued token,
the exam paper lands in "examData" and the app arrives on the first section.
Leaving through "退出" asks "退出确认", leaves full screen and returns home.
Prompts play into a private PulseAudio server with a null sink.

usage: test_exam_entry.py APP_BINARY BACKEND_BINARY SCREENSHOT_DIR [--uploads]"""
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "host"))
sys.path.insert(0, HERE)
from desktop_harness import Driver, wait_until  # noqa: E402
from test_signin import Backend, RECORD_TOASTS  # noqa: E402

APP = BACKEND = SHOTS = None
CHECK_UPLOAD = False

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
    """A PulseAudio server of this test only, with a null sink, so the webview has an audio sink."""

    def __init__(self, folder):
        os.makedirs(folder, exist_ok=True)
        self.socket = os.path.join(folder, "pulse.sock")
        env = dict(os.environ, HOME=folder, XDG_RUNTIME_DIR=folder, XDG_CONFIG_HOME=folder)
        env.pop("PULSE_SERVER", None)
        self.log = open(os.path.join(folder, "pulse.log"), "wb")
        self.proc = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
             "-L", "module-null-sink sink_name=kelvox_null",
             "-L", f"module-native-protocol-unix socket={self.socket} auth-anonymous=1",
             "-L", "module-always-sink"],
            env=env, stdout=self.log, stderr=self.log, start_new_session=True)
        wait_until(lambda: os.path.exists(self.socket) or self.proc.poll() is not None, "PulseAudio to start", 15)
        if self.proc.poll() is not None:
            raise RuntimeError("PulseAudio did not start")
        self.server = f"unix:{self.socket}"

    def stop(self):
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


class ExamEntryTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="kelvox-exam-e2e-")
        self.addCleanup(self.tmp.cleanup)
        data_dir = os.path.join(self.tmp.name, "backend")
        os.mkdir(data_dir)
        self.backend = Backend(BACKEND, data_dir)
        self.addCleanup(self.backend.stop)
        self.pulse = PrivatePulse(os.path.join(self.tmp.name, "pulse"))
        self.addCleanup(self.pulse.stop)
        self.app_data = os.path.join(self.tmp.name, "appdata")
        os.mkdir(self.app_data)
        env = dict(os.environ, LOCALAPPDATA=self.app_data, NO_AT_BRIDGE="1", PULSE_SERVER=self.pulse.server,
                   KELVOX_TEST_BACKEND_ORIGIN=self.backend.origin,
                   KELVOX_TEST_OPENER_LOG=os.path.join(self.tmp.name, "opener.log"))
        self.driver = Driver(env)
        self.addCleanup(self.driver.stop)
        self.driver.start(APP)
        self.session = self.sign_in()

    # -- helpers ---------------------------------------------------------------------------------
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
        d.screenshot(os.path.join(SHOTS, f"{name}-light.png"))
        d.run("document.documentElement.classList.add('dark')")
        time.sleep(0.4)
        d.screenshot(os.path.join(SHOTS, f"{name}-dark.png"))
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
        # Dated recording folders only (the data folder also holds logs and the webview's data).
        base = os.path.join(self.app_data, "oravia")
        found = []
        for root, _dirs, files in os.walk(base):
            if re.match(r"^\d{8}(/|$)", os.path.relpath(root, base)):
                found += [os.path.join(root, f) for f in files]
        return found

    # -- the test -------------------------------------------------------------------------------------
    def test_exam_entry_up_to_the_first_section(self):
        d = self.driver

        # Leaving through "退出" from the sign-in screen, and through the frame's close button later on.
        self.start_exam()
        self.exit_exam('[data-action="exam-exit"]')
        self.start_exam()
        self.go("exam-enter", "/verify")
        self.go("verify-next", "/check-info")
        self.exit_exam('[data-action="exam-close"]')

        # The whole way in.
        self.start_exam()
        wait_until(lambda: d.text_of('[data-field="candidate-ticket"]').strip() not in ("", "—"), "the ticket number")
        self.assertEqual(d.text_of('[data-field="candidate-ticket"]').strip(), self.session["admission_ticket"])
        video = wait_until(lambda: d.run("const v = document.querySelector('[data-field=intro-video]');"
                                         "return v && v.readyState >= 1 ? {src: v.src, d: v.duration} : null"),
                           "the introduction video's metadata", timeout=20)
        self.assertTrue(video["src"].startswith(self.backend.origin + "/media/"), video)
        self.assertGreater(video["d"], 1)
        self.shoot("exam-login")
        self.go("exam-enter", "/verify")
        self.assertTrue(any(t["text"] == "即将进入验证环节" for t in self.toasts()), self.toasts())
        self.assertIn("正式测试中将使用人脸识别登录", d.text_of("body"))
        self.shoot("verify")
        self.go("verify-next", "/check-info")
        wait_until(lambda: d.text_of('[data-field="candidate-ticket"]').strip() == self.session["admission_ticket"],
                   "the candidate check's ticket")
        self.assertIn("请仔细核对您的个人信息", d.text_of("body"))
        self.shoot("check-info")
        self.go("check-confirm", "/test-voice")
        self.assertIn("请佩戴好您的耳机", d.text_of("body"))
        self.shoot("test-voice")
        d.run(TRACK_AUDIO)
        self.go("start-audition", "/test-audition")

        # The prompt plays inside the desktop window.
        wait_until(lambda: (d.run(PROMPT_STATE) or {}).get("time", 0) > 1.0,
                   f"the prompt to play (state {d.run(PROMPT_STATE)}, status {d.text_of('[data-field=status]')!r} {d.run(PHASE)}, "
                   f"audios {d.run(AUDIO_FIELDS)})", timeout=20)
        self.assertEqual(d.run('return document.querySelector("[data-field=status]").dataset.phase'), "playing")
        self.assertIn("正在播放提示音，请留意耳机音量", d.text_of('[data-field="status"]'))
        self.shoot("test-audition")
        wait_until(lambda: (d.run(PROMPT_STATE) or {}).get("ended"), "the prompt to end", timeout=25)

        # The 10-second test recording, then the way to the first section.
        wait_until(lambda: "正在录音" in d.text_of('[data-field="status"]'), "the test recording", timeout=10)
        started = time.time()
        wait_until(lambda: self.path() == "/single-syllable",
                   f"the first section (status {d.text_of('[data-field=status]')!r})", timeout=40)
        self.assertGreaterEqual(time.time() - started, 8)

        saved = wait_until(self.recordings, "the saved test recording", timeout=10)
        self.assertEqual(len(saved), 1, saved)
        day_folder, minute_folder = os.path.split(os.path.relpath(os.path.dirname(saved[0]),
                                                                  os.path.join(self.app_data, "oravia")))
        self.assertEqual(day_folder, time.strftime("%Y%m%d"))
        self.assertRegex(minute_folder, r"^\d{2}-\d{2}$")
        self.assertRegex(os.path.basename(saved[0]), r"^test_voice_\d{14}_[0-9a-z]{6}\.wav$")
        self.assertGreater(os.path.getsize(saved[0]), 1000)

        exam_data = json.loads(d.run("return localStorage.getItem('examData')") or "null")
        self.assertIsNotNone(exam_data)
        selected = json.loads(d.run("return localStorage.getItem('selectedTestPaper')"))
        self.assertEqual(exam_data["paper_id"], str(selected["id"]))
        self.assertGreater(len(exam_data["monosyllable"]), 10)
        self.assertTrue(exam_data["reading"] and exam_data["propositionTitles"])
        self.assertTrue(d.run("return Boolean(window.__HOST__)"))

        stored = []
        for root, _dirs, files in os.walk(os.path.join(self.backend.data_dir, "storage")):
            stored += [os.path.join(root, f) for f in files]
        if CHECK_UPLOAD:
            self.assertEqual(len(stored), 1, stored)
            with open(stored[0], "rb") as a, open(saved[0], "rb") as b:
                self.assertEqual(a.read(), b.read())
            self.assertFalse(any(t["text"] == "录音已保存到本地，远端上传失败" for t in self.toasts()), self.toasts())


if __name__ == "__main__":
    APP, BACKEND, SHOTS = sys.argv[1:4]
    CHECK_UPLOAD = "--uploads" in sys.argv
    del sys.argv[1:]
    sys.argv.append("-v")
    unittest.main(verbosity=2)

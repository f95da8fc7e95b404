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
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "host"))
sys.path.insert(0, HERE)
from desktop_harness import wait_until  # noqa: E402
from exam_window import AUDIO_FIELDS, PHASE, PROMPT_STATE, TRACK_AUDIO, ExamWindow  # noqa: E402

APP = BACKEND = SHOTS = None
CHECK_UPLOAD = False


class ExamEntryTest(ExamWindow, unittest.TestCase):
    def setUp(self):
        self.open_signed_in(APP, BACKEND, SHOTS, "kelvox-exam-e2e-")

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

        stored = self.stored_objects()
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

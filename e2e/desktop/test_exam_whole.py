#!/usr/bin/env python3
"""End to end: a whole mock exam inside the real desktop window (test build under
Xvfb, WebKitWebDriver) against the local backend on a free port, answered with
real speech through the webview's real capture path.

The test build captures from the system (KELVOX_TEST_SYSTEM_CAPTURE=1), and the
system is a private PulseAudio server whose default source is a microphone the
test speaks into: espeak-ng speech made from the paper's own pinyin
(e2e/ui/examSpeech.mjs, shared with the browser test), played by paplay as each
section's attempt starts. The way in (sign-in, checks, test recording) is taken
as a learner takes it; then "/single-syllable", "/multi-syllable", "/read-essay"
and "/topic-speaking" (topic chosen, preparation, answer, "提交" confirmed) lead
to "/result".

Checked: every answer saved in a dated recording folder below the application
data folder and uploaded byte for byte to the storage stand-in; each section
submitted exactly once (the relay's log lines and the backend's submission log);
"/result" shows the section scores, total and grade the backend computed; the
single-syllable answer was judged (score above 0, 100 characters in the answer
detail); the exam is the first record of "/test-record" and opens its result.
Screenshots (light and dark) of every section and of the result screens.

usage: test_exam_whole.py APP_BINARY BACKEND_BINARY SCREENSHOT_DIR"""
import array
import hashlib
import json
import os
import re
import sqlite3
import subprocess
import sys
import time
import unittest
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "host"))
sys.path.insert(0, HERE)
from desktop_harness import read_daily_log, wait_until  # noqa: E402
from exam_window import ExamWindow, api  # noqa: E402

APP = BACKEND = SHOTS = None
SPEECH_TOOL = os.path.join(HERE, "..", "ui", "examSpeech.mjs")

# The reading sections in order: screen key, path, spoken answer, next path, success message, recording type.
READING_SECTIONS = [
    ("singleSyllable", "/single-syllable", "single", "/multi-syllable", "单音节测试提交成功", "single_syllable"),
    ("multiSyllable", "/multi-syllable", "multi", "/read-essay", "多音节测试提交成功", "multi_syllable"),
    ("readEssay", "/read-essay", "passage", "/topic-speaking", "短文测试提交成功", "read_essay"),
]
RECORDING_TYPES = ["test_voice", "single_syllable", "multi_syllable", "read_essay", "topic_speaking"]
# Longest spoken prompt of a reading section (12.4 s) and the topic's (61 s), with a margin for a loaded machine.
READING_PROMPT_LIMIT_S = 40
TOPIC_PROMPT_LIMIT_S = 90
# Silence before the speech, while the engine's capture opens, and after it, so the last syllable is
# heard whole before the attempt stops.
SPEECH_LEAD_S = 1.0
SPEECH_TAIL_S = 1.5

RECORDING = "return (document.querySelector('[data-recording]') || {dataset: {}}).dataset.recording === '1'"
RECORDED_SECONDS = ("const el = document.querySelector('[data-field=recorded]');"
                    "if (!el) return -1; const m = /(\\d+):(\\d+)/.exec(el.textContent);"
                    "return m ? Number(m[1]) * 60 + Number(m[2]) : -1;")
BUTTON = "const b = document.querySelector('[data-action=question-button]'); return b ? b.textContent.trim() : ''"


def rms(wav_path):
    """Root mean square of a 16-bit WAV's samples (0 to 32768)."""
    with wave.open(wav_path, "rb") as w:
        if w.getsampwidth() != 2:
            raise AssertionError(f"{wav_path}: {w.getsampwidth() * 8}-bit samples")
        samples = array.array("h", w.readframes(w.getnframes()))
    return (sum(s * s for s in samples) / max(1, len(samples))) ** 0.5


def wav_seconds(wav_path):
    with wave.open(wav_path, "rb") as w:
        return w.getnframes() / w.getframerate()


def as_shown(score):
    """A score rounded to one decimal as the page prints a number (10 → "10", 18.14 → "18.1")."""
    value = round(score * 10) / 10
    return str(int(value)) if value == int(value) else str(value)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class WholeExamTest(ExamWindow, unittest.TestCase):
    def setUp(self):
        self.open_signed_in(APP, BACKEND, SHOTS, "kelvox-exam-whole-", microphone=True,
                            KELVOX_TEST_SYSTEM_CAPTURE="1")
        self.token = self.session["token"]

    # -- helpers ---------------------------------------------------------------------------------
    def backend_api(self, path, body):
        answer = api(self.backend.origin, path, body, self.token)
        self.assertEqual(answer["code"], 1, (path, answer))
        return answer["data"]

    def local_storage(self, key):
        return json.loads(self.driver.run("return localStorage.getItem(arguments[0])", key) or "null")

    def make_speech(self, exam_data):
        """The four spoken answers from the paper's pinyin, as WAV files."""
        paper = os.path.join(self.tmp.name, "examData.json")
        with open(paper, "w", encoding="utf-8") as f:
            json.dump(exam_data, f, ensure_ascii=False)
        out = subprocess.run(["node", SPEECH_TOOL, paper, os.path.join(self.tmp.name, "speech"),
                              str(SPEECH_LEAD_S), str(SPEECH_TAIL_S)],
                             check=True, capture_output=True, text=True, timeout=120).stdout
        return json.loads(out)

    def take_the_way_in(self):
        """Home to the first section, as in the exam entry test; answers the stored exam paper."""
        d = self.driver
        self.start_exam()
        self.go("exam-enter", "/verify")
        self.go("verify-next", "/check-info")
        wait_until(lambda: d.text_of('[data-field="candidate-ticket"]').strip() == self.session["admission_ticket"],
                   "the candidate check's ticket")
        self.go("check-confirm", "/test-voice")
        self.go("start-audition", "/test-audition")
        exam_data = wait_until(lambda: self.local_storage("examData"), "the exam paper in examData", timeout=60)
        wait_until(lambda: self.path() == "/single-syllable", f"the first section (at {self.path()})", timeout=60)
        return exam_data

    def wait_attempt(self, key, limit):
        d = self.driver
        wait_until(lambda: d.run(f"return Boolean(document.querySelector('[data-section={key}][data-recording=\"1\"]'))"),
                   f"the {key} attempt to start (toasts {self.toasts()})", timeout=limit)
        return time.time()

    def answer_until_heard(self, speech, attempt_started, player, min_seconds):
        """Waits until the player has played the whole answer and the section's minimum is recorded."""
        d = self.driver
        player.wait(timeout=speech["seconds"] + SPEECH_TAIL_S + 60)
        self.assertEqual(player.returncode, 0, player.stderr.read().decode(errors="replace"))
        wait_until(lambda: d.run(RECORDED_SECONDS) >= min_seconds + 1, f"{min_seconds} s recorded",
                   timeout=max(15, min_seconds + 20 - (time.time() - attempt_started)))
        time.sleep(1.0)  # the capture's last buffers reach the engine

    def submission_lines(self):
        return [line for line in read_daily_log(self.app_data).splitlines()
                if "[http] → POST " in line and line.rstrip().endswith("/pcapi/test_paper/recordSubmit")]

    def submitted_sections(self):
        """The section types the backend logged a submission for, in order (one log per submission)."""
        db = sqlite3.connect(f"file:{os.path.join(self.backend.data_dir, 'kelvox.db')}?mode=ro", uri=True)
        try:
            return [row[0] for row in db.execute(
                "SELECT text_type FROM paper_logs WHERE user_id = ? ORDER BY id", (self.session["id"],))]
        finally:
            db.close()

    # -- the test -------------------------------------------------------------------------------------
    def test_whole_exam_with_spoken_answers(self):
        try:
            self.take_the_whole_exam()
        except Exception:
            # The app's own record of what went wrong: page errors, relay and upload entries.
            print("--- native log (last 60 lines) ---\n" + "\n".join(read_daily_log(self.app_data).splitlines()[-60:]),
                  flush=True)
            print("--- messages shown ---\n" + "\n".join(f"{t['kind']}: {t['text']}" for t in self.toasts()), flush=True)
            raise

    def take_the_whole_exam(self):
        started_day = time.strftime("%Y%m%d")  # an exam may run across midnight
        d = self.driver
        exam_data = self.take_the_way_in()
        speech = self.make_speech(exam_data)
        print("speech seconds:", {k: round(v["seconds"]) for k, v in speech.items()}, flush=True)

        # The three reading sections: each attempt starts after its prompt; the answer is spoken into the
        # microphone; "下一题" ends it, submits once and opens the next section.
        minimums = {"singleSyllable": exam_data.get("monosyllable_min") or 30,
                    "multiSyllable": exam_data.get("polysyllabic_min") or 30,
                    "readEssay": exam_data.get("reading_min") or 60}
        for key, path, answer, next_path, success, rec_type in READING_SECTIONS:
            self.assertEqual(self.path(), path)
            started = self.wait_attempt(key, READING_PROMPT_LIMIT_S)
            self.wait_toast("success", "音频播放完成，自动开始录音")
            player = self.pulse.speak(speech[answer]["file"])
            time.sleep(3)
            self.shoot(f"whole-{rec_type.replace('_', '-')}")
            self.answer_until_heard(speech[answer], started, player, minimums[key])
            self.assertEqual(d.run(BUTTON), "下一题")
            submitted = len(self.submission_lines())
            d.click('[data-action="question-button"]')
            wait_until(lambda: self.path() == next_path, f"{next_path} (at {self.path()}, toasts {self.toasts()})",
                       timeout=60)
            self.wait_toast("success", success)
            self.assertEqual(len(self.submission_lines()), submitted + 1, self.submission_lines())

        # The topic: choice during the prompt, preparation, the spoken answer, "提交" and its confirmation.
        wait_until(lambda: "请点击选择：" in d.text_of("body"), "the topic choice", timeout=40)
        self.wait_toast("info", "现在可以选择题目了")
        self.shoot("whole-topic-choice")
        d.click('[data-topic="1"]')
        self.wait_toast("success", f"已选择题目：2. {exam_data['propositionTitles'][1]['title']}")
        wait_until(lambda: d.visible('[data-field="preparation"]'), "the preparation countdown")
        self.shoot("whole-topic-preparation")
        started = self.wait_attempt("topicSpeaking", TOPIC_PROMPT_LIMIT_S)
        player = self.pulse.speak(speech["topic"]["file"])
        time.sleep(5)
        self.shoot("whole-topic-speaking")
        self.answer_until_heard(speech["topic"], started, player, exam_data.get("proposition_min") or 60)
        self.assertEqual(d.run(BUTTON), "提交")
        d.click('[data-action="question-button"]')
        self.confirm_box("提交确认")
        wait_until(lambda: self.path() == "/result?type=1", f"the result screen (at {self.path()})", timeout=120)

        # Each section submitted once, in order.
        self.assertEqual(len(self.submission_lines()), 4, self.submission_lines())
        self.assertEqual(self.submitted_sections(), [1, 2, 3, 4])

        # The result screen shows what the backend computed from the evaluator's results.
        record_id = self.local_storage("examResults")["record_id"]
        transcript = self.backend_api("/challenge/transcript", {"record_id": record_id})
        total = f"{round(transcript['total_score'] * 10) / 10:.1f}"
        wait_until(lambda: d.text_of('[data-field="total-score"]').strip() == total,
                   f"the total {total} (shown {d.text_of('[data-field=total-score]')!r})", timeout=30)
        cells = d.run("return [...document.querySelectorAll('[data-field=section-score] .cell-score')]"
                      ".map(el => el.textContent.trim())")
        expected = [as_shown(transcript[k]) for k in
                    ("monosyllable_score", "polysyllabic_score", "reading_score", "proposition_score")]
        self.assertEqual(cells, expected)
        self.assertEqual(d.text_of('[data-field="grade"]').strip(), transcript["testing_level"]["title"])
        print("scores:", " / ".join(expected), "total", transcript["total_score"], transcript["testing_level"]["title"],
              flush=True)
        self.assertGreater(transcript["monosyllable_score"], 0, "the single syllables were judged")
        self.shoot("whole-result")

        # The answer detail: all 100 single syllables judged.
        self.go("result-details", "/answer-detail?type=1", timeout=30)
        wait_until(lambda: d.visible('[data-field="marks-0"]'), "the single-syllable marks", timeout=30)
        marks = d.run("return [...document.querySelectorAll('[data-field=marks-0] [data-mark]')].map(el => el.dataset.mark)")
        self.assertEqual(len(marks), 100, marks)
        self.assertEqual(len(exam_data["monosyllable"]), 100)
        print("single syllables marked wrong or missed:", sum(m != "normal" for m in marks), flush=True)
        self.shoot("whole-answer-detail")

        # Every answer saved locally (dated folders) and uploaded byte for byte.
        saved = self.recordings()
        names = sorted(os.path.basename(p) for p in saved)
        self.assertEqual(len(saved), 5, names)
        for rec_type in RECORDING_TYPES:
            self.assertEqual(sum(bool(re.match(rf"^{rec_type}_\d{{14}}_[0-9a-z]{{6}}\.wav$", n)) for n in names), 1,
                             (rec_type, names))
        for p in saved:
            day = os.path.relpath(p, os.path.join(self.app_data, "oravia")).split(os.sep)[0]
            self.assertIn(day, {started_day, time.strftime("%Y%m%d")}, p)
        stored = self.stored_objects()
        self.assertEqual(sorted(sha256(p) for p in stored), sorted(sha256(p) for p in saved))
        self.assertFalse(any(t["text"] == "录音已保存到本地，远端上传失败" for t in self.toasts()), self.toasts())

        # The captured answers are the spoken ones: speech, at least as long as what was played.
        for rec_type, answer in (("single_syllable", "single"), ("multi_syllable", "multi"),
                                 ("read_essay", "passage"), ("topic_speaking", "topic")):
            wav = next(p for p in saved if os.path.basename(p).startswith(rec_type + "_"))
            self.assertGreaterEqual(wav_seconds(wav), speech[answer]["seconds"], wav)
            self.assertGreater(rms(wav), 300, f"{wav} holds speech")

        # The exam is the first test record and opens its result.
        d.checked("POST", "/url", {"url": "kelvox://app/test-record"})
        wait_until(lambda: d.visible('[data-field="records-table"] [data-field="record-score"]'), "the test records",
                   timeout=30)
        first_score = d.text_of('[data-field="record-score"]').strip()
        self.assertEqual(float(first_score), transcript["total_score"])
        self.assertEqual(d.text_of('[data-field="record-grade"]').strip(), transcript["testing_level"]["title"])
        self.shoot("whole-test-record")
        d.click('[data-action="record-open"]')
        wait_until(lambda: self.path() == "/result", f"the record's result (at {self.path()})", timeout=30)
        self.assertEqual(self.local_storage("examResults")["record_id"], record_id)
        wait_until(lambda: d.text_of('[data-field="total-score"]').strip() == total, "the record's total", timeout=30)


if __name__ == "__main__":
    APP, BACKEND, SHOTS = sys.argv[1:4]
    del sys.argv[1:]
    sys.argv.append("-v")
    unittest.main(verbosity=2)

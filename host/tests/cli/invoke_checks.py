"""What every kelvox-invoke build shares: running one command and reading its
answer, error or the day's log, and the command checks whose answers do not
depend on the system.

A test class mixes in InvokeHarness (and SharedCommandChecks) and provides
run_cmd(name, args) -> (exit code, output with "\\n" line ends) and self.logs,
the log folder as this system's path.
"""
import json
import os
from datetime import datetime


class InvokeHarness:
    def answer(self, name, args=None):
        rc, out = self.run_cmd(name, args)
        self.assertEqual(rc, 0, out)
        return json.loads(out.splitlines()[-1])

    def error(self, name, args=None):
        rc, out = self.run_cmd(name, args)
        self.assertEqual(rc, 1, out)
        line = out.splitlines()[-1]
        self.assertTrue(line.startswith("error: "), out)
        return line[len("error: "):]

    def save_sample_recording(self):
        """save_recording of six bytes as a single-syllable answer: its printed line and answer
        checked as every system shares them; answers the answer."""
        rc, out = self.run_cmd("save_recording", {"fileName": "20250307090512_k3x9qa", "data": [82, 73, 70, 70, 0, 255],
                                                  "recordingType": "single_syllable"})
        self.assertEqual(rc, 0, out)
        saved_line, answer_line = out.splitlines()
        answer = json.loads(answer_line)
        self.assertEqual(list(answer), ["filePath", "directoryPath", "bytes"])
        self.assertEqual(saved_line, f"Saved recording: {answer['filePath']} ({answer['bytes']} bytes)")
        self.assertEqual(answer["bytes"], 6)
        return answer

    def today_log(self):
        path = os.path.join(self.logs, datetime.now().strftime("app-%Y-%m-%d.log"))
        with open(path, encoding="utf-8") as f:
            return f.read()


class SharedCommandChecks:
    def test_version_and_greeting(self):
        self.assertEqual(self.answer("get_app_version"), "2.7.1")
        self.assertEqual(self.answer("greet", {"name": "李明"}), "Hello, 李明! You've been greeted from C++!")

    def test_check_network_shape(self):
        status = self.answer("check_network")
        self.assertEqual(list(status), ["connected", "latency", "error"])
        if status["connected"]:
            self.assertIsInstance(status["latency"], int)
            self.assertIsNone(status["error"])
        else:
            self.assertIsNone(status["latency"])
            self.assertIsInstance(status["error"], str)

    def test_invalid_args_text(self):
        self.assertEqual(self.error("read_today_log", {"maxBytes": "10"}),
                         'invalid args `maxBytes` for command `read_today_log`: invalid type: string "10", expected u64')
        self.assertEqual(self.error("greet", {}), "invalid args `name` for command `greet`: missing field `name`")
        self.assertEqual(self.error("cleanup_logs", {"keepDays": -1}),
                         "invalid args `keepDays` for command `cleanup_logs`: invalid value: integer `-1`, expected u32")
        self.assertFalse(os.path.exists(self.logs))  # nothing ran, nothing logged

    def test_unknown_and_case_sensitive_names(self):
        for name in ["Greet", "get_App_version", "nope"]:
            self.assertEqual(self.error(name, {}), f"command {name} not found")

    def test_task_commands_decode_their_arguments(self):
        self.assertEqual(self.error("proxy_http_request", {"url": "http://127.0.0.1:1/", "method": 5}),
                         "invalid args `method` for command `proxy_http_request`: invalid type: integer `5`, expected a string")
        self.assertEqual(self.error("upload_single_file_to_qiniu", {"filePath": "/x"}),
                         "invalid args `accessKey` for command `upload_single_file_to_qiniu`: missing field `accessKey`")

#!/usr/bin/env python3
"""kelvox-invoke: every command of the native surface through the real
dispatcher and platform, checked for the answer shapes and texts."""
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest
from datetime import datetime

from invoke_checks import InvokeHarness, SharedCommandChecks
from net_checks import NetChecks

INVOKE = None


class InvokeTest(InvokeHarness, SharedCommandChecks, NetChecks, unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="kelvox-invoke-")
        self.root = self.tmp.name
        self.bin = os.path.join(self.root, "bin")  # stand-ins for desktop helpers
        os.makedirs(self.bin)
        self.env = {"LOCALAPPDATA": self.root, "PATH": self.bin, "LANG": "C.UTF-8"}
        self.logs = os.path.join(self.root, "oravia", "logs")

    def tearDown(self):
        self.tmp.cleanup()

    def run_cmd(self, name, args=None):
        argv = [INVOKE, name] + ([json.dumps(args, ensure_ascii=False)] if args is not None else [])
        p = subprocess.run(argv, env=self.env, capture_output=True, timeout=30)
        return p.returncode, p.stdout.decode("utf-8")

    def data_path(self, parts):
        return os.path.join(self.root, "oravia", *parts)

    def fake_helper(self, name, status):
        path = os.path.join(self.bin, name)
        with open(path, "w") as f:
            f.write(f"#!/bin/sh\necho \"$@\" >> '{self.root}/{name}.calls'\nexit {status}\n")
        os.chmod(path, 0o755)

    # ---- machine information ---------------------------------------------------
    def test_system_info_shape(self):
        info = self.answer("get_system_info")
        self.assertEqual(list(info)[:6], ["os", "osVersion", "computerType", "architecture", "hostname", "networkType"])
        self.assertEqual(info["architecture"], "x86_64")
        self.assertIn(info["computerType"], ["笔记本", "台式机", "未知"])
        self.assertTrue(info["networkType"] in ("WiFi", "未知") or re.match(r"^有线 \(.+\)$", info["networkType"]))

    # ---- logs --------------------------------------------------------------------
    def test_write_client_log_and_limit(self):
        self.assertIsNone(self.answer("write_client_log", {"level": "warn", "message": "no module"}))
        self.answer("write_client_log", {"level": "info", "module": "auth", "message": "x" * 8001})
        self.answer("write_client_log", {"level": "info", "module": None, "message": "中" * 8000})
        text = self.today_log()
        self.assertRegex(text, r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[WARN\] \[ui\] no module\n")
        self.assertIn("[INFO] [auth] " + "x" * 8000 + "…(truncated)\n", text)
        self.assertIn("[INFO] [ui] " + "中" * 8000 + "\n", text)

    def test_get_log_dir_creates_it(self):
        self.assertEqual(self.answer("get_log_dir"), self.logs)
        self.assertTrue(os.path.isdir(self.logs))

    def test_read_today_log_windows(self):
        self.assertEqual(self.answer("read_today_log"), "")
        os.makedirs(self.logs)
        path = os.path.join(self.logs, datetime.now().strftime("app-%Y-%m-%d.log"))
        with open(path, "w", encoding="utf-8") as f:
            for i in range(60000):
                f.write(f"2025-01-01 00:00:00.000 [INFO] [ui] 第{i}行 padding padding\n")
        small = self.answer("read_today_log", {"maxBytes": 10})
        self.assertLessEqual(len(small.encode()), 1024)
        self.assertTrue(small.startswith("2025-01-01"), small[:40])
        huge = self.answer("read_today_log", {"maxBytes": 5000000})
        self.assertLessEqual(len(huge.encode()), 2097152)
        self.assertGreater(len(huge.encode()), 2097152 - 100)
        self.assertTrue(huge.startswith("2025-01-01"))
        default = self.answer("read_today_log", {"maxBytes": None})
        self.assertLessEqual(len(default.encode()), 262144)

    def test_cleanup_logs_keep_days_zero(self):
        os.makedirs(self.logs)
        old = time.time() - 2 * 86400
        for name in ["a.log", "b.log", "c.txt", "D.LOG", "e.log.bak", "fresh.log"]:
            p = os.path.join(self.logs, name)
            open(p, "w").close()
            if name != "fresh.log":
                os.utime(p, (old, old))
        self.assertEqual(self.answer("cleanup_logs", {"keepDays": 0}), 2)
        self.assertEqual(sorted(os.listdir(self.logs)), ["D.LOG", "c.txt", "e.log.bak", "fresh.log"])
        self.assertEqual(self.answer("cleanup_logs"), 0)

    def calls_of(self, name, timeout=10):
        """What a detached stand-in helper was called with, once it has written it."""
        path = os.path.join(self.root, f"{name}.calls")
        deadline = time.time() + timeout
        while time.time() < deadline:
            if os.path.exists(path):
                with open(path) as f:
                    text = f.read()
                if text.endswith("\n"):
                    return text.strip()
            time.sleep(0.05)
        self.fail(f"{name} was not started")

    def test_open_log_dir(self):
        self.fake_helper("xdg-open", 0)
        self.assertIsNone(self.answer("open_log_dir"))
        self.assertEqual(self.calls_of("xdg-open"), self.logs)
        os.remove(os.path.join(self.bin, "xdg-open"))
        self.assertTrue(self.error("open_log_dir").startswith("打开日志目录失败: xdg-open: "))

    def test_open_log_dir_does_not_wait_for_the_file_manager(self):
        path = os.path.join(self.bin, "xdg-open")
        with open(path, "w") as f:
            f.write(f"#!/bin/sh\necho \"$@\" >> '{self.root}/xdg-open.calls'\nexec sleep 20\n")
        os.chmod(path, 0o755)
        started = time.time()
        self.assertIsNone(self.answer("open_log_dir"))
        self.assertLess(time.time() - started, 10, "the command waited for the helper to end")
        self.assertEqual(self.calls_of("xdg-open"), self.logs)

    # ---- recordings --------------------------------------------------------------
    def test_save_recording(self):
        answer = self.save_sample_recording()
        self.assertEqual(os.path.dirname(answer["filePath"]), answer["directoryPath"])
        self.assertRegex(answer["directoryPath"], re.escape(os.path.join(self.root, "oravia")) + r"/\d{8}/\d\d-\d\d$")
        self.assertTrue(answer["filePath"].endswith("/single_syllable_20250307090512_k3x9qa.wav"))
        with open(answer["filePath"], "rb") as f:
            self.assertEqual(f.read(), b"RIFF\x00\xff")
        empty = self.answer("save_recording", {"fileName": "e", "data": [], "recordingType": "t"})
        self.assertEqual(empty["bytes"], 0)

    def test_save_recording_bad_bytes_create_nothing(self):
        for bad in (256, -1):
            self.assertEqual(self.error("save_recording", {"fileName": "a", "data": [1, bad], "recordingType": "t"}),
                             f"invalid args `data` for command `save_recording`: invalid value: integer `{bad}`, expected u8")
        self.assertFalse(os.path.exists(os.path.join(self.root, "oravia")))

    def test_save_recording_errors(self):
        with open(os.path.join(self.root, "oravia"), "w") as f:
            f.write("a file where the data folder should be")
        self.assertTrue(self.error("save_recording", {"fileName": "a", "data": [1], "recordingType": "t"})
                        .startswith("创建录音目录失败: "))
        os.remove(os.path.join(self.root, "oravia"))
        for args in ({"fileName": "../../escape", "data": [1], "recordingType": "t"},
                     {"fileName": "a", "data": [1], "recordingType": "/tmp/x"}):
            self.assertTrue(self.error("save_recording", args).startswith("录音文件名无效: "))
        self.assertFalse(os.path.exists(os.path.join(self.root, "oravia")))

    # ---- devices -----------------------------------------------------------------
    def test_device_commands(self):
        audio = self.answer("get_audio_devices")
        self.assertEqual(list(audio), ["success", "data", "message"])
        self.assertTrue(audio["success"])
        for record in json.loads(audio["data"]):
            self.assertEqual(list(record)[:4], ["deviceId", "label", "kind", "isDefault"])
            self.assertRegex(record["deviceId"], r"^(input|output)_\d+$")
        video = self.answer("get_video_devices")
        self.assertTrue(video["success"])
        self.assertIsInstance(json.loads(video["data"]), (list, dict))
        self.fake_helper("pavucontrol", 0)
        rc, out = self.run_cmd("set_audio_input_device", {"deviceId": "input_1"})
        self.assertEqual(out.splitlines()[0], "切换音频输入设备: input_1")
        self.assertEqual(json.loads(out.splitlines()[-1]),
                         {"success": True, "data": "input_1", "message": "已打开系统声音设置，请选择麦克风设备"})
        rc, out = self.run_cmd("set_audio_output_device", {"deviceId": "任意"})
        self.assertEqual(out.splitlines()[0], "切换音频输出设备: 任意")
        self.assertEqual(json.loads(out.splitlines()[-1])["message"], "已打开系统声音设置，请选择输出设备")
        self.assertEqual(self.calls_of("pavucontrol"), "")
        # Without any settings program the answer says so instead of claiming success.
        os.remove(os.path.join(self.bin, "pavucontrol"))
        self.assertEqual(self.answer("set_audio_input_device", {"deviceId": "input_1"}),
                         {"success": False, "data": "input_1", "message": "未找到系统声音设置程序，请在系统设置中手动选择设备"})


if __name__ == "__main__":
    INVOKE = sys.argv.pop(1)
    unittest.main(verbosity=2)

#!/usr/bin/env python3
"""kelvox-invoke.exe under Wine: the native commands through the real
dispatcher and the Windows platform layer, checked for the same answer shapes
and texts as on Linux, with Windows paths."""
import json
import os
import re
import shutil
import getpass
import subprocess
import sys
import time
import unittest
from datetime import datetime

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli"))
from invoke_checks import InvokeHarness, SharedCommandChecks  # noqa: E402  (shared with the Linux build)
from net_checks import NetChecks  # noqa: E402

WINE = None
INVOKE = None


USER = os.environ.get("USER") or getpass.getuser()


class WindowsInvokeTest(InvokeHarness, SharedCommandChecks, NetChecks, unittest.TestCase):
    def setUp(self):
        # Wine sets LOCALAPPDATA from its own profile, whatever the caller
        # passes: the data folder is the prefix's AppData\Local.
        self.win_root = "C:\\users\\" + USER + "\\AppData\\Local"
        self.root = os.path.join(os.environ["WINEPREFIX"], "drive_c", "users", USER, "AppData", "Local")
        self.clear_data_folder()
        os.makedirs(self.root, exist_ok=True)
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": os.environ.get("HOME", "/root"),
            "WINEPREFIX": os.environ["WINEPREFIX"],
            "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": "mscoree,mshtml=",
            "LANG": "C.UTF-8",
        }
        self.logs = os.path.join(self.root, "oravia", "logs")
        self.win_logs = self.win_root + "\\oravia\\logs"

    def tearDown(self):
        self.clear_data_folder()

    def clear_data_folder(self):
        data = os.path.join(self.root, "oravia")
        if os.path.isdir(data):
            shutil.rmtree(data)
        elif os.path.lexists(data):
            os.remove(data)

    def run_cmd(self, name, args=None):
        text = args if isinstance(args, str) else json.dumps(args, ensure_ascii=False)
        argv = [WINE, INVOKE, name] + ([text] if args is not None else [])
        p = subprocess.run(argv, env=self.env, capture_output=True, timeout=120)
        if p.returncode != 0 and not p.stdout:
            # kelvox-invoke always prints an answer or "error: ..."; nothing at all
            # means Wine did not start it (seen once on a loaded machine): once more.
            sys.stderr.write(f"wine gave no output (exit {p.returncode}): {p.stderr.decode(errors='replace')}\n")
            p = subprocess.run(argv, env=self.env, capture_output=True, timeout=120)
        self.assertTrue(p.stdout, f"no output (exit {p.returncode}): {p.stderr.decode(errors='replace')}")
        return p.returncode, p.stdout.decode("utf-8").replace("\r\n", "\n")

    def data_path(self, parts):
        return self.win_root + "\\oravia\\" + "\\".join(parts)

    # ---- machine information ---------------------------------------------------
    def test_system_info_shape(self):
        info = self.answer("get_system_info")
        self.assertEqual(list(info)[:6], ["os", "osVersion", "computerType", "architecture", "hostname", "networkType"])
        self.assertEqual(info["architecture"], "x86_64")
        self.assertRegex(info["osVersion"], r"^\d+ \(\d+\)$")
        self.assertIn(info["computerType"], ["笔记本", "台式机", "未知"])
        self.assertTrue(info["networkType"] in ("WiFi", "未知") or re.match(r"^有线 \(.+\)$", info["networkType"]))
        self.assertIn(info.get("windowsEdition"), ("Windows 10/11", "Windows 8/8.1", "Windows 7"))
        self.assertNotEqual(info["hostname"], "")

    # ---- argument decoding -------------------------------------------------------
    def test_args_that_are_not_json(self):
        self.assertEqual(self.error("greet", "{not json"), "arguments are not valid JSON")
        self.assertFalse(os.path.exists(self.logs))  # nothing ran, nothing logged

    # ---- logs --------------------------------------------------------------------
    def test_write_client_log_and_limit(self):
        self.assertIsNone(self.answer("write_client_log", {"level": "warn", "message": "no module"}))
        self.answer("write_client_log", {"level": "info", "module": "auth", "message": "x" * 8001})
        self.answer("write_client_log", {"level": "info", "module": None, "message": "中" * 2000})
        text = self.today_log()
        self.assertRegex(text, r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[WARN\] \[ui\] no module\n")
        self.assertIn("[INFO] [auth] " + "x" * 8000 + "…(truncated)\n", text)
        self.assertIn("[INFO] [ui] " + "中" * 2000 + "\n", text)
        self.assertNotIn("\r", text)  # the file is written byte for byte

    def test_get_log_dir_is_a_windows_path_and_is_created(self):
        self.assertEqual(self.answer("get_log_dir"), self.win_logs)
        self.assertTrue(os.path.isdir(self.logs))

    def test_read_today_log(self):
        self.assertEqual(self.answer("read_today_log"), "")
        os.makedirs(self.logs)
        path = os.path.join(self.logs, datetime.now().strftime("app-%Y-%m-%d.log"))
        with open(path, "w", encoding="utf-8", newline="\n") as f:
            for i in range(20000):
                f.write(f"2025-01-01 00:00:00.000 [INFO] [ui] 第{i}行 padding padding\n")
        small = self.answer("read_today_log", {"maxBytes": 10})
        self.assertLessEqual(len(small.encode()), 1024)
        self.assertTrue(small.startswith("2025-01-01"), small[:40])
        default = self.answer("read_today_log", {"maxBytes": None})
        self.assertLessEqual(len(default.encode()), 262144)
        self.assertTrue(default.startswith("2025-01-01"))

    def test_cleanup_logs_keep_days_zero(self):
        os.makedirs(self.logs)
        old = time.time() - 2 * 86400
        for name in ["a.log", "b.log", "c.txt", "e.log.bak", "fresh.log"]:
            p = os.path.join(self.logs, name)
            open(p, "w").close()
            if name != "fresh.log":
                os.utime(p, (old, old))
        self.assertEqual(self.answer("cleanup_logs", {"keepDays": 0}), 2)
        self.assertEqual(sorted(os.listdir(self.logs)), ["c.txt", "e.log.bak", "fresh.log"])
        self.assertEqual(self.answer("cleanup_logs"), 0)

    # ---- recordings --------------------------------------------------------------
    def test_save_recording_into_windows_folders(self):
        answer = self.save_sample_recording()
        self.assertRegex(answer["directoryPath"],
                         "^" + re.escape(self.win_root + "\\oravia") + r"\\\d{8}\\\d\d-\d\d$")
        self.assertEqual(answer["filePath"], answer["directoryPath"] + "\\single_syllable_20250307090512_k3x9qa.wav")
        unix_file = os.path.join(self.root, answer["filePath"][len(self.win_root) + 1:].replace("\\", "/"))
        with open(unix_file, "rb") as f:
            self.assertEqual(f.read(), b"RIFF\x00\xff")

    def test_save_recording_refusals_create_nothing(self):
        for args in ({"fileName": "..\\..\\escape", "data": [1], "recordingType": "t"},
                     {"fileName": "C:\\Windows\\x", "data": [1], "recordingType": "t"},
                     {"fileName": "C:x", "data": [1], "recordingType": "t"},
                     {"fileName": "a", "data": [1], "recordingType": "D:"},
                     {"fileName": "a", "data": [1], "recordingType": "sub\\dir"}):
            self.assertTrue(self.error("save_recording", args).startswith("录音文件名无效: "), args)
        self.assertEqual(self.error("save_recording", {"fileName": "a", "data": [1, 256], "recordingType": "t"}),
                         "invalid args `data` for command `save_recording`: invalid value: integer `256`, expected u8")
        self.assertFalse(os.path.exists(os.path.join(self.root, "oravia")))

    def test_save_recording_folder_error(self):
        with open(os.path.join(self.root, "oravia"), "w") as f:
            f.write("a file where the data folder should be")
        message = self.error("save_recording", {"fileName": "a", "data": [1], "recordingType": "t"})
        self.assertTrue(message.startswith("创建录音目录失败: "), message)
        self.assertNotIn("Bad unit", message)  # the C library's number read as a Win32 code
        self.assertRegex(message, r"\(os error \d+\)$")

    # ---- devices -----------------------------------------------------------------
    def test_device_commands_shape(self):
        audio = self.answer("get_audio_devices")
        self.assertEqual(list(audio), ["success", "data", "message"])
        self.assertTrue(audio["success"])
        for record in json.loads(audio["data"]):
            self.assertEqual(list(record)[:4], ["deviceId", "label", "kind", "isDefault"])
            self.assertRegex(record["deviceId"], r"^(input|output)_\d+$")
        video = self.answer("get_video_devices")
        self.assertTrue(video["success"])
        # The fallback script's output is answered as it is, which may be empty
        # (Wine's PowerShell prints nothing).
        if video["data"]:
            self.assertIsInstance(json.loads(video["data"]), (list, dict))


if __name__ == "__main__":
    WINE = sys.argv.pop(1)
    INVOKE = sys.argv.pop(1)
    unittest.main(verbosity=2)

"""The relay and upload checks every kelvox-invoke build must answer alike
(Linux on libcurl, Windows on WinHTTP under Wine), against servers on
127.0.0.1 that this module starts and stops.

A test class mixes in NetChecks and provides:
  answer(name, args) / error(name, args)  the command's answer or error text
  today_log()                             the daily log file's text
  root                                    the folder holding "oravia", as this
                                          test sees it
  data_path(relative_parts)               a path below the data folder as the
                                          host names it
"""
import base64
import hashlib
import hmac
import json
import os
import re
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

ACCESS_KEY = "AKloopback0123456789"
SECRET_KEY = "SKloopback-Zq9Xw8Vu7Ts6"
BUCKET = "kelvox-test"


def parse_form(content_type, body):
    """The parts of a multipart/form-data body: (name, filename or None, data)."""
    match = re.search(r'boundary="?([^";]+)"?', content_type or "")
    if not match:
        return None
    delimiter = b"--" + match.group(1).encode()
    parts = []
    for chunk in body.split(delimiter)[1:]:
        if chunk.startswith(b"--"):
            break
        head, _, data = chunk[2:].partition(b"\r\n\r\n")
        disposition = ""
        for line in head.decode("utf-8", "replace").split("\r\n"):
            if line.lower().startswith("content-disposition:"):
                disposition = line
        name = re.search(r'\bname="([^"]*)"', disposition)
        filename = re.search(r'\bfilename="([^"]*)"', disposition)
        parts.append((name.group(1) if name else None, filename.group(1) if filename else None,
                      data[:-2] if data.endswith(b"\r\n") else data))
    return parts


def b64url_decode(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def token_problem(token):
    """Why an upload token is not one signed with SECRET_KEY for BUCKET; None when it is."""
    pieces = token.split(":")
    if len(pieces) != 3 or pieces[0] != ACCESS_KEY:
        return "not access:sign:policy"
    expected = base64.urlsafe_b64encode(hmac.new(SECRET_KEY.encode(), pieces[2].encode(), hashlib.sha1).digest())
    if pieces[1].encode() != expected:
        return "bad signature"
    policy_text = b64url_decode(pieces[2]).decode()
    policy = json.loads(policy_text)
    if list(policy) != ["deadline", "scope"] or policy["scope"] != BUCKET:
        return "bad policy " + policy_text
    if not (time.time() < policy["deadline"] <= time.time() + 3700):
        return "deadline out of range"
    return None


class LoopbackServer:
    """An HTTP server on 127.0.0.1 that records every request and answers by path."""

    def __init__(self):
        owner = self
        self.requests = []
        self.lock = threading.Lock()

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def handle_any(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                url = urlsplit(self.path)
                record = {"method": self.command, "path": url.path, "query": parse_qs(url.query),
                          "headers": [(k.lower(), v) for k, v in self.headers.items()], "body": body}
                with owner.lock:
                    owner.requests.append(record)
                owner.route(self, record)

            do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = do_OPTIONS = handle_any

        class QuietServer(ThreadingHTTPServer):
            def handle_error(self, request, client_address):
                pass  # a client that gave up (the time-out check) is no failure of the server

        self.server = QuietServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.server.block_on_close = False
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()

    def recorded(self, path):
        with self.lock:
            return [r for r in self.requests if r["path"] == path]

    @staticmethod
    def reply(handler, status, body=b"", headers=()):
        handler.send_response_only(status)
        for name, value in headers:
            handler.send_header(name, value)
        handler.send_header("Content-Length", str(len(body)))
        handler.end_headers()
        handler.wfile.write(body)
        handler.wfile.flush()

    def route(self, handler, record):
        path, query = record["path"], record["query"]
        if path.startswith("/echo"):
            # Raw header lines: a repeated name and a value with bytes outside ASCII.
            handler.send_response_only(200)
            handler.send_header("X-Repeat", "one")
            handler.send_header("X-Repeat", "two")
            handler._headers_buffer.append(b"X-Odd: caf\xc3\xa9\r\n")
            handler.send_header("Content-Type", "text/plain; charset=utf-8")
            body = ("回声 " + record["method"]).encode()
            handler.send_header("Content-Length", str(len(body)))
            handler.end_headers()
            handler.wfile.write(body)
        elif path.startswith("/status/"):
            status = int(path.rsplit("/", 1)[1])
            self.reply(handler, status, b"boom!" if status >= 500 else b"fine")
        elif path == "/empty":
            self.reply(handler, 200)
        elif path == "/slow":
            time.sleep(float(query["secs"][0]))
            self.reply(handler, 200, b"late")
        elif path == "/redirect":
            self.reply(handler, int(query["code"][0]), b"moved", [("Location", query["to"][0])])
        elif path == "/loop":
            self.reply(handler, 302, b"", [("Location", "/loop")])
        elif path == "/upload":
            self.answer_upload(handler, record)
        else:
            self.reply(handler, 404, b"no such path")

    def answer_upload(self, handler, record):
        content_type = dict(record["headers"]).get("content-type", "")
        parts = parse_form(content_type, record["body"]) or []
        names = [p[0] for p in parts]
        if names != ["token", "key", "file"]:
            return self.reply(handler, 400, json.dumps({"error": f"fields {names}"}).encode())
        token, key, file_part = parts[0][2].decode(), parts[1][2].decode(), parts[2]
        problem = None if token.startswith("given:") else token_problem(token)
        if problem:
            return self.reply(handler, 401, json.dumps({"error": problem}).encode())
        digest = "Fh" + hashlib.sha1(file_part[2]).hexdigest()[:26]
        self.reply(handler, 200, json.dumps({"hash": digest, "key": key}).encode(),
                   [("Content-Type", "application/json")])


class NetChecks:
    """proxy_http_request and upload_single_file_to_qiniu against loopback servers."""

    def start_servers(self):
        self.server = LoopbackServer()
        self.other = LoopbackServer()  # another origin (another port)
        self.addCleanup(self.server.close)
        self.addCleanup(self.other.close)

    def relay(self, url, method="GET", **more):
        return self.answer("proxy_http_request", dict({"url": url, "method": method}, **more))

    def relay_error(self, url, method="GET", **more):
        return self.error("proxy_http_request", dict({"url": url, "method": method}, **more))

    def data_file(self, parts, data):
        """Writes a file below the data folder; answers its path as the host names it."""
        path = os.path.join(self.root, "oravia", *parts)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return self.data_path(parts)

    def http_log(self):
        return [line for line in self.today_log().splitlines() if "] [http] " in line]

    # ---- relay -------------------------------------------------------------------
    def test_relay_methods_and_forwarded_headers(self):
        self.start_servers()
        sent = {"Host": "evil.example", "Content-Length": "999", "connection": "close",
                "Content-Type": "application/json", "X-Kelvox": "a b\tc"}
        for method in ["get", "POST", "put", "PATCH", "delete"]:
            url = self.server.base + "/echo/" + method
            body = None if method == "get" else '{"n":"' + method + '"}'
            answer = self.relay(url, method, headers=sent, **({"body": body} if body else {}))
            self.assertEqual(list(answer), ["body", "headers", "ok", "status"])
            self.assertEqual((answer["status"], answer["ok"]), (200, True))
            self.assertEqual(answer["body"], "回声 " + method.upper())
            arrived = self.server.recorded("/echo/" + method)[-1]
            self.assertEqual(arrived["method"], method.upper())
            headers = dict(arrived["headers"])
            self.assertEqual(headers["host"], self.server.base[len("http://"):])
            self.assertEqual(headers.get("content-length", "0"), str(len(body or "")))
            self.assertNotEqual(headers.get("connection", "").lower(), "close")
            self.assertEqual(headers["content-type"], "application/json")
            self.assertEqual(headers["x-kelvox"], "a b\tc")
            self.assertEqual(arrived["body"], (body or "").encode())
        log = self.http_log()
        self.assertTrue(any(line.endswith("[INFO] [http] → GET " + self.server.base + "/echo/get") for line in log))
        self.assertTrue(any(re.search(r"\[INFO\] \[http\] ← DELETE " + re.escape(self.server.base) +
                                      r"/echo/delete status=200 \d+ms 13B$", line) for line in log), log)

    def test_relay_refuses_other_methods_and_sends_nothing(self):
        self.start_servers()
        for method in ["HEAD", "options", "TRACE"]:
            self.assertEqual(self.relay_error(self.server.base + "/echo", method), "不支持的 HTTP 方法: " + method)
        self.assertEqual(self.server.requests, [])
        self.assertTrue(any(line.endswith("→ OPTIONS " + self.server.base + "/echo") for line in self.http_log()))

    def test_relay_answer_headers_last_value_wins_and_odd_bytes_empty(self):
        self.start_servers()
        headers = self.relay(self.server.base + "/echo")["headers"]
        self.assertEqual(list(headers), sorted(headers))
        self.assertEqual(headers["x-repeat"], "two")
        self.assertEqual(headers["x-odd"], "")
        self.assertEqual(headers["content-type"], "text/plain; charset=utf-8")

    def test_relay_error_statuses_are_answers(self):
        self.start_servers()
        answer = self.relay(self.server.base + "/status/500", "post", body="x")
        self.assertEqual((answer["status"], answer["ok"], answer["body"]), (500, False, "boom!"))
        self.assertEqual(self.relay(self.server.base + "/status/399")["ok"], False)
        empty = self.relay(self.server.base + "/empty")
        self.assertEqual((empty["status"], empty["ok"], empty["body"]), (200, True, ""))
        log = self.http_log()
        base = re.escape(self.server.base)
        for pattern in (r"\[WARN\] \[http\] ← POST " + base + r"/status/500 status=500 \d+ms 5B$",
                        r"\[INFO\] \[http\] ← GET " + base + r"/status/399 status=399 \d+ms 4B$",
                        r"\[INFO\] \[http\] ← GET " + base + r"/empty status=200 \d+ms 0B$"):
            self.assertTrue(any(re.search(pattern, line) for line in log), (pattern, log))

    def test_relay_time_out_is_a_send_failure(self):
        self.start_servers()
        url = self.server.base + "/slow?secs=6"
        message = self.relay_error(url, timeoutSecs=1)
        self.assertRegex(message, r"^请求失败: Operation timed out after \d+ milliseconds")
        # The log names the address without its query (it may carry tokens).
        self.assertTrue(any(re.search(r"\[ERROR\] \[http\] ✗ GET " + re.escape(self.server.base + "/slow") +
                                      r" 发送失败 \d+ms err=Operation timed out after", line)
                            for line in self.http_log()))
        self.assertFalse(any("secs=6" in line for line in self.http_log()))

    def test_relay_redirect_rules(self):
        self.start_servers()
        secrets = {"token": "t0k", "Authorization": "Bearer b", "Cookie": "c=1", "X-Keep": "kept"}
        # Same origin: everything follows.
        same = self.relay(self.server.base + "/redirect?code=302&to=/echo/same", headers=secrets)
        self.assertEqual((same["status"], same["body"]), (200, "回声 GET"))
        headers = dict(self.server.recorded("/echo/same")[-1]["headers"])
        self.assertEqual([headers.get(n) for n in ("token", "authorization", "cookie", "x-keep")],
                         ["t0k", "Bearer b", "c=1", "kept"])
        # Another origin: the caller's identity stays behind; 307 keeps method and body.
        self.relay(self.server.base + "/redirect?code=307&to=" + self.other.base + "/echo/other", "PUT",
                   headers=secrets, body="payload")
        arrived = self.other.recorded("/echo/other")[-1]
        headers = dict(arrived["headers"])
        self.assertEqual((arrived["method"], arrived["body"]), ("PUT", b"payload"))
        self.assertEqual([headers.get(n) for n in ("token", "authorization", "cookie", "x-keep")],
                         [None, None, None, "kept"])
        # 303 turns a POST into a GET without its body.
        self.relay(self.server.base + "/redirect?code=303&to=/echo/seen", "POST", body="gone")
        arrived = self.server.recorded("/echo/seen")[-1]
        self.assertEqual((arrived["method"], arrived["body"]), ("GET", b""))
        # Only http(s) targets, and never endlessly.
        self.assertEqual(self.relay_error(self.server.base + "/redirect?code=302&to=ftp://127.0.0.1/x"),
                         "请求失败: only http and https URLs are relayed, refused scheme: ftp")
        self.assertEqual(self.relay_error(self.server.base + "/loop"), "读取响应失败: Maximum (10) redirects followed")
        self.assertEqual(len(self.server.recorded("/loop")), 11)

    def test_relay_unreachable_server_is_a_send_failure(self):
        self.start_servers()
        port = self.other.server.server_address[1]
        self.other.close()
        message = self.relay_error(f"http://127.0.0.1:{port}/gone")
        self.assertTrue(message.startswith("请求失败: "), message)
        self.assertTrue(any(f"✗ GET http://127.0.0.1:{port}/gone 发送失败 " in line for line in self.http_log()))

    # ---- upload ------------------------------------------------------------------
    def test_upload_signs_a_valid_token_and_sends_the_form_in_order(self):
        self.start_servers()
        data = b"RIFF\x00\xff" + bytes(range(256)) * 300  # larger than one write
        path = self.data_file(["20250307", "09-05", "single_syllable_1.wav"], data)
        host = self.server.base + "/upload"
        answer = self.answer("upload_single_file_to_qiniu", {
            "filePath": path, "accessKey": ACCESS_KEY, "secretKey": SECRET_KEY, "bucket": BUCKET,
            "uploadHost": host + "/", "keyPrefix": "/exam/"})
        key = "exam/20250307/09-05/single_syllable_1.wav"
        self.assertEqual(answer, {"localPath": path, "remoteKey": key, "size": len(data),
                                  "hash": "Fh" + hashlib.sha1(data).hexdigest()[:26], "uploadHost": host})
        form = parse_form(dict(self.server.recorded("/upload")[-1]["headers"])["content-type"],
                          self.server.recorded("/upload")[-1]["body"])
        self.assertEqual([(name, filename) for name, filename, _ in form],
                         [("token", None), ("key", None), ("file", "single_syllable_1.wav")])
        self.assertEqual(form[2][2], data)
        log = [line for line in self.today_log().splitlines() if "] [upload] " in line]
        self.assertTrue(any(line.endswith(f"[INFO] [upload] → 上传文件 {path} ({len(data)}B) key={key} host={host}")
                            for line in log), log)
        self.assertTrue(any(re.search(re.escape(f"← 上传成功 {path} -> key={key} {len(data)}B ") + r"\d+ms$", line)
                            for line in log), log)
        self.assertFalse(any(SECRET_KEY in line for line in self.today_log().splitlines()))

    def test_upload_given_token_and_refusal(self):
        self.start_servers()
        path = self.data_file(["a.wav"], b"abc")
        host = self.server.base + "/upload"
        answer = self.answer("upload_single_file_to_qiniu", {
            "filePath": path, "accessKey": "", "secretKey": "", "bucket": "", "uploadHost": host,
            "uploadToken": "given:tok:en"})
        self.assertEqual(answer["remoteKey"], "a.wav")
        self.assertEqual(parse_form(dict(self.server.recorded("/upload")[-1]["headers"])["content-type"],
                                    self.server.recorded("/upload")[-1]["body"])[0][2], b"given:tok:en")
        message = self.error("upload_single_file_to_qiniu", {
            "filePath": path, "accessKey": ACCESS_KEY, "secretKey": "wrong", "bucket": BUCKET, "uploadHost": host})
        self.assertEqual(message, f'上传到七牛云失败 {path}: 401 Unauthorized - {{"error": "bad signature"}}')

    def test_upload_does_not_follow_redirects(self):
        self.start_servers()
        path = self.data_file(["b.wav"], b"abc")
        for code in (302, 307, 308):
            host = self.server.base + f"/redirect?code={code}&to=" + self.other.base + "/upload"
            message = self.error("upload_single_file_to_qiniu", {
                "filePath": path, "accessKey": ACCESS_KEY, "secretKey": SECRET_KEY, "bucket": BUCKET,
                "uploadHost": host})
            self.assertTrue(message.startswith(f"上传到七牛云失败 {path}: {code} "), message)
        self.assertEqual(self.other.recorded("/upload"), [])

    def test_folder_upload_sends_every_file_with_keys_below_the_folder_name(self):
        self.start_servers()
        files = {("20250308", "10-00", "a.wav"): b"first", ("20250308", "10-00", "sub", "b.wav"): b"second!"}
        for parts, data in files.items():
            self.data_file(list(parts), data)
        host = self.server.base + "/upload"
        folder = self.data_path(["20250308"])
        answer = self.answer("upload_recording_folder_to_qiniu", {
            "localDirectory": folder, "accessKey": ACCESS_KEY, "secretKey": SECRET_KEY, "bucket": BUCKET,
            "uploadHost": host, "keyPrefix": "exam"})
        self.assertEqual(list(answer), ["directoryPath", "uploadHost", "uploadedCount", "uploadedFiles"])
        self.assertEqual((answer["directoryPath"], answer["uploadHost"], answer["uploadedCount"]), (folder, host, 2))
        expected = sorted(({"localPath": self.data_path(list(parts)), "remoteKey": "exam/" + "/".join(parts),
                            "size": len(data), "hash": "Fh" + hashlib.sha1(data).hexdigest()[:26]}
                           for parts, data in files.items()), key=lambda e: e["remoteKey"])
        self.assertEqual(sorted(answer["uploadedFiles"], key=lambda e: e["remoteKey"]), expected)
        self.assertEqual(len(self.server.recorded("/upload")), 2)
        self.assertTrue(any(re.search(re.escape(f"← 目录上传完成 2 个文件 ") + r"\d+ms$", line)
                            for line in self.today_log().splitlines()))

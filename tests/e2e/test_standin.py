"""The stand-in services themselves: their answers, Range semantics, every fault and the
request record. Also the reference for what the other end-to-end tests can ask of it."""
import http.client
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
from standin_client import STANDIN, Standin, StandinError  # noqa: E402

FILE = bytes(range(256)) * 40  # 10240 bytes, every offset distinguishable
FILE_PATH = "windows/vanta/16.0.3.1018/abc/x64/Nimbra-Installer.exe"
URL_PATH = "/downloads/" + FILE_PATH


class StandinCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.s = Standin().start()
        cls.s.put_file(FILE_PATH, FILE)
        cls.s.put_file("empty.bin", b"")

    @classmethod
    def tearDownClass(cls):
        cls.s.stop()

    def setUp(self):
        self.s.reset()

    def connect(self, port=None, timeout=10):
        c = http.client.HTTPConnection("127.0.0.1", port or self.s.cloud_port, timeout=timeout)
        self.addCleanup(c.close)
        return c

    def get(self, path, headers=None, method="GET", body=None, port=None):
        c = self.connect(port)
        c.request(method, path, body=body, headers=headers or {})
        r = c.getresponse()
        data = r.read()
        c.close()
        return r.status, dict(r.getheaders()), data

    def ranged(self, value):
        return self.get(URL_PATH, {"Range": value})


class Answers(StandinCase):
    def test_cdn_lookup_on_both_ports_names_the_cloud_downloads(self):
        body = "player_version=16.0.3.1018&android_image=Baklava64&oem=vanta&campaign_hash=&version_machine_id="
        for port, role in ((self.s.cloud_port, "cloud"), (self.s.delegate_port, "delegate")):
            status, headers, data = self.get("/emu_host/get_cdn_host", method="POST", body=body, port=port,
                                             headers={"Content-Type": "application/x-www-form-urlencoded"})
            self.assertEqual(status, 200)
            self.assertEqual(json.loads(data), {"success": True, "cdn_base_path": self.s.cdn_base})
            entry = self.s.requests(path="/emu_host/get_cdn_host")[-1]
            self.assertEqual((entry["server"], entry["port"], entry["method"]), (role, port, "POST"))
            self.assertEqual(Standin.form_pairs(entry)[0], ("player_version", "16.0.3.1018"))
            self.assertEqual(Standin.header(entry, "content-type"), "application/x-www-form-urlencoded")

    def test_settings_change_and_remove_members(self):
        self.s.settings(cdn_base_path="  http://127.0.0.1:1/other ", country="CN")
        self.assertEqual(json.loads(self.get("/emu_host/get_cdn_host", method="POST", body="")[2]),
                         {"success": True, "cdn_base_path": "  http://127.0.0.1:1/other "})
        self.assertEqual(json.loads(self.get("/api/getcountryforip")[2]), {"country": "CN"})
        self.s.settings(cdn_base_path=None, country=None)
        self.assertEqual(json.loads(self.get("/emu_host/get_cdn_host", method="POST", body="")[2]), {"success": True})
        self.assertEqual(json.loads(self.get("/api/getcountryforip")[2]), {})
        self.s.reset()
        self.assertEqual(json.loads(self.get("/api/getcountryforip")[2]), {"country": "US"})

    def test_events_and_the_launch_answer(self):
        post = "/nm3/stats/unified_install_stats"
        self.assertEqual(json.loads(self.get(post, method="POST", body="event=mi_license_agreed")[2]), {"success": True})
        self.assertEqual(json.loads(self.get(post, method="POST", body="a=1&event=mi_launched")[2]), {"success": True})
        launch = {"success": True, "fle_obj": {"k": 1}, "campaign_name": "spring", "exit_utm_campaign": "e"}
        self.s.settings(launch_answer=launch)
        self.assertEqual(json.loads(self.get(post, method="POST", body="event=mi_launched")[2]), launch)
        self.assertEqual(json.loads(self.get(post, method="POST", body="event=mi_admin_launched")[2]), {"success": True})
        self.s.settings(launch_answer="not json")
        self.assertEqual(self.get(post, method="POST", body="event=mi_launched")[2], b"not json")

    def test_handshake_names_an_upload_address_on_the_same_port_and_the_put_is_recorded_whole(self):
        for port in (self.s.cloud_port, self.s.delegate_port):
            status, _, data = self.get("/nm3/stats/unified_install_stats?event=mi_failed&comment=a+b", port=port)
            answer = json.loads(data)
            self.assertEqual(status, 200)
            self.assertTrue(answer["success"])
            self.assertTrue(answer["url"].startswith("http://127.0.0.1:%d/upload/" % port), answer["url"])
            entry = self.s.requests(path="/nm3/stats/unified_install_stats", method="GET")[-1]
            self.assertEqual(Standin.form(entry), {"event": "mi_failed", "comment": "a b"})
        upload_path = answer["url"][len("http://127.0.0.1:%d" % port):]
        log = ("12:00:00.000 line \u00e9\n" * 50000).encode("utf-8")  # about 1 MB of text
        status, _, _ = self.get(upload_path, method="PUT", body=log, port=port, headers={"Content-Type": "text/plain"})
        self.assertEqual(status, 200)
        binary = bytes(range(256)) * 3
        self.get(upload_path, method="PUT", body=binary, port=port)
        text_entry, binary_entry = self.s.requests(method="PUT")[-2:]
        self.assertEqual((text_entry["body_encoding"], text_entry["body_length"]), ("text", len(log)))
        self.assertEqual(Standin.body_bytes(text_entry), log)
        self.assertEqual(binary_entry["body_encoding"], "base64")
        self.assertEqual(Standin.body_bytes(binary_entry), binary)
        self.s.settings(upload_url=" http://127.0.0.1:9/elsewhere ")
        self.assertEqual(json.loads(self.get("/nm3/stats/unified_install_stats?x=1")[2])["url"],
                         " http://127.0.0.1:9/elsewhere ")

    def test_other_endpoints(self):
        self.assertEqual(json.loads(self.get("/emu_host/miscellaneousstats", method="POST", body="tag=x")[2]),
                         {"success": True})
        self.assertEqual(self.get("/terms")[0], 200)
        self.assertEqual(self.get("/nm3/help_articles?lang=en")[0], 200)
        self.assertEqual(self.get("/nope")[0], 404)
        self.assertEqual(self.get("/downloads/missing.bin")[0], 404)
        self.assertEqual(self.get("/downloads/../../etc/passwd")[0], 404)
        self.assertEqual(self.get("/downloads/%2e%2e/requests.jsonl")[0], 404)


class Ranges(StandinCase):
    def test_range_table(self):
        n = len(FILE)
        cases = [
            # Range header, status, Content-Range, body
            (None, 200, None, FILE),
            ("bytes=0-", 206, "bytes 0-%d/%d" % (n - 1, n), FILE),
            ("bytes=100-", 206, "bytes 100-%d/%d" % (n - 1, n), FILE[100:]),
            ("bytes=100-199", 206, "bytes 100-199/%d" % n, FILE[100:200]),
            ("bytes=100-99999", 206, "bytes 100-%d/%d" % (n - 1, n), FILE[100:]),
            ("bytes=-10", 206, "bytes %d-%d/%d" % (n - 10, n - 1, n), FILE[-10:]),
            ("bytes=-99999", 206, "bytes 0-%d/%d" % (n - 1, n), FILE),
            ("bytes=%d-" % (n - 1), 206, "bytes %d-%d/%d" % (n - 1, n - 1, n), FILE[-1:]),
            ("bytes=%d-" % n, 416, "bytes */%d" % n, None),
            ("bytes=99999-", 416, "bytes */%d" % n, None),
            ("bytes=-0", 416, "bytes */%d" % n, None),
            # Not a single byte range: served whole.
            ("bytes=5-3", 200, None, FILE),
            ("bytes=0-1,5-6", 200, None, FILE),
            ("items=0-", 200, None, FILE),
            ("bytes=x-", 200, None, FILE),
            # Blanks are not part of a range: a real server ignores such a header.
            ("bytes = 100-", 200, None, FILE),
            ("bytes= 100-", 200, None, FILE),
            ("bytes=100 -", 200, None, FILE),
        ]
        for header, status, content_range, body in cases:
            with self.subTest(header=header):
                got_status, headers, data = self.get(URL_PATH, {"Range": header} if header else {})
                self.assertEqual(got_status, status)
                self.assertEqual(headers.get("Content-Range"), content_range)
                self.assertEqual(int(headers["Content-Length"]), len(data))
                if body is not None:
                    self.assertEqual(data, body)

    def test_empty_file(self):
        self.assertEqual(self.get("/downloads/empty.bin")[:1], (200,))
        status, headers, _ = self.get("/downloads/empty.bin", {"Range": "bytes=0-"})
        self.assertEqual((status, headers["Content-Range"]), (416, "bytes */0"))

    def test_head_gives_the_headers_only(self):
        c = self.connect()
        c.request("HEAD", URL_PATH, headers={"Range": "bytes=10-"})
        r = c.getresponse()
        self.assertEqual((r.status, r.getheader("Content-Length"), r.read()), (206, str(len(FILE) - 10), b""))
        c.request("GET", URL_PATH, headers={"Range": "bytes=10-19"})  # the connection stays usable
        self.assertEqual(c.getresponse().read(), FILE[10:20])

    def test_keep_alive_serves_many_requests_on_one_connection(self):
        c = self.connect()
        for offset in (0, 4000, 10000):
            c.request("GET", URL_PATH, headers={"Range": "bytes=%d-" % offset})
            self.assertEqual(c.getresponse().read(), FILE[offset:])
        c.request("POST", "/emu_host/get_cdn_host", body="a=b")
        self.assertEqual(c.getresponse().status, 200)
        ports = {e["client_port"] for e in self.s.requests()[-4:]}
        self.assertEqual(len(ports), 1)


class SameAsNginx(StandinCase):
    """The stand-in answers ranges the way a real server does."""

    def test_range_answers_match_nginx(self):
        try:
            from nginx import Nginx, NginxError
        except ImportError:
            self.skipTest("no nginx harness")
        n = len(FILE)
        headers = [None, "bytes=0-", "bytes=100-", "bytes=100-199", "bytes=100-99999", "bytes=-10",
                   "bytes=%d-" % (n - 1), "bytes=%d-" % n, "bytes=99999-", "bytes = 100-"]
        try:
            server = Nginx(self.s.cdn_root).start()
        except NginxError as error:
            self.skipTest(str(error))
        try:
            for header in headers:
                with self.subTest(header=header):
                    c = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
                    c.request("GET", URL_PATH, headers={"Range": header} if header else {})
                    r = c.getresponse()
                    theirs = (r.status, r.getheader("Content-Range"), r.read() if r.status != 416 else None)
                    c.close()
                    status, got, data = self.get(URL_PATH, {"Range": header} if header else {})
                    ours = (status, got.get("Content-Range"), data if status != 416 else None)
                    self.assertEqual(ours, theirs)
        finally:
            server.stop()


class Faults(StandinCase):
    def test_ignore_range(self):
        self.s.add_rule(path=URL_PATH, fault="ignore_range")
        status, headers, data = self.ranged("bytes=500-")
        self.assertEqual((status, headers.get("Content-Range"), data), (200, None, FILE))

    def test_status_416_even_for_a_good_range(self):
        self.s.add_rule(path=URL_PATH, fault="status_416", times=1)
        status, headers, _ = self.ranged("bytes=0-")
        self.assertEqual((status, headers["Content-Range"]), (416, "bytes */%d" % len(FILE)))
        self.assertEqual(self.ranged("bytes=0-")[0], 206)

    def test_drop_after_n_bytes_announces_the_full_length_then_closes(self):
        self.s.add_rule(path=URL_PATH, fault="drop_after", bytes=1000)
        c = self.connect()
        c.request("GET", URL_PATH, headers={"Range": "bytes=100-"})
        r = c.getresponse()
        self.assertEqual((r.status, r.getheader("Content-Length")), (206, str(len(FILE) - 100)))
        with self.assertRaises(http.client.IncompleteRead) as caught:
            r.read()
        self.assertEqual(caught.exception.partial, FILE[100:1100])

    def test_drop_after_zero_bytes_and_with_a_reset(self):
        self.s.add_rule(path=URL_PATH, fault="drop_after", bytes=0, reset=True, times=1)
        c = self.connect()
        c.request("GET", URL_PATH)
        r = c.getresponse()
        self.assertEqual(r.status, 200)
        with self.assertRaises((http.client.IncompleteRead, ConnectionResetError)):
            r.read()

    def test_drop_sends_nothing(self):
        self.s.add_rule(path="/api/getcountryforip", fault="drop")
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionResetError)):
            self.get("/api/getcountryforip")
        entry = self.s.requests(path="/api/getcountryforip")[-1]
        self.assertEqual((entry["fault"], entry["status"]), ("drop", None))

    def test_extra_byte_announced_in_the_headers(self):
        self.s.add_rule(path=URL_PATH, fault="extra_byte", byte="Z")
        n = len(FILE)
        status, headers, data = self.ranged("bytes=10000-")
        self.assertEqual((status, headers["Content-Range"]), (206, "bytes 10000-%d/%d" % (n, n + 1)))
        self.assertEqual(data, FILE[10000:] + b"Z")
        status, headers, data = self.get(URL_PATH)
        self.assertEqual((status, len(data), data[-1:]), (200, n + 1, b"Z"))
        # A range that ends before the end of the file gets no extra byte.
        self.assertEqual(self.ranged("bytes=0-9")[2], FILE[:10])

    def test_extra_byte_beyond_the_announced_length(self):
        self.s.add_rule(path=URL_PATH, fault="extra_byte", headers="file")
        s = socket.create_connection(("127.0.0.1", self.s.cloud_port), timeout=10)
        s.sendall(b"GET " + URL_PATH.encode() + b" HTTP/1.1\r\nHost: x\r\nRange: bytes=10200-\r\n\r\n")
        raw = b""
        while True:
            piece = s.recv(65536)
            if not piece:
                break
            raw += piece
        s.close()
        head, _, body = raw.partition(b"\r\n\r\n")
        head += b"\r\n"
        self.assertIn(b"Content-Length: 40\r\n", head)
        self.assertIn(b"Content-Range: bytes 10200-10239/10240\r\n", head)
        self.assertIn(b"Connection: close\r\n", head)
        self.assertEqual(body, FILE[10200:] + b"X")

    def test_total_replaced_or_shifted(self):
        n = len(FILE)
        self.s.add_rule(path=URL_PATH, fault="total", total=99, times=1)
        self.s.add_rule(path=URL_PATH, fault="total", total="*", times=1)
        self.s.add_rule(path=URL_PATH, fault="total", delta=-1, times=1)
        expected = ["bytes 5-%d/99" % (n - 1), "bytes 5-%d/*" % (n - 1), "bytes 5-%d/%d" % (n - 1, n - 1),
                    "bytes 5-%d/%d" % (n - 1, n)]
        for content_range in expected:
            status, headers, data = self.ranged("bytes=5-")
            self.assertEqual((status, headers["Content-Range"], data), (206, content_range, FILE[5:]))

    def test_respond_with_a_status_or_an_api_answer(self):
        self.s.add_rule(path=URL_PATH, fault="respond", status=503, body="busy", times=1)
        self.assertEqual(self.ranged("bytes=0-")[0::2], (503, b"busy"))
        self.s.add_rule(path="/emu_host/get_cdn_host", fault="respond", body={"success": False, "cdn_base_path": 7})
        status, headers, data = self.get("/emu_host/get_cdn_host", method="POST", body="")
        self.assertEqual((status, json.loads(data)), (200, {"success": False, "cdn_base_path": 7}))
        self.assertTrue(headers["Content-Type"].startswith("application/json"))
        self.s.add_rule(path="/upload/1", fault="respond", status=307, headers={"Location": "http://127.0.0.1:9/x"})
        status, headers, _ = self.get("/upload/1", method="PUT", body="log")
        self.assertEqual((status, headers["Location"]), (307, "http://127.0.0.1:9/x"))

    def test_stall_beyond_the_clients_timeout(self):
        self.s.add_rule(path="/api/getcountryforip", fault="stall", seconds=30, times=1)
        c = self.connect(timeout=0.5)
        c.request("GET", "/api/getcountryforip")
        started = time.monotonic()
        with self.assertRaises(socket.timeout):
            c.getresponse()
        self.assertLess(time.monotonic() - started, 5)
        c.close()
        entry = self.s.requests(path="/api/getcountryforip")[-1]
        self.assertEqual((entry["fault"], entry["status"]), ("stall", None))  # no answer is ever sent
        self.assertEqual(json.loads(self.get("/api/getcountryforip")[2]), {"country": "US"})

    def test_stall_after_bytes_then_continue(self):
        self.s.add_rule(path=URL_PATH, fault="stall", seconds=0.3, after_bytes=100, then="continue")
        started = time.monotonic()
        status, _, data = self.ranged("bytes=0-")
        self.assertGreaterEqual(time.monotonic() - started, 0.3)
        self.assertEqual((status, data), (206, FILE))

    def test_stall_after_bytes_then_close(self):
        self.s.add_rule(path=URL_PATH, fault="stall", seconds=0.2, after_bytes=100)
        c = self.connect()
        c.request("GET", URL_PATH)
        with self.assertRaises(http.client.IncompleteRead) as caught:
            c.getresponse().read()
        self.assertEqual(caught.exception.partial, FILE[:100])

    def test_throttle_delivers_the_same_bytes_slowly(self):
        self.s.add_rule(path=URL_PATH, fault="throttle", chunk=2048, interval=0.05)
        started = time.monotonic()
        self.assertEqual(self.ranged("bytes=0-")[2], FILE)
        self.assertGreaterEqual(time.monotonic() - started, 0.2)

    def test_after_and_times_count_matching_requests(self):
        rule = self.s.add_rule(path=URL_PATH, fault="respond", status=500, after=1, times=2)
        statuses = [self.ranged("bytes=0-")[0] for _ in range(5)]
        self.assertEqual(statuses, [206, 500, 500, 206, 206])
        (state,) = [r for r in self.s.rules() if r["id"] == rule]
        self.assertEqual((state["hits"], state["seen"]), (2, 3))

    def test_first_matching_rule_wins_and_matchers_combine(self):
        self.s.set_rules([
            {"id": "delegate-only", "path_prefix": "/emu_host/", "server": "delegate", "fault": "respond", "status": 502},
            {"id": "posts-with-body", "method": "POST", "body_contains": "oem=vanta", "fault": "respond", "status": 501},
            {"id": "query", "query_contains": "event=mi_failed", "fault": "respond", "status": 503},
            {"id": "resume", "header_contains": {"range": "bytes=10-"}, "fault": "respond", "status": 504},
        ])
        self.assertEqual(self.get("/emu_host/get_cdn_host", method="POST", body="oem=vanta",
                                  port=self.s.delegate_port)[0], 502)
        self.assertEqual(self.get("/emu_host/get_cdn_host", method="POST", body="oem=vanta")[0], 501)
        self.assertEqual(self.get("/emu_host/get_cdn_host", method="POST", body="oem=other")[0], 200)
        self.assertEqual(self.get("/nm3/stats/unified_install_stats?event=mi_failed")[0], 503)
        self.assertEqual(self.ranged("bytes=10-")[0], 504)
        self.assertEqual(self.ranged("bytes=0-")[0], 206)
        entry = self.s.requests(path=URL_PATH)[-2]
        self.assertEqual((entry["rule"], entry["fault"], entry["status"]), ("resume", "respond", 504))


class Control(StandinCase):
    def test_bad_control_requests_are_refused_whole(self):
        for body in ({"rules": [{"fault": "nonsense"}]}, {"rules": [{"fault": "drop", "pth": "/x"}]},
                     {"settings": {"colour": "red"}}, {"bogus": 1},
                     {"rules": [{"fault": "drop"}, {"fault": "drop", "times": "2"}]}):
            with self.subTest(body=body):
                with self.assertRaises(StandinError) as caught:
                    self.s.control(**body)
                self.assertIn("HTTP 400", str(caught.exception))
        self.assertEqual(self.s.rules(), [])

    def test_record_file_filters_and_control_requests_left_out(self):
        before = self.s.last_seq()
        self.get("/api/getcountryforip", {"X-Test": "one"})
        self.get("/emu_host/miscellaneousstats", method="POST", body="tag=x")
        self.s.rules()
        got = self.s.requests(since=before)
        self.assertEqual([e["path"] for e in got], ["/api/getcountryforip", "/emu_host/miscellaneousstats"])
        self.assertEqual([e["seq"] for e in got], [before + 1, before + 2])
        self.assertEqual(Standin.header(got[0], "x-test"), "one")
        self.assertEqual(self.s.requests(since=before, method="post")[0]["body"], "tag=x")
        self.assertEqual(self.s.record_lines()[-2:], got)  # flushed per request
        self.s.control(clear_requests=True)
        self.assertEqual(self.s.requests(), [])
        self.assertEqual(self.s.record_lines()[-1], got[-1])

    def test_wait_for_a_request(self):
        self.get("/api/getcountryforip")
        entry = self.s.wait_for(path="/api/getcountryforip", timeout=2)
        self.assertEqual(entry["method"], "GET")
        with self.assertRaises(StandinError):
            self.s.wait_for(path="/never", timeout=0.2)


class Process(unittest.TestCase):
    def test_fixed_ports_config_file_ready_line_and_clean_stop(self):
        with tempfile.TemporaryDirectory() as folder:
            probe = socket.socket()
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
            probe.close()
            config = os.path.join(folder, "config.json")
            with open(config, "w") as f:
                json.dump({"settings": {"country": "DE"},
                           "rules": [{"path": "/terms", "fault": "respond", "status": 418}]}, f)
            process = subprocess.Popen([sys.executable, STANDIN, "--port", str(port), "--delegate-port", "0",
                                        "--cdn-root", folder, "--config", config, "--record",
                                        os.path.join(folder, "r.jsonl")], stdout=subprocess.PIPE, text=True)
            try:
                line = process.stdout.readline().strip()
                self.assertRegex(line, r"^standin ready cloud=%d delegate=\d+$" % port)
                c = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
                c.request("GET", "/api/getcountryforip")
                self.assertEqual(json.loads(c.getresponse().read()), {"country": "DE"})
                c.request("GET", "/terms")
                self.assertEqual(c.getresponse().status, 418)
                c.close()
            finally:
                process.send_signal(signal.SIGTERM)
                self.assertEqual(process.wait(10), 0)
                process.stdout.close()

    def test_client_on_a_fixed_port_uses_the_next_port_for_the_delegate(self):
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
        probe.close()
        try:
            s = Standin(port=port).start()
        except StandinError:
            self.skipTest("port %d + 1 is taken" % port)
        try:
            self.assertEqual((s.cloud_port, s.delegate_port), (port, port + 1))
            self.assertEqual(s.cdn_base, "http://127.0.0.1:%d/downloads" % port)
        finally:
            s.stop()
        self.assertEqual(s.returncode, 0)


if __name__ == "__main__":
    unittest.main()

"""The user's proxy settings and real TLS, for real under Wine: one pipeline worker
(tests/win/pipeline_win's driver) against the stand-in services, Debian's tinyproxy and
nginx, all on 127.0.0.1. The settings are the registry values WinHTTP reads
(Connections\\DefaultConnectionSettings); https uses a CA made here and trusted only in
the test's prefix.

The servers are addressed as "localhost" and the proxy as "127.0.0.1": Wine's WinHTTP
writes a relative request target (and no CONNECT) when the proxy's host name equals the
server's, and matches certificates by DNS name, not by IP address."""
import hashlib
import http.server
import os
import random
import shutil
import socketserver
import tempfile
import threading
import unittest

import installer_run
import nmbwine
import user_proxy
from certs import TestCa
from nginx import Nginx
from standin_client import Standin
from tinyproxy import Tinyproxy

VERSION = "16.0.3.1018"
HASH = "3f9c2a7e51d84b06a9e3c1f27d5b8e40"
BUILD = "windows/vanta/%s/%s" % (VERSION, HASH)
INSTALLER_PIN_PATH = "x64/Nimbra-Installer_16.0.3.1018_amd64_native.exe"
LOOKUP = "/emu_host/get_cdn_host"
METADATA = "%s/Android/metadata.txt" % BUILD
IMAGE = "%s/Android/Baklava64/Baklava64.exe" % BUILD
INSTALLER = "%s/%s" % (BUILD, INSTALLER_PIN_PATH)


def driver():
    return os.path.join(installer_run.build_dir(), "tests", "win", "pipeline_win", "pipeline_driver.exe")


def by_name(url):
    return url.replace("//127.0.0.1:", "//localhost:")


class LocalServer:
    """A small server of the test's own on 127.0.0.1, serving on a thread."""

    def start(self):
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        return self

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class HugeAnswer(LocalServer):
    """A server on 127.0.0.1 whose every answer is 2 GiB without a length, sent as
    fast as the client takes it; `sent` counts the bytes that left."""

    def __init__(self):
        outer = self
        self.sent = 0

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.0"

            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "application/x-ns-proxy-autoconfig")
                self.end_headers()
                piece = b"//" + b"x" * 65534
                try:
                    for _ in range((2 << 30) // len(piece)):
                        self.wfile.write(piece)
                        outer.sent += len(piece)
                except OSError:
                    pass

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.url = "http://localhost:%d/huge.pac" % self.server.server_address[1]


class GarbageProxy(LocalServer):
    """A "proxy" on 127.0.0.1 that answers every request, CONNECT included, with a
    line that is not HTTP and closes."""

    def __init__(self):
        class Handler(socketserver.StreamRequestHandler):
            def handle(self):
                self.rfile.readline()
                self.wfile.write(b"garbage, not a status line\r\n\r\n")

        self.server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.address = "127.0.0.1:%d" % self.server.server_address[1]


class ProxyTestCase(unittest.TestCase):
    def setUp(self):
        self.prefix = nmbwine.Prefix()
        self.addCleanup(self.prefix.close)
        self.standin = Standin().start()
        self.addCleanup(self.standin.stop)
        self.cloud = by_name(self.standin.cloud_base)
        self.delegate = by_name(self.standin.delegate_base)
        self.cdn = by_name(self.standin.cdn_base)
        self.standin.settings(cdn_base_path=self.cdn)

        rng = random.Random(16)
        self.image = bytes(rng.getrandbits(8) for _ in range(300_000))
        with open(installer_run.built("standin-full-installer.exe"), "rb") as f:
            self.installer = f.read()
        self.files = {
            METADATA: '{\n  "Baklava64": "%s"\n}\n' % hashlib.md5(self.image).hexdigest(),
            IMAGE: self.image,
            INSTALLER: self.installer,
        }
        for relative, data in self.files.items():
            self.standin.put_file(relative, data)
        with open(os.path.join(self.prefix.drive_c, "pins.txt"), "w") as f:
            f.write("version %s\nhash %s\nimage Baklava64\ninstaller %s %d %s\n" % (
                VERSION, HASH, INSTALLER_PIN_PATH, len(self.installer), hashlib.sha256(self.installer).hexdigest()))

    def proxy(self, **kw):
        proxy = Tinyproxy(**kw).start()
        self.addCleanup(proxy.stop)
        return proxy

    def user_settings(self, **kw):
        self.prefix.import_reg(user_proxy.reg_text(**kw))

    def run_driver(self, cdn=None, timeout=300, extra=()):
        args = [driver(), "--pins", "C:\\pins.txt", "--data-folder", "C:\\Nimbra Data\\Nimbra_vanta", "--proceed",
                "--cloud", self.cloud, "--delegate", self.delegate, "--cdn", cdn or self.cdn] + list(extra)
        env = {"NMB_STANDIN_RECORD": "C:\\record.txt", "NMB_STANDIN_EXIT_CODE": "0"}
        result = nmbwine.run_captured([nmbwine.wine_loader()] + args, env=self.prefix.env(env), capture_output=True,
                                      text=True, timeout=timeout)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        lines = result.stdout.replace("\r", "").split("\n")
        self.assertIn("done", lines, result.stdout + result.stderr)
        messages = [line[len("message "):] for line in lines if line.startswith("message ")]
        log_name = [line[4:] for line in lines if line.startswith("log ")][0].split("\\")[-1]
        with open(os.path.join(self.prefix.local_appdata, "Nimbra_vanta", "logs", log_name), encoding="utf-8") as f:
            log = [line[13:] for line in f.read().splitlines()]
        return messages, log

    def assert_installed(self, messages, log):
        """The run ended with the hand-off: both downloads matched their digests."""
        self.assertEqual(messages[-2:], ["HandedOff", "InstallerExited(0)"], "\n".join(log))
        self.assertIn('"Baklava64" md5 "%s"' % hashlib.md5(self.image).hexdigest(), log)
        with open(os.path.join(self.prefix.drive_c, "record.txt"), encoding="utf-8") as f:
            self.assertIn("--from-micro", f.read())


class ProxySettingsTest(ProxyTestCase):
    def test_manual_proxy_carries_every_request(self):
        proxy = self.proxy()
        self.user_settings(proxy="http=%s;https=%s" % (proxy.address, proxy.address), bypass="*.example.com;intranet")
        messages, log = self.run_driver()
        self.assert_installed(messages, log)
        self.assertEqual(proxy.requests(), [
            "POST %s%s HTTP/1.1" % (self.cloud, LOOKUP),
            "GET %s/%s HTTP/1.1" % (self.cdn, METADATA),
            "GET %s/%s HTTP/1.1" % (self.cdn, IMAGE),
            "GET %s/%s HTTP/1.1" % (self.cdn, INSTALLER),
        ])
        self.assertIn('proxy for the first request "%s%s": Some("%s") (the user\'s manual proxy)'
                      % (self.cloud, LOOKUP, proxy.address), log)
        # What reached the stand-in came through the proxy.
        seen = self.standin.requests()
        self.assertEqual(len(seen), 4)
        for entry in seen:
            self.assertIn("tinyproxy", Standin.header(entry, "Via", ""), entry["path"])

    def test_the_statistics_sender_uses_the_proxy_too(self):
        proxy = self.proxy()
        self.user_settings(proxy=proxy.address)
        messages, log = self.run_driver(extra=["--stats"])
        self.assert_installed(messages, log)
        # Two threads send at once: the same requests, in any order.
        seen = self.standin.requests()
        self.assertGreater(len([e for e in seen if e["path"] == "/nm3/stats/unified_install_stats"]), 1)
        self.assertEqual(sorted(proxy.requests()), sorted(
            "%s http://localhost:%d%s%s HTTP/1.1" % (e["method"], e["port"], e["path"], "?" + e["query"] if e["query"] else "")
            for e in seen))
        for entry in seen:
            self.assertIn("tinyproxy", Standin.header(entry, "Via", ""), entry["path"])

    def test_a_host_in_the_bypass_list_goes_direct(self):
        proxy = self.proxy()
        self.user_settings(proxy=proxy.address, bypass="*.example.com; LOCALHOST")
        messages, log = self.run_driver()
        self.assert_installed(messages, log)
        self.assertEqual(proxy.requests(), [])
        self.assertIn('proxy for the first request "%s%s": None (the user\'s manual proxy, host in its bypass list)'
                      % (self.cloud, LOOKUP), log)
        for entry in self.standin.requests():
            self.assertIsNone(Standin.header(entry, "Via"), entry["path"])

    def test_a_pac_script_chooses_per_url(self):
        proxy = self.proxy()
        # Only the Android folder of the build goes through the proxy.
        self.standin.put_file("proxy.pac", """function FindProxyForURL(url, host) {
    if (shExpMatch(url, "*/Android/*")) return "PROXY %s";
    return "DIRECT";
}
""" % proxy.address)
        self.user_settings(pac=self.cdn + "/proxy.pac")
        messages, log = self.run_driver()
        self.assert_installed(messages, log)
        self.assertEqual(proxy.requests(), [
            "GET %s/%s HTTP/1.1" % (self.cdn, METADATA),
            "GET %s/%s HTTP/1.1" % (self.cdn, IMAGE),
        ])
        self.assertIn('proxy for the first request "%s%s": None (the PAC script "%s/proxy.pac")'
                      % (self.cloud, LOOKUP, self.cdn), log)
        self.assertTrue(self.standin.requests(path="/downloads/proxy.pac"))

    def test_a_pac_script_that_cannot_be_had_falls_back_to_the_manual_proxy(self):
        proxy = self.proxy()
        self.user_settings(proxy=proxy.address, pac=self.cdn + "/missing.pac")
        messages, log = self.run_driver()
        self.assert_installed(messages, log)
        self.assertEqual(len(proxy.requests()), 4, proxy.requests())
        failures = [line for line in log if line.startswith('proxy by the PAC script "%s/missing.pac"' % self.cdn)]
        self.assertTrue(failures, "\n".join(log))
        self.assertRegex(failures[0], r"failed, using the manual settings for the rest of the session: "
                                      r"WinHttpGetProxyForUrl failed: os error \d+$")
        # Each failure is logged once, however often it happens.
        self.assertEqual(len(failures), len(set(failures)))

    def test_a_pac_script_that_hangs_throws_or_is_huge_is_given_up_once(self):
        self.standin.put_file("loop.pac", "function FindProxyForURL(url, host) { while (true) {} }\n")
        self.standin.put_file("throw.pac", "function FindProxyForURL(url, host) { throw new Error('no'); }\n")
        huge = HugeAnswer().start()
        self.addCleanup(huge.stop)
        cases = [
            ("loop", self.cdn + "/loop.pac", r": no answer within 10 s$"),
            ("throw", self.cdn + "/throw.pac", r": WinHttpGetProxyForUrl failed: os error \d+$"),
            ("2 GiB", huge.url, r": the PAC script is larger than 4194304 bytes$"),
        ]
        for name, pac, error in cases:
            with self.subTest(name):
                self.user_settings(pac=pac)
                messages, log = self.run_driver()
                self.assert_installed(messages, log)
                failures = [line for line in log if line.startswith('proxy by the PAC script "%s"' % pac)]
                # Once for the session, which then goes direct.
                self.assertEqual(len(failures), 1, "\n".join(log))
                self.assertIn("failed, going direct for the rest of the session", failures[0])
                self.assertRegex(failures[0], error)
        # The huge answer was read no further than the limit.
        self.assertLess(huge.sent, 64 << 20)

    def test_a_garbled_answer_to_connect_names_the_proxy(self):
        proxy = GarbageProxy().start()
        self.addCleanup(proxy.stop)
        # The lookup goes direct; the CDN's https requests meet the proxy.
        self.user_settings(proxy="https=%s" % proxy.address)
        self.standin.settings(cdn_base_path="https://localhost:9/downloads")
        messages, log = self.run_driver()
        self.assertEqual(messages[-1], "DownloadFailed", messages)
        url = "https://localhost:9/downloads/%s" % METADATA
        named = [line for line in log
                 if line.startswith('"%s" failed' % url) and 'through the proxy "%s"' % proxy.address in line]
        self.assertTrue(named, "\n".join(log))

    def test_a_proxy_asking_for_credentials_fails_the_attempts_and_says_so(self):
        proxy = self.proxy(basic_auth=("nimbra", "not-given"))
        self.user_settings(proxy=proxy.address)
        messages, log = self.run_driver()
        self.assertEqual(messages[-1], "DownloadFailed", messages)
        # The lookup meets the 407 on the cloud base or, when a busy machine made the
        # cloud's attempts fail otherwise first, on the delegate.
        asked = ['"%s%s": HTTP 407, the proxy "%s" asks for credentials' % (base, LOOKUP, proxy.address)
                 for base in (self.cloud, self.delegate)]
        self.assertTrue(any(line in log for line in asked), log)
        self.assertIn("%s/%s: HTTP 407" % (self.cdn, METADATA), log)
        # Nothing got past the proxy.
        self.assertEqual(self.standin.requests(), [])


class TlsTest(ProxyTestCase):
    """nginx over https with certificates made here."""

    def setUp(self):
        super().setUp()
        self.work = tempfile.mkdtemp(prefix="nmb-tls-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.ca = TestCa(os.path.join(self.work, "ca"))
        shutil.copy(self.ca.cert, os.path.join(self.prefix.drive_c, "test-root.pem"))
        trusted = self.prefix.wine([installer_run.built("trust_root.exe"), "C:\\test-root.pem"], capture_output=True,
                                   text=True)
        self.assertEqual(trusted.returncode, 0, trusted.stdout + trusted.stderr)
        self.site = os.path.join(self.work, "site")
        for relative, data in self.files.items():
            path = os.path.join(self.site, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data.encode() if isinstance(data, str) else data)

    def https(self, certificate):
        server = Nginx(self.site, tls=certificate, host="localhost").start()
        self.addCleanup(server.stop)
        return server

    def served(self, server):
        """The paths nginx answered. Inside a proxy's tunnel Wine writes the request
        target as an absolute URL (and HTTP/1.0), which nginx takes as well."""
        paths = []
        for line in server.access_log():
            method, target, _ = line.split('"')[1].split(" ")
            paths.append(method + " " + target.replace(server.origin, "", 1))
        return paths

    def test_the_pipeline_completes_over_https(self):
        server = self.https(self.ca.server("good", ["localhost"]))
        self.standin.settings(cdn_base_path=server.base)
        messages, log = self.run_driver()
        self.assert_installed(messages, log)
        self.assertIn('CDN base "%s"' % server.base, log)
        self.assertEqual(self.served(server), ["GET /downloads/%s" % p for p in (METADATA, IMAGE, INSTALLER)])

    def test_https_through_the_proxy_is_tunnelled(self):
        server = self.https(self.ca.server("good", ["localhost"]))
        proxy = self.proxy()
        self.user_settings(proxy=proxy.address)
        self.standin.settings(cdn_base_path=server.base)
        messages, log = self.run_driver()
        self.assert_installed(messages, log)
        self.assertIn('proxy for the first request "%s%s": Some("%s") (the user\'s manual proxy)'
                      % (self.cloud, LOOKUP, proxy.address), log)
        requests = proxy.requests()
        # The plain lookup as an absolute-URL request, then only tunnels to nginx
        # (one per connection: a kept-alive tunnel carries several requests).
        self.assertEqual(requests[0], "POST %s%s HTTP/1.1" % (self.cloud, LOOKUP))
        self.assertTrue(requests[1:], requests)
        self.assertEqual(set(requests[1:]), {"CONNECT localhost:%d HTTP/1.1" % server.port}, requests)
        self.assertEqual(self.served(server), ["GET /downloads/%s" % p for p in (METADATA, IMAGE, INSTALLER)])

    def test_a_tunnel_refused_for_credentials_is_logged(self):
        server = self.https(self.ca.server("good", ["localhost"]))
        proxy = self.proxy(basic_auth=("nimbra", "not-given"))
        # The lookup goes direct; only the CDN's https requests meet the proxy.
        self.user_settings(proxy="https=%s" % proxy.address)
        self.standin.settings(cdn_base_path=server.base)
        messages, log = self.run_driver()
        self.assertEqual(messages[-1], "DownloadFailed", messages)
        url = "%s/%s" % (server.base, METADATA)
        refused = '"%s": HTTP 407, the proxy "%s" asks for credentials' % (url, proxy.address)
        if refused in log:
            self.assertEqual(log[-1], "%s: HTTP 407" % url)
        else:
            # Wine ends a tunnel refused with 407 as a secure-channel error; the line names the proxy.
            self.assertIn('"%s" failed on the secure channel through the proxy "%s": WinHttpSendRequest failed: '
                          'os error 12157' % (url, proxy.address), log)
            self.assertEqual(log[-1], "WinHttpSendRequest failed: os error 12157")
        self.assertEqual(proxy.requests(), ["CONNECT localhost:%d HTTP/1.1" % server.port])
        self.assertEqual(server.access_log(), [])

    def test_certificate_failures_name_their_cause(self):
        stranger = TestCa(os.path.join(self.work, "stranger"), "Stranger Root")
        cases = [
            ("expired", self.ca.server("expired", ["localhost"], "20200101000000Z", "20200201000000Z"),
             "expired or not yet valid"),
            ("wrong name", self.ca.server("wrong-name", ["wrong.example"]), "wrong name"),
            ("untrusted", stranger.server("untrusted", ["localhost"]), "untrusted or unknown root"),
            ("self-signed", self.ca.self_signed("self-signed", ["localhost"]), "untrusted or unknown root"),
        ]
        for name, certificate, cause in cases:
            with self.subTest(name):
                server = self.https(certificate)
                self.standin.settings(cdn_base_path=server.base)
                messages, log = self.run_driver()
                server.stop()
                self.assertEqual(messages[-1], "DownloadFailed", messages)
                url = "%s/%s" % (server.base, METADATA)
                failed = [i for i, line in enumerate(log) if line.startswith('"%s" failed on the secure channel: ' % url)]
                self.assertTrue(failed, "\n".join(log))
                error = log[failed[0]].split(": ", 1)[1]
                self.assertRegex(error, r"^WinHttp(SendRequest|ReceiveResponse) failed: os error \d+$")
                cause_line = log[failed[0] + 1]
                if "no secure-failure flags" in cause_line:
                    # Wine: no flags to name a cause by.
                    self.assertEqual(cause_line, "secure channel failure: no cause given, the system reported no "
                                                 "secure-failure flags (os error %s)" % error.rsplit(" ", 1)[1])
                else:
                    self.assertRegex(cause_line, r"^secure channel failure: .*%s.* \(flags 0x[0-9a-f]+\)$" % cause)
                # The error itself keeps its form and ends the stage.
                self.assertEqual(log[-1], error, "\n".join(log))


if __name__ == "__main__":
    unittest.main()

"""The statistics sender for real under Wine: WinHTTP, the run log and the registry,
against the stand-in services. A small driver program (tests/win/stats_win/driver)
starts the sender the way the installer does and raises chosen events."""
import json
import os
import re
import subprocess
import time
import unittest

import installer_run
import nmbwine
from standin_client import Standin

EVENTS = "/nm3/stats/unified_install_stats"
COMMON = ["product_version", "engine_version", "client_version", "installer_arch", "oem", "os",
          "campaign_hash", "campaign_name", "exit_utm_campaign", "locale", "time_since_launch",
          "old_product_version", "user_priv", "install_mode"]
EVENT_TAIL = ["event", "comment", "error_category", "bytes_downloaded", "hypervisor", "arg1", "arg2"]
LAUNCH_TAIL = ["hypervisor", "event", "arg1", "arg2"]
HANDSHAKE_TAIL = ["event", "error_category", "comment", "bytes_downloaded"]
EVENT_HEADERS = ["x_oem", "x_machine_id", "x_version_machine_id", "x_android_image", "Content-Type"]
ID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
HOST_KEY = r"HKEY_CURRENT_USER\Software\Nimbra_vanta"


def driver():
    return os.path.join(installer_run.build_dir(), "tests", "win", "stats_win", "stats_driver.exe")


class Run:
    def __init__(self, prefix, completed, seconds):
        self.exit_code = nmbwine.signed_exit(completed.returncode)
        self.stdout = completed.stdout
        self.stderr = completed.stderr
        self.seconds = seconds
        first = completed.stdout.split("\n", 1)[0].strip()
        self.log_path = prefix.unix_path(first[4:]) if first.startswith("log ") and len(first) > 4 else None
        self.log_text = ""
        if self.log_path:
            with open(self.log_path, encoding="utf-8") as f:
                self.log_text = f.read()

    @property
    def messages(self):
        return installer_run.RunResult(self.exit_code, self.log_path, self.log_text).messages


class StatsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = nmbwine.Prefix()
        cls.standin = Standin().start()

    @classmethod
    def tearDownClass(cls):
        cls.standin.stop()
        cls.prefix.close()

    def setUp(self):
        self.standin.control(reset=True, clear_requests=True)
        self.prefix.import_reg("[-%s]\n" % HOST_KEY)

    def run_driver(self, scenario, timeout=120, **options):
        args = [driver(), scenario, "cloud=" + self.standin.cloud_base, "delegate=" + self.standin.delegate_base]
        args += ["%s=%s" % item for item in options.items()]
        started = time.monotonic()
        completed = self.prefix.wine(args, capture_output=True, text=True, timeout=timeout)
        return Run(self.prefix, completed, time.monotonic() - started)

    def stats_requests(self):
        return [r for r in self.standin.requests() if r["path"] in (EVENTS, "/api/getcountryforip")
                or r["path"].startswith("/upload/") or r["path"] == "/emu_host/miscellaneousstats"]

    def posted_events(self, server=None):
        return [Standin.form(r)["event"] for r in self.standin.requests(path=EVENTS, method="POST")
                if server is None or r["server"] == server]

    # --- events ---------------------------------------------------------------

    def test_events_in_order_with_exact_forms_and_headers(self):
        run = self.run_driver("events", mode="upgrade", old="16.0.2.900")
        self.assertEqual(run.exit_code, 0, run.stderr)
        seen = self.stats_requests()
        summary = [(r["method"], r["path"], Standin.form(r).get("event")) for r in seen]
        self.assertEqual(summary[:8], [
            ("GET", "/api/getcountryforip", None),
            ("POST", EVENTS, "mi_launched"),
            ("POST", EVENTS, "mi_admin_launched"),
            ("POST", EVENTS, "mi_license_agreed"),
            ("POST", EVENTS, "mi_checks_os_passed"),
            ("POST", EVENTS, "mi_download_failed"),
            ("POST", EVENTS, "mi_download_failed"),
            ("POST", EVENTS, "mi_vtx_disabled_popup_shown"),
        ], run.log_text)
        self.assertEqual([r["method"] for r in seen[8:]], ["GET", "PUT"])
        self.assertTrue(all(r["server"] == "cloud" for r in seen))

        launched, admin, agreed, os_passed, failed = seen[1], seen[2], seen[3], seen[4], seen[5]
        self.assertEqual([k for k, _ in Standin.form_pairs(launched)], COMMON + LAUNCH_TAIL)
        self.assertEqual([k for k, _ in Standin.form_pairs(agreed)], COMMON + EVENT_TAIL)
        form = Standin.form(launched)
        self.assertEqual(form["user_priv"], "non_admin")
        self.assertEqual(form["install_mode"], "noinstall")
        self.assertEqual(form["old_product_version"], "")
        self.assertEqual(Standin.form(admin)["user_priv"], "admin")
        form = Standin.form(agreed)
        self.assertEqual(form["install_mode"], "upgrade")
        self.assertEqual(form["old_product_version"], "16.0.2.900")
        self.assertEqual(form["product_version"], "16.0.3.1018")
        self.assertEqual(form["campaign_hash"], "5f2a9c")
        self.assertRegex(form["os"], r"^\d+\.\d+\.\d+\.0$")
        self.assertEqual(Standin.form(os_passed)["arg1"], form["os"])
        self.assertEqual(Standin.form(seen[7])["install_mode"], "noinstall")
        # Percent-encoding as the service expects it: blanks as "+", lower-case escapes.
        self.assertIn("&comment=http%3a%2f%2f127.0.0.1%2fa+b%3a+HTTP+404&error_category=&bytes_downloaded=1024&",
                      failed["body"])

        for entry in seen[1:8]:
            ours = [n for n in Standin.header_names(entry) if n.startswith("x_") or n == "Content-Type"]
            self.assertEqual(ours, EVENT_HEADERS)
            self.assertEqual(Standin.header(entry, "x_oem"), "vanta")
            self.assertEqual(Standin.header(entry, "x_android_image"), "Baklava64")
            self.assertEqual(Standin.header(entry, "Content-Type"), "application/x-www-form-urlencoded")
            self.assertIsNone(Standin.header(entry, "User-Agent"))
            self.assertRegex(Standin.header(entry, "x_machine_id"), ID)
            self.assertRegex(Standin.header(entry, "x_version_machine_id"), ID)

        # The failure event went out as a report with the run log.
        handshake, put = seen[8], seen[9]
        self.assertEqual([k for k, _ in Standin.form_pairs(handshake)], COMMON + HANDSHAKE_TAIL)
        query = Standin.form(handshake)
        self.assertEqual((query["event"], query["error_category"], query["comment"], query["bytes_downloaded"]),
                         ("mi_closed", "downloading_failed", "The operation was canceled by the user", "2048"))
        self.assertEqual(query["install_mode"], "upgrade")
        machine_id = Standin.header(handshake, "x_machine_id")
        self.assertEqual(Standin.header(handshake, "User-Agent"), "Nimbra/16.0.3.1018/%s gzip" % machine_id)
        self.assertIsNone(Standin.header(handshake, "Content-Type"))
        self.assertIsNone(Standin.header(handshake, "x_android_image"))
        self.assertEqual(Standin.header(put, "Content-Type"), "text/plain")
        self.assertEqual(Standin.header(put, "User-Agent"), "Nimbra/16.0.3.1018/%s gzip" % machine_id)
        uploaded = Standin.body_bytes(put).decode("utf-8")
        self.assertTrue(run.log_text.startswith(uploaded), uploaded)
        self.assertIn("stat mi_closed downloading_failed", uploaded)

        messages = run.messages
        self.assertIn('country "US", stats host %s' % self.standin.cloud_base, messages)
        self.assertIn("campaign from mi_launched: None", messages)
        self.assertIn("stat mi_license_agreed ", messages)
        self.assertEqual(messages.count("stat mi_license_agreed "), 1)
        self.assertIn("failure report mi_closed sent", messages)
        # After the stop, a post is dropped; nothing is sent for it.
        self.assertEqual(messages[-2:], ["the stats sender has stopped; a stat is dropped", "exiting 0"])
        self.assertNotIn("mi_download_completed", self.posted_events())

        # The identity of the first run is kept by the next one.
        self.standin.control(clear_requests=True)
        self.run_driver("quiet")
        again = self.standin.requests(path=EVENTS, method="POST")[0]
        self.assertEqual(Standin.header(again, "x_machine_id"), machine_id)
        self.assertEqual(Standin.header(again, "x_version_machine_id"), Standin.header(put, "x_version_machine_id"))

    def test_campaign_of_the_launch_answer_is_repeated(self):
        self.standin.settings(launch_answer={"success": True, "fle_obj": {"campaign_name": "spring sale",
                                                                         "exit_utm_campaign": "exit/1"}})
        run = self.run_driver("events")
        self.assertIn('campaign from mi_launched: Some(Campaign { name: "spring sale", exit: "exit/1" })', run.messages)
        posts = self.standin.requests(path=EVENTS, method="POST")
        self.assertEqual(Standin.form(posts[0])["campaign_name"], "")
        for entry in posts[1:]:
            self.assertEqual(Standin.form(entry)["campaign_name"], "spring sale")
            self.assertEqual(Standin.form(entry)["exit_utm_campaign"], "exit/1")
        self.assertIn("&campaign_name=spring+sale&exit_utm_campaign=exit%2f1&", posts[1]["body"])

    def test_country_cn_chooses_the_delegate(self):
        self.standin.settings(country="cn")
        run = self.run_driver("quiet")
        self.assertIn('country "cn", stats host %s' % self.standin.delegate_base, run.messages)
        lookup = self.standin.requests(path="/api/getcountryforip")
        self.assertEqual([r["server"] for r in lookup], ["cloud"])
        self.assertEqual(self.posted_events("delegate"), ["mi_launched", "mi_admin_launched"])
        self.assertEqual(self.posted_events("cloud"), [])

    def test_a_host_override_is_the_only_host_tried(self):
        # Same service, but not one of the two bases: "localhost" instead of the address.
        override = "http://localhost:%d/" % self.standin.cloud_port
        self.prefix.import_reg('[%s]\n"Host"="  %s  "\n' % (HOST_KEY, override))
        self.standin.settings(country="cn")
        self.standin.add_rule(path=EVENTS, method="POST", body_contains="event=mi_launched", fault="respond",
                              status=503)
        run = self.run_driver("second")
        posts = self.standin.requests(path=EVENTS, method="POST")
        self.assertEqual([(r["server"], Standin.form(r)["event"]) for r in posts], [("cloud", "mi_launched")] * 3)
        for entry in posts:
            self.assertEqual(Standin.header(entry, "Host"), "localhost:%d" % self.standin.cloud_port)
        expected = "stat http://localhost:%d%s: HTTP 503" % (self.standin.cloud_port, EVENTS)
        self.assertEqual(run.messages.count(expected), 3, run.log_text)

    def test_another_instance_sends_only_mi_launched(self):
        self.run_driver("second")
        self.assertEqual(self.posted_events(), ["mi_launched"])

    def test_a_failing_first_host_is_retried_on_the_other(self):
        self.standin.add_rule(server="cloud", path=EVENTS, method="POST", fault="respond", status=500, times=3)
        self.standin.add_rule(server="delegate", path=EVENTS, method="POST", fault="drop", times=1)
        self.run_driver("quiet")
        posts = self.standin.requests(path=EVENTS, method="POST")
        self.assertEqual([(r["server"], Standin.form(r)["event"]) for r in posts],
                         [("cloud", "mi_launched")] * 3 + [("delegate", "mi_launched")] * 2 +
                         [("cloud", "mi_admin_launched")])

    def test_exit_waits_for_the_queue_within_the_request_timeouts(self):
        # The first launch post stalls far longer than its 5 s limit; the sender gives
        # up on it, tries again, then sends the rest before the program ends.
        self.standin.add_rule(path=EVENTS, method="POST", body_contains="event=mi_launched", fault="stall",
                              seconds=120, times=1)
        run = self.run_driver("events", timeout=100)
        self.assertEqual(run.exit_code, 0)
        self.assertLess(run.seconds, 100)
        self.assertEqual(self.posted_events()[:3], ["mi_launched", "mi_launched", "mi_admin_launched"])
        self.assertIn("mi_vtx_disabled_popup_shown", self.posted_events())
        self.assertEqual(len(self.standin.requests(path_prefix="/upload/", method="PUT")), 1)
        self.assertTrue(any(m.startswith("stat %s%s: " % (self.standin.cloud_base, EVENTS)) for m in run.messages))

    # --- failure reports ----------------------------------------------------------

    def test_a_redirected_upload_fails_and_is_not_followed(self):
        self.standin.add_rule(path_prefix="/upload/", method="PUT", fault="respond", status=307, times=1,
                              headers={"Location": self.standin.cloud_base + "/moved"})
        run = self.run_driver("events")
        handshakes = self.standin.requests(path=EVENTS, method="GET")
        self.assertEqual([r["server"] for r in handshakes], ["cloud", "delegate"])
        self.assertEqual(len(self.standin.requests(path_prefix="/upload/", method="PUT")), 2)
        self.assertEqual(self.standin.requests(path="/moved"), [])
        url = "%s%s?%s" % (self.standin.cloud_base, EVENTS, handshakes[0]["query"])
        self.assertIn("failure report via %s: PUT answered HTTP 307" % url, run.messages)
        self.assertIn("failure report mi_closed sent", run.messages)

    def test_a_handshake_without_success_tries_the_other_host(self):
        answer = '{"success":"true","url":"%s/upload/x"}' % self.standin.cloud_base
        self.standin.add_rule(path=EVENTS, method="GET", server="cloud", fault="respond", status=200, body=answer)
        self.standin.add_rule(path=EVENTS, method="GET", server="delegate", fault="respond", status=200,
                              body={"success": False})
        run = self.run_driver("events")
        self.assertEqual([r["server"] for r in self.standin.requests(path=EVENTS, method="GET")],
                         ["cloud", "delegate"])
        self.assertEqual(self.standin.requests(path_prefix="/upload/"), [])
        lines = [m for m in run.messages if m.startswith("failure report via ")]
        self.assertEqual(len(lines), 2)
        self.assertTrue(lines[0].endswith(": the handshake named no upload url: %s" % quoted(answer)), lines[0])
        self.assertIn("failure report mi_closed not sent", run.messages)
        # No ordinary post is made for a report that failed.
        self.assertNotIn("mi_closed", self.posted_events())

    def test_a_crash_on_a_worker_thread_reports_the_run_log(self):
        for scenario, comment in [
            ("crash", re.compile(r"^panicked at .*stats_driver\.cpp:\d+:\d+:\ndeliberate crash on a worker$")),
            ("crash-av", re.compile(r"^panicked at <unknown>:0:0:\nexception 0xc0000005 at 0x[0-9a-f]+$")),
            ("throw", re.compile(r"^panicked at <unknown>:0:0:\nuncaught exception: deliberate exception on a worker$")),
            # The faulting thread holds the run log's lock: the report, which logs,
            # must not wait for it (its own log lines are dropped).
            ("crash-av-logging", re.compile(r"^panicked at <unknown>:0:0:\nexception 0xc0000005 at 0x[0-9a-f]+$")),
        ]:
            with self.subTest(scenario=scenario):
                self.standin.control(clear_requests=True)
                run = self.run_driver(scenario)
                if not scenario.startswith("crash-av"):
                    self.assertNotEqual(run.exit_code, 0)  # Wine's debugger picks the code of the other one
                handshakes = self.standin.requests(path=EVENTS, method="GET")
                self.assertEqual(len(handshakes), 1, run.log_text)
                query = Standin.form(handshakes[0])
                self.assertEqual((query["event"], query["error_category"], query["install_mode"]),
                                 ("mi_failed", "UnhandledException", "fresh"))
                self.assertRegex(query["comment"], comment)
                put = self.standin.requests(path_prefix="/upload/", method="PUT")
                self.assertEqual(len(put), 1)
                uploaded = Standin.body_bytes(put[0]).decode("utf-8")
                self.assertIn("stats driver starting", uploaded)
                if scenario != "crash-av-logging":
                    self.assertIn("failure report mi_failed sent", run.messages)

    # --- runtime report -------------------------------------------------------------

    def test_runtime_report(self):
        key = r"HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node\Microsoft\VisualStudio\14.0\VC\Runtimes"
        self.prefix.import_reg('[-%s]\n[%s\\x64]\n"Installed"=dword:00000001\n"Version"="v14.38.33135.00"\n'
                               '[%s\\x86]\n"Installed"="1"\n"Version"="v14.0"\n' % (key, key, key))
        self.standin.settings(country="DE")
        self.run_driver("runtime")
        reports = self.standin.requests(path="/emu_host/miscellaneousstats", method="POST")
        self.assertEqual(len(reports), 1)
        pairs = Standin.form_pairs(reports[0])
        self.assertEqual([k for k, _ in pairs], ["tag", "event_type", "oem", "country", "player_version", "guid",
                                                 "machine_id", "version_machine_id", "android_image", "instance",
                                                 "x86", "x64", "extra_info"])
        form = dict(pairs)
        self.assertEqual(form["country"], "DE")
        self.assertEqual((form["x86"], form["x64"]), ("False", "True"))
        self.assertEqual(form["extra_info"], '{"x86_version":"","x64_version":"v14.38.33135.00"}')
        self.assertEqual(form["guid"], form["machine_id"])
        self.assertEqual(Standin.header_names(reports[0])[-5:], EVENT_HEADERS)


    def test_runtime_report_versions_with_quotes_backslashes_and_control_characters(self):
        # Registry values hold any text; extra_info must stay JSON that gives them back.
        key = r"HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node\Microsoft\VisualStudio\14.0\VC\Runtimes"
        versions = {"x86": 'v14 "beta"', "x64": "C:\\VC\\14\tx"}

        def reg_text(text):
            return text.replace("\\", "\\\\").replace('"', '\\"')
        self.prefix.import_reg("[-%s]\n" % key + "".join(
            '[%s\\%s]\n"Installed"=dword:00000001\n"Version"="%s"\n' % (key, arch, reg_text(version))
            for arch, version in versions.items()))
        self.run_driver("runtime")
        reports = self.standin.requests(path="/emu_host/miscellaneousstats", method="POST")
        self.assertEqual(len(reports), 1)
        extra = Standin.form(reports[0])["extra_info"]
        self.assertEqual(json.loads(extra), {"x86_version": versions["x86"], "x64_version": versions["x64"]}, extra)


def quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


if __name__ == "__main__":
    unittest.main()

"""One real pipeline worker under Wine against the stand-in services: the machine
checks, the CDN lookup and its fallbacks, metadata.txt, both downloads, the final
checks and the hand-off to the stand-in full installer."""
import hashlib
import os
import random
import re
import subprocess
import time
import unittest

import installer_run
import nmbwine
from standin_client import Standin

VERSION = "16.0.3.1018"
HASH = "3f9c2a7e51d84b06a9e3c1f27d5b8e40"
BUILD = "windows/vanta/%s/%s" % (VERSION, HASH)
INSTALLER_PIN_PATH = "x64/Nimbra-Installer_16.0.3.1018_amd64_native.exe"
INSTALLER_NAME = "Nimbra-Installer_16.0.3.1018_amd64_native.exe"
LOOKUP = "/emu_host/get_cdn_host"
METADATA = "/downloads/%s/Android/metadata.txt" % BUILD
IMAGE = "/downloads/%s/Android/Baklava64/Baklava64.exe" % BUILD
INSTALLER = "/downloads/%s/%s" % (BUILD, INSTALLER_PIN_PATH)
STATS = "/nm3/stats/unified_install_stats"
GiB = 1 << 30


def driver():
    return os.path.join(installer_run.build_dir(), "tests", "win", "pipeline_win", "pipeline_driver.exe")


def standin_installer_bytes():
    with open(installer_run.built("standin-full-installer.exe"), "rb") as f:
        return f.read()


class PipelineTest(unittest.TestCase):
    def setUp(self):
        self.prefix = nmbwine.Prefix()
        self.addCleanup(self.prefix.close)
        self.standin = Standin().start()
        self.addCleanup(self.standin.stop)

        rng = random.Random(7)
        self.image = bytes(rng.getrandbits(8) for _ in range(1_500_000))
        self.standin.put_file(BUILD + "/Android/metadata.txt",
                              '{\n  "Other": "%s",\n  "Baklava64": "%s"\n}\n'
                              % ("0" * 32, hashlib.md5(self.image).hexdigest().upper()))
        self.standin.put_file(BUILD + "/Android/Baklava64/Baklava64.exe", self.image)
        # The image comes in pieces so that the window sees several progress reports.
        self.standin.add_rule(path=IMAGE, fault="throttle", chunk=65536, interval=0.05)
        self.serve_installer(standin_installer_bytes())
        self.download_folder = os.path.join(self.prefix.local_appdata, "NimbraSetup")
        self.download_folder_win = "C:\\users\\%s\\AppData\\Local\\NimbraSetup" % self.prefix.user

    def serve_installer(self, data):
        """Serves `data` as the full installer and pins its length and SHA-256."""
        self.installer = data
        self.standin.put_file(BUILD + "/" + INSTALLER_PIN_PATH, data)
        pins = "version %s\nhash %s\nimage Baklava64\ninstaller %s %d %s\n" % (
            VERSION, HASH, INSTALLER_PIN_PATH, len(data), hashlib.sha256(data).hexdigest())
        with open(os.path.join(self.prefix.drive_c, "pins.txt"), "w") as f:
            f.write(pins)

    def start_driver(self, data_folder="C:\\Nimbra Data\\Nimbra_vanta", extra=(), exit_code="0", cdn=None,
                     env=None, cwd=None):
        args = [driver(), "--pins", "C:\\pins.txt", "--data-folder", data_folder, "--proceed",
                "--cloud", self.standin.cloud_base, "--delegate", self.standin.delegate_base,
                "--cdn", cdn or self.standin.cdn_base] + list(extra)
        all_env = {"NMB_STANDIN_RECORD": "C:\\record.txt", "NMB_STANDIN_EXIT_CODE": exit_code}
        all_env.update(env or {})
        return subprocess.Popen([nmbwine.wine_loader()] + args, env=self.prefix.env(all_env), cwd=cwd,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def run_driver(self, timeout=300, **kw):
        return self.finish_driver(self.start_driver(**kw), timeout)

    def finish_driver(self, process, timeout=300):
        try:
            stdout, stderr = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            stdout, stderr = process.communicate()
            self.fail("the driver did not end: " + stdout + stderr)
        self.assertEqual(process.returncode, 0, stdout + stderr)
        lines = stdout.replace("\r", "").split("\n")
        self.assertIn("done", lines, stdout + stderr)
        messages = [line[len("message "):] for line in lines if line.startswith("message ")]
        log_lines = [line for line in lines if line.startswith("log ")]
        log_text = ""
        if log_lines and log_lines[0][4:]:
            name = log_lines[0][4:].split("\\")[-1]
            with open(os.path.join(self.prefix.local_appdata, "Nimbra_vanta", "logs", name), encoding="utf-8") as f:
                log_text = f.read()
        return messages, log_text

    def record(self):
        path = os.path.join(self.prefix.drive_c, "record.txt")
        if not os.path.exists(path):
            return None
        with open(path, encoding="utf-8") as f:
            return f.read()

    def assert_download_run(self, messages, *ending):
        self.assertEqual(messages[0], "Checked(Ok)", messages)
        progress = [m for m in messages if m.startswith("Progress")]
        self.assertGreater(len(progress), 2, messages)
        self.assertEqual(messages[1:len(progress) + 1], progress, messages)
        self.assertEqual(messages[len(progress) + 1:], list(ending), messages)

    def stat_events(self):
        return [Standin.form(entry).get("event") for entry in self.standin.requests(path=STATS, method="POST")]

    # --- the whole run ---------------------------------------------------------

    def test_install_hands_off_and_cleans_up(self):
        messages, log = self.run_driver(extra=["--stats", "--campaign", "camp42"])
        self.assert_download_run(messages, "HandedOff", "InstallerExited(0)")
        # One progress over both downloads.
        both = len(self.image) + len(self.installer)
        self.assertIn("Progress { done: %d, total: %d }" % (len(self.image), both), messages)
        self.assertEqual(messages[-3], "Progress { done: %d, total: %d }" % (both, both))

        installer_path = self.download_folder_win + "\\" + INSTALLER_NAME
        self.assertEqual(self.record(),
                         '"%s" --from-micro "--data-dir=C:\\Nimbra Data\\Nimbra_vanta" '
                         '"--image-archive=C:\\Nimbra Data\\Baklava64_16.0.3.1018.exe" '
                         '--country=US --campaign-hash=camp42' % installer_path)
        self.assertFalse(os.path.exists(self.prefix.unix_path("C:\\Nimbra Data\\Baklava64_16.0.3.1018.exe")))
        self.assertFalse(os.path.exists(self.download_folder))

        self.assertIn('CDN base "%s"' % self.standin.cdn_base, log)
        self.assertIn('"Baklava64" md5 "%s"' % hashlib.md5(self.image).hexdigest(), log)
        self.assertIn("installer exited 0", log)
        lookup = self.standin.requests(path=LOOKUP)
        self.assertEqual(len(lookup), 1)
        self.assertEqual(lookup[0]["server"], "cloud")
        self.assertEqual(Standin.form_pairs(lookup[0]),
                         [("player_version", VERSION), ("android_image", "Baklava64"), ("oem", "vanta"),
                          ("campaign_hash", "camp42"), ("version_machine_id", "")])
        self.assertEqual(Standin.header(lookup[0], "Content-Type"), "application/x-www-form-urlencoded")
        self.assertEqual(Standin.header(lookup[0], "User-Agent"), "NimbraMicroInstaller")
        events = self.stat_events()
        for name in ("mi_checks_os_passed", "mi_checks_disk_space_passed", "mi_checks_passed",
                     "mi_download_started", "mi_download_completed", "mi_full_installer_launched"):
            self.assertEqual(events.count(name), 1, (name, events))
        self.assertNotIn("mi_download_failed", events)

    def test_a_data_folder_ending_in_a_backslash_is_quoted_for_the_installer(self):
        messages, _ = self.run_driver(data_folder="C:\\Nimbra Data\\Nimbra_vanta\\")
        self.assert_download_run(messages, "HandedOff", "InstallerExited(0)")
        # The closing quote must not be escaped by the folder's last backslash.
        self.assertEqual(self.record(),
                         '"%s" --from-micro "--data-dir=C:\\Nimbra Data\\Nimbra_vanta\\\\" '
                         '"--image-archive=C:\\Nimbra Data\\Baklava64_16.0.3.1018.exe"'
                         % (self.download_folder_win + "\\" + INSTALLER_NAME))

    def test_installer_exit_code_one_keeps_the_bundle(self):
        messages, log = self.run_driver(exit_code="1")
        self.assert_download_run(messages, "HandedOff", "InstallerExited(1)")
        # No statistics sender: no country on the command line.
        self.assertNotIn("--country", self.record())
        self.assertTrue(os.path.exists(self.prefix.unix_path("C:\\Nimbra Data\\Baklava64_16.0.3.1018.exe")))
        self.assertFalse(os.path.exists(self.download_folder))
        self.assertIn("installer exited 1", log)

    def test_a_corrupted_installer_is_never_started(self):
        corrupted = bytearray(self.installer)
        corrupted[len(corrupted) // 2] ^= 0xFF
        self.standin.put_file(BUILD + "/" + INSTALLER_PIN_PATH, bytes(corrupted))
        messages, log = self.run_driver(extra=["--stats"])
        self.assert_download_run(messages, "DownloadFailed")
        self.assertIsNone(self.record())
        self.assertIn("%s: 3 downloads, none matching the expected length and digest"
                      % (self.standin.cdn_base + "/" + BUILD + "/" + INSTALLER_PIN_PATH), log)
        self.assertNotIn("running ", log)
        self.assertEqual(len(self.standin.requests(path=INSTALLER, method="GET")), 3)
        # A mismatch raises no download-failed event.
        self.assertNotIn("mi_download_failed", self.stat_events())

    def test_an_installer_download_failing_before_its_first_report_counts_no_bytes(self):
        # A folder stands where the installer's temporary file goes: that download fails
        # as it opens the file, after the image bundle came in whole.
        os.makedirs(os.path.join(self.download_folder, INSTALLER_NAME + ".tmp"))
        messages, log = self.run_driver(extra=["--stats"])
        self.assert_download_run(messages, "DownloadFailed")
        self.assertIn("Progress { done: %d, total: %d }" % (len(self.image), len(self.image) + len(self.installer)),
                      messages)
        posts = [Standin.form(entry) for entry in self.standin.requests(path=STATS, method="POST")]
        failed = [form for form in posts if form.get("event") == "mi_download_failed"]
        self.assertEqual(len(failed), 1, posts)
        self.assertEqual(failed[0]["bytes_downloaded"], "0")
        self.assertIn(INSTALLER_NAME + ".tmp", failed[0]["comment"])
        self.assertIsNone(self.record())

    def test_a_linked_download_folder_is_not_written_through(self):
        target = os.path.join(os.path.dirname(self.prefix.path), "elsewhere")
        os.makedirs(target)
        os.symlink(target, self.download_folder)
        messages, log = self.run_driver()
        # Refused when the folder is secured, before anything is downloaded.
        self.assertEqual(messages, ["Checked(Ok)", "DownloadFailed"], log)
        self.assertIn('cannot secure the download folder "%s": %s is a junction or symbolic link; refusing to act '
                      'through it' % (self.download_folder_win.replace("\\", "\\\\"), self.download_folder_win), log)
        self.assertEqual(os.listdir(target), [])
        self.assertIsNone(self.record())

    def test_a_download_folder_swapped_for_a_link_meanwhile_is_not_followed(self):
        with open(installer_run.built("waiting_installer.exe"), "rb") as f:
            self.serve_installer(f.read())
        started = os.path.join(self.prefix.drive_c, "started.txt")
        process = self.start_driver(env={"NMB_WAIT_STARTED": "C:\\started.txt", "NMB_WAIT_GO": "C:\\go.txt"})
        deadline = time.monotonic() + 120
        while not os.path.exists(started) and process.poll() is None and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertTrue(os.path.exists(started), "the installer did not start")
        # While the installer runs, the download folder becomes a link to a folder with a file in it.
        target = os.path.join(os.path.dirname(self.prefix.path), "elsewhere")
        os.makedirs(target)
        open(os.path.join(target, "keep.txt"), "w").close()
        os.rename(self.download_folder, self.download_folder + ".moved")
        os.symlink(target, self.download_folder)
        open(os.path.join(self.prefix.drive_c, "go.txt"), "w").close()
        messages, log = self.finish_driver(process)
        self.assertEqual(messages[-2:], ["HandedOff", "InstallerExited(0)"])
        self.assertEqual(os.listdir(target), ["keep.txt"])
        self.assertTrue(os.path.islink(self.download_folder))
        self.assertIn('removing "%s": %s is a junction or symbolic link; refusing to act through it'
                      % (self.download_folder_win.replace("\\", "\\\\"), self.download_folder_win), log)
        # The image bundle was still removed: the install succeeded.
        self.assertFalse(os.path.exists(self.prefix.unix_path("C:\\Nimbra Data\\Baklava64_16.0.3.1018.exe")))

    # --- files that are not the installer's own ---------------------------------

    def outside_file(self, data):
        """A file outside the installer's folders (in drive_c, so that it can be hard-linked)."""
        path = os.path.join(self.prefix.drive_c, "outside", "victim.bin")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def test_hard_linked_files_are_never_written_through(self):
        image = self.prefix.unix_path("C:\\Nimbra Data\\Baklava64_16.0.3.1018.exe")
        installer = os.path.join(self.download_folder, INSTALLER_NAME)
        cases = [
            # (what is a second name of the outside file, what the outside file holds)
            ("installer .tmp", installer + ".tmp", self.installer[:40_000]),  # would be resumed into
            ("image .tmp", image + ".tmp", self.image[:700_000]),
            ("installer", installer, self.installer),  # would be taken as downloaded
            ("image", image, self.image),
        ]
        for name, linked, outside_data in cases:
            with self.subTest(name):
                outside = self.outside_file(outside_data)
                os.makedirs(os.path.dirname(linked), exist_ok=True)
                os.link(outside, linked)
                messages, log = self.run_driver()
                self.assertEqual(messages[-2:], ["HandedOff", "InstallerExited(0)"], log)
                self.assertTrue(self.read(outside) == outside_data, "the outside file changed")
                self.assertEqual(os.stat(outside).st_nlink, 1)
                self.assertIn("has 2 names (hard links)", log)
                os.remove(outside)

    def test_symbolic_links_end_the_run_with_their_line_and_the_next_run_completes(self):
        # Wine opens these links as their targets and would delete or move the
        # target for the link, so the run ends with its line and leaves both alone.
        image = self.prefix.unix_path("C:\\Nimbra Data\\Baklava64_16.0.3.1018.exe")
        planted = os.path.join(self.prefix.drive_c, "outside", "folder")
        cases = [
            ("installer .tmp to a file", os.path.join(self.download_folder, INSTALLER_NAME + ".tmp"), False),
            ("image .tmp to a file", image + ".tmp", False),
            ("a folder link inside the download folder", os.path.join(self.download_folder, "planted"), True),
        ]
        for name, link, to_folder in cases:
            with self.subTest(name):
                outside = self.outside_file(self.installer[:10_000])
                os.makedirs(planted, exist_ok=True)
                with open(os.path.join(planted, "keep.txt"), "w") as f:
                    f.write("keep")
                os.makedirs(os.path.dirname(link), exist_ok=True)
                os.symlink(planted if to_folder else outside, link)
                messages, log = self.run_driver()
                self.assertEqual(messages, ["Checked(Ok)", "DownloadFailed"], log)
                lines = [line for line in log.splitlines() if "leads to" in line and "cannot be removed here" in line]
                self.assertTrue(lines, log)
                self.assertTrue(self.read(outside) == self.installer[:10_000], "the outside file changed")
                self.assertEqual(os.listdir(planted), ["keep.txt"])
                self.assertIsNone(self.record())
                # Once the user removed the link, the next run completes.
                os.remove(link)
                messages, log = self.run_driver()
                self.assertEqual(messages[-2:], ["HandedOff", "InstallerExited(0)"], log)
                self.assertTrue(self.read(outside) == self.installer[:10_000], "the outside file changed")
                os.remove(os.path.join(self.prefix.drive_c, "record.txt"))

    # --- the download folder: secured, emptied, never relative -------------------

    def folder_report(self, **kw):
        """Runs with the folder reporter as the full installer; gives what it saw of
        its own folder when it started."""
        with open(installer_run.built("folder_reporter.exe"), "rb") as f:
            self.serve_installer(f.read())
        env = {"NMB_FOLDER_REPORT": "C:\\folder-report.txt"}
        env.update(kw.pop("env", {}))
        messages, log = self.run_driver(env=env, **kw)
        path = os.path.join(self.prefix.drive_c, "folder-report.txt")
        self.assertTrue(os.path.exists(path), log)
        report = {"ace": [], "entry": []}
        with open(path, encoding="utf-8") as f:
            for line in f.read().splitlines():
                key, _, value = line.partition(" ")
                if key in report:
                    report[key].append(value)
                else:
                    report[key] = value
        return messages, log, report

    def wine_keeps_descriptors(self):
        """Whether this Wine stores a security descriptor that is set on a folder;
        a Wine built without extended attributes makes one up from the Unix mode."""
        subprocess.run([nmbwine.wine_loader(), installer_run.built("folder_reporter.exe")],
                       env=self.prefix.env({"NMB_SD_PROBE": "C:\\sd-probe.txt"}), capture_output=True, timeout=120)
        with open(os.path.join(self.prefix.drive_c, "sd-probe.txt")) as f:
            return f.read().strip() == "stores 1"

    def assert_secured(self, report):
        # Called last: without descriptors on this Wine the rest of the case is
        # skipped (the descriptor itself is checked by wine.pipeline_win).
        if not self.wine_keeps_descriptors():
            self.skipTest("this Wine keeps no security descriptors on files: owner %s, access list %s"
                          % (report["owner"], report["ace"]))
        self.assertEqual(report["owner"], "S-1-5-32-544", report)  # Administrators
        self.assertEqual(report["protected"], "1", report)         # nothing inherited
        # Object and container inherit (3): full control (0x1f01ff) for SYSTEM and
        # Administrators, read and execute (0x1200a9) for the user, nothing else.
        self.assertEqual(sorted(report["ace"]),
                         sorted(["allow 3 1f01ff S-1-5-18", "allow 3 1f01ff S-1-5-32-544",
                                 "allow 3 1200a9 %s" % report["user"]]), report)

    def test_a_new_download_folder_is_secured_before_the_installer_starts(self):
        messages, log, report = self.folder_report()
        self.assertEqual(messages[-2:], ["HandedOff", "InstallerExited(0)"], log)
        self.assertEqual(report["entry"], [INSTALLER_NAME])
        self.assertFalse(os.path.exists(self.download_folder))
        self.assert_secured(report)

    def test_a_premade_download_folder_is_secured_and_emptied_first(self):
        # Made by the user beforehand: a planted DLL, a folder with a file, a stale
        # file, and a partial download that is resumed.
        os.makedirs(os.path.join(self.download_folder, "x64"))
        for name in ("version.dll", os.path.join("x64", "inside.txt"), INSTALLER_NAME + ".tmp.old"):
            with open(os.path.join(self.download_folder, name), "wb") as f:
                f.write(b"planted")
        with open(installer_run.built("folder_reporter.exe"), "rb") as f:
            reporter = f.read()
        with open(os.path.join(self.download_folder, INSTALLER_NAME + ".tmp"), "wb") as f:
            f.write(reporter[:5000])

        messages, log, report = self.folder_report()
        self.assertEqual(messages[-2:], ["HandedOff", "InstallerExited(0)"], log)
        self.assertEqual(report["entry"], [INSTALLER_NAME])
        ranges = [Standin.header(r, "Range") for r in self.standin.requests(path=INSTALLER)]
        self.assertEqual(ranges, ["bytes=5000-"])
        self.assert_secured(report)

    def test_without_local_app_data_the_downloads_go_to_the_temporary_folder(self):
        # A "NimbraSetup" in the current folder is none of ours and stays.
        current = os.path.join(self.prefix.drive_c, "current")
        os.makedirs(os.path.join(current, "NimbraSetup"))
        open(os.path.join(current, "NimbraSetup", "keep.txt"), "w").close()
        messages, log, report = self.folder_report(extra=["--no-local-app-data"], cwd=current)
        self.assertEqual(messages[-2:], ["HandedOff", "InstallerExited(0)"], log)
        # GetTempPathW's folder (Wine's is C:\users\<user>\Temp), an absolute path.
        fetched = re.search(r'fetching "[^"]*%s" -> "(.*)"' % INSTALLER_PIN_PATH, log)
        self.assertIsNotNone(fetched, log)
        installer_win = fetched.group(1).replace("\\\\", "\\")
        self.assertRegex(installer_win, r"^C:\\users\\%s\\(AppData\\Local\\)?Temp\\NimbraSetup\\%s$"
                         % (self.prefix.user, re.escape(INSTALLER_NAME)))
        self.assertFalse(os.path.exists(self.prefix.unix_path(installer_win.rsplit("\\", 1)[0])))
        self.assertEqual(os.listdir(os.path.join(current, "NimbraSetup")), ["keep.txt"])
        self.assertEqual(report["entry"], [INSTALLER_NAME])
        self.assert_secured(report)

    def test_without_any_folder_for_the_downloads_nothing_is_fetched_or_deleted(self):
        current = os.path.join(self.prefix.drive_c, "current")
        os.makedirs(os.path.join(current, "NimbraSetup"))
        open(os.path.join(current, "NimbraSetup", "keep.txt"), "w").close()
        messages, log = self.run_driver(extra=["--no-local-app-data", "--no-temp", "--stats"], cwd=current)
        self.assertEqual(messages, ["Checked(Ok)", "DownloadFailed"], log)
        reason = ("no folder for the downloads: neither the local application data folder nor the "
                  "temporary folder can be found")
        self.assertIn(reason, log)
        self.assertEqual(self.standin.requests(path_prefix="/downloads/"), [])
        failed = [Standin.form(r) for r in self.standin.requests(path=STATS, method="POST")
                  if Standin.form(r).get("event") == "mi_download_failed"]
        self.assertEqual([(f["comment"], f["bytes_downloaded"]) for f in failed], [(reason, "0")])
        self.assertEqual(os.listdir(os.path.join(current, "NimbraSetup")), ["keep.txt"])
        self.assertIsNone(self.record())

    # --- the CDN lookup --------------------------------------------------------

    def test_cloud_unreachable_then_the_delegate_answers(self):
        self.standin.add_rule(path=LOOKUP, server="cloud", fault="drop")
        self.standin.settings(cdn_base_path=self.standin.delegate_base + "/downloads")
        messages, log = self.run_driver(cdn="http://127.0.0.1:9/downloads")
        self.assertEqual(messages[-1], "InstallerExited(0)", messages)
        lookup = self.standin.requests(path=LOOKUP)
        self.assertEqual([entry["server"] for entry in lookup], ["cloud", "cloud", "cloud", "delegate"])
        # One-second pauses after the first and the second attempt.
        self.assertGreaterEqual(lookup[1]["time"] - lookup[0]["time"], 0.9)
        self.assertGreaterEqual(lookup[2]["time"] - lookup[1]["time"], 0.9)
        self.assertIn('CDN base "%s/downloads"' % self.standin.delegate_base, log)
        self.assertEqual([entry["server"] for entry in self.standin.requests(path=METADATA)], ["delegate"])

    def test_an_answer_over_the_size_limit_is_refused_and_the_delegate_asked(self):
        # 65,537 bytes of an answer that would name the cloud's CDN.
        member = '{"cdn_base_path":"%s/downloads"}' % self.standin.cloud_base
        self.standin.add_rule(path=LOOKUP, server="cloud", fault="respond",
                              body=member + " " * (65537 - len(member)), content_type="application/json")
        self.standin.settings(cdn_base_path=self.standin.delegate_base + "/downloads")
        messages, log = self.run_driver(cdn="http://127.0.0.1:9/downloads")
        self.assertEqual(messages[-1], "InstallerExited(0)", messages)
        lookup = self.standin.requests(path=LOOKUP)
        self.assertEqual([entry["server"] for entry in lookup], ["cloud", "cloud", "cloud", "delegate"])
        self.assertIn('CDN base "%s/downloads"' % self.standin.delegate_base, log)

    def test_an_answer_without_cdn_base_path_uses_the_default_cdn(self):
        self.standin.settings(cdn_base_path=None)
        default_cdn = self.standin.delegate_base + "/downloads"
        messages, log = self.run_driver(cdn=default_cdn)
        self.assertEqual(messages[-1], "InstallerExited(0)", messages)
        self.assertEqual([entry["server"] for entry in self.standin.requests(path=LOOKUP)], ["cloud"])
        self.assertIn('CDN base "%s"' % default_cdn, log)
        self.assertEqual([entry["server"] for entry in self.standin.requests(path=METADATA)], ["delegate"])

    def test_a_host_override_equal_to_the_delegate_asks_it_first(self):
        self.prefix.import_reg('[HKEY_CURRENT_USER\\Software\\Nimbra_vanta]\n"Host"="%s/"\n'
                               % self.standin.delegate_base)
        self.standin.add_rule(path=LOOKUP, server="delegate", fault="respond", status=503, times=3)
        messages, _ = self.run_driver()
        self.assertEqual(messages[-1], "InstallerExited(0)", messages)
        self.assertEqual([entry["server"] for entry in self.standin.requests(path=LOOKUP)],
                         ["delegate", "delegate", "delegate", "cloud"])

    # --- the checks ------------------------------------------------------------

    def test_shortage_on_one_drive(self):
        need = len(self.installer)
        messages, log = self.run_driver(extra=["--free", "C:=%d" % (5 * GiB + need - 1)])
        self.assertEqual(messages, ["Checked(Ok)", 'NotEnoughSpace { gb: 5, drive: "C:" }'])
        self.assertRegex(log, r'checks stopped the run \(\d+ MB installed, \d+ MB usable RAM\): '
                              r'NotEnoughSpace \{ gb: 5, drive: "C:" \}')
        self.assertEqual(self.standin.requests(path=LOOKUP), [])

    def test_an_unreadable_data_drive_skips_the_space_check(self):
        # No drive Q: in the prefix: its free space cannot be read, the check counts as passed
        # and the run goes on until the image bundle cannot be written there.
        messages, log = self.run_driver(data_folder="Q:\\Nimbra_vanta", extra=["--stats"])
        self.assertEqual(messages, ["Checked(Ok)", "DownloadFailed"])
        lines = [line[13:] for line in log.splitlines()]
        unreadable = lines.index("free space of Q:\\Nimbra_vanta: unreadable")
        # The query's failure is logged with the disk check, before the check events are raised.
        self.assertLess(unreadable, lines.index("stat mi_checks_os_passed "), log)
        self.assertIn("stat mi_checks_disk_space_passed ", lines)
        self.assertEqual(len(self.standin.requests(path=LOOKUP)), 1)

    def test_shortage_on_two_drives(self):
        # A second drive is one more link in the prefix's dosdevices.
        d_root = os.path.join(os.path.dirname(self.prefix.path), "d-drive")
        os.makedirs(d_root)
        os.symlink(d_root, os.path.join(self.prefix.path, "dosdevices", "d:"))
        need = len(self.installer)
        # The data drive holds the 5 GiB reserve exactly; the download drive lacks one byte.
        messages, _ = self.run_driver(data_folder="D:\\Nimbra_vanta",
                                      extra=["--free", "D:=%d" % (5 * GiB), "--free", "C:=%d" % (need - 1)])
        self.assertEqual(messages, ["Checked(Ok)", 'NotEnoughSpace { gb: 0, drive: "C:" }'])
        messages, _ = self.run_driver(data_folder="D:\\Nimbra_vanta",
                                      extra=["--free", "D:=%d" % (5 * GiB - 1)])
        self.assertEqual(messages, ["Checked(Ok)", 'NotEnoughSpace { gb: 5, drive: "D:" }'])
        # With room on both, the run goes on to its end on D:.
        messages, _ = self.run_driver(data_folder="D:\\Nimbra_vanta")
        self.assertEqual(messages[-1], "InstallerExited(0)", messages)
        self.assertIn("--image-archive=D:\\Baklava64_16.0.3.1018.exe", self.record())


if __name__ == "__main__":
    unittest.main()

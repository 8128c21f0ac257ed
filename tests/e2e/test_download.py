"""The HTTP client and the download engine for real under Wine: the live cases of the
Windows test programs run against the stand-in services and Debian's nginx, which this
script starts; the programs find them through the environment:
  NMB_STANDIN_BASE, NMB_STANDIN_CDN   the stand-in's origin and CDN folder (Z:\\...)
  NMB_NGINX_BASE, NMB_NGINX_ROOT      nginx's /downloads base and the folder it serves
  NMB_LINK_ROOT                       a folder in drive_c with Unix symbolic links
"""
import hashlib
import os
import random
import re
import shutil
import tempfile
import time
import unittest

import installer_run
import nmbwine
from certs import TestCa
from nginx import Nginx
from standin_client import Standin
from waiting import EVENT, wait_until


def windows_path(unix_path):
    """Wine's Z: drive is the Unix root."""
    return "Z:" + os.path.abspath(unix_path).replace("/", "\\")


def test_program(group):
    return os.path.join(installer_run.build_dir(), "tests", "win", group, "win_%s_tests.exe" % group)


class LiveTestCase(unittest.TestCase):
    group = None

    @classmethod
    def setUpClass(cls):
        cls.standin = Standin().start()
        cls.prefix = nmbwine.Prefix()

    @classmethod
    def tearDownClass(cls):
        cls.prefix.close()
        cls.standin.stop()

    def run_live(self, gtest_filter, extra_env=None, timeout=900):
        env = {
            "NMB_STANDIN_BASE": self.standin.cloud_base,
            "NMB_STANDIN_CDN": windows_path(self.standin.cdn_root),
        }
        env.update(extra_env or {})
        result = self.prefix.wine([test_program(self.group), "--gtest_color=no", "--gtest_filter=" + gtest_filter],
                                  extra_env=env, timeout=timeout, capture_output=True, text=True)
        output = result.stdout + result.stderr
        self.assertEqual(result.returncode, 0, output[-20000:])
        self.assertNotIn("[  SKIPPED ]", output, "a live case was skipped:\n" + output[-5000:])
        self.assertRegex(output, r"\[  PASSED  \] \d+ test")
        return output


class HttpClientLive(LiveTestCase):
    group = "http"

    def test_client_against_the_standin(self):
        self.run_live("HttpLive.*")


class DownloadLive(LiveTestCase):
    group = "download"

    def make_links(self):
        """C:\\links\\real (a folder), and dir_link and linked.bin.tmp, links to it;
        filelink.bin.tmp, a link to the file real\\target.bin."""
        root = os.path.join(self.prefix.drive_c, "links")
        shutil.rmtree(root, ignore_errors=True)
        os.makedirs(os.path.join(root, "real"))
        with open(os.path.join(root, "real", "keep.txt"), "w") as f:
            f.write("keep")
        os.symlink(os.path.join(root, "real"), os.path.join(root, "dir_link"))
        os.symlink(os.path.join(root, "real"), os.path.join(root, "linked.bin.tmp"))
        with open(os.path.join(root, "real", "target.bin"), "w") as f:
            f.write("target")
        os.symlink(os.path.join(root, "real", "target.bin"), os.path.join(root, "filelink.bin.tmp"))
        return "C:\\links"

    def test_engine_against_the_standin_and_links(self):
        self.run_live("LiveDownload.*:LiveDownloadLinks.*:LiveLinks.*", {"NMB_LINK_ROOT": self.make_links()})

    def test_engine_against_nginx(self):
        folder = tempfile.mkdtemp(prefix="nmb-nginx-root-")
        try:
            with Nginx(folder) as server:
                self.run_live("LiveNginx.*", {"NMB_NGINX_BASE": server.base, "NMB_NGINX_ROOT": windows_path(folder)})
                answers = [re.search(r'"GET (\S+) HTTP/1.1" (\d+) (\d+)', line).groups()
                           for line in server.access_log() if "nginx.bin" in line]
            # The ranged probe, the fresh download, then the resumed one: all partial
            # answers, the last carrying only the bytes the file lacked.
            self.assertEqual(answers, [("/downloads/nginx.bin", "206", "2000000"),
                                       ("/downloads/nginx.bin", "206", "3000000"),
                                       ("/downloads/nginx.bin", "206", str(3000000 - 1234567))])
        finally:
            shutil.rmtree(folder, ignore_errors=True)


class DownloadBadCertificate(LiveTestCase):
    group = "download"

    def test_a_bad_certificate_is_tried_once_more_and_ends_the_job(self):
        work = tempfile.mkdtemp(prefix="nmb-bad-tls-")
        try:
            certificate = TestCa(os.path.join(work, "ca")).self_signed("self-signed", ["localhost"])
            site = os.path.join(work, "site")
            os.makedirs(site)
            with open(os.path.join(site, "tls.bin"), "wb") as f:
                f.write(b"x" * 1000)
            with Nginx(site, tls=certificate, host="localhost") as server:
                self.run_live("LiveBadCertificate.*", {"NMB_BAD_TLS_BASE": server.origin})
        finally:
            shutil.rmtree(work, ignore_errors=True)


class DownloadKilled(LiveTestCase):
    """A download killed partway leaves its .tmp; the next run takes it from there."""
    group = "download"

    def job_text(self, url, destination, data, with_length):
        if with_length:
            return "%s|%s|%d|sha256|%s" % (url, destination, len(data), hashlib.sha256(data).hexdigest())
        return "%s|%s||md5|%s" % (url, destination, hashlib.md5(data).hexdigest())

    def wait_until(self, condition, what, process, timeout=EVENT):
        def state():
            if process.poll() is not None:
                self.fail("the download ended before it was killed (%s): %s" % (what, process.output_so_far()))
            return condition()
        wait_until(state, timeout=timeout, what=what, interval=0.05)

    def kill_partway(self, served, kept, temporary, env):
        """Starts the download with the server stalling after `kept` bytes and kills it
        once the .tmp holds them."""
        self.standin.add_rule(path=served, fault="stall", after_bytes=kept, seconds=600, times=1)
        process = nmbwine.CapturedProcess(
            [nmbwine.wine_loader(), test_program(self.group), "--gtest_color=no", "--gtest_filter=LiveDownloadKill.*"],
            env=self.prefix.env(env))
        try:
            self.wait_until(lambda: self.standin.requests(path=served), "the request", process)
            self.wait_until(lambda: os.path.exists(temporary) and os.path.getsize(temporary) == kept,
                            "%d bytes in the .tmp" % kept, process)
            time.sleep(0.3)  # nothing more arrives while the server stalls
        finally:
            process.kill()
            process.communicate()

    def test_a_killed_download_is_resumed_by_the_next_run(self):
        # Whole 64 KiB pieces: WinHTTP under Wine hands out a piece only when it is
        # full or the answer ends, so the .tmp stops exactly where the server stalls.
        data = random.Random(21).randbytes(10 * 65536)
        # Killed with nothing written yet, partway, one piece short of the end, and
        # (a .tmp written here, as a kill between the last write and the move
        # leaves it: WinHTTP ends a body of known length without waiting) complete.
        for kept in (0, 4 * 65536, 9 * 65536, len(data)):
            for with_length in (True, False):
                with self.subTest(kept=kept, with_length=with_length):
                    name = "kill-%d-%s.bin" % (kept, "len" if with_length else "nolen")
                    served = "/downloads/dl/" + name
                    self.standin.put_file("dl/" + name, data)
                    destination = "C:\\kill\\" + name
                    temporary = self.prefix.unix_path(destination + ".tmp")
                    env = {"NMB_KILL_JOB": self.job_text(self.standin.cdn_url("dl/" + name), destination, data,
                                                         with_length)}
                    if kept == len(data):
                        os.makedirs(os.path.dirname(temporary), exist_ok=True)
                        with open(temporary, "wb") as f:
                            f.write(data)
                    else:
                        self.kill_partway(served, kept, temporary, env)
                    self.assertEqual(os.path.getsize(temporary), kept)
                    self.assertFalse(os.path.exists(self.prefix.unix_path(destination)))

                    self.run_live("LiveDownloadKill.*", env)
                    with open(self.prefix.unix_path(destination), "rb") as f:
                        self.assertTrue(f.read() == data, "the resumed file differs")
                    self.assertFalse(os.path.exists(temporary))
                    ranges = [Standin.header(entry, "Range") for entry in self.standin.requests(path=served)]
                    # A complete .tmp is checked and moved without asking again.
                    self.assertEqual(ranges, [] if kept == len(data) else ["bytes=0-", "bytes=%d-" % kept])


if __name__ == "__main__":
    unittest.main()

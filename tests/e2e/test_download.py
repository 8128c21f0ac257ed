"""The HTTP client and the download engine for real under Wine: the live cases of the
Windows test programs run against the stand-in services and Debian's nginx, which this
script starts; the programs find them through the environment:
  NMB_STANDIN_BASE, NMB_STANDIN_CDN   the stand-in's origin and CDN folder (Z:\\...)
  NMB_NGINX_BASE, NMB_NGINX_ROOT      nginx's /downloads base and the folder it serves
  NMB_LINK_ROOT                       a folder in drive_c with Unix symbolic links
"""
import os
import re
import shutil
import tempfile
import unittest

import installer_run
import nmbwine
from nginx import Nginx
from standin_client import Standin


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
        """C:\\links\\real (a folder), and dir_link and linked.bin.tmp, links to it."""
        root = os.path.join(self.prefix.drive_c, "links")
        shutil.rmtree(root, ignore_errors=True)
        os.makedirs(os.path.join(root, "real"))
        with open(os.path.join(root, "real", "keep.txt"), "w") as f:
            f.write("keep")
        os.symlink(os.path.join(root, "real"), os.path.join(root, "dir_link"))
        os.symlink(os.path.join(root, "real"), os.path.join(root, "linked.bin.tmp"))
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


if __name__ == "__main__":
    unittest.main()

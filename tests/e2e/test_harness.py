"""The test harness itself, where a fault of it once made groups hang or fail by the
machine's speed: Wine's background processes and the pipes they inherit, the X
display's reach across network namespaces, tinyproxy's closed connections."""
import os
import shutil
import socket
import subprocess
import unittest

import installer_run
import nmbwine
from display import Display
from standin_client import Standin
from tinyproxy import Tinyproxy

BACKGROUND = ("services.exe", "explorer.exe", "wineserver")


def command_of(pid):
    with open("/proc/%d/cmdline" % pid, "rb") as f:
        return f.read().split(b"\0")[0].decode("utf-8", "replace")


class WineProcessesTest(unittest.TestCase):
    def test_captured_output_returns_while_the_background_runs_and_close_ends_it_all(self):
        with Display() as display:
            prefix = nmbwine.Prefix()
            try:
                # A program with a window starts the prefix's explorer.exe; its output
                # comes back although services.exe and the others keep its standard error.
                tool = installer_run.place(prefix, installer_run.built("desktop_ready.exe"), "desktop_ready.exe")
                run = prefix.wine([tool], extra_env=display.env(), capture_output=True, text=True)
                self.assertIn("ready", run.stdout)
                running = [command_of(pid) for pid in nmbwine.prefix_processes(prefix.path)]
                for name in BACKGROUND:
                    with self.subTest(process=name):
                        self.assertTrue(any(name in command for command in running), running)
            finally:
                prefix.close()
            self.assertEqual(nmbwine.prefix_processes(prefix.path), [])
            self.assertFalse(os.path.exists(prefix.path))

    def test_a_started_program_gives_its_output_once_it_ends(self):
        prefix = nmbwine.Prefix()
        self.addCleanup(prefix.close)
        process = nmbwine.CapturedProcess(nmbwine.wine_command(["cmd", "/c", "echo", "started"]), env=prefix.env())
        output, _ = process.communicate(timeout=120)
        self.assertEqual(process.returncode, 0)
        self.assertIn("started", output)


def listening_names(pid):
    """The names of the Unix sockets the process listens on."""
    inodes = set()
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            link = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        if link.startswith("socket:["):
            inodes.add(link[8:-1])
    with open("/proc/%d/net/unix" % pid) as f:
        rows = [line.split() for line in f.read().splitlines()[1:]]
    # Num RefCount Protocol Flags Type St Inode Path; St 01 is listening.
    return sorted(row[7] for row in rows if len(row) > 7 and row[6] in inodes and row[5] == "01")


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("unshare"), "needs root for a network namespace")
class DisplayReachTest(unittest.TestCase):
    def test_a_display_is_reached_from_its_own_network_namespace_only(self):
        with Display() as display:
            # A socket file would be seen from every namespace: the server has none.
            self.assertEqual(listening_names(display.process.pid), ["@/tmp/.X11-unix/X%d" % display.number])
            here = subprocess.run(["xdotool", "getdisplaygeometry"], env=dict(os.environ, DISPLAY=display.name),
                                  capture_output=True, text=True, timeout=60)
            self.assertEqual(here.stdout.split(), ["1280", "800"], here.stderr)
            elsewhere = subprocess.run(["unshare", "-n", "xdotool", "getdisplaygeometry"],
                                       env=dict(os.environ, DISPLAY=display.name), capture_output=True, text=True,
                                       timeout=60)
            self.assertNotEqual(elsewhere.returncode, 0, elsewhere.stdout)


class ProxyConnectionTest(unittest.TestCase):
    def test_the_proxy_says_that_it_closes_after_each_answer(self):
        with Standin() as standin, Tinyproxy() as proxy:
            standin.put_file("a.txt", "first")
            host, port = proxy.address.split(":")
            with socket.create_connection((host, int(port)), timeout=60) as connection:
                connection.sendall(b"GET %s/a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % standin.cdn_base.encode())
                answer = b""
                while True:
                    data = connection.recv(65536)
                    if not data:
                        break
                    answer += data
            head, _, body = answer.partition(b"\r\n\r\n")
            self.assertTrue(head.startswith(b"HTTP/1.1 200"), head)
            self.assertIn(b"\r\nConnection: close", head)
            self.assertEqual(body, b"first")
            # The connection was closed after the answer (the loop above ended on it),
            # and a tunnel's answer is passed on as tinyproxy wrote it.
            with socket.create_connection((host, int(port)), timeout=60) as connection:
                connection.sendall(b"CONNECT 127.0.0.1:%d HTTP/1.1\r\n\r\n" % standin.cloud_port)
                head = b""
                while b"\r\n\r\n" not in head:
                    data = connection.recv(65536)
                    if not data:
                        break
                    head += data
                self.assertIn(b" 200 ", head.split(b"\r\n")[0])
                self.assertNotIn(b"Connection: close", head)


if __name__ == "__main__":
    unittest.main()

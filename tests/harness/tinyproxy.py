"""Debian's tinyproxy on loopback: a real HTTP proxy for the tests that prove the client
honours the user's proxy settings.

    from tinyproxy import Tinyproxy

    with Tinyproxy() as proxy:                  # a free port, 127.0.0.1 only
        proxy.address                           # "127.0.0.1:<port>"
        ... run the client ...
        proxy.requests()                        # ["GET http://localhost:1/x HTTP/1.1",
                                                #  "CONNECT localhost:2 HTTP/1.1", ...]

Tinyproxy(basic_auth=("user", "secret")) answers 407 to requests without those
credentials. The proxy runs in the foreground with its configuration, log and pid
file in a temp folder of its own; stop() (or the end of the with block) ends it by its
own process id. Needs the Debian package tinyproxy.
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time

REQUEST = re.compile(r"\]: Request \(file descriptor \d+\): (.*)$")


class TinyproxyError(RuntimeError):
    pass


def _binary():
    for candidate in ("/usr/bin/tinyproxy", "/usr/sbin/tinyproxy", shutil.which("tinyproxy")):
        if candidate and os.path.exists(candidate):
            return candidate
    raise TinyproxyError("tinyproxy is not installed (apt-get install -y tinyproxy)")


def _free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Tinyproxy:
    def __init__(self, basic_auth=None, start_timeout=10):
        self.basic_auth = basic_auth
        self.start_timeout = start_timeout
        self.work = None
        self.process = None
        self.port = None

    @property
    def address(self):
        return "127.0.0.1:%d" % self.port

    def _config(self, port):
        lines = [
            "Port %d" % port,
            "Listen 127.0.0.1",
            "Timeout 60",
            'LogFile "%s/tinyproxy.log"' % self.work,
            "LogLevel Connect",
            'PidFile "%s/tinyproxy.pid"' % self.work,
            "MaxClients 50",
            # No Allow and no ConnectPort lines: every client on loopback, CONNECT to any port.
            "DisableViaHeader No",
        ]
        if self.basic_auth:
            lines.append("BasicAuth %s %s" % self.basic_auth)
        return "\n".join(lines) + "\n"

    def start(self):
        self.work = tempfile.mkdtemp(prefix="nmb-tinyproxy-")
        binary = _binary()
        deadline = time.monotonic() + self.start_timeout
        last_error = ""
        while time.monotonic() < deadline:
            port = _free_port()
            conf = os.path.join(self.work, "tinyproxy.conf")
            with open(conf, "w") as f:
                f.write(self._config(port))
            self.process = subprocess.Popen([binary, "-d", "-c", conf], stdout=subprocess.DEVNULL,
                                            stderr=subprocess.PIPE)
            while time.monotonic() < deadline and self.process.poll() is None:
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
                except OSError:
                    time.sleep(0.05)
                    continue
                # Something answered; it is ours only if tinyproxy did not give up on the port.
                time.sleep(0.1)
                if self.process.poll() is None:
                    self.port = port
                    return self
            if self.process.poll() is None:
                break
            last_error = self.process.stderr.read().decode("utf-8", "replace")
            self.process.stderr.close()
            self.process = None
        self.stop()
        raise TinyproxyError("tinyproxy did not start: " + last_error)

    def stop(self):
        if self.process is not None:
            for sig in (signal.SIGTERM, signal.SIGKILL):
                if self.process.poll() is not None:
                    break
                self.process.send_signal(sig)
                try:
                    self.process.wait(5)
                except subprocess.TimeoutExpired:
                    continue
            self.process.stderr.close()
            self.process = None
        if self.work and not os.environ.get("NMB_KEEP_TINYPROXY"):
            shutil.rmtree(self.work, ignore_errors=True)
            self.work = None

    def log_lines(self):
        try:
            with open(os.path.join(self.work, "tinyproxy.log"), encoding="utf-8", errors="replace") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def requests(self):
        """The request lines the proxy received, in order (method, target, version)."""
        out = []
        for line in self.log_lines():
            m = REQUEST.search(line)
            if m:
                out.append(m.group(1).strip())
        return out

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

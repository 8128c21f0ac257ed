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

Clients reach tinyproxy through a relay that marks its answers to plain requests
"Connection: close" (see _CloseSayingRelay).
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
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


class _CloseSayingRelay:
    """Passes bytes between clients and tinyproxy, and adds "Connection: close" to
    tinyproxy's answer to a plain (not CONNECT) request. Tinyproxy serves one request
    per client connection and closes it after the answer without saying so; a client
    that keeps the connection for its next request (Wine's WinHTTP does) sends that
    request into a connection about to close and gets no answer, unless the close
    came first, which it does on a fast machine only. A tunnel's answer is left as it
    is: the tunnel carries the client's connection on."""

    def __init__(self, target_port):
        self.target_port = target_port
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def stop(self):
        self.listener.close()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._relay, args=(client,), daemon=True).start()

    def _relay(self, client):
        try:
            upstream = socket.create_connection(("127.0.0.1", self.target_port))
        except OSError:
            client.close()
            return
        method = []
        asked = threading.Event()

        def requests():
            first = True
            while True:
                try:
                    data = client.recv(65536)
                except OSError:
                    data = b""
                if first:
                    method.append(data.split(b" ", 1)[0])
                    asked.set()
                    first = False
                if not data:
                    _shut(upstream)
                    return
                try:
                    upstream.sendall(data)
                except OSError:
                    return

        threading.Thread(target=requests, daemon=True).start()
        head, answered = b"", False
        with client, upstream:
            while True:
                try:
                    data = upstream.recv(65536)
                except OSError:
                    data = b""
                if not answered:
                    head += data
                    if b"\r\n\r\n" not in head and data:
                        continue
                    asked.wait(60)
                    data, head, answered = self._marked(head, method[0] if method else b""), b"", True
                if not data:
                    _shut(client)
                    return
                try:
                    client.sendall(data)
                except OSError:
                    return

    @staticmethod
    def _marked(head, method):
        end = head.find(b"\r\n\r\n")
        if end < 0 or method == b"CONNECT" or b"\r\nconnection:" in head[:end].lower():
            return head
        return head[:end] + b"\r\nConnection: close" + head[end:]


def _shut(sock):
    try:
        sock.shutdown(socket.SHUT_WR)
    except OSError:
        pass


class Tinyproxy:
    def __init__(self, basic_auth=None, start_timeout=60):
        self.basic_auth = basic_auth
        self.start_timeout = start_timeout
        self.work = None
        self.process = None
        self.relay = None
        self.port = None  # where clients reach the proxy (the relay)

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
                    self.relay = _CloseSayingRelay(port)
                    self.port = self.relay.port
                    return self
            if self.process.poll() is None:
                break
            last_error = self.process.stderr.read().decode("utf-8", "replace")
            self.process.stderr.close()
            self.process = None
        self.stop()
        raise TinyproxyError("tinyproxy did not start: " + last_error)

    def stop(self):
        if self.relay is not None:
            self.relay.stop()
            self.relay = None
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

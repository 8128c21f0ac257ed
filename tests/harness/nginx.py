"""Debian's nginx on loopback, serving a folder: a web server we did not write, for the
tests that prove the HTTP client and the download engine against a real one.

    from nginx import Nginx

    with Nginx("/path/to/cdn-folder") as server:   # files under <folder> served at /downloads/
        url = server.base + "/windows/vanta/.../file.exe"   # server.base ends in /downloads
        ... server.port, server.access_log() ...

It runs in the foreground (daemon off, one worker) with its configuration, pid file,
logs and temp folders in a temp folder of its own; stop() (or the end of the with
block) ends it with SIGQUIT (graceful), then SIGTERM/SIGKILL if it lingers.
Nginx(folder, tls=(cert_path, key_path), host="localhost") serves https with that
certificate; `host` is the name the origin is written with (it still listens on
127.0.0.1 only).
Needs the Debian package nginx-light (or any nginx with the default modules).
"""
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time


class NginxError(RuntimeError):
    pass


def _nginx_binary():
    for candidate in ("/usr/sbin/nginx", shutil.which("nginx")):
        if candidate and os.path.exists(candidate):
            return candidate
    raise NginxError("nginx is not installed (apt-get install -y nginx-light)")


def _free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Nginx:
    def __init__(self, folder, prefix="/downloads", port=0, start_timeout=60, limit_rate=None, tls=None,
                 host="127.0.0.1"):
        """limit_rate: nginx's per-connection rate limit (e.g. "50m" for 50 MiB/s), or None."""
        self.folder = os.path.realpath(folder)
        self.limit_rate = limit_rate
        self.tls = tls
        self.host = host
        self.prefix = "/" + prefix.strip("/") if prefix.strip("/") else ""
        self.wanted_port = port
        self.start_timeout = start_timeout
        self.work = None
        self.process = None
        self.port = None

    @property
    def origin(self):
        return "%s://%s:%d" % ("https" if self.tls else "http", self.host, self.port)

    @property
    def base(self):
        return self.origin + self.prefix

    def _config(self, port):
        w = self.work
        user = ""
        if os.geteuid() == 0:
            # Workers would otherwise drop to nobody, who cannot read a private temp folder.
            user = "user root;\n"
        location = "location %s/ {\n            alias %s/;\n        }" % (self.prefix, self.folder) if self.prefix \
            else "location / {\n            root %s;\n        }" % self.folder
        if self.limit_rate:
            location = location.replace("{\n", "{\n            limit_rate %s;\n" % self.limit_rate, 1)
        ssl = ""
        if self.tls:
            ssl = " ssl;\n        ssl_certificate %s;\n        ssl_certificate_key %s" % tuple(
                os.path.realpath(p) for p in self.tls)
        return """%(user)sworker_processes 1;
daemon off;
pid %(w)s/nginx.pid;
error_log %(w)s/error.log info;
events { worker_connections 256; }
http {
    access_log %(w)s/access.log;
    client_body_temp_path %(w)s/body;
    proxy_temp_path %(w)s/proxy;
    fastcgi_temp_path %(w)s/fastcgi;
    uwsgi_temp_path %(w)s/uwsgi;
    scgi_temp_path %(w)s/scgi;
    default_type application/octet-stream;
    sendfile on;
    keepalive_timeout 65;
    server {
        listen 127.0.0.1:%(port)d%(ssl)s;
        server_name localhost;
        %(location)s
    }
}
""" % {"user": user, "w": w, "port": port, "location": location, "ssl": ssl}

    def start(self):
        self.work = tempfile.mkdtemp(prefix="nmb-nginx-")
        binary = _nginx_binary()
        deadline = time.monotonic() + self.start_timeout
        last_error = ""
        while time.monotonic() < deadline:
            port = self.wanted_port or _free_port()
            conf = os.path.join(self.work, "nginx.conf")
            with open(conf, "w") as f:
                f.write(self._config(port))
            error_log = os.path.join(self.work, "error.log")
            self.process = subprocess.Popen([binary, "-p", self.work, "-e", error_log, "-c", conf],
                                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            while time.monotonic() < deadline and self.process.poll() is None:
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
                    self.port = port
                    return self
                except OSError:
                    time.sleep(0.05)
            if self.process.poll() is None:
                break
            last_error = self.process.stderr.read().decode("utf-8", "replace")
            self.process.stderr.close()
            self.process = None
            if self.wanted_port:
                break  # a fixed port that cannot be had: no point retrying another
        self.stop()
        raise NginxError("nginx did not start: " + last_error)

    def stop(self):
        if self.process is not None:
            for sig, wait in ((signal.SIGQUIT, 5), (signal.SIGTERM, 5), (signal.SIGKILL, 5)):
                if self.process.poll() is not None:
                    break
                self.process.send_signal(sig)
                try:
                    self.process.wait(wait)
                except subprocess.TimeoutExpired:
                    continue
            self.process.stderr.close()
            self.process = None
        if self.work and not os.environ.get("NMB_KEEP_NGINX"):
            shutil.rmtree(self.work, ignore_errors=True)
            self.work = None

    def access_log(self):
        """The access log lines so far (nginx writes a line when a request ends)."""
        try:
            with open(os.path.join(self.work, "access.log"), encoding="utf-8", errors="replace") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

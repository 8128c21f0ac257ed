"""Test-side handle on the stand-in services (tools/standin/standin.py).

    from standin_client import Standin

    with Standin() as s:                         # free ports, temp folder
        s.put_file("windows/vanta/1.0/abc/Android/metadata.txt", b'{"x":"..."}')
        s.add_rule(path_prefix="/downloads/", fault="drop_after", bytes=1000, times=1)
        s.settings(country="CN")
        ... run the client against s.cloud_base / s.delegate_base / s.cdn_base ...
        posts = s.requests(path="/nm3/stats/unified_install_stats", method="POST")
        s.form(posts[0])["event"]                # parsed form body (or query of a GET)
        s.header(posts[0], "x_oem")              # first header of that name, any case

    Standin.for_installer() listens on the fixed ports the test build of the installer
    was configured with (NMB_STANDIN_PORT, default 18480, and the next port). Those
    ports are guarded by a lock file, so test processes that use them run one at a
    time instead of failing to bind.

The server keeps running until stop() (or the end of the with block); stop() sends
SIGTERM and waits. Files placed with put_file() are served under /downloads/.
Everything the stand-in accepts is documented at the top of standin.py.
"""
import base64
import contextlib
import fcntl
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

from waiting import EVENT, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
STANDIN = os.path.normpath(os.path.join(HERE, "..", "..", "tools", "standin", "standin.py"))
INSTALLER_PORT = int(os.environ.get("NMB_STANDIN_PORT") or 18480)


class StandinError(RuntimeError):
    pass


class Standin:
    def __init__(self, port=0, delegate_port=None, folder=None, config=None, verbose=False,
                 lock_ports=False, start_timeout=60):
        """port 0: a free port (and a free delegate port unless one is given); a fixed
        port: the delegate port is port + 1 unless given. `folder` holds the CDN files,
        the record and the ready file (a temp folder, removed at stop, when None).
        `config` is a dict in the form of a POST /__control body, applied at start."""
        self.port = port
        self.delegate_port_wanted = delegate_port
        self.own_folder = folder is None
        self.folder = folder or tempfile.mkdtemp(prefix="nmb-standin-")
        self.cdn_root = os.path.join(self.folder, "cdn")
        self.record_path = os.path.join(self.folder, "requests.jsonl")
        self.config = config
        self.verbose = verbose
        self.lock_ports = lock_ports
        self.start_timeout = start_timeout
        self.process = None
        self._lock_file = None
        self.cloud_port = None
        self.delegate_port = None

    @classmethod
    def for_installer(cls, **kwargs):
        """The ports compiled into the test build of the installer."""
        return cls(port=INSTALLER_PORT, delegate_port=INSTALLER_PORT + 1, lock_ports=True, **kwargs)

    # --- life ----------------------------------------------------------------

    def start(self):
        os.makedirs(self.cdn_root, exist_ok=True)
        if self.lock_ports and self.port:
            # The ports are one per network namespace: runs in namespaces of their own
            # (tests/harness/isolated) do not wait for each other.
            network = "".join(c for c in os.readlink("/proc/self/ns/net") if c.isdigit())
            os.makedirs("/tmp/nmb-standin-locks", exist_ok=True)
            self._lock_file = open("/tmp/nmb-standin-locks/net-%s-port-%d.lock" % (network, self.port), "w")
            fcntl.flock(self._lock_file, fcntl.LOCK_EX)
        ready = os.path.join(self.folder, "ready.json")
        with contextlib.suppress(FileNotFoundError):
            os.unlink(ready)
        command = [sys.executable, STANDIN, "--port", str(self.port), "--cdn-root", self.cdn_root,
                   "--record", self.record_path, "--ready-file", ready]
        if self.delegate_port_wanted is not None:
            command += ["--delegate-port", str(self.delegate_port_wanted)]
        if self.config is not None:
            config_path = os.path.join(self.folder, "config.json")
            with open(config_path, "w") as f:
                json.dump(self.config, f)
            command += ["--config", config_path]
        if self.verbose:
            command.append("--verbose")
        self._stderr = open(os.path.join(self.folder, "standin.stderr"), "w+")
        deadline = time.monotonic() + self.start_timeout
        while True:
            self.process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=self._stderr)
            while not os.path.exists(ready) and self.process.poll() is None and time.monotonic() < deadline:
                time.sleep(0.02)
            if os.path.exists(ready):
                break
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()
                raise StandinError("the stand-in did not get ready: " + self._stderr_text())
            # A fixed port may still be held by a server that is just stopping: retry.
            if not self.port or time.monotonic() >= deadline:
                raise StandinError("the stand-in did not start: " + self._stderr_text())
            time.sleep(0.2)
        with open(ready) as f:
            info = json.load(f)
        self.cloud_port = info["cloud_port"]
        self.delegate_port = info["delegate_port"]
        return self

    def _stderr_text(self):
        self._stderr.flush()
        self._stderr.seek(0)
        return self._stderr.read()[-4000:]

    def stop(self):
        if self.process is not None:
            if self.process.poll() is None:
                self.process.terminate()
                try:
                    self.process.wait(10)
                except subprocess.TimeoutExpired:
                    self.process.kill()
                    self.process.wait()
            self.returncode = self.process.returncode
            self.process = None
            self._stderr.close()
        if self._lock_file is not None:
            self._lock_file.close()
            self._lock_file = None
        if self.own_folder and not os.environ.get("NMB_KEEP_STANDIN"):
            shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # --- addresses -----------------------------------------------------------

    @property
    def cloud_base(self):
        return "http://127.0.0.1:%d" % self.cloud_port

    @property
    def delegate_base(self):
        return "http://127.0.0.1:%d" % self.delegate_port

    @property
    def cdn_base(self):
        return self.cloud_base + "/downloads"

    def cdn_url(self, relative):
        return self.cdn_base + "/" + relative.lstrip("/")

    # --- CDN files -----------------------------------------------------------

    def put_file(self, relative, data):
        """Places a file served at /downloads/<relative>; returns its local path."""
        path = os.path.join(self.cdn_root, relative.lstrip("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if isinstance(data, str):
            data = data.encode("utf-8")
        with open(path, "wb") as f:
            f.write(data)
        return path

    def remove_file(self, relative):
        with contextlib.suppress(FileNotFoundError):
            os.unlink(os.path.join(self.cdn_root, relative.lstrip("/")))

    # --- control -------------------------------------------------------------

    def _call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode("utf-8")
        request = urllib.request.Request(self.cloud_base + path, data=data, method=method)
        if data is not None:
            request.add_header("Content-Type", "application/json")
        try:
            with urllib.request.urlopen(request, timeout=10) as answer:
                return json.loads(answer.read().decode("utf-8"))
        except urllib.error.HTTPError as error:
            raise StandinError("%s %s: HTTP %d %s" % (method, path, error.code, error.read().decode("utf-8", "replace")))

    def control(self, **body):
        """POST /__control with these keys (reset, clear_rules, clear_requests, settings,
        set_rules, rules); returns the answer."""
        return self._call("POST", "/__control", body)

    def add_rule(self, **rule):
        """Appends one rule (see standin.py: match keys, after, times, fault and its
        parameters); returns its id."""
        return self.control(rules=[rule])["rule_ids"][0]

    def set_rules(self, rules):
        return self.control(set_rules=list(rules))["rule_ids"]

    def clear_rules(self):
        self.control(clear_rules=True)

    def settings(self, **values):
        """Sets answer values: cdn_base_path, country, launch_answer, upload_url (None
        removes the member from the answer)."""
        return self.control(settings=values)["settings"]

    def reset(self):
        self.control(reset=True)

    def rules(self):
        """The rules with their counters: "seen" (matching requests) and "hits" (faults applied)."""
        return self._call("GET", "/__control")["rules"]

    # --- the record ----------------------------------------------------------

    def requests(self, path=None, path_prefix=None, method=None, since=0):
        query = {"since": since}
        for key, value in (("path", path), ("path_prefix", path_prefix), ("method", method)):
            if value is not None:
                query[key] = value
        return self._call("GET", "/__requests?" + urllib.parse.urlencode(query))

    def record_lines(self):
        """The record file as written (survives stop() when a folder was given)."""
        with open(self.record_path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def last_seq(self):
        got = self.requests()
        return got[-1]["seq"] if got else 0

    def wait_for(self, predicate=None, timeout=EVENT, **filters):
        """Waits until a recorded request passes the filters (as for requests()) and
        `predicate`; returns it."""
        def matching():
            seen = self.requests(**filters)
            return seen, [entry for entry in seen if predicate is None or predicate(entry)]
        _, found = wait_until(matching, lambda got: got[1], timeout, "a request matching %s" % (filters or "the test"),
                              describe=lambda got: "%d requests of those filters: %s" % (
                                  len(got[0]), [(e["method"], e["path"]) for e in got[0][-10:]]),
                              interval=0.05, error=StandinError)
        return found[0]

    # Helpers on one record entry.
    @staticmethod
    def body_bytes(entry):
        if entry["body_encoding"] == "base64":
            return base64.b64decode(entry["body"])
        return entry["body"].encode("utf-8")

    @staticmethod
    def header(entry, name, default=None):
        for key, value in entry["headers"]:
            if key.lower() == name.lower():
                return value
        return default

    @staticmethod
    def header_names(entry):
        return [key for key, _ in entry["headers"]]

    @staticmethod
    def form_pairs(entry):
        """The ordered (name, value) pairs of a form body, or of the query for a request
        without a body."""
        text = entry["body"] if entry["body_length"] and entry["body_encoding"] == "text" else entry["query"]
        return urllib.parse.parse_qsl(text, keep_blank_values=True)

    @staticmethod
    def form(entry):
        return dict(Standin.form_pairs(entry))

#!/usr/bin/env python3
"""Local stand-in of Nimbra's web services, for tests and the demo.

One process, standard library only, HTTP/1.1 with keep-alive, listening on 127.0.0.1
on two ports: the cloud API port P and the delegate API port (P+1 unless given), so
tests can tell which of the two the installer asked. Both ports serve everything:

  POST /emu_host/get_cdn_host          {"success":true,"cdn_base_path":"<cdn base>"}
  GET  /api/getcountryforip            {"country":"US"}
  POST /nm3/stats/unified_install_stats  {"success":true}  (mi_launched: the launch answer)
  GET  /nm3/stats/unified_install_stats  handshake: {"success":true,"url":"http://127.0.0.1:<port>/upload/<n>"}
  PUT  /upload/<anything>              200 {"success":true}  (the body is recorded whole)
  POST /emu_host/miscellaneousstats    {"success":true}
  GET|HEAD /downloads/<path>           files of the CDN folder, with Range / Content-Range / 416
  GET  /terms, /nm3/help_articles      a small HTML page
  anything else                        404

The default CDN base is http://127.0.0.1:<cloud port>/downloads.

Command line:
  standin.py --port 18480 [--delegate-port 18481] --cdn-root DIR --record FILE.jsonl
             [--config FILE.json] [--ready-file FILE] [--verbose]
  Port 0 picks a free port. When ready it prints one line to stdout,
  "standin ready cloud=<port> delegate=<port>", and writes the ready file (JSON
  {"cloud_port":..,"delegate_port":..,"pid":..}, written atomically). SIGTERM or SIGINT
  stops it cleanly with exit code 0.

Request record: every request except /__* is appended to the record file as one JSON
line, flushed at once, before the answer is sent:
  {"seq": 1, "time": 1700000000.5, "server": "cloud"|"delegate", "port": 18480,
   "client_port": 51234 (the connection's source port: same value = same connection),
   "method": "POST", "path": "/emu_host/get_cdn_host", "query": "a=1" (raw, "" if none),
   "headers": [["Host", "127.0.0.1:18480"], ...] (in the order received),
   "body": "...", "body_encoding": "text"|"base64", "body_length": 123,
   "rule": "<rule id>"|null, "fault": "<fault name>"|null, "status": 200|null}
  "status" is the status the stand-in is about to answer (null when it sends none).
  GET /__requests gives the records as a JSON array; filters: ?since=<seq> (records
  after that seq), &path=<exact path>, &path_prefix=<prefix>, &method=<method>.

Control (on either port; never recorded):
  GET  /__control   -> {"settings": {...}, "rules": [...with "hits"/"seen"...]}
  POST /__control   with a JSON object; every key is optional and applied in this order:
    "reset": true            rules cleared, settings back to the defaults
    "clear_rules": true      rules cleared
    "clear_requests": true   the in-memory record list is emptied (the file is kept)
    "settings": {...}        merged into the settings (see below)
    "set_rules": [rule...]   replaces the rules
    "rules": [rule...]       appends rules
  answer: {"ok": true, "rule_ids": [ids of the rules added], "settings": {...}, "rules": [...]}
  or 400 {"ok": false, "error": "..."} for a bad request (nothing is applied then).
  The --config file has the same form and is applied at start.

Settings (null removes the member from the answer):
  "cdn_base_path": text     answer member of get_cdn_host (default the cloud /downloads)
  "country": text           answer member of getcountryforip (default "US")
  "launch_answer": JSON     answer body (object/array/text) to the mi_launched post
                            (default {"success": true})
  "upload_url": text        url named by the handshake (default the stand-in's /upload/<n>)

Rules: the first active rule that matches a request decides its fault.
  {"id": "name" (default r1, r2, ...),
   match (all given ones must hold):
     "path": exact path (no query), "path_prefix": prefix, "method": "GET",
     "server": "cloud"|"delegate", "query_contains": text, "body_contains": text,
     "header_contains": {"Range": "bytes=0-"}   (name case-insensitive, value substring)
   when:
     "after": N   let the first N matching requests through untouched (default 0)
     "times": N   then apply the fault to the next N (default: for ever)
   "fault": one of
     "ignore_range"   files: answer 200 with the whole file even for a Range request
     "status_416"     files: answer 416 with Content-Range "bytes */<size>"
     "drop_after"     send the normal headers and "bytes": N body bytes (default 0), then
                      close the connection ("reset": true closes with a TCP reset)
     "drop"           read the request, then close without any answer ("reset" as above)
     "extra_byte"     files: the body has one byte more than the file ("byte": "X");
                      the headers announce the longer body (Content-Length and the
                      Content-Range total grow by one). With "headers": "file" they
                      announce the real size, the extra byte is sent anyway and the
                      connection is closed afterwards.
     "total"          files, 206 answers: Content-Range total replaced by "total" (a
                      number or any text, e.g. "*") or shifted by "delta": N
     "respond"        answer "status" (default 200) with "body" (text, or JSON value
                      which is serialized; default empty), "content_type" (default
                      application/json for JSON bodies, else text/plain) and "headers"
                      ({name: value}, e.g. Location for redirects)
     "stall"          wait "seconds" (default 3600, cut short at shutdown) before the
                      answer; with "after_bytes": N send the headers and N body bytes
                      first. Then the connection is closed, or with "then": "continue"
                      the rest of the answer is sent normally.
     "throttle"       send the body in pieces of "chunk" bytes (default 4096) with
                      "interval" seconds between them (default 0.05)
     "range_start"    files, 206 answers: the answer starts "delta" bytes (default 1)
                      after the requested first byte, and its Content-Range says so
  }
"""
import argparse
import base64
import json
import os
import re
import signal
import socket
import struct
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

FAULTS = {
    "ignore_range", "status_416", "drop_after", "drop", "extra_byte", "total",
    "respond", "stall", "throttle", "range_start",
}
RULE_KEYS = {
    "id", "path", "path_prefix", "method", "server", "query_contains", "body_contains",
    "header_contains", "after", "times", "fault",
    # fault parameters
    "bytes", "reset", "byte", "headers", "total", "delta", "status", "body",
    "content_type", "seconds", "after_bytes", "then", "chunk", "interval",
}
SETTING_KEYS = {"cdn_base_path", "country", "launch_answer", "upload_url"}
CHUNK = 65536


class BadControl(Exception):
    pass


class State:
    """Everything the two listeners share: settings, rules and the request record."""

    def __init__(self, record_path, cdn_root):
        self.lock = threading.Lock()
        self.cdn_root = os.path.realpath(cdn_root)
        self.record_file = open(record_path, "a", encoding="utf-8") if record_path else None
        self.records = []
        self.seq = 0
        self.rules = []
        self.next_rule = 1
        self.upload_count = 0
        self.cloud_port = 0
        self.delegate_port = 0
        self.settings = {}
        self.stopping = threading.Event()

    def default_settings(self):
        return {
            "cdn_base_path": "http://127.0.0.1:%d/downloads" % self.cloud_port,
            "country": "US",
            "launch_answer": {"success": True},
            "upload_url": None,
        }

    # --- control -------------------------------------------------------------

    def _check_rule(self, rule):
        if not isinstance(rule, dict):
            raise BadControl("a rule must be an object")
        unknown = set(rule) - RULE_KEYS
        if unknown:
            raise BadControl("unknown rule keys: %s" % ", ".join(sorted(unknown)))
        if rule.get("fault") not in FAULTS:
            raise BadControl("unknown fault %r; known: %s" % (rule.get("fault"), ", ".join(sorted(FAULTS))))
        for key in ("after", "times", "bytes", "after_bytes", "chunk", "delta"):
            if key in rule and rule[key] is not None and not isinstance(rule[key], int):
                raise BadControl("%s must be a number" % key)
        if "header_contains" in rule and not isinstance(rule["header_contains"], dict):
            raise BadControl("header_contains must be an object")
        if "server" in rule and rule["server"] not in ("cloud", "delegate"):
            raise BadControl("server must be cloud or delegate")

    def control(self, body):
        if not isinstance(body, dict):
            raise BadControl("the control body must be a JSON object")
        unknown = set(body) - {"reset", "clear_rules", "clear_requests", "settings", "set_rules", "rules"}
        if unknown:
            raise BadControl("unknown control keys: %s" % ", ".join(sorted(unknown)))
        settings = body.get("settings") or {}
        if not isinstance(settings, dict) or set(settings) - SETTING_KEYS:
            raise BadControl("settings must be an object with keys among %s" % ", ".join(sorted(SETTING_KEYS)))
        new_rules = []
        for key in ("set_rules", "rules"):
            rules = body.get(key)
            if rules is None:
                continue
            if not isinstance(rules, list):
                raise BadControl("%s must be a list" % key)
            for rule in rules:
                self._check_rule(rule)
        with self.lock:
            if body.get("reset"):
                self.rules = []
                self.settings = self.default_settings()
            if body.get("clear_rules"):
                self.rules = []
            if body.get("clear_requests"):
                self.records = []
            self.settings.update(settings)
            if body.get("set_rules") is not None:
                self.rules = []
            for rule in (body.get("set_rules") or []) + (body.get("rules") or []):
                rule = dict(rule)
                if not rule.get("id"):
                    rule["id"] = "r%d" % self.next_rule
                    self.next_rule += 1
                rule["seen"] = 0
                rule["hits"] = 0
                self.rules.append(rule)
                new_rules.append(rule["id"])
            return {"ok": True, "rule_ids": new_rules, **self._snapshot()}

    def _snapshot(self):
        return {"settings": dict(self.settings), "rules": [dict(r) for r in self.rules]}

    def snapshot(self):
        with self.lock:
            return self._snapshot()

    def setting(self, name):
        with self.lock:
            return self.settings.get(name)

    # --- rules ---------------------------------------------------------------

    def pick_rule(self, server, method, path, query, headers, body):
        with self.lock:
            for rule in self.rules:
                if not _matches(rule, server, method, path, query, headers, body):
                    continue
                after = rule.get("after") or 0
                times = rule.get("times")
                if rule["seen"] < after:
                    rule["seen"] += 1
                    continue
                if times is not None and rule["hits"] >= times:
                    continue
                rule["seen"] += 1
                rule["hits"] += 1
                return dict(rule)
        return None

    # --- record --------------------------------------------------------------

    def record(self, entry):
        with self.lock:
            self.seq += 1
            entry = {"seq": self.seq, **entry}
            self.records.append(entry)
            if self.record_file:
                self.record_file.write(json.dumps(entry, ensure_ascii=False) + "\n")
                self.record_file.flush()

    def select(self, since=0, path=None, path_prefix=None, method=None):
        with self.lock:
            return [
                r for r in self.records
                if r["seq"] > since
                and (path is None or r["path"] == path)
                and (path_prefix is None or r["path"].startswith(path_prefix))
                and (method is None or r["method"].upper() == method.upper())
            ]

    def next_upload(self):
        with self.lock:
            self.upload_count += 1
            return self.upload_count

    def close(self):
        with self.lock:
            if self.record_file:
                self.record_file.close()
                self.record_file = None


def _matches(rule, server, method, path, query, headers, body):
    if "path" in rule and rule["path"] != path:
        return False
    if "path_prefix" in rule and not path.startswith(rule["path_prefix"]):
        return False
    if "method" in rule and rule["method"].upper() != method.upper():
        return False
    if "server" in rule and rule["server"] != server:
        return False
    if "query_contains" in rule and rule["query_contains"] not in query:
        return False
    if "body_contains" in rule and rule["body_contains"].encode("utf-8") not in body:
        return False
    for name, part in (rule.get("header_contains") or {}).items():
        values = [v for k, v in headers if k.lower() == name.lower()]
        if not any(part in v for v in values):
            return False
    return True


# One byte range as written on the wire: no blanks inside (a field value's own
# surrounding blanks are trimmed first), ASCII digits only.
def _never_answers(rule):
    """A stall before the headers that ends with a close sends no status line."""
    return bool(rule) and rule["fault"] == "stall" and rule.get("after_bytes") is None \
        and rule.get("then") != "continue"


RANGE_RE = re.compile(r"^bytes=([0-9]*)-([0-9]*)$", re.IGNORECASE)


def parse_range(header, size):
    """A single byte range against a resource of `size` bytes.
    None: no usable Range (answer 200); "unsatisfiable": answer 416; else (first, last)."""
    if header is None:
        return None
    m = RANGE_RE.match(header.strip(" \t"))
    if not m:
        return None  # several ranges or another unit: served whole, as servers may
    first, last = m.group(1), m.group(2)
    if first == "" and last == "":
        return None
    if first == "":
        length = int(last)
        if length == 0 or size == 0:
            return "unsatisfiable"
        return (max(0, size - length), size - 1)
    first = int(first)
    if last != "" and int(last) < first:
        return None
    if first >= size:
        return "unsatisfiable"
    end = size - 1 if last == "" else min(int(last), size - 1)
    return (first, end)


class Dropped(Exception):
    """The connection is to be closed now, without more bytes."""


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "NimbraStandin/1.0"
    timeout = 300  # idle keep-alive connections end after this

    # One handler per connection; the request methods all come here.
    def do_GET(self):
        self.dispatch()

    do_POST = do_PUT = do_HEAD = do_DELETE = do_OPTIONS = do_PATCH = do_GET

    def version_string(self):
        return self.server_version

    @property
    def state(self):
        return self.server.state

    def log_message(self, fmt, *args):
        if self.server.verbose:
            sys.stderr.write("standin %s: %s\n" % (self.server.role, fmt % args))

    # --- request reading -----------------------------------------------------

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            parts = []
            while True:
                line = self.rfile.readline(65537)
                size = int(line.split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline(65537) not in (b"\r\n", b"\n", b""):
                        pass
                    break
                parts.append(self.rfile.read(size))
                self.rfile.readline(65537)
            return b"".join(parts)
        length = self.headers.get("Content-Length")
        if length is None:
            return b""
        length = int(length)
        data = bytearray()
        while len(data) < length:
            piece = self.rfile.read(min(CHUNK * 16, length - len(data)))
            if not piece:
                break
            data += piece
        return bytes(data)

    def dispatch(self):
        split = urllib.parse.urlsplit(self.path)
        path, query = split.path, split.query
        try:
            body = self.read_body()
        except (ValueError, OSError):
            self.close_connection = True
            return
        if path.startswith("/__"):
            self.serve_control(path, query, body)
            return
        headers = list(self.headers.items())
        rule = self.state.pick_rule(self.server.role, self.command, path, query, headers, body)
        try:
            plan = self.plan(path, query, body, rule)
            self.record(path, query, headers, body, rule, plan)
            self.execute(plan, rule)
        except Dropped:
            self.close_connection = True
        except (BrokenPipeError, ConnectionResetError, socket.timeout):
            self.close_connection = True

    def record(self, path, query, headers, body, rule, plan):
        try:
            text, encoding = body.decode("utf-8"), "text"
        except UnicodeDecodeError:
            text, encoding = base64.b64encode(body).decode("ascii"), "base64"
        self.state.record({
            "time": time.time(),
            "server": self.server.role,
            "port": self.server.server_address[1],
            "client_port": self.client_address[1],
            "method": self.command,
            "path": path,
            "query": query,
            "headers": [[k, v] for k, v in headers],
            "body": text,
            "body_encoding": encoding,
            "body_length": len(body),
            "rule": rule["id"] if rule else None,
            "fault": rule["fault"] if rule else None,
            "status": None if _never_answers(rule) else plan.get("status"),
        })

    # --- answers -------------------------------------------------------------
    # A plan: status, headers, and the body as bytes or as a file slice
    # (file, first, count) plus any trailing extra bytes.

    def plan(self, path, query, body, rule):
        fault = rule["fault"] if rule else None
        if fault == "drop":
            return {"status": None, "drop": True}
        if fault == "respond":
            value = rule.get("body", "")
            if isinstance(value, str):
                data, ctype = value.encode("utf-8"), "text/plain; charset=utf-8"
            else:
                data, ctype = json.dumps(value).encode("utf-8"), "application/json; charset=utf-8"
            headers = [("Content-Type", rule.get("content_type") or ctype)]
            headers += list((rule.get("headers") or {}).items())
            return {"status": int(rule.get("status", 200)), "headers": headers, "data": data}
        if path == "/downloads" or path.startswith("/downloads/"):
            return self.plan_file(path, rule)
        if path == "/emu_host/get_cdn_host":
            answer = {"success": True}
            if self.state.setting("cdn_base_path") is not None:
                answer["cdn_base_path"] = self.state.setting("cdn_base_path")
            return self.json_plan(answer)
        if path == "/api/getcountryforip":
            answer = {}
            if self.state.setting("country") is not None:
                answer["country"] = self.state.setting("country")
            return self.json_plan(answer)
        if path == "/nm3/stats/unified_install_stats":
            if self.command == "GET":
                url = self.state.setting("upload_url")
                if url is None:
                    url = "http://127.0.0.1:%d/upload/%d" % (self.server.server_address[1], self.state.next_upload())
                return self.json_plan({"success": True, "url": url})
            form = dict(urllib.parse.parse_qsl(body.decode("utf-8", "replace"), keep_blank_values=True))
            if form.get("event") == "mi_launched":
                answer = self.state.setting("launch_answer")
                if isinstance(answer, str):
                    return {"status": 200, "headers": [("Content-Type", "text/plain; charset=utf-8")],
                            "data": answer.encode("utf-8")}
                return self.json_plan(answer if answer is not None else {})
            return self.json_plan({"success": True})
        if path.startswith("/upload/") and self.command == "PUT":
            return self.json_plan({"success": True})
        if path == "/emu_host/miscellaneousstats":
            return self.json_plan({"success": True})
        if path in ("/terms", "/nm3/help_articles"):
            page = b"<!doctype html><html><body><p>Nimbra Desktop stand-in page</p></body></html>"
            return {"status": 200, "headers": [("Content-Type", "text/html; charset=utf-8")], "data": page}
        return {"status": 404, "headers": [("Content-Type", "text/plain; charset=utf-8")], "data": b"not found\n"}

    def json_plan(self, value):
        return {"status": 200, "headers": [("Content-Type", "application/json; charset=utf-8")],
                "data": json.dumps(value).encode("utf-8")}

    def plan_file(self, path, rule):
        fault = rule["fault"] if rule else None
        relative = urllib.parse.unquote(path[len("/downloads"):]).lstrip("/")
        full = os.path.realpath(os.path.join(self.state.cdn_root, relative))
        inside = full == self.state.cdn_root or full.startswith(self.state.cdn_root + os.sep)
        if not inside or not os.path.isfile(full):
            return {"status": 404, "headers": [("Content-Type", "text/plain; charset=utf-8")], "data": b"not found\n"}
        size = os.path.getsize(full)
        base = [("Content-Type", "application/octet-stream"), ("Accept-Ranges", "bytes")]
        if fault == "status_416":
            return {"status": 416, "headers": [("Content-Type", "text/plain; charset=utf-8"),
                                               ("Content-Range", "bytes */%d" % size)],
                    "data": b"range not satisfiable\n"}
        extra = b""
        announced = False
        if fault == "extra_byte":
            extra = str(rule.get("byte", "X")).encode("utf-8")[:1] or b"X"
            announced = rule.get("headers", "body") != "file"
        # With an announced extra byte the resource looks one byte longer, and ranges
        # are judged against that length.
        shown_size = size + 1 if announced else size
        wanted = None if fault == "ignore_range" else parse_range(self.headers.get("Range"), shown_size)
        if wanted == "unsatisfiable":
            return {"status": 416, "headers": [("Content-Type", "text/plain; charset=utf-8"),
                                               ("Content-Range", "bytes */%d" % shown_size)],
                    "data": b"range not satisfiable\n"}
        first, last = (0, shown_size - 1) if wanted is None else wanted
        if fault == "range_start" and wanted is not None:
            first = min(last, first + int(rule.get("delta", 1)))
        count = max(0, min(last, size - 1) - first + 1)
        if not extra or last != shown_size - 1:
            extra = b""
        length = last - first + 1 if announced else count
        headers = base + [("Content-Length", str(length))]
        if wanted is None:
            status = 200
        else:
            status = 206
            total = shown_size
            if fault == "total":
                total = rule["total"] if "total" in rule else size + int(rule.get("delta") or 0)
            headers.append(("Content-Range", "bytes %d-%d/%s" % (first, last, total)))
        return {"status": status, "headers": headers, "file": full, "first": first, "count": count,
                "extra": extra, "close_after": bool(extra) and not announced}

    def execute(self, plan, rule):
        fault = rule["fault"] if rule else None
        if plan.get("drop"):
            self.abort(rule)
        stall_before = fault == "stall" and rule.get("after_bytes") is None
        if stall_before:
            self.stall(rule)
            if rule.get("then") != "continue":
                self.abort(rule)
        self.send_response(plan["status"])
        for name, value in plan["headers"]:
            self.send_header(name, value)
        if "Content-Length" not in [name for name, _ in plan["headers"]]:
            self.send_header("Content-Length", str(len(plan["data"])))
        if plan.get("close_after"):
            self.send_header("Connection", "close")
        self.end_headers()
        if self.command == "HEAD":
            return
        limit = None
        if fault == "drop_after":
            limit = int(rule.get("bytes") or 0)
        elif fault == "stall" and not stall_before:
            limit = int(rule["after_bytes"])
        sent = self.send_body(plan, limit, rule if fault == "throttle" else None)
        if fault == "drop_after":
            self.abort(rule)
        if fault == "stall" and not stall_before:
            self.stall(rule)
            if rule.get("then") != "continue":
                self.abort(rule)
            self.send_body(plan, None, None, skip=sent)
        if plan.get("close_after"):
            self.close_connection = True

    def send_body(self, plan, limit, throttle, skip=0):
        """Sends the body from byte `skip`, at most `limit` bytes; returns how many were sent."""
        if "data" in plan:
            end = len(plan["data"]) if limit is None else min(len(plan["data"]), skip + limit)
            self.write_throttled(plan["data"][skip:end], throttle)
            return max(0, end - skip)
        file_end = plan["count"]
        total = file_end + len(plan["extra"])
        end = total if limit is None else min(total, skip + limit)
        position = skip
        if position < min(end, file_end):
            stop = min(end, file_end)
            with open(plan["file"], "rb") as f:
                if throttle is None:
                    self.connection.sendfile(f, plan["first"] + position, stop - position)
                    position = stop
                else:
                    f.seek(plan["first"] + position)
                    while position < stop:
                        piece = f.read(min(CHUNK, stop - position))
                        if not piece:
                            break
                        self.write_throttled(piece, throttle)
                        position += len(piece)
        if file_end <= position < end:
            extra = plan["extra"][position - file_end:end - file_end]
            self.wfile.write(extra)
            position += len(extra)
        return position - skip

    def write_throttled(self, data, throttle):
        if throttle is None:
            self.wfile.write(data)
            return
        chunk = int(throttle.get("chunk") or 4096)
        interval = float(throttle.get("interval", 0.05))
        for i in range(0, len(data), chunk):
            self.wfile.write(data[i:i + chunk])
            if self.state.stopping.wait(interval):
                raise Dropped()

    def stall(self, rule):
        self.state.stopping.wait(float(rule.get("seconds", 3600)))

    def abort(self, rule):
        """Ends the connection here: a plain close (FIN), or a TCP reset with "reset"."""
        try:
            if rule and rule.get("reset"):
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                self.connection.close()
            else:
                self.connection.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        raise Dropped()

    # --- control endpoints ---------------------------------------------------

    def send_json(self, status, value):
        data = json.dumps(value, ensure_ascii=False).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def serve_control(self, path, query, body):
        params = dict(urllib.parse.parse_qsl(query))
        if path == "/__requests" and self.command == "GET":
            try:
                since = int(params.get("since", "0"))
            except ValueError:
                return self.send_json(400, {"ok": False, "error": "since must be a number"})
            self.send_json(200, self.state.select(since, params.get("path"), params.get("path_prefix"),
                                                  params.get("method")))
        elif path == "/__control" and self.command == "GET":
            self.send_json(200, self.state.snapshot())
        elif path == "/__control" and self.command == "POST":
            try:
                value = json.loads(body.decode("utf-8") or "{}")
                self.send_json(200, self.state.control(value))
            except (ValueError, BadControl) as error:
                self.send_json(400, {"ok": False, "error": str(error)})
        else:
            self.send_json(404, {"ok": False, "error": "unknown control path"})


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, address, state, role, verbose):
        self.state = state
        self.role = role
        self.verbose = verbose
        super().__init__(address, Handler)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Local stand-in of Nimbra's web services")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=18480, help="cloud API port (0: a free one)")
    parser.add_argument("--delegate-port", type=int, default=None,
                        help="delegate API port (default: cloud port + 1, or a free one with --port 0)")
    parser.add_argument("--cdn-root", default=".", help="folder served under /downloads/")
    parser.add_argument("--record", default=None, help="JSON-lines file receiving every request")
    parser.add_argument("--config", default=None, help="JSON file in the form of a POST /__control body")
    parser.add_argument("--ready-file", default=None)
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args(argv)

    state = State(args.record, args.cdn_root)
    cloud = Server((args.host, args.port), state, "cloud", args.verbose)
    delegate_port = args.delegate_port
    if delegate_port is None:
        delegate_port = args.port + 1 if args.port else 0
    delegate = Server((args.host, delegate_port), state, "delegate", args.verbose)
    state.cloud_port = cloud.server_address[1]
    state.delegate_port = delegate.server_address[1]
    state.settings = state.default_settings()
    if args.config:
        with open(args.config, encoding="utf-8") as f:
            state.control(json.load(f))

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    threads = [threading.Thread(target=s.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True)
               for s in (cloud, delegate)]
    for t in threads:
        t.start()

    if args.ready_file:
        temp = args.ready_file + ".part"
        with open(temp, "w") as f:
            json.dump({"cloud_port": state.cloud_port, "delegate_port": state.delegate_port,
                       "pid": os.getpid()}, f)
        os.replace(temp, args.ready_file)
    print("standin ready cloud=%d delegate=%d" % (state.cloud_port, state.delegate_port), flush=True)

    while not stop.wait(0.1):
        pass
    state.stopping.set()
    for s in (cloud, delegate):
        s.shutdown()
        s.server_close()
    state.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())

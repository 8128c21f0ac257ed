"""What a screen reader sees: the test client tests/tools/a11y_client.cpp run under
Wine in the prefix of the program under test (so both share one Wine desktop).

    win = a11y.dump(prefix, display, title="Nimbra Desktop Installer")
    names = [n["name"] for n in a11y.items(win)]
    a11y.do_default_action(prefix, display, "Agree and Install", title=...)
    a11y.at_point(prefix, display, *a11y.centre(node))   # what a pointer there reads
    with a11y.EventRecorder(prefix, display, exe="Nimbra-Installer.exe") as events:
        ...                                    # the hook is set before the block runs
        events.wait_for(lambda e: e["event"] == "valuechange")
    events.events                              # every recorded event, in order

Windows are chosen by keywords, any of: hwnd, title, cls (window class), pid (a
Windows process id, see pids()) and exe (image name); only visible windows count
unless all_windows=True. Each call waits up to `timeout` seconds for a matching
window (and do/select for the named item).

A window (dump) is a dict: hwnd, pid, class, title, rect [x, y, width, height],
visible, focus (the root's accFocus: child id, "object" or None) and tree. A tree
node: child_id (0 for an object), object, name, role, role_text, state, states
(names: "focusable", "focused", "unavailable", "default", ...), location [x, y,
width, height] on the screen, value, description, default_action, and children
(objects only). Missing properties are None.

An event (EventRecorder) is a dict: seq, event (focus, namechange, valuechange,
alert, statechange, show, hide, create, destroy, foreground, dialogstart,
dialogend, locationchange), code, hwnd, pid, object, child, thread, time, and
name, role, state, states, value as read when the event arrived (read_error
when they could not be read).
"""
import itertools
import json
import os
import subprocess
import time

import installer_run
import nmbwine

CLIENT = "a11y_client.exe"
DEFAULT_EVENTS = ("focus", "namechange", "valuechange", "alert")

# Roles (oleacc.h ROLE_SYSTEM_*) the tests name.
ROLE_CLIENT = 10
ROLE_ALERT = 8
ROLE_DIALOG = 18
ROLE_GROUPING = 20
ROLE_STATIC_TEXT = 41
ROLE_PUSH_BUTTON = 43
ROLE_LINK = 30
ROLE_PROGRESS_BAR = 48
ROLE_WINDOW = 9


class A11yError(RuntimeError):
    pass


def _client_path(prefix):
    """The client's Windows path inside the prefix (copied there on first use)."""
    if not os.path.exists(prefix.unix_path("C:\\" + CLIENT)):
        installer_run.place(prefix, installer_run.built(CLIENT), CLIENT)
    return "C:\\" + CLIENT


def _env(prefix, display):
    return prefix.env(display.env() if display is not None else None)


def _selector_args(hwnd=None, title=None, cls=None, pid=None, exe=None, all_windows=False):
    args = []
    for key, value in (("hwnd", hwnd), ("title", title), ("class", cls), ("pid", pid), ("exe", exe)):
        if value is not None:
            args += ["--" + key, str(value)]
    if not args:
        raise ValueError("choose the window by hwnd, title, cls, pid or exe")
    if all_windows:
        args.append("--all")
    return args


def run_client(prefix, display, args, timeout=30):
    """Runs the client with `args` to its end; gives its JSON answer (the last line
    of its output). Raises A11yError with the client's message when it fails."""
    command = [nmbwine.wine_loader(), _client_path(prefix)] + [str(a) for a in args]
    what = "a11y_client " + " ".join(command[2:])
    try:
        result = nmbwine.run_captured(command, env=_env(prefix, display), capture_output=True, text=True,
                                      timeout=timeout + 90)
    except subprocess.TimeoutExpired:
        raise A11yError("%s did not end in %ss" % (what, timeout + 90)) from None
    out, err = result.stdout, result.stderr
    if result.returncode != 0:
        raise A11yError("%s exited %d: %s" % (what, result.returncode, err.strip()))
    lines = [line for line in out.splitlines() if line.startswith("{")]
    if not lines:
        raise A11yError("%s printed no answer: %r %r" % (what, out, err))
    return json.loads(lines[-1])


def dump_all(prefix, display, timeout=30, **selectors):
    """Every matching top-level window with its accessible tree, topmost first."""
    args = ["dump"] + _selector_args(**selectors) + ["--timeout", timeout]
    return run_client(prefix, display, args, timeout)["windows"]


def dump(prefix, display, timeout=30, **selectors):
    """The topmost matching window with its accessible tree."""
    return dump_all(prefix, display, timeout, **selectors)[0]


def _act(prefix, display, command, name, role, index, timeout, extra, selectors):
    args = [command] + _selector_args(**selectors) + ["--name", name, "--index", index, "--timeout", timeout]
    if role is not None:
        args += ["--role", role]
    return run_client(prefix, display, args + extra, timeout)


def do_default_action(prefix, display, name, role=None, index=0, timeout=30, **selectors):
    """accDoDefaultAction on the `index`-th item (tree order, topmost window first)
    named `name` (and with this role number or role text); gives what was acted on."""
    return _act(prefix, display, "do", name, role, index, timeout, [], selectors)


def select(prefix, display, name, flags="takefocus", role=None, index=0, timeout=30, **selectors):
    """accSelect with `flags` (comma-separated: takefocus, takeselection,
    extendselection, addselection, removeselection) on the named item."""
    return _act(prefix, display, "select", name, role, index, timeout, ["--flags", flags], selectors)


def at_point(prefix, display, x, y):
    """What AccessibleObjectFromPoint finds at the screen point (x, y): the node's
    properties, child_id, object and the top-level window's hwnd."""
    return run_client(prefix, display, ["point", "--x", x, "--y", y])


def pids(prefix, display, exe, timeout=30):
    """The Windows process ids of the running processes with image name `exe`."""
    return run_client(prefix, display, ["pids", "--exe", exe, "--timeout", timeout], timeout)["pids"]


# --- reading trees ------------------------------------------------------------------

def flatten(node, depth=0):
    """The node and all nodes under it in tree order, each a copy without its
    children and with its depth (0 for `node`)."""
    out = [dict({k: v for k, v in node.items() if k != "children"}, depth=depth)]
    for child in node.get("children") or []:
        out += flatten(child, depth + 1)
    return out


def items(window):
    """The nodes of a window's tree below its root, in tree order."""
    if not window.get("tree"):
        return []
    return flatten(window["tree"])[1:]


def find(window, name, role=None):
    """The nodes below the root named `name` (and with role number `role`)."""
    return [n for n in items(window) if n["name"] == name and (role is None or n["role"] == role)]


def find_one(window, name, role=None):
    found = find(window, name, role)
    if len(found) != 1:
        raise A11yError("%d items named %r in %s" % (len(found), name, summary(window)))
    return found[0]


def centre(node):
    """The screen point at the middle of a node's location."""
    x, y, w, h = node["location"]
    return x + w // 2, y + h // 2


def summary(window):
    """A short text of a window's tree for failure messages: one line a node."""
    lines = ["hwnd %s %r (%s)" % (window["hwnd"], window["title"], window["class"])]
    for n in flatten(window["tree"]) if window.get("tree") else []:
        lines.append("%s%s %r role=%s states=%s value=%r at %s" % (
            "  " * (n["depth"] + 1), n["child_id"], n["name"], n["role_text"] or n["role"], ",".join(n["states"]),
            n["value"], n["location"]))
    if window.get("error"):
        lines.append("  error: " + window["error"])
    return "\n".join(lines)


def wait_tree(prefix, display, predicate, timeout=60, **selectors):
    """Dumps the window until predicate(window) holds; gives that window. On the
    deadline it fails with the last tree seen."""
    deadline = time.monotonic() + timeout
    last = None
    while True:
        try:
            last = dump(prefix, display, timeout=max(1, round(deadline - time.monotonic())), **selectors)
            if predicate(last):
                return last
        except A11yError as e:
            last = last or str(e)
        if time.monotonic() >= deadline:
            seen = summary(last) if isinstance(last, dict) else last
            raise A11yError("the tree did not become as awaited in %ss; last seen:\n%s" % (timeout, seen))
        time.sleep(0.3)


# --- events ---------------------------------------------------------------------------

_recorders = itertools.count()


class EventRecorder:
    """Records the WinEvents of one process (pid=Windows process id) or of every
    process with an image name (exe=..., which may start later) while it runs.

        with EventRecorder(prefix, display, exe="a11y_fixture.exe") as rec:
            start the program; act...
            rec.wait_for(lambda e: e["event"] == "namechange", timeout=30)
        rec.events           # all events, in the order they came

    start() returns once the hook is set. stop() (also on leaving the block) makes the
    client stop, waits for it and reads every event; it also stops by itself when the
    process of `pid` ends, or after `seconds_max`.
    """

    def __init__(self, prefix, display, pid=None, exe=None, events=DEFAULT_EVENTS, seconds_max=600):
        if (pid is None) == (exe is None):
            raise ValueError("give pid or exe")
        self.prefix = prefix
        self.display = display
        self.pid = pid
        self.exe = exe
        self.kinds = events
        self.seconds_max = seconds_max
        self.process = None
        self.output = ""
        self.events = []
        folder = "a11y-events-%d-%d" % (os.getpid(), next(_recorders))
        os.makedirs(os.path.join(prefix.drive_c, folder), exist_ok=True)
        self._win = "C:\\" + folder + "\\"
        self._unix = os.path.join(prefix.drive_c, folder)

    def _file(self, name):
        return self._win + name, os.path.join(self._unix, name)

    def start(self, timeout=60):
        out_win, self._out = self._file("events.jsonl")
        ready_win, ready = self._file("ready")
        self._until_win, self._until = self._file("stop")
        args = ["events", "--out", out_win, "--ready-file", ready_win, "--until-file", self._until_win,
                "--seconds-max", str(self.seconds_max), "--events", ",".join(self.kinds)]
        args += ["--pid", str(self.pid)] if self.pid is not None else ["--exe", self.exe]
        self.process = nmbwine.CapturedProcess([nmbwine.wine_loader(), _client_path(self.prefix)] + args,
                                               env=_env(self.prefix, self.display))
        deadline = time.monotonic() + timeout
        while not os.path.exists(ready):
            if self.process.poll() is not None:
                output, _ = self.process.communicate()
                code, self.process = self.process.returncode, None
                raise A11yError("the event recorder ended before its hook was set (exit %s): %s" % (code, output))
            if time.monotonic() >= deadline:
                self.kill()
                raise A11yError("the event recorder set no hook in %ss" % timeout)
            time.sleep(0.1)
        return self

    def read(self):
        """The events recorded so far (a line still being written is left out)."""
        if not os.path.exists(self._out):
            return []
        with open(self._out, encoding="utf-8") as f:
            text = f.read()
        return [json.loads(line) for line in text.split("\n")[:-1] if line]

    def wait_for(self, predicate, timeout=60):
        """The first recorded event for which predicate(event) holds, waiting for it;
        on the deadline it fails with the events seen."""
        deadline = time.monotonic() + timeout
        while True:
            seen = self.read()
            for event in seen:
                if predicate(event):
                    return event
            if time.monotonic() >= deadline:
                raise A11yError("no such event in %ss; seen:\n%s" % (timeout, "\n".join(map(describe, seen))))
            time.sleep(0.1)

    def stop(self, timeout=60):
        """Stops the client and gives all recorded events."""
        if self.process is None:
            return self.events
        with open(self._until, "w") as f:
            f.write("stop\n")
        try:
            return self.ended(timeout)
        except A11yError:
            self.kill()
            raise

    def ended(self, timeout=60):
        """Waits for the client to stop by itself (the process of `pid` ended, or
        `seconds_max` passed); gives all recorded events. `stopped` says why it stopped."""
        try:
            self.output, _ = self.process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise A11yError("the event recorder still runs after %ss; seen:\n%s"
                            % (timeout, "\n".join(map(describe, self.read())))) from None
        self.process = None
        self.events = self.read()
        return self.events

    @property
    def stopped(self):
        """Why the client stopped ("until-file", "process-ended", "seconds-max"), once it has."""
        for line in self.output.splitlines():
            if line.startswith("{") and "stopped" in line:
                return json.loads(line)["stopped"]
        return None

    def kill(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.communicate()
        self.process = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        if exc[0] is None:
            self.stop()
        else:
            self.kill()
            self.events = self.read()


def describe(event):
    """One line of an event for failure messages."""
    return "%s %s hwnd=%s object=%s child=%s name=%r value=%r%s" % (
        event["seq"], event["event"], event["hwnd"], event["object"], event["child"], event.get("name"),
        event.get("value"), " (%s)" % event["read_error"] if "read_error" in event else "")

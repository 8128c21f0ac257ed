"""A virtual display for window tests: Xvfb on a free display number, the installer's
windows found by name, the mouse driven with xdotool at logical coordinates times the
scale, and screenshots of the whole screen with ImageMagick's `import`.

    with Display() as d:                         # Xvfb -displayfd, 1280 x 800
        env = d.env()                            # DISPLAY for the Wine process
        w = d.wait_window("Nimbra Desktop Installer")
        d.click(w, 320, 398, scale=1.5)          # logical point inside the window
        d.screenshot("/tmp/start.png")

Each test group starts and stops its own Xvfb, by its own process id. Waits wait for
what they need (a window, its first paint, a change of its picture) with the deadlines
of waiting.py and say what they last saw.
"""
import ctypes
import ctypes.util
import fcntl
import os
import shutil
import subprocess
import tempfile
import time

from waiting import FIRST_WINDOW, WINDOW, wait_until


# Display numbers from here up: lower ones are left to the machine's own X servers.
FIRST_NUMBER = 20
LOCKS = "/tmp/nmb-display-locks"


class DisplayError(RuntimeError):
    pass


def _end_with_parent():
    """In the child before exec: it gets SIGTERM when the test process dies (a group
    killed by ctest's timeout leaves no X server behind)."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None).prctl(PR_SET_PDEATHSIG, 15)


class Window:
    def __init__(self, display, wid):
        self.display = display
        self.id = wid

    def geometry(self):
        """(x, y, width, height) in device pixels on the screen."""
        out = self.display.xdotool("getwindowgeometry", "--shell", str(self.id)).stdout
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def __repr__(self):
        return "Window(%s, %s)" % (self.id, self.geometry())


class Display:
    def __init__(self, width=1280, height=800, depth=24, compositor=False):
        """With `compositor`, xcompmgr runs on the display (when installed), so that
        layered windows show their per-pixel alpha as they do on Windows."""
        self.size = (width, height)
        self.depth = depth
        self.compositor = compositor
        self.process = None
        self.compositor_process = None
        self.compositor_errors = None
        self.number = None
        self.number_lock = None

    def start(self):
        """Starts the server (and the compositor); on any failure it stops what it
        started, so that nothing outlives a setUp that fails."""
        try:
            return self._start()
        except BaseException:
            self.stop()
            raise

    def _start(self):
        # The display number is one of the whole machine: the harness holds a lock
        # file of it (in /tmp, seen from every network namespace) while the display
        # lives, and skips numbers with an X server's own lock file. With -displayfd
        # alone each namespace would pick 0, and servers of one number compile their
        # keyboard maps into the same file (server-<n>.xkm) and spoil each other's
        # start ("Failed to compile keymap").
        #
        # The server listens on its abstract socket only, which belongs to the network
        # namespace it runs in: a socket file in /tmp/.X11-unix is seen from every
        # namespace, so a client of another namespace whose own server of that number
        # has gone would reach this one through it (and could hold it, e.g. with a
        # server grab).
        errors = tempfile.TemporaryFile()
        try:
            os.makedirs(LOCKS, exist_ok=True)
            for number in range(FIRST_NUMBER, FIRST_NUMBER + 1000):
                if os.path.exists("/tmp/.X%d-lock" % number) or not self._lock_number(number):
                    continue
                reported = self._start_server(number, errors)
                if reported is not None:
                    self.number = reported
                    break
                self._unlock_number()
            else:
                errors.seek(0)
                raise DisplayError("Xvfb did not start on any free display number: %s"
                                   % errors.read().decode("utf-8", "replace").strip()[-2000:])
        finally:
            errors.close()
        # Clients may connect once the server accepts them (xcompmgr gives up at once).
        wait_until(self._accepts, timeout=WINDOW, what="Xvfb %s accepting clients" % self.name,
                   describe=lambda _: self._server_state())
        if self.compositor and shutil.which("xcompmgr"):
            self.compositor_errors = tempfile.TemporaryFile()
            self._start_compositor()
            wait_until(self._compositing_or_restarted, timeout=WINDOW, what="xcompmgr managing the display",
                       describe=lambda _: "no owner of _NET_WM_CM_S0; xcompmgr %s" % self._compositor_state())
        return self

    def _start_compositor(self):
        self.compositor_process = subprocess.Popen(["xcompmgr"], env=dict(os.environ, DISPLAY=self.name),
                                                   stdout=subprocess.DEVNULL, stderr=self.compositor_errors,
                                                   preexec_fn=_end_with_parent)

    def _compositing_or_restarted(self):
        """Whether xcompmgr manages the display; one that ended (on a loaded machine it
        sometimes cannot open a display that other clients open) is started again."""
        if self._compositing():
            return True
        if self.compositor_process.poll() is not None:
            print("xcompmgr %s; starting it again" % self._compositor_state())
            self.compositor_errors.truncate(0)
            self.compositor_errors.seek(0)
            self._start_compositor()
        return False

    def _lock_number(self, number):
        lock = open(os.path.join(LOCKS, "%d.lock" % number), "w")
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            lock.close()
            return False
        self.number_lock = lock
        return True

    def _unlock_number(self):
        if self.number_lock:
            self.number_lock.close()
            self.number_lock = None

    def _start_server(self, number, errors):
        """Starts Xvfb as display `number`; gives the number it reports once it is
        ready, or None when it ended (the number was taken meanwhile, or it failed:
        what it wrote goes to `errors`)."""
        read_fd, write_fd = os.pipe()
        errors.truncate(0)
        self.process = subprocess.Popen(
            ["Xvfb", ":%d" % number, "-displayfd", str(write_fd), "-screen", "0",
             "%dx%dx%d" % (self.size + (self.depth,)), "-nolisten", "tcp", "-nolisten", "unix"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=errors, preexec_fn=_end_with_parent)
        os.close(write_fd)
        data = b""
        with os.fdopen(read_fd, "rb") as pipe:
            while not data.endswith(b"\n"):
                chunk = pipe.read(1)  # ends when the server reports or ends
                if not chunk:
                    break
                data += chunk
        if data.strip():
            return int(data.strip())
        self.process.wait()
        self.process = None
        return None

    def _compositor_state(self):
        if self.compositor_process.poll() is None:
            return "running"
        self.compositor_errors.seek(0)
        return "ended with %s: %s" % (self.compositor_process.returncode,
                                      self.compositor_errors.read().decode("utf-8", "replace").strip())

    @staticmethod
    def _xlib():
        xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
        xlib.XOpenDisplay.restype = ctypes.c_void_p
        xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        xlib.XInternAtom.restype = ctypes.c_ulong
        xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        xlib.XGetSelectionOwner.restype = ctypes.c_ulong
        xlib.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        return xlib

    def _accepts(self):
        """Whether a client can open the display now."""
        xlib = self._xlib()
        display = xlib.XOpenDisplay(self.name.encode())
        if display:
            xlib.XCloseDisplay(display)
        return bool(display)

    def _compositing(self):
        """Whether a compositing manager owns the screen's _NET_WM_CM_S0 selection."""
        xlib = self._xlib()
        display = xlib.XOpenDisplay(self.name.encode())
        if not display:
            return False
        try:
            return xlib.XGetSelectionOwner(display, xlib.XInternAtom(display, b"_NET_WM_CM_S0", 0)) != 0
        finally:
            xlib.XCloseDisplay(display)

    def stop(self):
        if self.compositor_process and self.compositor_process.poll() is None:
            self.compositor_process.terminate()
            self.compositor_process.wait()
        self.compositor_process = None
        if self.compositor_errors:
            self.compositor_errors.close()
            self.compositor_errors = None
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None
        self._unlock_number()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    @property
    def name(self):
        return ":%d" % self.number

    def env(self, extra=None):
        """`extra` with this display's DISPLAY (and no X authority file of another display)."""
        env = dict(extra or {})
        env["DISPLAY"] = self.name
        env.pop("XAUTHORITY", None)
        return env

    # --- tools ---------------------------------------------------------------

    def xdotool(self, *args, check=True):
        env = dict(os.environ, DISPLAY=self.name)
        try:
            result = subprocess.run(["xdotool"] + list(args), env=env, capture_output=True, text=True, timeout=60)
        except subprocess.TimeoutExpired:
            raise DisplayError("xdotool %s did not end in 60 s (the X server %s answers no one: %s)"
                               % (" ".join(args), self.name, self._server_state()))
        if check and result.returncode != 0:
            raise DisplayError("xdotool %s: %s" % (" ".join(args), result.stderr.strip()))
        return result

    def _server_state(self):
        if self.process is None or self.process.poll() is not None:
            return "Xvfb has ended"
        with open("/proc/%d/stat" % self.process.pid) as f:
            return "Xvfb in state %s" % f.read().rsplit(")", 1)[1].split()[0]

    def windows(self, name, only_visible=True):
        args = ["search"] + (["--onlyvisible"] if only_visible else []) + ["--name", "^%s$" % name]
        result = self.xdotool(*args, check=False)
        return [Window(self, int(w)) for w in result.stdout.split()]

    def shown(self):
        """The titles of the visible windows that have one (for reports)."""
        ids = self.xdotool("search", "--onlyvisible", "--name", ".", check=False).stdout.split()
        return [self.xdotool("getwindowname", wid, check=False).stdout.strip() for wid in ids]

    def wait_window(self, name, timeout=WINDOW, count=1, only_visible=True):
        """The first `count` visible windows with exactly this title (a list when count > 1),
        once each has painted."""
        found = wait_until(lambda: self.windows(name, only_visible), lambda f: len(f) >= count, timeout,
                           "%d window(s) named %r" % (count, name),
                           describe=lambda f: "%d such; shown: %s" % (len(f), self.shown()))
        for window in found[:count]:
            self.wait_painted(window)
        return found if count > 1 else found[0]

    def wait_gone(self, name, timeout=WINDOW):
        wait_until(lambda: self.windows(name), lambda f: not f, timeout, "no window named %r" % name,
                   describe=lambda f: "%d still shown" % len(f))

    def picture(self, window):
        """The window's pixels as they are on the screen (raw RGB), or None when it is gone."""
        env = dict(os.environ, DISPLAY=self.name)
        result = subprocess.run(["import", "-window", str(window.id), "-depth", "8", "rgb:-"], env=env,
                                capture_output=True, timeout=60)
        return result.stdout if result.returncode == 0 else None

    def wait_painted(self, window, timeout=FIRST_WINDOW):
        """Waits until the window shows more than a plain fill (its first paint landed)."""
        def colours(data):
            return len({data[i:i + 3] for i in range(0, len(data), 3 * 7)}) if data else 0
        wait_until(lambda: colours(self.picture(window)), lambda n: n >= 8, timeout,
                   "window %s painted" % window.id, describe=lambda n: "%d colours" % n)

    def wait_changed(self, window, before, timeout=WINDOW, what=None):
        """Waits until the window's picture differs from `before` (a picture())."""
        wait_until(lambda: self.picture(window), lambda now: now is not None and now != before, timeout,
                   what or "window %s changed" % window.id, describe=lambda now: "the same picture")

    def move(self, window, x, y, scale=1.0):
        """Moves the pointer to a logical point of the window."""
        gx, gy, _, _ = window.geometry()
        self.xdotool("mousemove", str(gx + round(x * scale)), str(gy + round(y * scale)))

    def move_screen(self, x, y):
        self.xdotool("mousemove", str(x), str(y))

    def click(self, window, x, y, scale=1.0, pause=0.15):
        self.move(window, x, y, scale)
        time.sleep(pause)
        self.xdotool("click", "1")
        time.sleep(pause)

    def press(self):
        self.xdotool("mousedown", "1")

    def release(self):
        self.xdotool("mouseup", "1")

    def drag(self, window, x, y, dx, dy, scale=1.0, steps=8):
        """Presses at a logical point of the window, moves by (dx, dy) device pixels and releases."""
        gx, gy, _, _ = window.geometry()
        sx, sy = gx + round(x * scale), gy + round(y * scale)
        self.move_screen(sx, sy)
        time.sleep(0.2)
        self.press()
        time.sleep(0.2)
        for i in range(1, steps + 1):
            self.move_screen(sx + dx * i // steps, sy + dy * i // steps)
            time.sleep(0.05)
        time.sleep(0.2)
        self.release()
        time.sleep(0.3)

    def key(self, *keys):
        self.xdotool("key", *keys)

    def key_and_wait(self, window, key, what=None):
        """Presses a key and waits until the window's picture shows that it was taken."""
        before = self.picture(window)
        self.key(key)
        self.wait_changed(window, before, what=what or "window %s changed after %s" % (window.id, key))

    def screenshot(self, path):
        env = dict(os.environ, DISPLAY=self.name)
        subprocess.run(["import", "-window", "root", path], env=env, check=True, timeout=60)
        return path

    def pixel(self, path, x, y):
        """(r, g, b) of one pixel of a screenshot."""
        out = subprocess.run(["convert", path, "-format", "%[fx:int(255*p{%d,%d}.r)],%[fx:int(255*p{%d,%d}.g)],"
                              "%[fx:int(255*p{%d,%d}.b)]" % (x, y, x, y, x, y), "info:"],
                             capture_output=True, text=True, check=True).stdout
        return tuple(int(v) for v in out.strip().split(","))

    def run_to_end(self, process, close, grace=30, timeout=60, kill_all=None):
        """Waits for the process; calls `close()` (which closes what the program
        shows) when it is still running after `grace` seconds. Returns what
        communicate() gives. A process that does not end even then is killed, and
        `kill_all` (e.g. the prefix's stop) ends the Wine processes that still hold
        its output open."""
        try:
            return process.communicate(timeout=grace)
        except subprocess.TimeoutExpired:
            pass
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            close()
            try:
                return process.communicate(timeout=10)
            except subprocess.TimeoutExpired:
                continue
        process.kill()
        if kill_all:
            kill_all()
        return process.communicate()


def shots_folder(name):
    """A folder for a test group's screenshots, kept after the run (printed by the tests).
    It lies in the build folder under test, so that the runs of two checkouts at once
    never write the same file."""
    base = os.environ.get("NMB_SHOTS_DIR")
    if not base:
        build = os.environ.get("NMB_BUILD_DIR")
        base = os.path.join(build, "test-shots") if build else os.path.join(tempfile.gettempdir(), "nmb-shots")
    folder = os.path.join(base, name)
    os.makedirs(folder, exist_ok=True)
    return folder

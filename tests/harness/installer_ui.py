"""Where things are on the installer's windows (logical pixels of the 660 x 440 main
window and of the dialogs), and runs of the real installer on a virtual display.

    with Display() as d:
        run = WindowRun(prefix, d, env={...}).start()
        main = run.main()                        # waits for the main window
        d.click(main, *AGREE, scale=run.scale)
        code = run.wait()

Dialog positions are worked out from the dialog window's size, since a dialog's layout
puts its buttons a fixed distance from the panel's bottom right corner.
"""
import glob
import os
import subprocess

import installer_run
import nmbwine
from display import DisplayError
from waiting import EVENT, FIRST_WINDOW, WINDOW, WaitTimeout, wait_until

MAIN_TITLE = "Nimbra Desktop Installer"
DIALOG_TITLE = "Nimbra Desktop"

# Main window (logical pixels).
CLOSE = (631.5, 28.5)
MINIMIZE = (601.5, 28.5)
AGREE = (560, 399)           # the primary button (its right part, whatever the label width)
BACKGROUND = (300, 150)      # the hero picture: drags the window
FOOTER_BACKGROUND = (300, 430)
LOGO = (43, 399)
COPYRIGHT = (60, 340)
VERSION = (600, 339)
CHANGE_TEXT_OFFSET = 33.67   # the "Change" text starts this far right of the path's end


class Dialog:
    """A dialog window and its logical size (device size / scale)."""

    def __init__(self, window, scale):
        self.window = window
        self.scale = scale
        _, _, w, h = window.geometry()
        self.width = w / scale
        self.height = h / scale

    # Standard dialogs: buttons in a row, the first rightmost; 140 wide for short labels.
    def first_button(self):
        return (self.width - 82, self.height - 70)

    def second_button(self, first_width=140):
        return (self.width - 52 - first_width - 15 - 70, self.height - 70)

    def stacked_button(self, index, count=2):
        top = self.height - 52 - 36 - (count - 1 - index) * 51
        return (52 + 170, top + 18)

    def cross(self):
        return (self.width - 62, 57)

    # Icon dialogs: the primary button and the link under it.
    def icon_primary(self):
        return (self.width / 2, self.height - 133.4)

    def icon_link(self):
        return (self.width / 2, self.height - 74.64)


class WindowRun:
    """One run of the real installer with its windows on `display`."""

    def __init__(self, prefix, display, file_name="Nimbra-Installer.exe", env=None, exe=None, scale=1.0, args=()):
        self.prefix = prefix
        self.display = display
        self.file_name = file_name
        self.env = dict(env or {})
        self.exe = exe
        self.scale = scale
        self.args = list(args)
        self.process = None
        self.output = ""
        self._logs_before = set()

    def start(self):
        self._logs_before = set(glob.glob(os.path.join(installer_run.logs_folder(self.prefix), "*.log")))
        self.process = installer_run.start(self.prefix, self.file_name, self.display.env(self.env), self.exe,
                                           self.args)
        return self

    def main(self, timeout=FIRST_WINDOW):
        try:
            # A program that ended before its window fails at once, not after the deadline.
            wait_until(lambda: self.display.windows(MAIN_TITLE) or not self.running(), timeout=timeout,
                       what="the main window", describe=lambda _: "shown: %s" % self.display.shown())
            if not self.running() and not self.display.windows(MAIN_TITLE):
                if self._wine_could_not_start() and not getattr(self, "_started_again", False):
                    # Wine's loader itself failed before the program ran (nothing of it
                    # happened): once more, as a person would start it again.
                    print("Wine could not start the program (%s); starting it again" % self.process.output_so_far().strip())
                    self._started_again = True
                    self.start()
                    return self.main(timeout)
                raise WaitTimeout("the program ended before its main window")
            return self.display.wait_window(MAIN_TITLE, timeout)
        except WaitTimeout as error:
            # Whether the program still runs and what it logged tell a slow start
            # from one that hung or ended before its window.
            state = "still running" if self.running() else "ended with %s" % self.process.returncode
            raise WaitTimeout("%s; the program is %s; its output: %r; its log so far:\n%s"
                              % (error, state, self.process.output_so_far()[-2000:], self.log()[1])) from None

    def _wine_could_not_start(self):
        """Whether the run ended with Wine's own start-up failure, before the program
        ran (it opens its log first): exit code 1, no log, and either start.exe's
        "Application could not be started" or no output at all (seen once on two
        loaded cores)."""
        output = self.process.output_so_far()
        return (self.process.poll() == 1 and not self.log()[0]
                and ("Application could not be started" in output or not output.strip()))

    def dialog(self, timeout=WINDOW, count=1):
        """The topmost `count` dialogs, bottom first."""
        found = self.display.wait_window(DIALOG_TITLE, timeout, count=count)
        windows = found if count > 1 else [found]
        dialogs = [Dialog(w, self.scale) for w in windows]
        return dialogs if count > 1 else dialogs[0]

    def dialogs(self):
        found = []
        for window in self.display.windows(DIALOG_TITLE):
            try:
                found.append(Dialog(window, self.scale))
            except DisplayError:
                pass  # closed between the search and the look at its size
        return found

    def click(self, window, point):
        self.display.click(window, point[0], point[1], self.scale)

    def click_dialog(self, dialog, point):
        self.display.click(dialog.window, point[0], point[1], self.scale)

    def running(self):
        return self.process.poll() is None

    def wait(self, timeout=120):
        """The exit code (signed)."""
        try:
            self.output, _ = self.process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise
        return nmbwine.signed_exit(self.process.returncode)

    def kill(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.communicate()

    def log(self):
        """(path, text) of this run's log as written so far; (None, "") before it exists."""
        after = sorted(set(glob.glob(os.path.join(installer_run.logs_folder(self.prefix), "*.log"))) - self._logs_before)
        if not after:
            return None, ""
        with open(after[-1], encoding="utf-8") as f:
            return after[-1], f.read()

    def wait_log(self, text, timeout=EVENT):
        """Waits until this run's log has a line containing `text`."""
        wait_until(lambda: self.log()[1], lambda log: text in log, timeout, "a log line with %r" % text,
                   describe=lambda log: "the log so far:\n" + log)

    def result(self, timeout=120):
        """RunResult with the exit code and the run log of this run."""
        code = self.wait(timeout)
        log_path, text = self.log()
        return installer_run.RunResult(code, log_path, text, self.output)


def close_shown(display, scale=1.0):
    """Closes what the installer shows on the display: the main window by its close
    button, else the top notice by its first button (Exit). Returns "main", "dialog"
    or None when nothing is shown."""
    main = display.windows(MAIN_TITLE)
    if main:
        display.wait_painted(main[0])
        display.click(main[0], CLOSE[0], CLOSE[1], scale)
        return "main"
    dialogs = display.windows(DIALOG_TITLE)
    if dialogs:
        display.wait_painted(dialogs[-1])
        dialog = Dialog(dialogs[-1], scale)
        display.click(dialog.window, *dialog.first_button(), scale)
        return "dialog"
    return None


def close_first_window(run, timeout=FIRST_WINDOW):
    """Closes whatever the run shows first (close_shown). Returns "main", "dialog"
    or "exited"."""
    def shown():
        return "exited" if not run.running() else close_shown(run.display, run.scale)
    return wait_until(shown, timeout=timeout, what="the installer showing a window",
                      describe=lambda _: "running, windows shown: %s; its log so far:\n%s"
                      % (run.display.shown(), run.log()[1]))


def run_and_close(prefix, display, file_name="Nimbra-Installer.exe", env=None, exe=None, timeout=120):
    """Runs the installer, closes its first window and returns the RunResult; `shown`
    says what was closed."""
    run = WindowRun(prefix, display, file_name, env, exe).start()
    try:
        shown = close_first_window(run)
        result = run.result(timeout)
    finally:
        run.kill()
    result.shown = shown
    return result


# --- the build's files on the stand-in CDN -----------------------------------

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
STATS = "/nm3/stats/unified_install_stats"
RUNTIME = "/emu_host/miscellaneousstats"


def window_driver():
    """The test program that opens the real window layer on a chosen screen and popup."""
    return os.path.join(installer_run.build_dir(), "tests", "win", "window_driver", "window_driver.exe")


def write_pins(prefix, name="pins.txt"):
    """The build's pins for the stand-in full installer, as a file in the prefix; its Windows path."""
    import hashlib
    version, build_hash, installer_path = pins()
    with open(installer_run.built("standin-full-installer.exe"), "rb") as f:
        data = f.read()
    with open(os.path.join(prefix.drive_c, name), "w") as f:
        f.write("version %s\nhash %s\nimage Baklava64\ninstaller %s %d %s\n"
                % (version, build_hash, installer_path, len(data), hashlib.sha256(data).hexdigest()))
    return "C:\\" + name


def pins():
    """(version, build hash, installer path) of the build's pins."""
    with open(os.path.join(ROOT, "config", "pins.dev.txt")) as f:
        fields = dict(line.split(" ", 1) for line in f.read().splitlines() if line.strip())
    return fields["version"], fields["hash"], fields["installer"].split()[0]


class Build:
    """Where the build's files live on the CDN (paths under /downloads/)."""

    def __init__(self):
        self.version, self.hash, self.installer_path = pins()
        self.folder = "windows/vanta/%s/%s" % (self.version, self.hash)
        self.metadata = self.folder + "/Android/metadata.txt"
        self.image = self.folder + "/Android/Baklava64/Baklava64.exe"
        self.installer = self.folder + "/" + self.installer_path

    def url(self, relative):
        return "/downloads/" + relative


def serve_build(services, image_size=3_000_000, chunk=65536, interval=0.1, seed=7):
    """Serves metadata.txt, an image bundle of `image_size` random bytes (sent in
    pieces when `interval` is set) and the stand-in full installer. Returns the Build."""
    import hashlib
    import random
    build = Build()
    image = random.Random(seed).randbytes(image_size)
    services.put_file(build.metadata, '{\n  "Baklava64": "%s"\n}\n' % hashlib.md5(image).hexdigest().upper())
    services.put_file(build.image, image)
    if interval:
        services.add_rule(id="throttle-image", path=build.url(build.image), fault="throttle", chunk=chunk,
                          interval=interval)
    with open(installer_run.built("standin-full-installer.exe"), "rb") as f:
        services.put_file(build.installer, f.read())
    return build


def events(services, machine_id=None):
    """The event names the statistics service received, in order: ordinary posts and
    the handshakes (GET) of failure reports; only one machine's when `machine_id` is
    given (other test groups' installers may post to the same port meanwhile)."""
    return [services.form(e).get("event", "") for e in services.requests(path=STATS)
            if machine_id is None or services.header(e, "x_machine_id") == machine_id]


def machine_id_of(services, event):
    """The machine id that sent the first `event`."""
    for e in services.requests(path=STATS):
        if services.form(e).get("event") == event:
            return services.header(e, "x_machine_id")
    raise LookupError("no %s event" % event)


def wait_event(services, name, timeout=EVENT):
    wait_until(lambda: events(services), lambda seen: name in seen, timeout, "a %s event" % name,
               describe=lambda seen: "events %s" % seen)


# --- reading screenshots -----------------------------------------------------

def region(shot, x, y, width, height):
    """{(x, y): (r, g, b)} of a screen rectangle of a screenshot."""
    out = subprocess.run(["convert", shot, "-crop", "%dx%d+%d+%d" % (width, height, x, y), "+repage", "txt:-"],
                         capture_output=True, text=True, check=True).stdout
    pixels = {}
    for line in out.splitlines()[1:]:
        where, _, rest = line.partition(":")
        px, py = (int(v) for v in where.split(","))
        values = rest.strip().split(")")[0].strip("( ").split(",")
        pixels[(x + px, y + py)] = tuple(int(float(v)) for v in values[:3])
    return pixels


def close_to(rgb, want, tolerance=24):
    return all(abs(a - b) <= tolerance for a, b in zip(rgb, want))


def count_colour(shot, x, y, width, height, want, tolerance=24):
    return sum(1 for rgb in region(shot, x, y, width, height).values() if close_to(rgb, want, tolerance))


def crop(shot, geometry, out):
    """Cuts a window (x, y, w, h) out of a screenshot into `out`."""
    x, y, w, h = geometry
    subprocess.run(["convert", shot, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", out], check=True)
    return out

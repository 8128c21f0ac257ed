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
import time

import installer_run
import nmbwine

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

    def __init__(self, prefix, display, file_name="Nimbra-Installer.exe", env=None, exe=None, scale=1.0):
        self.prefix = prefix
        self.display = display
        self.file_name = file_name
        self.env = dict(env or {})
        self.exe = exe
        self.scale = scale
        self.process = None
        self.output = ""
        self._logs_before = set()

    def start(self):
        self._logs_before = set(glob.glob(os.path.join(installer_run.logs_folder(self.prefix), "*.log")))
        self.process = installer_run.start(self.prefix, self.file_name, self.display.env(self.env), self.exe)
        return self

    def main(self, timeout=60):
        return self.display.wait_window(MAIN_TITLE, timeout)

    def dialog(self, timeout=30, count=1):
        """The topmost `count` dialogs, bottom first."""
        found = self.display.wait_window(DIALOG_TITLE, timeout, count=count)
        windows = found if count > 1 else [found]
        dialogs = [Dialog(w, self.scale) for w in windows]
        return dialogs if count > 1 else dialogs[0]

    def dialogs(self):
        return [Dialog(w, self.scale) for w in self.display.windows(DIALOG_TITLE)]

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

    def result(self, timeout=120):
        """RunResult with the exit code and the run log of this run."""
        code = self.wait(timeout)
        after = sorted(set(glob.glob(os.path.join(installer_run.logs_folder(self.prefix), "*.log"))) - self._logs_before)
        log_path = after[-1] if after else None
        text = ""
        if log_path:
            with open(log_path, encoding="utf-8") as f:
                text = f.read()
        return installer_run.RunResult(code, log_path, text, self.output)


def close_first_window(run, timeout=60):
    """Closes whatever the run shows first: the main window by its close button, a
    notice by its first button (Exit). Returns "main", "dialog" or "exited"."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        if not run.running():
            return "exited"
        main = run.display.windows(MAIN_TITLE)
        if main:
            time.sleep(0.3)
            run.click(main[0], CLOSE)
            return "main"
        dialogs = run.display.windows(DIALOG_TITLE)
        if dialogs:
            time.sleep(0.3)
            dialog = Dialog(dialogs[-1], run.scale)
            run.click_dialog(dialog, dialog.first_button())
            return "dialog"
        time.sleep(0.2)
    raise TimeoutError("the installer showed no window in %ss" % timeout)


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

"""A test case with its own virtual display, a fresh Wine prefix and the stand-in
services on the installer's ports; screenshots go to a folder printed once."""
import os
import time
import unittest

import installer_ui
import nmbwine
from display import Display, shots_folder
from installer_ui import WindowRun
from standin_client import Standin
from waiting import WINDOW, wait_until

BAR = (3, 140, 239)   # the progress bar
BLUE = (0, 139, 239)  # links and the Change button
SHOTS = shots_folder("window")
print("screenshots in", SHOTS)


class WindowCase(unittest.TestCase):
    """A fresh prefix, the stand-in services on the installer's ports and a display per test."""
    scale = 1.0
    log_pixels = None
    compositor = False

    def setUp(self):
        self.display = Display(compositor=self.compositor).start()
        self.addCleanup(self.display.stop)
        self.prefix = nmbwine.Prefix()
        self.addCleanup(self.prefix.close)
        if self.log_pixels:
            self.prefix.import_reg('[HKEY_CURRENT_USER\\Control Panel\\Desktop]\n"LogPixels"=dword:%08x\n'
                                   % self.log_pixels)
        self.services = Standin.for_installer().start()
        self.addCleanup(self.services.stop)
        self.record_file = os.path.join(self.prefix.drive_c, "record.txt")

    def start(self, image_size=3_000_000, interval=0.1, exit_code="0", driver_args=None, env=None, wait_main=True):
        """Serves the build and starts the installer (or, with `driver_args`, the window
        driver with them); gives the main window when one is awaited."""
        self.build = installer_ui.serve_build(self.services, image_size, interval=interval)
        all_env = {"NMB_STANDIN_RECORD": "C:\\record.txt", "NMB_STANDIN_EXIT_CODE": exit_code}
        all_env.update(env or {})
        if driver_args is None:
            self.run = WindowRun(self.prefix, self.display, env=all_env, scale=self.scale)
        else:
            self.run = WindowRun(self.prefix, self.display, "window_driver.exe", all_env,
                                 installer_ui.window_driver(), self.scale, driver_args)
        self.run.start()
        self.addCleanup(self.run.kill)
        self.main = self.run.main() if wait_main else None
        return self.main

    def record(self):
        if not os.path.exists(self.record_file):
            return None
        with open(self.record_file, encoding="utf-8") as f:
            return f.read()

    def shot(self, name, window=None):
        """Screenshot of the screen, and of the window alone when given."""
        # Named by class and test: the classes of a module run side by side.
        test = ".".join(self.id().split(".")[-2:])
        path = self.display.screenshot(os.path.join(SHOTS, "%s-%s.png" % (test, name)))
        if window is not None:
            installer_ui.crop(path, window.geometry(), path.replace(".png", "-window.png"))
        return path

    def wait_screen(self, name, measure, ok, what, window=None, timeout=WINDOW):
        """Takes screenshots until `ok(measure(shot))` holds; gives that screenshot. A
        failure names `what`, the last measure and the last screenshot."""
        window = window or self.main
        last = {}

        def take():
            last["shot"] = self.shot(name, window)
            return measure(last["shot"])
        wait_until(take, ok, timeout, what, describe=lambda value: "%r in %s" % (value, last["shot"]))
        return last["shot"]

    def hover_screen(self, name, point, measure, ok, what, timeout=WINDOW):
        """Rests the pointer on the logical `point` of the main window, then wait_screen.
        On a loaded machine Wine can lose the hover of a pointer that came to rest as
        the window changed; as a person would, the pointer then moves by a pixel (every
        15 s without success)."""
        rested = {"at": time.monotonic(), "nudge": 0}
        self.display.move(self.main, point[0], point[1], self.scale)

        def measure_and_nudge(shot):
            value = measure(shot)
            if not ok(value) and time.monotonic() - rested["at"] > 15:
                rested["nudge"] ^= 1
                print("%s: nothing after 15 s of hovering; the pointer moves by a pixel" % what)
                self.display.move(self.main, point[0], point[1] + rested["nudge"], self.scale)
                rested["at"] = time.monotonic()
            return value
        return self.wait_screen(name, measure_and_nudge, ok, what, timeout=timeout)

    def click(self, point):
        self.run.click(self.main, point)

    def bar_pixels(self, shot):
        x, y, _, _ = self.main.geometry()
        s = self.scale
        return installer_ui.count_colour(shot, x + round(165 * s), y + round(398 * s), round(476 * s), 1, BAR)

    # --- the Start and Folder screens --------------------------------------------

    def desktop_folder(self, name):
        """Makes a folder on the user's Desktop, which Wine links to the host's home:
        the link is replaced by a folder of the prefix first. Gives its Windows path."""
        desktop = os.path.join(self.prefix.drive_c, "users", self.prefix.user, "Desktop")
        if os.path.islink(desktop):
            os.unlink(desktop)
        os.makedirs(os.path.join(desktop, name), exist_ok=True)
        return "C:\\users\\%s\\Desktop\\%s" % (self.prefix.user, name)

    def change_point(self, shot):
        """The Change button of the Start screen's folder row: the first blue pixels
        right of the path."""
        x, y, _, _ = self.main.geometry()
        s = self.scale
        pixels = installer_ui.region(shot, x + round(101 * s), y + round(372 * s), round(360 * s), round(14 * s))
        blue = sorted(px for px, rgb in pixels.items() if installer_ui.close_to(rgb, BLUE, 40))
        self.assertTrue(blue, "no Change button on the Start screen")
        return ((blue[0][0] - x) / s + 6, 380)

    def open_folder_screen(self):
        shot = self.shot("before-change")
        self.click(self.change_point(shot))
        return self.wait_screen("folder", self.primary_blue, lambda blue: blue < 50,
                              "the Folder screen (no big button)")

    def pick(self, letter):
        """Chooses the Desktop folder starting with `letter` in the folder picker; gives
        once the picker has gone."""
        picker = self.display.wait_window("Browse for Folder")
        self.display.xdotool("windowactivate", "--sync", str(picker.id), check=False)
        self.display.key_and_wait(picker, letter, "the picker's selection moving to %s" % letter)
        self.shot("picker-" + letter.lower())
        self.display.key("Return")
        self.display.wait_gone("Browse for Folder")

    def wait_start_screen(self, name="start"):
        return self.wait_screen(name, self.primary_blue, lambda blue: blue > 500, "the Start screen's big button")

    def primary_blue(self, shot):
        """Blue pixels where the Start screen's primary button is."""
        x, y, _, _ = self.main.geometry()
        s = self.scale
        return installer_ui.count_colour(shot, x + round(500 * s), y + round(380 * s), round(130 * s), round(36 * s),
                                         (0, 139, 239), 30)

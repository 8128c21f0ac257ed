"""What the download screen says, watched on the real window: a CDN that answers
errors, a burst then a stall, a whole fresh install, a drive without the room and
the path tooltip. Screenshots (kept in the folder printed at the start) are taken at
the moments named in each test; the run log gives the timing of the waiting notices."""
import glob
import os
import re
import time
import unittest

import installer_run
import installer_ui
from display import DisplayError
from installer_ui import AGREE, DIALOG_TITLE
from test_dialogs import DialogCase
from window_case import WindowCase

WHITE = (255, 255, 255)
MUTED = (182, 184, 205)   # the detail line
TOOLTIP_EDGE = (118, 123, 165)
INSTALL_NOW = (600, 389)
CHANGE_FOLDER = (400, 398)
BACK = (629, 415)


class ProgressCase(WindowCase):
    def text_right(self, shot, y, height, colour, tolerance=60, right=590):
        """Logical x of the right end of the text in a row of the footer (from x = 164),
        or None when the row holds none of that colour."""
        x0, y0, _, _ = self.main.geometry()
        s = self.scale
        pixels = installer_ui.region(shot, x0 + round(164 * s), y0 + round(y * s), round((right - 164) * s),
                                     round(height * s))
        xs = [px for (px, _), rgb in pixels.items() if installer_ui.close_to(rgb, colour, tolerance)]
        return (max(xs) - x0) / s if xs else None

    def title_right(self, shot):
        return self.text_right(shot, 371, 17, WHITE, 40)

    def detail_right(self, shot):
        return self.text_right(shot, 407, 15, MUTED, 30, right=655)

    def log_lines(self):
        """The current run's log lines as (seconds of the day, message)."""
        logs = sorted(set(glob.glob(os.path.join(installer_run.logs_folder(self.prefix), "*.log")))
                      - self.run._logs_before)
        if not logs:
            return []
        lines = []
        with open(logs[-1], encoding="utf-8", errors="replace") as f:
            for line in f:
                m = re.match(r"(\d\d):(\d\d):(\d\d)\.(\d\d\d) (.*)", line.rstrip("\n"))
                if m:
                    h, mi, sec, ms = (int(v) for v in m.groups()[:4])
                    lines.append((h * 3600 + mi * 60 + sec + ms / 1000, m.group(5)))
        return lines

    def wait_log(self, text, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            for at, message in self.log_lines():
                if text in message:
                    return at
            time.sleep(0.2)
        self.fail("no log line with %r after %ss: %s" % (text, timeout, [m for _, m in self.log_lines()][-8:]))

    def logged_after(self, text, since_text):
        """Seconds from the first line holding `since_text` to the first holding `text` after it."""
        since = self.wait_log(since_text)
        at = self.wait_log(text)
        return at - since


class WaitingTest(ProgressCase):
    def test_an_image_bundle_answering_503_shows_retrying_within_five_seconds(self):
        build = installer_ui.Build()
        self.services.add_rule(id="busy", path=build.url(build.image), fault="respond", status=503)
        self.start()
        self.click(AGREE)
        clicked = time.time()
        self.wait_log("starting the downloads")
        # "Retrying…" is narrower than "Downloading" and than the checks' title.
        shot = self.wait_screen("retrying", self.title_right, lambda r: r is not None and r < 240,
                              "the Retrying title, narrower than Downloading", timeout=30)
        seen = time.time() - clicked
        waited = self.logged_after("download waiting: Server", "starting the downloads")
        print("503: the waiting text %.2f s after the click in the log, on screen within %.2f s" % (waited, seen))
        # The product's own log judges the time; how soon a screenshot shows it depends
        # on the machine.
        self.assertLess(waited, 5)
        self.assertNotIn("mi_download_failed", installer_ui.events(self.services))
        self.assertTrue(self.run.running())

        # The server is back: the percentage moves and the title is "Downloading" again.
        self.services.clear_rules()
        self.wait_log("download waiting: None", timeout=120)
        self.assertEqual(self.run.wait(180), 0)

    def test_a_burst_then_a_stall_shows_the_bursts_bytes_then_the_waiting_text(self):
        build = installer_ui.Build()
        # Half of a 12 MB image at once, then nothing for 20 s, then the connection closes.
        self.services.add_rule(id="stall", path=build.url(build.image), fault="stall", seconds=20,
                               after_bytes=6_000_000, times=1)
        main = self.start(image_size=12_000_000, interval=None)
        self.click(AGREE)
        # The burst's percentage: about half the bar (the full installer is a small part of the total).
        half = self.wait_screen("burst", self.bar_pixels, lambda b: b > 200, "the burst's bar", timeout=60)
        self.assertIn(self.bar_pixels(half), range(200, 245))
        waiting = self.wait_screen("stalled", self.title_right, lambda r: (r or 0) > 300, "the waiting title",
                                 timeout=20)
        self.assertEqual(self.bar_pixels(waiting), self.bar_pixels(half))
        print("burst then stall: waiting %.2f s after the last byte" %
              self.logged_after("download waiting: Connection", "fetching"))
        self.assertEqual(self.run.wait(180), 0)
        ranges = [self.services.header(e, "Range") for e in self.services.requests(path=build.url(build.image))]
        self.assertEqual(ranges[0], "bytes=0-")
        self.assertTrue(all(r.startswith("bytes=") and int(r[6:-1]) >= 6_000_000 for r in ranges[1:]), ranges)


class FreshInstallTest(ProgressCase):
    def test_the_bar_fills_once_and_the_time_left_is_calculated_first(self):
        # About 25 s of download: 64 KiB every 0.05 s for 30 MB.
        main = self.start(image_size=30_000_000, interval=0.05)
        self.click(AGREE)
        installer_ui.wait_event(self.services, "mi_download_started")
        began = time.time()
        table = []
        while self.run.running() and time.time() - began < 120:
            # A row every 2 s at most; on a slow machine the screenshots set the pace.
            if table:
                time.sleep(max(0.0, table[-1][0] + 2 - (time.time() - began)))
            at = round(time.time() - began, 1)
            try:
                shot = self.shot("at-%02ds" % round(at), main)
                row = (at, self.bar_pixels(shot), self.detail_right(shot), shot)
            except DisplayError:
                break  # the window went with the hand-off
            if not self.display.windows(installer_ui.MAIN_TITLE):
                break
            table.append(row)
        print("time, bar pixels, detail line's right end, shot")
        for row in table:
            print("%5.1f %4d %s %s" % row)
        bars = [b for _, b, _, _ in table]
        # However slow the screenshots, a 25 s download gives a few rows.
        self.assertGreaterEqual(len(bars), 3, table)
        self.assertEqual(bars, sorted(bars), "the bar went back")
        # The last moments before the window goes with the hand-off are not always caught;
        # that the worker's last report is the whole is test_pipeline's to check.
        self.assertGreater(bars[-1], 473 // 2)
        # "calculating time left…" is longer than "N MB of 29 MB, M mins left".
        details = [d for _, _, d, _ in table if d]
        self.assertGreater(details[0], details[-1] + 20)
        self.assertEqual(self.run.wait(120), 0)


class SmallDriveTest(DialogCase, ProgressCase):
    def test_a_small_drive_keeps_the_old_folder_and_choose_again_chooses_again(self):
        self.small_drive_d()
        main = self.start()
        self.open_folder_screen()
        before = self.shot("folder-before", main)
        self.click(CHANGE_FOLDER)
        self.pick_drive_d()
        dialog = self.run.dialog()
        self.shot("insufficient-space", main)
        self.run.click_dialog(dialog, dialog.first_button())  # Choose again: the picker again
        self.cancel_picker()
        self.assertEqual(self.run.dialogs(), [])
        kept = self.shot("folder-kept", main)
        self.assertEqual(self.path_field(kept), self.path_field(before))
        self.click(INSTALL_NOW)
        self.wait_log("starting the downloads")
        self.run.kill()
        result = self.run.result()
        self.assertIn('starting the downloads into "C:\\\\ProgramData\\\\Nimbra_vanta"', result.messages)

    def test_install_now_beside_a_small_drive_shows_the_space_dialog_again(self):
        self.small_drive_d()
        main = self.driver("--stage", "Folder", "--data-folder", "D:\\Nimbra_vanta")
        for attempt in range(2):
            self.click(INSTALL_NOW)
            dialog = self.run.dialog()
            self.shot("install-now-refused-%d" % attempt, main)
            self.run.click_dialog(dialog, dialog.cross())
            self.display.wait_gone(DIALOG_TITLE)
        self.run.kill()
        result = self.run.result()
        self.assertFalse(any(m.startswith("starting the downloads") for m in result.messages), result.log_text)

    def cancel_picker(self, attempts=10):
        """Closes the folder picker with Escape (again while a key arrives before the
        picker takes keys)."""
        picker = self.display.wait_window("Browse for Folder")
        for _ in range(attempts):
            self.display.xdotool("windowactivate", "--sync", str(picker.id), check=False)
            self.display.key("Escape")
            try:
                self.display.wait_gone("Browse for Folder", 5)
                return
            except DisplayError:
                continue
        self.fail("the folder picker did not close on Escape")

    def path_field(self, shot):
        x, y, _, _ = self.main.geometry()
        return installer_ui.region(shot, x + 172, y + 391, 196, 16)


class TooltipTest(ProgressCase):
    scale = 1.0
    log_pixels = None

    def test_the_tooltip_on_a_long_path_hides_no_control(self):
        name = "Long folder for the family computer in the living room"
        self.desktop_folder(name)
        main = self.start()
        self.open_folder_screen()
        before = self.display.picture(main)
        self.click(CHANGE_FOLDER)
        self.pick("L")
        # A hover that began over the old, short path would bring no tooltip later.
        self.display.wait_changed(main, before, what="the Folder screen showing the chosen folder")
        s = self.scale
        x, y, _, _ = main.geometry()
        # Measured once per screenshot, as it was taken.
        install_now = (546, 382, 100, 20)  # "Install now" and its picture
        rows, covered = self.tooltip_shown("folder-tooltip", (250, 399), install_now)
        # The box sits above the path field (y 391), and covers neither "Install now" nor its picture.
        self.assertLess(max(rows), y + round(391 * s))
        self.assertEqual(covered, 0)
        self.click(BACK)
        self.display.move(main, 300, 200, s)
        self.wait_start_screen("start-long")
        rows, _ = self.tooltip_shown("start-tooltip", (150, 379), None)
        # Above the path row (y 371), so the Change button and the terms stay visible.
        self.assertLess(max(rows), y + round(371 * s))

    def tooltip_shown(self, name, point, control):
        """Hovers the logical `point` until the tooltip shows; gives tooltip_measure of the
        screenshot that showed it."""
        seen = {}

        def measure(shot):
            seen["m"] = self.tooltip_measure(shot, control)
            return seen["m"]
        self.hover_screen(name, point, measure, lambda m: bool(m[0]), "the tooltip's edges")
        return seen["m"]

    def tooltip_measure(self, shot, control):
        """(rows of the tooltip's horizontal edges, its edge pixels inside `control`)."""
        covered = 0
        if control:
            x, y, _, _ = self.main.geometry()
            s = self.scale
            covered = installer_ui.count_colour(shot, x + round(control[0] * s), y + round(control[1] * s),
                                                round(control[2] * s), round(control[3] * s), TOOLTIP_EDGE, 6)
        return self.edge_rows(shot), covered

    def shot(self, name, window=None):
        return super().shot("%s-x%s" % (name, self.scale), window)

    def edge_rows(self, shot):
        """Screen rows of the lower half of the window that hold a horizontal run of the tooltip's edge."""
        x, y, w, h = self.main.geometry()
        counts = {}
        for (px, py), rgb in installer_ui.region(shot, x, y + h // 2, w, h // 2).items():
            if installer_ui.close_to(rgb, TOOLTIP_EDGE, 6):
                counts[py] = counts.get(py, 0) + 1
        return [py for py, n in counts.items() if n >= 40 * self.scale]


class TooltipAtScaleTest(TooltipTest):
    scale = 1.5
    log_pixels = 144


if __name__ == "__main__":
    unittest.main()

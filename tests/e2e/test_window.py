"""The installer window driven like a person uses it: the real exe under Wine on a
virtual display, xdotool for the mouse, screenshots (kept in the folder printed at
the start) and the stand-in services' record for what was sent."""
import os
import shutil
import time
import unittest

import installer_run
import installer_ui
import nmbwine
from display import Display, shots_folder
from installer_ui import AGREE, BACKGROUND, CLOSE, COPYRIGHT, LOGO, VERSION, WindowRun
from standin_client import Standin

BAR = (3, 140, 239)       # the progress bar
BLUE = (0, 139, 239)      # links and the Change button
SHOTS = shots_folder("window")
print("screenshots in", SHOTS)


class WindowCase(unittest.TestCase):
    """A fresh prefix, the stand-in services on the installer's ports and a display per test."""
    scale = 1.0
    log_pixels = None

    def setUp(self):
        self.display = Display().start()
        self.addCleanup(self.display.stop)
        self.prefix = nmbwine.Prefix()
        self.addCleanup(self.prefix.close)
        if self.log_pixels:
            self.prefix.import_reg('[HKEY_CURRENT_USER\\Control Panel\\Desktop]\n"LogPixels"=dword:%08x\n'
                                   % self.log_pixels)
        self.services = Standin.for_installer().start()
        self.addCleanup(self.services.stop)
        self.record_file = os.path.join(self.prefix.drive_c, "record.txt")

    def start(self, image_size=3_000_000, interval=0.1, exit_code="0"):
        self.build = installer_ui.serve_build(self.services, image_size, interval=interval)
        self.run = WindowRun(self.prefix, self.display, env={
            "NMB_STANDIN_RECORD": "C:\\record.txt", "NMB_STANDIN_EXIT_CODE": exit_code}, scale=self.scale).start()
        self.addCleanup(self.run.kill)
        self.main = self.run.main()
        return self.main

    def shot(self, name, window=None):
        """Screenshot of the screen, and of the window alone when given."""
        path = self.display.screenshot(os.path.join(SHOTS, "%s-%s.png" % (self.id().split(".")[-1], name)))
        if window is not None:
            installer_ui.crop(path, window.geometry(), path.replace(".png", "-window.png"))
        return path

    def click(self, point):
        self.run.click(self.main, point)

    def bar_pixels(self, shot):
        x, y, _, _ = self.main.geometry()
        s = self.scale
        return installer_ui.count_colour(shot, x + round(165 * s), y + round(398 * s), round(476 * s), 1, BAR)


class FreshInstallTest(WindowCase):
    def test_fresh_install_from_start_to_finish(self):
        main = self.start(image_size=8_000_000)
        self.assertEqual(main.geometry(), ((1280 - 660) // 2, (800 - 440) // 2, 660, 440))
        self.shot("start", main)
        self.click(AGREE)
        installer_ui.wait_event(self.services, "mi_download_started")
        time.sleep(1.5)
        first = self.shot("downloading-1", main)
        time.sleep(5.5)  # past the next timer tick
        second = self.shot("downloading-2", main)
        self.assertLess(self.bar_pixels(first), self.bar_pixels(second))
        self.assertGreater(self.bar_pixels(first), 0)

        result = self.run.result(timeout=180)
        self.assertEqual(result.exit_code, 0, result.log_text)
        user = self.prefix.user
        with open(self.record_file, encoding="utf-8") as f:
            self.assertEqual(f.read(),
                             '"C:\\users\\%s\\AppData\\Local\\NimbraSetup\\%s" --from-micro '
                             '--data-dir=C:\\ProgramData\\Nimbra_vanta '
                             '--image-archive=C:\\ProgramData\\Baklava64_%s.exe --country=US'
                             % (user, os.path.basename(self.build.installer_path), self.build.version))
        # The downloads are gone: the download folder and the image bundle.
        self.assertFalse(os.path.exists(os.path.join(self.prefix.local_appdata, "NimbraSetup")))
        self.assertFalse(os.path.exists(self.prefix.unix_path("C:\\ProgramData\\Baklava64_%s.exe"
                                                              % self.build.version)))
        self.assertEqual(installer_ui.events(self.services), [
            "mi_launched", "mi_admin_launched", "mi_license_agreed", "mi_checks_os_passed",
            "mi_checks_ram_passed", "mi_checks_disk_space_passed", "mi_checks_passed", "mi_download_started",
            "mi_download_completed", "mi_full_installer_launched"])
        # The runtime report goes out once, from the thread the first paint started.
        self.assertEqual(len(self.services.requests(path=installer_ui.RUNTIME, method="POST")), 1)
        self.assertIn('starting the downloads into "C:\\\\ProgramData\\\\Nimbra_vanta"', result.messages)


class CloseAndDragTest(WindowCase):
    def test_close_before_any_download_quits_at_once(self):
        self.start()
        began = time.time()
        self.click(CLOSE)
        result = self.run.result(timeout=60)
        self.assertEqual(result.exit_code, -1)
        self.assertLess(time.time() - began, 20)
        self.assertFalse(any(m.startswith("starting the downloads") for m in result.messages))

    def test_close_during_a_download_asks_to_minimize(self):
        main = self.start(image_size=40_000_000, interval=0.2)
        self.click(AGREE)
        installer_ui.wait_event(self.services, "mi_download_started")
        self.click(CLOSE)
        installer_ui.wait_event(self.services, "mi_minimizepopup_init")
        dialog = self.run.dialog()
        self.shot("minimize-question", main)
        self.assertTrue(self.run.running())
        # The main window takes no clicks while the question is open.
        self.click(CLOSE)
        time.sleep(1)
        self.assertEqual(installer_ui.events(self.services).count("mi_minimizepopup_init"), 1)
        self.run.click_dialog(dialog, dialog.second_button())  # No
        self.assertEqual(self.run.wait(60), -1)
        self.assertIn("mi_minimizepopup_no", installer_ui.events(self.services))

    def test_dragging_moves_the_window_only_from_the_background(self):
        main = self.start()
        x, y, _, _ = main.geometry()
        for name, point in [("button", AGREE), ("logo", LOGO), ("copyright", COPYRIGHT), ("version", VERSION)]:
            with self.subTest(pressed_on=name):
                self.display.drag(main, point[0], point[1], 60, 40)
                self.assertEqual(main.geometry()[:2], (x, y))
        # The button was pressed and released elsewhere: it did nothing.
        self.assertNotIn("mi_license_agreed", installer_ui.events(self.services))
        self.display.drag(main, BACKGROUND[0], BACKGROUND[1], 60, 40)
        self.assertEqual(main.geometry()[:2], (x + 60, y + 40))
        self.display.drag(main, 300, 430, -30, -20)  # the footer panel drags too
        self.assertEqual(main.geometry()[:2], (x + 30, y + 20))
        self.shot("dragged", main)


class HighDpiTest(WindowCase):
    scale = 1.5
    log_pixels = 144

    def test_window_at_144_dpi_is_990_by_660_and_alt_f4_closes_it(self):
        main = self.start()
        self.assertEqual(main.geometry(), ((1280 - 990) // 2, (800 - 660) // 2, 990, 660))
        self.shot("start", main)
        self.display.xdotool("windowactivate", "--sync", str(main.id), check=False)
        self.display.key("alt+F4")
        self.assertEqual(self.run.wait(60), -1)


if __name__ == "__main__":
    unittest.main()

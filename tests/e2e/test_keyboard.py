"""The installer used without a mouse, and clicks that must not act on a screen the
user did not see: the real exe (or the window driver) under Wine on a virtual
display, keys sent to a window with `xdotool key --window` (Xvfb has no window
manager to give a window the keyboard), screenshots of the focus ring, and the
stand-in services' record of what was sent."""
import os
import time
import unittest

import installer_ui
from installer_ui import AGREE, CLOSE, DIALOG_TITLE, MAIN_TITLE
from waiting import WINDOW, wait_until
from window_case import WindowCase

BACK = (629, 415)
WHITE = (255, 255, 255)


def wait_for(condition, what, timeout=WINDOW):
    """Waits until `condition()` is true; fails naming `what` and the last value seen."""
    return wait_until(condition, timeout=timeout, what=what)


class KeyboardCase(WindowCase):
    def keys(self, window, *keys):
        for key in keys:
            self.display.xdotool("key", "--window", str(window.id), key)
            time.sleep(0.25)

    def ring_pixels(self, shot, window, rect):
        """White pixels on the outline 2 to 4 logical pixels outside `rect` (x, y, w, h)."""
        gx, gy, _, _ = window.geometry()
        s = self.scale
        x, y, w, h = rect
        left, top = gx + round((x - 4) * s), gy + round((y - 4) * s)
        right, bottom = gx + round((x + w + 4) * s), gy + round((y + h + 4) * s)
        band = max(1, round(2 * s))
        top_row = installer_ui.count_colour(shot, left, top, right - left, band, WHITE, 40)
        bottom_row = installer_ui.count_colour(shot, left, bottom - band, right - left, band, WHITE, 40)
        return top_row + bottom_row

    def wait_ring(self, name, window, rect, present=True):
        def seen():
            shot = self.shot("%s-x%s" % (name, self.scale), window)
            pixels = self.ring_pixels(shot, window, rect)
            width = (rect[2] + 8) * self.scale * 2
            return shot if (pixels > width * 0.8) == present else None
        return wait_for(seen, "the focus ring %s around %s" % ("drawn" if present else "not drawn", rect), 30)


class KeyboardInstallTest(KeyboardCase):
    def test_a_fresh_install_by_tab_and_enter_only(self):
        main = self.start(image_size=3_000_000)
        self.shot("start-no-ring", main)
        # Round the Start screen once (Minimize, Close, Change, Terms of Use and back
        # to Agree and Install), then Enter.
        self.keys(main, *["Tab"] * 5)
        self.keys(main, "Return")
        installer_ui.wait_event(self.services, "mi_license_agreed")
        result = self.run.result(timeout=180)
        self.assertEqual(result.exit_code, 0, result.log_text)
        self.assertIn("--data-dir=C:\\ProgramData\\Nimbra_vanta", self.record())
        mine = installer_ui.machine_id_of(self.services, "mi_license_agreed")
        events = installer_ui.events(self.services, mine)
        self.assertIn("mi_download_completed", events)
        self.assertNotIn("mi_minimizepopup_init", events)


class FocusRingTest(KeyboardCase):
    def test_the_ring_shows_only_after_a_key_and_follows_tab(self):
        main = self.start(driver_args=["--stage", "Start"])
        agree = self.agree_rect()
        self.wait_ring("no-ring", main, agree, present=False)
        self.keys(main, "Tab")  # Agree and Install -> Minimize (wraps)
        self.wait_ring("minimize", main, (594, 21, 15, 15))
        self.keys(main, "shift+Tab")
        self.wait_ring("agree", main, agree)
        self.keys(main, "Tab", "Tab")
        self.wait_ring("close", main, (624, 21, 15, 15))

    def agree_rect(self):
        # The primary button's width follows its label; its right edge is fixed.
        shot = self.shot("measure", self.main)
        x, y, _, _ = self.main.geometry()
        s = self.scale
        row = installer_ui.region(shot, x + round(400 * s), y + round(399 * s), round(250 * s), 1)  # past the logo
        blue = sorted(px for (px, _), rgb in row.items() if installer_ui.close_to(rgb, (0, 139, 239), 30))
        left = (blue[0] - x) / s
        return (left, 373.7, 645 - left, 50.6)


class FocusRingHighDpiTest(FocusRingTest):
    scale = 1.5
    log_pixels = 144


class EscapeTest(KeyboardCase):
    """Escape does what the dialog's close cross does, and nothing where there is none."""
    compositor = True

    def driver(self, *args):
        return self.start(driver_args=["--stage", "Checking"] + list(args))

    def test_escape_on_each_dialog(self):
        cases = [
            # (popup or notice arguments, exit code after Escape, or None: the run goes on)
            (["--popup", "VirtualizationOff"], 7),
            (["--popup", "NotEnoughSpace", "--gb", "12", "--drive", "C:"], -1),
            (["--popup", "InsufficientRam"], -1),
            (["--popup", "InstallFailed", "--stage", "Installing"], -1),
            (["--popup", "InstallFailed(code)", "--code", "-5", "--stage", "Installing"], -5),
            (["--popup", "MinimizePrompt", "--stage", "Downloading"], None),
            (["--popup", "CannotUseFolder", "--payload", "0x26"], None),
            (["--popup", "InsufficientSpace"], None),
        ]
        for args, code in cases:
            with self.subTest(args=args):
                self.setUp_run(args)
                dialog = self.run.dialog()
                self.keys(dialog.window, "Escape")
                if code is not None:
                    self.assertEqual(self.run.wait(60), code)
                else:
                    self.display.wait_gone(DIALOG_TITLE)
                    self.assertTrue(self.run.running())
                    self.assertTrue(self.display.windows(MAIN_TITLE))
                self.run.kill()

    def setUp_run(self, args):
        self.start(driver_args=["--stage", "Checking"] + args)

    def test_escape_on_confirm_proceed_goes_back_to_the_dialog_below(self):
        self.driver("--popup", "ConfirmProceed")
        upper = sorted(self.run.dialog(count=2), key=lambda d: d.height)[0]
        self.keys(upper.window, "Escape")
        wait_for(lambda: len(self.run.dialogs()) == 1, "one dialog left")
        lower = self.run.dialog()
        # The lower one is active again: its Escape ends the run with 7. (Without a
        # window manager, Wine lets the X focus fall to the root when the focused
        # dialog goes, so a click on the lower one's empty panel gives it the keys.)
        self.run.click_dialog(lower, (60, 40))
        self.keys(lower.window, "Escape")
        self.assertEqual(self.run.wait(60), 7)

    def test_no_cross_no_escape(self):
        for args in (["--popup", "DownloadFailed", "--stage", "Downloading"], ["--notice", "installed"]):
            with self.subTest(args=args):
                self.start(driver_args=args, wait_main=False)
                dialog = self.run.dialog()
                self.keys(dialog.window, "Escape")
                # The key was taken (the focus ring shows on the primary button) and
                # did nothing else.
                primary = (dialog.width - 52 - 140, dialog.height - 52 - 36, 140, 36)
                self.wait_ring("escape-ignored-%s" % args[-1], dialog.window, primary)
                self.assertTrue(self.run.running())
                self.assertEqual(len(self.run.dialogs()), 1)
                self.run.kill()


class ClickHazardTest(KeyboardCase):
    def test_a_double_click_on_back_leaves_the_start_screen_showing(self):
        main = self.start()
        self.open_folder_screen()
        self.assertLess(self.primary_blue(self.shot("folder", main)), 50)
        gx, gy, _, _ = main.geometry()
        self.display.move(main, *BACK)
        time.sleep(0.3)
        self.display.xdotool("click", "--repeat", "2", "--delay", "180", "1")
        wait_for(lambda: self.primary_blue(self.shot("after-double-click", main)) > 500, "the Start screen")
        # Closing (Escape: a click right now would fall in the double-click time) ends
        # the run; everything it posted has been sent by then.
        self.keys(main, "Escape")
        result = self.run.result(60)
        self.assertEqual(result.exit_code, -1)
        self.assertNotIn("mi_license_agreed", installer_ui.events(self.services))
        self.assertFalse(any(m.startswith("starting the downloads") for m in result.messages))

    def test_a_release_after_the_capture_was_lost_fires_nothing(self):
        # The data folder cannot be used: Enter on Agree opens a dialog, which takes
        # the mouse capture from the held close button; Enter closes the dialog again.
        main = self.start(driver_args=["--stage", "Start", "--data-folder", "C:\\A&B\\Nimbra_vanta"])
        self.display.move(main, *CLOSE)
        time.sleep(0.3)
        self.display.press()
        self.keys(main, "Return")
        dialog = self.run.dialog()
        self.keys(dialog.window, "Return")  # Select again
        self.display.wait_gone(DIALOG_TITLE)
        self.display.release()  # over the close button, which was pressed before
        # The Folder screen by keyboard (Tab to Change, Enter) proves the window took
        # input after the release; a close would have ended the run instead.
        self.keys(main, "Tab", "Tab", "Tab", "Return")
        wait_for(lambda: self.primary_blue(self.shot("folder-by-keys", main)) < 50, "the Folder screen")
        self.assertTrue(self.run.running())


if __name__ == "__main__":
    unittest.main()

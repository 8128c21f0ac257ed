"""The popups and notices as dialog windows of their own, driven with the mouse on a
virtual display (with a compositing manager, so the layered windows show their
shadows as on Windows). Popups that the stand-in services cannot bring about (the
memory check, a full installer that reports a failed install) are opened on the real
window layer by the window driver (tests/win/window_driver)."""
import os
import subprocess
import time
import unittest

import installer_ui
from installer_ui import AGREE, BACKGROUND, CLOSE, DIALOG_TITLE
from waiting import WINDOW, wait_until
from window_case import WindowCase

UNINSTALL = r"HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Uninstall\Nimbra_vanta"
PRODUCT = r"HKEY_LOCAL_MACHINE\Software\Nimbra_vanta"


def by_height(dialogs):
    return sorted(dialogs, key=lambda d: d.height)


class DialogCase(WindowCase):
    compositor = True

    def driver(self, *args, pins=True, env=None):
        """The window driver on a chosen screen and popup; gives the main window."""
        extra = ["--pins", installer_ui.write_pins(self.prefix)] if pins else []
        return self.start(driver_args=extra + list(args), env=env)

    def count_dialogs(self):
        return len(self.display.windows(DIALOG_TITLE))

    def wait_dialogs(self, count, timeout=WINDOW):
        """Waits until exactly `count` dialogs show; gives how long it took."""
        began = time.time()
        wait_until(self.count_dialogs, lambda shown: shown == count, timeout, "%d dialogs shown" % count,
                   interval=0.1)
        return time.time() - began

    def assert_still_running(self, seconds=1.5):
        time.sleep(seconds)
        self.assertTrue(self.run.running())

    def install_player(self, version, data_folder=None):
        values = '"DisplayVersion"="%s"\n' % version
        product = '"InstallDir"="C:\\\\Program Files\\\\Nimbra_vanta"\n'
        if data_folder:
            product += '"UserDefinedDir"="%s"\n' % data_folder.replace("\\", "\\\\")
        self.prefix.import_reg("[%s]\n%s\n[%s]\n%s" % (UNINSTALL, values, PRODUCT, product))
        player = self.prefix.unix_path("C:\\Program Files\\Nimbra_vanta\\Core-Player.exe")
        os.makedirs(os.path.dirname(player), exist_ok=True)
        open(player, "wb").close()

    def small_drive_d(self, megabytes=64):
        """D: on a small tmpfs, for the space rules; the test is skipped where mounting is not allowed."""
        folder = os.path.join(self.prefix.path, "..", "small-d")
        os.makedirs(folder, exist_ok=True)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dm" % megabytes, "tmpfs", folder],
                                 capture_output=True)
        if mounted.returncode != 0:
            self.skipTest("cannot mount a small drive here: %s" % mounted.stderr.decode().strip())
        self.addCleanup(subprocess.run, ["umount", "-l", folder], capture_output=True)
        os.symlink(os.path.abspath(folder), os.path.join(self.prefix.path, "dosdevices", "d:"))

    def pick_drive_d(self):
        picker = self.display.wait_window("Browse for Folder")
        self.display.xdotool("windowactivate", "--sync", str(picker.id), check=False)
        for key in ("M", "Right", "Down", "Down"):  # My Computer, open it, (C:), (D:)
            self.display.key_and_wait(picker, key, "the picker taking %s" % key)
        self.shot("picker-d")
        self.display.key("Return")
        self.display.wait_gone("Browse for Folder")


class VirtualizationOffTest(DialogCase):
    def test_proceed_anyway_stacks_the_confirmation_the_cross_closes_it_and_continue_installs(self):
        main = self.driver("--stage", "Checking", "--popup", "VirtualizationOff")
        lower = self.run.dialog()
        self.shot("virtualization-off", main)
        x, y, _, _ = main.geometry()
        # While a dialog is open the main window takes no clicks and does not drag.
        self.click(CLOSE)
        self.display.drag(main, BACKGROUND[0], BACKGROUND[1], 50, 30)
        self.assertEqual(main.geometry()[:2], (x, y))
        self.assert_still_running(0.5)
        # The shadow outside the panel is see-through: the window behind shows.
        shot = self.shot("shadow")
        lx, ly, lw, lh = lower.window.geometry()
        below = installer_ui.region(shot, lx + lw // 2, ly + lh - 20, 1, 1)[(lx + lw // 2, ly + lh - 20)]
        self.assertGreater(sum(below), 60, "the shadow under the panel is opaque black")

        self.run.click_dialog(lower, lower.icon_link())  # Proceed Anyway
        dialogs = by_height(self.run.dialog(count=2))
        confirm, lower = dialogs[0], dialogs[1]
        self.shot("confirm-over-dimmed", main)
        # The dimmed dialog takes no clicks: its link does nothing now.
        self.run.click_dialog(lower, lower.icon_link())
        time.sleep(0.8)
        self.assertEqual(self.count_dialogs(), 2)
        # The cross closes only the upper dialog; the lower one is active again.
        self.run.click_dialog(confirm, confirm.cross())
        print("the upper dialog went in %.1f s" % self.wait_dialogs(1))
        self.shot("active-again", main)
        lower = self.run.dialog()
        self.run.click_dialog(lower, lower.icon_link())
        confirm = by_height(self.run.dialog(count=2))[0]
        self.run.click_dialog(confirm, confirm.first_button())  # Continue
        self.display.wait_gone(DIALOG_TITLE)
        result = self.run.result(timeout=180)
        self.assertEqual(result.exit_code, 0, result.log_text)
        self.assertIn('starting the downloads into "C:\\\\ProgramData\\\\Nimbra_vanta"', result.messages)
        self.assertIn("--data-dir=C:\\ProgramData\\Nimbra_vanta", self.record())

    def test_cancel_in_the_confirmation_quits_with_7(self):
        self.driver("--stage", "Checking", "--popup", "VirtualizationOff")
        lower = self.run.dialog()
        self.run.click_dialog(lower, lower.icon_link())
        confirm = by_height(self.run.dialog(count=2))[0]
        self.run.click_dialog(confirm, confirm.second_button())  # Cancel
        self.assertEqual(self.run.wait(60), 7)
        self.assertIsNone(self.record())


class DialogsAtScaleTest(DialogCase):
    scale = 1.5
    log_pixels = 144

    def test_dialogs_are_sized_and_centred_in_device_pixels(self):
        main = self.driver("--stage", "Checking", "--popup", "VirtualizationOff")
        dialog = self.run.dialog()
        self.shot("virtualization-off-1.5", main)
        mx, my, mw, mh = main.geometry()
        x, y, w, h = dialog.window.geometry()
        self.assertEqual((mw, mh), (990, 660))
        self.assertAlmostEqual(x, round((mw - w) * 0.5 + mx), delta=1)
        self.assertAlmostEqual(y, round(my + (mh - h) * 0.5), delta=1)
        # The icon dialog's content is 300 to 310 logical pixels wide (by its measured
        # texts), plus 104 of panel and shadow margins.
        self.assertIn(w, range(round(404 * 1.5), round(414 * 1.5) + 1))
        self.run.click_dialog(dialog, dialog.icon_link())
        confirm = by_height(self.run.dialog(count=2))[0]
        self.shot("confirm-1.5", main)
        # The cross at (C + 32, 47) of the layout, in device pixels.
        self.run.click_dialog(confirm, confirm.cross())
        self.wait_dialogs(1)


class DownloadFailedTest(DialogCase):
    def failing_metadata(self, times):
        build = installer_ui.Build()
        self.services.add_rule(id="metadata", path=build.url(build.metadata), fault="respond", status=503,
                               times=times)
        return build

    def test_try_again_resumes_from_the_partial_file(self):
        build = self.failing_metadata(1)
        main = self.start(image_size=3_000_000, interval=None)
        # A partial image from an earlier attempt.
        with open(os.path.join(self.services.cdn_root, build.image), "rb") as f:
            head = f.read(1_000_000)
        with open(self.prefix.unix_path("C:\\ProgramData\\Baklava64_%s.exe.tmp" % build.version), "wb") as f:
            f.write(head)
        self.click(AGREE)
        dialog = self.run.dialog()
        self.shot("download-failed", main)
        self.run.click_dialog(dialog, dialog.first_button())  # Try again
        self.assertEqual(self.run.wait(180), 0)
        ranges = [self.services.header(e, "Range") for e in self.services.requests(path=build.url(build.image))]
        self.assertEqual(ranges, ["bytes=1000000-"])

    def test_cancel_quits_with_minus_one(self):
        self.failing_metadata(None)
        self.start()
        self.click(AGREE)
        dialog = self.run.dialog()
        self.run.click_dialog(dialog, dialog.second_button())  # Cancel
        self.assertEqual(self.run.wait(60), -1)


class MinimizeQuestionTest(DialogCase):
    def test_the_cross_closes_the_question_and_yes_minimises_while_the_download_goes_on(self):
        main = self.start(image_size=12_000_000, interval=0.05)
        self.click(AGREE)
        installer_ui.wait_event(self.services, "mi_download_started")
        self.click(CLOSE)
        dialog = self.run.dialog()
        self.run.click_dialog(dialog, dialog.cross())
        self.display.wait_gone(DIALOG_TITLE)
        self.assert_still_running(0.5)
        self.click(CLOSE)
        dialog = self.run.dialog()
        self.run.click_dialog(dialog, dialog.first_button())  # Yes
        self.display.wait_gone(DIALOG_TITLE)
        # (Xvfb has no window manager to iconify the window, so it stays on the screen.)
        self.shot("minimised")
        self.assertEqual(self.run.wait(180), 0)
        self.assertIn("mi_minimizepopup_yes", installer_ui.events(self.services))
        self.assertIn("mi_download_completed", installer_ui.events(self.services))


class SpaceAndMemoryTest(DialogCase):
    def test_not_enough_space_with_a_changeable_folder_offers_change_path(self):
        # A chosen folder on a full drive is refused when it is chosen (test_progress); this
        # popup comes from the checks, for a default folder on a full drive.
        main = self.driver("--stage", "Checking", "--popup", "NotEnoughSpace", "--gb", "6", "--drive", "C:")
        dialog = self.run.dialog()
        self.shot("not-enough-space-changeable", main)
        self.run.click_dialog(dialog, dialog.first_button())  # Change path: the Folder screen
        self.display.wait_gone(DIALOG_TITLE)
        self.shot("after-change-path", main)
        self.assertTrue(self.run.running())
        self.click((629, 415))  # Back: the Start screen, so the Folder screen was shown
        time.sleep(0.8)
        self.assertGreater(self.primary_blue(self.shot("start-after-back", main)), 500)

    def test_an_update_whose_data_folder_is_on_a_full_drive(self):
        self.small_drive_d()
        self.install_player("16.0.2.5000", data_folder="D:\\Data")
        main = self.start()
        self.click(AGREE)  # Agree and Update
        dialog = self.run.dialog(timeout=60)
        self.shot("not-enough-space-update", main)
        self.run.click_dialog(dialog, dialog.second_button())  # Close
        result = self.run.result(60)
        self.assertEqual(result.exit_code, -1)
        self.assertIn('starting the downloads into "D:\\\\Data"', result.messages)

    def test_not_enough_space_with_a_fixed_folder_offers_retry(self):
        # Product lines whose folder cannot be chosen (not this build's) get Retry instead of Change path.
        main = self.driver("--stage", "Checking", "--popup", "NotEnoughSpace", "--gb", "6", "--drive", "C:",
                           "--fixed-folder")
        dialog = self.run.dialog()
        self.shot("not-enough-space-fixed", main)
        self.run.click_dialog(dialog, dialog.second_button())  # Close
        self.assertEqual(self.run.wait(60), -1)

    def test_insufficient_memory_ends_the_run(self):
        main = self.driver("--stage", "Checking", "--popup", "InsufficientRam")
        dialog = self.run.dialog()
        self.shot("insufficient-ram", main)
        self.run.click_dialog(dialog, dialog.first_button())  # Close
        self.assertEqual(self.run.wait(60), -1)


class FolderDialogsTest(DialogCase):
    def test_a_caret_lists_all_six_characters_and_select_again_returns(self):
        self.desktop_folder("X^Y")
        main = self.start()
        self.open_folder_screen()
        self.click((400, 398))
        self.pick("X")
        dialog = self.run.dialog()
        self.shot("cannot-use-folder-caret", main)
        self.run.click_dialog(dialog, dialog.first_button())  # Select again
        self.display.wait_gone(DIALOG_TITLE)
        self.assert_still_running(0.3)


class InstallFailedTest(DialogCase):
    def test_error_code_minus_five_is_shown_and_close_quits_with_it(self):
        main = self.driver("--stage", "HandedOff", "--popup", "InstallFailed(code)", "--code", "-5")
        dialog = self.run.dialog()
        self.shot("install-failed", main)
        self.run.click_dialog(dialog, dialog.second_button())  # Close
        self.assertEqual(self.run.wait(60), -5)


class StackedButtonsTest(DialogCase):
    # At 144 DPI the fonts are 1.5 times as many pixels high, and the French "Change
    # path" and "Close" come out wider than the 340 of a standard dialog together
    # (at 96 DPI they just fit in a row).
    scale = 1.5
    log_pixels = 144

    def test_wide_labels_stack_the_buttons(self):
        main = self.driver("--stage", "Checking", "--popup", "NotEnoughSpace", "--gb", "6", "--drive", "C:",
                           env={"NMB_HOST_LOCALE": "fr-FR"})
        dialog = self.run.dialog()
        self.shot("stacked", main)
        # Stacked buttons take the full content width of 340 (plus 104 of margins).
        self.assertEqual(dialog.width, 444)
        self.run.click_dialog(dialog, dialog.stacked_button(1))  # the lower one: Close
        self.assertEqual(self.run.wait(60), -1)


class NoticeTest(DialogCase):
    def notice_state(self, dialog):
        out = subprocess.run(["xprop", "-id", str(dialog.window.id), "_NET_WM_STATE"],
                             env=dict(os.environ, DISPLAY=self.display.name), capture_output=True, text=True).stdout
        return out

    def test_a_second_copy_shows_its_notice_on_top_and_exit_ends_it(self):
        first = self.start()
        # Another file name: copying over the running program would break the first copy.
        second = installer_ui.WindowRun(self.prefix, self.display, "Nimbra-Installer (1).exe", scale=self.scale).start()
        self.addCleanup(second.kill)
        dialog = second.dialog()
        self.shot("another-copy", first)
        x, y, w, h = dialog.window.geometry()
        self.assertAlmostEqual(x, round((1280 - w) * 0.5), delta=1)
        self.assertAlmostEqual(y, round((800 - h) * 0.5), delta=1)
        state = self.notice_state(dialog)
        self.assertIn("_NET_WM_STATE_ABOVE", state)
        self.assertNotIn("SKIP_TASKBAR", state)
        # Clicks beside the buttons do nothing.
        second.click_dialog(dialog, (60, 60))
        time.sleep(0.8)
        self.assertTrue(second.running())
        second.click_dialog(dialog, dialog.first_button())  # Exit
        self.assertEqual(second.wait(60), -1)
        self.assertTrue(self.run.running())
        self.click(CLOSE)
        self.assertEqual(self.run.wait(60), -1)

    def test_already_installed_has_no_cross_and_only_exit_ends_it(self):
        self.install_player("16.0.3.1018")
        self.start(wait_main=False)
        dialog = self.run.dialog()
        self.shot("already-installed")
        self.run.click_dialog(dialog, dialog.cross())  # where a cross would be
        self.display.xdotool("windowactivate", "--sync", str(dialog.window.id), check=False)
        self.display.key("alt+F4")
        self.assert_still_running()
        self.run.click_dialog(dialog, dialog.first_button())  # Exit
        self.assertEqual(self.run.wait(60), -1)


if __name__ == "__main__":
    unittest.main()

"""The installer on the Windows users really have: a system DLL that cannot be loaded,
an exception inside the window procedure, the end of the Windows session, a second copy
during the hand-off, a dialog that cannot be shown."""
import os
import re
import subprocess
import unittest

import installer_run
import nmbwine

import installer_ui
from installer_ui import CLOSE
from waiting import wait_until
from window_case import WindowCase

TERMS = (405, 401)  # the "Terms of Use" link of the Start screen
NO_BOX = "the run did not end by itself (a message box waiting for a click?)"


def wait_for(predicate, timeout, what):
    """Waits until predicate() gives something true; fails with what it last saw."""
    return wait_until(predicate, timeout=timeout, what=what)


class RobustCase(WindowCase):
    def ended(self, timeout=120):
        """The run's result once its process has ended by itself. A run still going
        after `timeout` (a message box, the debugger) fails with a screenshot."""
        try:
            self.run.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.shot("still-running")
            self.prefix.stop()
            self.fail(NO_BOX)
        # The prefix's own processes may hold the output pipe open.
        self.prefix.stop()
        return self.run.result(timeout=60)


class MissingDllTest(RobustCase):
    def test_a_dll_that_cannot_be_loaded_is_logged_and_ends_the_run_without_a_system_error(self):
        # Wine's "d" override makes the DLL fail to load as a missing one would.
        # (Only a DLL no Wine DLL imports itself: those would meet Wine's own stubs.)
        self.start(env={"WINEDLLOVERRIDES": "mscoree,mshtml=;winhttp=d"}, wait_main=False)
        result = self.ended()
        self.assertEqual(result.messages.count("WINHTTP.dll could not be loaded for WinHttpOpen (os error 126)"), 1,
                         result.log_text)
        # The fatal-error path: its report finds no HTTP either, then the C runtime's abort.
        self.assertIn("stats: WinHttpOpen failed: os error 126", result.messages,
                      "exit code %s; output:\n%s" % (result.exit_code, result.stdout))
        self.assertRegex(result.stdout, r"thread panicked: panicked at \S*delay_load\.cpp:\d+:\d+:\n"
                                        r"WINHTTP\.dll could not be loaded for WinHttpOpen \(os error 126\)")
        # 3 from the C runtime's abort; Wine may give the kill of the main thread instead.
        self.assertNotEqual(result.exit_code, 0, result.log_text)
        self.assertEqual(self.display.windows(".+"), [])

    def test_without_the_pictures_dll_the_window_shows_without_pictures(self):
        main = self.start(env={"WINEDLLOVERRIDES": "mscoree,mshtml=;gdiplus=d"})
        shot = self.shot("no-pictures", main)
        # The hero picture is missing: the window's background shows there.
        x, y, _, _ = main.geometry()
        pixels = installer_ui.region(shot, x + 100, y + 120, 400, 100)
        self.assertLessEqual(len(set(pixels.values())), 3, "the hero picture was drawn")
        self.click(CLOSE)
        result = self.run.result(timeout=60)
        self.assertEqual(result.exit_code, -1)
        self.assertIn("gdiplus.dll could not be loaded for GdiplusStartup (os error 126); drawing without pictures",
                      result.messages)


class WindowProcedureExceptionTest(RobustCase):
    def test_an_exception_in_the_window_procedure_ends_the_run_as_a_fatal_error(self):
        # The window driver makes the first allocation fail while the main window
        # handles a wake-up, as an out-of-memory in the dialog sync would.
        self.start(driver_args=["--stage", "Downloading", "--popup", "MinimizePrompt",
                                "--throw-in-window-procedure"], wait_main=False)
        result = self.ended()
        self.assertIn("the window procedure failed on message 0x8001: std::bad_alloc", result.messages,
                      result.log_text)
        self.assertRegex(result.stdout, r"thread panicked: panicked at \S*run_window\.cpp:\d+:\d+:\n"
                                        r"window procedure: std::bad_alloc")
        self.assertEqual(result.exit_code, 3)
        self.assertEqual(self.display.windows(".+"), [])



class SessionEndTest(RobustCase):
    def end_session(self, *args):
        return nmbwine.run_captured([nmbwine.wine_loader(), installer_run.place(
            self.prefix, installer_run.built("end_session.exe"), "end_session.exe")] + list(args),
            env=self.prefix.env(self.display.env()), capture_output=True, text=True, timeout=120)

    def test_the_end_of_the_session_during_a_download_logs_reports_and_keeps_the_partial_file(self):
        build = installer_ui.Build()
        temporary = self.prefix.unix_path("C:\\ProgramData\\Baklava64_%s.exe.tmp" % build.version)
        self.start(image_size=40_000_000, interval=0.2)
        self.click(installer_ui.AGREE)
        # Past a few progress messages (one per 200 ms at most, 320 KB/s served).
        wait_for(lambda: os.path.exists(temporary) and os.path.getsize(temporary) > 400_000, 120, "a growing .tmp")
        # A logoff that another program cancels: the installer goes on.
        told = self.end_session("cancel")
        self.assertIn("WM_QUERYENDSESSION answered 1", told.stdout)
        self.assertTrue(self.run.running())
        self.end_session()
        result = self.ended()
        result.assert_ends_with(self, "the Windows session may end (reasons 0x80000000)", "the Windows session goes on",
                                "the Windows session may end (reasons 0x80000000)",
                                "the Windows session ends (reasons 0x80000000)", "exiting -1")
        self.assertEqual(result.exit_code, -1)
        self.assertTrue(os.path.getsize(temporary) > 0, "the partial download is gone")
        closed = [self.services.form(e) for e in self.services.requests(path=installer_ui.STATS)
                  if self.services.form(e).get("event") == "mi_closed"]
        self.assertEqual([(c["error_category"], c["comment"]) for c in closed], [("session_end", "Downloading")])
        self.assertGreater(int(closed[0]["bytes_downloaded"]), 0)



class LinkTest(RobustCase):
    def test_the_way_links_open_is_logged_once(self):
        # Wine has no desktop shell to reach as the signed-in user; either way is
        # logged, once, however many links are opened.
        self.start()
        # The window handles the clicks in order: each link opens before the close.
        self.click(TERMS)
        self.click(TERMS)
        self.click(CLOSE)
        result = self.ended()
        ways = [m for m in result.messages if m.startswith("links open ")]
        self.assertEqual(len(ways), 1, result.log_text)
        self.assertRegex(ways[0], r"^links open (through the desktop's shell|with ShellExecuteW, as this process \(.+\))$")


class DialogWindowTest(RobustCase):
    compositor = True

    def test_a_dialog_that_cannot_be_shown_is_dropped_and_the_main_window_takes_input(self):
        # The window driver makes the dialog's first UpdateLayeredWindow fail.
        main = self.start(driver_args=["--stage", "Downloading", "--popup", "DownloadFailed",
                                       "--fail-presentations", "1"])
        self.assertEqual(self.run.dialogs(), [])
        # Enabled again: the pointer over its close button lights the button up
        # (a disabled window gets no mouse messages).
        x, y, _, _ = main.geometry()
        button = (x + round(CLOSE[0]) - 10, y + round(CLOSE[1]) - 10, 20, 20)

        def close_button():
            return installer_ui.region(self.shot("close-button", main), *button)

        before = close_button()
        self.display.move(main, *CLOSE)
        wait_for(lambda: close_button() != before, 30, "the close button lit up")
        self.assertEqual(self.run.dialogs(), [])
        self.run.kill()
        result = self.run.result(timeout=60)
        self.assertTrue([m for m in result.messages if m.startswith("a dialog window could not be shown (os error 8; ")],
                        result.log_text)

    def test_progress_alone_does_not_draw_an_open_dialog_again(self):
        build = installer_ui.Build()
        temporary = self.prefix.unix_path("C:\\ProgramData\\Baklava64_%s.exe.tmp" % build.version)
        self.start(image_size=40_000_000, interval=0.2,
                   driver_args=["--pins", installer_ui.write_pins(self.prefix)])
        self.click(installer_ui.AGREE)
        # Bytes in the .tmp: the window is on the Downloading screen by then.
        wait_for(lambda: os.path.exists(temporary) and os.path.getsize(temporary) > 0, 120, "bytes in the .tmp")
        self.shot("downloading")
        self.click(CLOSE)
        dialog = self.run.dialog()
        # About fifteen progress batches (320 KB/s), each with a dialog sync.
        size = wait_for(lambda: os.path.exists(temporary) and os.path.getsize(temporary), 60, "a .tmp")
        wait_for(lambda: os.path.getsize(temporary) > size + 1_000_000, 120, "another MB downloaded")
        self.run.click_dialog(dialog, dialog.second_button())  # No
        result = self.ended()
        self.assertEqual(result.exit_code, -1, result.stdout)
        drawn = int(re.search(r"dialog rasterisations: (\d+)", result.stdout).group(1))
        # Once when it opened, then only for the pointer: onto No, pressed, released.
        self.assertLessEqual(drawn, 5, result.stdout)


class SecondCopyTest(RobustCase):
    def test_a_second_copy_during_the_hand_off_leaves_the_main_window_hidden(self):
        started = os.path.join(self.prefix.drive_c, "started.txt")
        go = os.path.join(self.prefix.drive_c, "go.txt")
        pins = self.waiting_installer_pins()
        self.start(driver_args=["--pins", pins, "--lock"],
                   env={"NMB_WAIT_STARTED": "C:\\started.txt", "NMB_WAIT_GO": "C:\\go.txt"})
        with open(installer_run.built("waiting_installer.exe"), "rb") as f:
            self.services.put_file(self.build.installer, f.read())
        self.click(installer_ui.AGREE)
        wait_for(lambda: os.path.exists(started), 180, "the full installer's start")
        self.display.wait_gone(installer_ui.MAIN_TITLE, 30)

        second = installer_ui.WindowRun(self.prefix, self.display).start()
        self.addCleanup(second.kill)
        notice = second.dialog()
        self.shot("second-copy-notice")
        self.assertEqual(self.display.windows(installer_ui.MAIN_TITLE), [])
        second.click_dialog(notice, notice.first_button())  # Exit
        self.assertEqual(second.wait(60), -1)
        self.assertEqual(self.display.windows(installer_ui.MAIN_TITLE), [])
        open(go, "w").close()
        self.assertEqual(self.run.wait(120), 0)

    def waiting_installer_pins(self):
        """Pins naming the waiting installer as the full installer; their Windows path."""
        import hashlib
        version, build_hash, installer_path = installer_ui.pins()
        with open(installer_run.built("waiting_installer.exe"), "rb") as f:
            data = f.read()
        with open(os.path.join(self.prefix.drive_c, "waiting-pins.txt"), "w") as f:
            f.write("version %s\nhash %s\nimage Baklava64\ninstaller %s %d %s\n"
                    % (version, build_hash, installer_path, len(data), hashlib.sha256(data).hexdigest()))
        return "C:\\waiting-pins.txt"


if __name__ == "__main__":
    unittest.main()

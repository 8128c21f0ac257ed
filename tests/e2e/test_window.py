"""The installer window driven like a person uses it: the real exe under Wine on a
virtual display, xdotool for the mouse, screenshots (kept in the folder printed at
the start) and the stand-in services' record for what was sent."""
import os
import time
import unittest

import installer_ui
from installer_ui import AGREE, BACKGROUND, CLOSE, COPYRIGHT, LOGO, VERSION
from waiting import wait_until
from window_case import WindowCase


class FreshInstallTest(WindowCase):
    def test_fresh_install_from_start_to_finish(self):
        main = self.start(image_size=8_000_000)
        self.assertEqual(main.geometry(), ((1280 - 660) // 2, (800 - 440) // 2, 660, 440))
        self.shot("start", main)
        self.click(AGREE)
        installer_ui.wait_event(self.services, "mi_download_started")
        first = self.wait_screen("downloading-1", self.bar_pixels, lambda bar: bar > 0, "the bar showing progress")
        # The bar grows at a later timer tick.
        self.wait_screen("downloading-2", self.bar_pixels, lambda bar: bar > self.bar_pixels(first),
                       "the bar growing")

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
        # Only this run's events: other groups' installers may post to the same port.
        mine = installer_ui.machine_id_of(self.services, "mi_license_agreed")
        self.assertEqual(installer_ui.events(self.services, mine), [
            "mi_launched", "mi_admin_launched", "mi_license_agreed", "mi_checks_os_passed",
            "mi_checks_ram_passed", "mi_checks_disk_space_passed", "mi_checks_passed", "mi_download_started",
            "mi_download_completed", "mi_full_installer_launched"])
        # The runtime report goes out once, from the thread the first paint started.
        runtime = [e for e in self.services.requests(path=installer_ui.RUNTIME, method="POST")
                   if self.services.form(e).get("machine_id") == mine]
        self.assertEqual(len(runtime), 1)
        self.assertIn('starting the downloads into "C:\\\\ProgramData\\\\Nimbra_vanta"', result.messages)


class CloseAndDragTest(WindowCase):
    def test_close_before_any_download_quits_at_once(self):
        self.start()
        self.click(CLOSE)
        # Nothing is waited for: the run ends well within the result's deadline.
        result = self.run.result(timeout=60)
        self.assertEqual(result.exit_code, -1)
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


class InstallingTest(WindowCase):
    def test_closing_does_nothing_while_the_full_installer_runs(self):
        # The product hides its window during the hand-off; the window driver shows the
        # Installing screen so that the close button and Alt+F4 can be tried on it.
        main = self.start(driver_args=["--stage", "Installing"])
        self.click(CLOSE)
        self.display.xdotool("windowactivate", "--sync", str(main.id), check=False)
        self.display.key("alt+F4")
        time.sleep(1.5)
        self.assertTrue(self.run.running())
        self.assertEqual(self.run.dialogs(), [])
        self.shot("installing", main)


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


CHANGE_FOLDER = (400, 398)
BACK = (629, 415)
INSTALL_NOW = (600, 389)


class FolderScreenTest(WindowCase):
    def test_change_opens_the_folder_screen_back_returns_and_a_folder_with_an_ampersand_keeps_the_old_one(self):
        self.desktop_folder("Q&A notes")
        main = self.start()
        start = self.shot("start", main)
        self.assertGreater(self.primary_blue(start), 500)
        self.open_folder_screen()
        folder = self.shot("folder", main)
        self.assertLess(self.primary_blue(folder), 50)  # the Folder screen has no big button
        self.click(BACK)
        self.wait_start_screen("back")

        self.open_folder_screen()
        self.click(CHANGE_FOLDER)
        self.pick("Q")
        dialog = self.run.dialog()
        self.shot("cannot-use-folder", main)
        self.run.click_dialog(dialog, dialog.first_button())  # Select again
        self.display.wait_gone(installer_ui.DIALOG_TITLE)
        self.shot("kept-folder", main)
        self.click(INSTALL_NOW)
        self.run.wait_log("starting the downloads into")
        self.run.kill()
        result = self.run.result()
        self.assertIn('starting the downloads into "C:\\\\ProgramData\\\\Nimbra_vanta"', result.messages)

    def test_a_long_folder_is_shortened_and_hovering_shows_it_whole(self):
        name = "Long folder for the family computer in the living room"
        self.desktop_folder(name)
        main = self.start()
        self.open_folder_screen()
        before = self.display.picture(main)
        self.click(CHANGE_FOLDER)
        self.pick("L")
        # The pointer goes over the path only once the new one shows: a hover that
        # began over the old, short path would not bring the tooltip later.
        self.display.wait_changed(main, before, what="the Folder screen showing the chosen folder")
        self.assertEqual(self.run.dialogs(), [])
        edge = (118, 123, 165)  # the tooltip's border
        x, y, _, _ = main.geometry()

        def edges(shot):
            return installer_ui.count_colour(shot, x, y + 300, 660, 140, edge, 6)

        plain = edges(self.shot("folder-long", main))
        self.hover_screen("folder-tooltip", (250, 399), edges, lambda n: n > plain + 100,
                          "the tooltip's border over the path")

        self.click(BACK)
        self.display.move(main, 300, 200)
        plain = edges(self.wait_start_screen("start-long"))
        hovered = self.hover_screen("start-tooltip", (150, 379), edges, lambda n: n > plain + 100,
                                    "the tooltip's border over the path")
        # The box stays inside the window: its bottom edge is above the window's own.
        rows = [py for (px, py), rgb in installer_ui.region(hovered, x + 90, y + 300, 560, 139).items()
                if installer_ui.close_to(rgb, edge, 6) and px > x + 100]
        self.assertLess(max(rows), y + 440 - 1)
        self.click(AGREE)
        self.run.wait_log("starting the downloads into")
        self.run.kill()
        result = self.run.result()
        self.assertIn('starting the downloads into "C:\\\\users\\\\%s\\\\Desktop\\\\%s\\\\Nimbra_vanta"'
                      % (self.prefix.user, name), result.messages)


class StalledDownloadTest(WindowCase):
    def test_a_cdn_that_stops_sending_shows_the_waiting_text_and_the_transfer_resumes(self):
        build = installer_ui.Build()
        image = build.url(build.image)
        # The first answer breaks off (so some bytes are shown), the second stops
        # sending for longer than two timer ticks, the third brings the rest.
        self.services.add_rule(id="drop", path=image, fault="drop_after", bytes=400000, times=1)
        self.services.add_rule(id="stall", path=image, fault="stall", seconds=16, after_bytes=300000, times=1)
        main = self.start(image_size=6_000_000, interval=None)
        self.click(AGREE)
        # The second answer is recorded as it starts; its stall lasts 16 s.
        self.services.wait_for(lambda entry: entry["rule"] == "stall", path=image)
        # The bar stands still inside the stalled second answer: two screenshots in a
        # row show the same bar between 400000 and 700000 of 6000000 bytes, 32 to 55
        # of its 473 pixels.
        bars = []

        def next_bar():
            bars.append(self.bar_pixels(self.shot("waiting", main)))
            return bars[-2:]

        wait_until(next_bar, lambda last: len(last) == 2 and last[0] == last[1] and last[1] in range(30, 58),
                   15, "a bar standing still in the stalled range", describe=lambda _: "bars %s" % bars)
        self.assertEqual(self.run.wait(180), 0)
        ranges = [self.services.header(e, "Range") for e in self.services.requests(path=image)]
        self.assertEqual(ranges, ["bytes=0-", "bytes=400000-", "bytes=700000-"])


if __name__ == "__main__":
    unittest.main()

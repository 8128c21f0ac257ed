"""The installer as a screen reader reads and drives it: the real exe (or the window
driver on a chosen screen) under Wine on a virtual display, read and acted on by the
MSAA test client (tests/tools/a11y_client.cpp), with its WinEvents recorded."""
import json
import os
import re
import time
import unittest

import a11y
import installer_ui
from installer_ui import DIALOG_TITLE, MAIN_TITLE
from window_case import WindowCase

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUTTON, LINK, TEXT, BAR = a11y.ROLE_PUSH_BUTTON, a11y.ROLE_LINK, a11y.ROLE_STATIC_TEXT, a11y.ROLE_PROGRESS_BAR


def messages(tag):
    """The message table of a language (src/look/lang/<tag>.inc), English where empty."""
    def read(name):
        texts = {}
        with open(os.path.join(ROOT, "src", "look", "lang", name + ".inc"), encoding="utf-8") as f:
            for line in f:
                m = re.match(r"/\* (\d+) \*/ (.*),\s*$", line)
                if m:
                    parts = re.findall(r'"((?:[^"\\]|\\.)*)"', m.group(2))
                    texts[int(m.group(1))] = "".join(json.loads('"%s"' % p) for p in parts)
        return texts
    english = read("en_US")
    own = read(tag.replace("-", "_"))
    return {i: own.get(i) or text for i, text in english.items()}


def plain(text):
    """A text with its blanks, tabs and line breaks made single spaces."""
    return " ".join((text or "").split())


# What each screen and dialog shows: its controls (role, message index or literal
# text; "+" joins a label and its note) and message indexes among its texts.
SCREENS = [
    ("Start", ["--stage", "Start"], [(BUTTON, 31), (BUTTON, 4), (LINK, 6), (BUTTON, 2)], [0, 5]),
    ("Folder", ["--stage", "Folder"], [(BUTTON, 31), (BUTTON, 8), (BUTTON, 11), (BUTTON, 12)], [7, 9, 10]),
    ("Checking", ["--stage", "Checking"], [(BUTTON, 31)], [13]),
    ("Downloading", ["--stage", "Downloading"], [(BUTTON, 31)], [14, 16]),
    ("Installing", ["--stage", "Installing"], [(BUTTON, 31)], [19]),
]
CROSS = (BUTTON, 31)
DIALOGS = [
    ("VirtualizationOff", ["--popup", "VirtualizationOff"], a11y.ROLE_DIALOG, 70,
     [CROSS, (BUTTON, (72, 73)), (LINK, 74)], [70, 71]),
    ("ConfirmProceed", ["--popup", "ConfirmProceed"], a11y.ROLE_DIALOG, 75, [CROSS, (BUTTON, 77), (BUTTON, 26)],
     [75, 76]),
    ("NotEnoughSpace", ["--popup", "NotEnoughSpace", "--gb", "12", "--drive", "C:"], a11y.ROLE_DIALOG, 67,
     [CROSS, (BUTTON, 30), (BUTTON, 31)], [67]),
    ("InsufficientRam", ["--popup", "InsufficientRam"], a11y.ROLE_DIALOG, 32, [CROSS, (BUTTON, 31)], [32]),
    ("DownloadFailed", ["--popup", "DownloadFailed"], a11y.ROLE_DIALOG, 23, [(BUTTON, 25), (BUTTON, 26)], [23, 24]),
    ("MinimizePrompt", ["--popup", "MinimizePrompt"], a11y.ROLE_DIALOG, 57, [CROSS, (BUTTON, 59), (BUTTON, 60)],
     [57, 58]),
    ("CannotUseFolder", ["--popup", "CannotUseFolder", "--payload", "0x26"], a11y.ROLE_DIALOG, 63,
     [CROSS, (BUTTON, 65)], [63]),
    ("InsufficientSpace", ["--popup", "InsufficientSpace"], a11y.ROLE_DIALOG, 67, [CROSS, (BUTTON, 69)], [67, 68]),
    ("InstallFailed", ["--popup", "InstallFailed", "--stage", "Installing"], a11y.ROLE_DIALOG, 27,
     [CROSS, (BUTTON, 111), (BUTTON, 31)], [27]),
    ("Another copy", ["--notice", "another"], a11y.ROLE_ALERT, 61, [CROSS, (BUTTON, 3)], [61, 62]),
    ("Already installed", ["--notice", "installed"], a11y.ROLE_ALERT, 42, [(BUTTON, 3)], [42, 43]),
]


class ReaderCase(WindowCase):
    def text_of(self, table, what):
        if isinstance(what, tuple):
            return " ".join(table[i] for i in what)
        return table[what] if isinstance(what, int) else what

    def dump(self, **selectors):
        return a11y.dump(self.prefix, self.display, **selectors)

    def assert_inside(self, window):
        x, y, w, h = window["rect"]
        for node in a11y.items(window):
            with self.subTest(item=node["name"]):
                nx, ny, nw, nh = node["location"]
                self.assertTrue(x <= nx and y <= ny and nx + nw <= x + w and ny + nh <= y + h,
                                "%s lies outside %s" % (node["location"], window["rect"]))

    def assert_reads(self, window, table, controls, texts):
        nodes = a11y.items(window)
        summary = a11y.summary(window)
        got = sorted((n["role"], plain(n["name"])) for n in nodes if n["role"] in (BUTTON, LINK))
        want = sorted((role, plain(self.text_of(table, what))) for role, what in controls)
        # The main window's minimize button is named by the system, in its language.
        got = [g for g in got if not (window["class"] == "VantaraMicroInstaller" and g == (BUTTON, "Minimize"))]
        self.assertEqual(got, want, summary)
        read = [plain(n["name"]) for n in nodes if n["role"] == TEXT]
        for what in texts:
            self.assertIn(plain(self.text_of(table, what)), read, summary)
        for n in nodes:
            if n["role"] in (BUTTON, LINK):
                self.assertIn("focusable", n["states"], summary)
                self.assertTrue(n["default_action"], summary)


class TreeTest(ReaderCase):
    def one_run(self, args, env, wait_main=True):
        """Starts the driver; the run ends with the subtest, passed or failed, so that
        the next one's windows are the only ones on the display."""
        self.start(driver_args=args, env=env, wait_main=wait_main)
        run = self.run

        class Ending:
            def __enter__(self_):
                return run

            def __exit__(self_, *exc):
                run.kill()
                self.display.wait_gone(DIALOG_TITLE)
                self.display.wait_gone(MAIN_TITLE)
        return Ending()

    def check_language(self, tag):
        table = messages(tag)
        env = {"NMB_HOST_LOCALE": tag}
        for name, args, controls, texts in SCREENS:
            with self.subTest(language=tag, screen=name), self.one_run(args, env):
                window = self.dump(title=MAIN_TITLE)
                self.assertEqual(window["tree"]["role"], a11y.ROLE_CLIENT)
                self.assert_reads(window, table, controls, texts)
                self.assert_inside(window)
                bars = [n for n in a11y.items(window) if n["role"] == BAR]
                self.assertEqual(len(bars), 0 if name in ("Start", "Folder") else 1, a11y.summary(window))
                for bar in bars:
                    # Its value is the percentage drawn above it.
                    self.assertRegex(bar["value"], r"^\d+[.,]\d\d%$")
                    self.assertIn(bar["value"], [n["name"] for n in a11y.items(window) if n["role"] == TEXT])
                if name == "Start":
                    agree = a11y.find_one(window, table[2], BUTTON)
                    self.assertIn("default", agree["states"])
                    self.assertIn("focused", agree["states"])
        for name, args, role, title, controls, texts in DIALOGS:
            with self.subTest(language=tag, dialog=name), \
                    self.one_run(["--stage", "Checking"] + args, env, "--notice" not in args):
                window = self.dump(title=DIALOG_TITLE)
                self.assertEqual(window["tree"]["role"], role)
                self.assertEqual(plain(window["tree"]["name"]), plain(table[title]))
                self.assert_reads(window, table, controls, texts)
                self.assert_inside(window)
                if name == "ConfirmProceed":
                    # The dialog below is dimmed: read, but nothing there can be used.
                    lower = [w for w in a11y.dump_all(self.prefix, self.display, title=DIALOG_TITLE)
                             if plain(w["tree"]["name"]) == plain(table[70])][0]
                    for node in a11y.items(lower):
                        if node["role"] in (BUTTON, LINK):
                            self.assertIn("unavailable", node["states"])
                            self.assertNotIn("focusable", node["states"])
                if "--notice" not in args:
                    # While a dialog is open the main window takes no input.
                    main = self.dump(title=MAIN_TITLE)
                    for node in a11y.items(main):
                        if node["role"] in (BUTTON, LINK):
                            self.assertIn("unavailable", node["states"], a11y.summary(main))

    def test_every_screen_and_dialog_in_english(self):
        self.check_language("en-US")

    def test_every_screen_and_dialog_in_german(self):
        self.check_language("de-DE")


class ActTest(ReaderCase):
    def test_a_click_at_an_items_centre_does_what_its_default_action_does(self):
        table = messages("en-US")
        self.start(driver_args=["--stage", "Start"])
        on_folder = lambda w: a11y.find(w, table[12], BUTTON)
        on_start = lambda w: a11y.find(w, table[2], BUTTON)
        for via in ("click", "default action"):
            with self.subTest(via=via):
                start = a11y.wait_tree(self.prefix, self.display, on_start, title=MAIN_TITLE)
                change = a11y.find_one(start, table[4], BUTTON)
                self.act(via, change, table[4])
                folder = a11y.wait_tree(self.prefix, self.display, on_folder, title=MAIN_TITLE)
                self.act(via, a11y.find_one(folder, table[12], BUTTON), table[12])
                a11y.wait_tree(self.prefix, self.display, on_start, title=MAIN_TITLE)
                time.sleep(0.6)  # past the double-click time after the screen change

    def test_on_dialogs_a_click_at_the_centre_and_the_default_action_end_the_run_alike(self):
        table = messages("en-US")
        # (driver arguments, button, its place among the same-named ones, exit code)
        cases = [
            (["--stage", "Checking", "--popup", "VirtualizationOff"], table[74], 0, None),  # -> ConfirmProceed
            (["--stage", "Checking", "--popup", "ConfirmProceed"], table[26], 0, 7),
            (["--stage", "Installing", "--popup", "InstallFailed(code)", "--code", "-5"], table[31], 1, -5),
        ]
        for args, name, index, code in cases:
            for via in ("click", "default action"):
                with self.subTest(button=name, via=via):
                    self.start(driver_args=args)
                    dialog = self.dump(title=DIALOG_TITLE)
                    node = a11y.find(dialog, name)[index]
                    self.act(via, node, name, index=index, title=DIALOG_TITLE)
                    if code is None:
                        a11y.wait_tree(self.prefix, self.display, lambda w: a11y.find(w, table[77]),
                                       title=DIALOG_TITLE)
                        self.run.kill()
                    else:
                        self.assertEqual(self.run.wait(60), code)

    def act(self, via, node, name, index=0, title=MAIN_TITLE):
        """Presses the element as a mouse user (a click at its centre) or a screen reader
        (its default action) would."""
        if via == "click":
            x, y = a11y.centre(node)
            self.display.move_screen(x, y)
            time.sleep(0.2)
            self.display.xdotool("click", "1")
        else:
            a11y.do_default_action(self.prefix, self.display, name, index=index, title=title)

    def test_focus_order_by_tab_and_back_by_shift_tab(self):
        table = messages("en-US")
        # (window driver arguments, window, focus order, where the focus starts)
        cases = [
            (["--stage", "Start"], MAIN_TITLE, ["Minimize", table[31], table[4], table[6], table[2]], table[2]),
            (["--stage", "Folder"], MAIN_TITLE, ["Minimize", table[31], table[8], table[11], table[12]], table[11]),
            (["--stage", "Checking", "--popup", "MinimizePrompt"], DIALOG_TITLE, [table[31], table[60], table[59]],
             table[59]),
        ]
        for args, title, order, primary in cases:
            with self.subTest(args=args):
                self.start(driver_args=args)
                window = self.display.wait_window(title)
                with a11y.EventRecorder(self.prefix, self.display, exe="window_driver.exe", events=("focus",)) as rec:
                    for key in ["Tab"] * len(order) + ["shift+Tab"] * len(order):
                        self.display.xdotool("key", "--window", str(window.id), key)
                        time.sleep(0.25)
                    rec.wait_for(lambda e: len([x for x in rec.read() if x["event"] == "focus"]) >= 2 * len(order))
                names = [plain(e["name"]) for e in rec.events if e["event"] == "focus"][-2 * len(order):]
                # Round once from the primary button, and back round the other way.
                first, n = order.index(primary), len(order)
                forward = [plain(order[(first + 1 + i) % n]) for i in range(n)]
                backward = [plain(order[(first - 1 - i) % n]) for i in range(n)]
                self.assertEqual(names, forward + backward)
                self.run.kill()

    def test_an_error_dialog_is_announced_as_an_alert(self):
        with a11y.EventRecorder(self.prefix, self.display, exe="window_driver.exe") as rec:
            self.start(driver_args=["--stage", "Downloading", "--popup", "DownloadFailed"])
            self.run.dialog()
            alert = rec.wait_for(lambda e: e["event"] == "alert")
        self.assertEqual(alert["object"], -4)  # OBJID_CLIENT
        self.run.kill()


class ReaderInstallTest(ReaderCase):
    def test_a_fresh_install_by_default_actions_only(self):
        table = messages("en-US")
        with a11y.EventRecorder(self.prefix, self.display, exe="Nimbra-Installer.exe") as rec:
            self.start(image_size=12_000_000, interval=0.1)
            a11y.do_default_action(self.prefix, self.display, table[2], title=MAIN_TITLE)
            result = self.run.result(timeout=240)
        self.assertEqual(result.exit_code, 0, result.log_text)
        self.assertIn("--data-dir=C:\\ProgramData\\Nimbra_vanta", self.record())
        events = rec.events
        # The screen changes were announced, and the progress rose.
        self.assertTrue(any(e["event"] == "namechange" for e in events), "\n".join(map(a11y.describe, events)))
        values = [float(e["value"].rstrip("%").replace(",", ".")) for e in events
                  if e["event"] == "valuechange" and e.get("value")]
        self.assertGreaterEqual(len(values), 3, "\n".join(map(a11y.describe, events)))
        downloading = [v for v in values if v > 0]
        self.assertTrue(downloading, values)
        # Each file's download rises; a new file starts again from a lower value.
        rises = sum(1 for a, b in zip(values, values[1:]) if b > a)
        self.assertGreaterEqual(rises, 2, values)


if __name__ == "__main__":
    unittest.main()

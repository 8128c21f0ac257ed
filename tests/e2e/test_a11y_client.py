"""The MSAA test client (tests/harness/a11y.py) against a fixture window with a
hand-written accessible object (tests/tools/a11y_fixture.cpp), both under Wine on
a virtual display: the tree it dumps, the items it acts on, and the WinEvents it
records, checked against what the fixture drew, recorded and raised."""
import os
import time
import unittest

import a11y
import installer_run
import nmbwine
from display import Display

TITLE = "A11y Fixture"
DIALOG = "A11y Fixture Dialog"
EXE = "a11y_fixture.exe"
GREETING = "Grüße – 日本 \"quoted\""

# The fixture's items in tree order: depth, child id, name, role, states, value,
# default action, rectangle in the client area (x, y, width, height).
TREE = [
    (1, 1, "Press me", a11y.ROLE_PUSH_BUTTON, ["default", "focusable"], None, "Press", (20, 20, 120, 36)),
    (1, 2, "Same", a11y.ROLE_PUSH_BUTTON, ["focusable"], None, "Press", (160, 20, 100, 36)),
    (1, 3, "Same", a11y.ROLE_PUSH_BUTTON, ["focusable"], None, "Press", (280, 20, 100, 36)),
    (1, 4, "Dimmed", a11y.ROLE_PUSH_BUTTON, ["unavailable", "focusable"], None, "Press", (20, 76, 120, 36)),
    (1, 5, "Status: ready", a11y.ROLE_STATIC_TEXT, ["readonly"], None, None, (160, 76, 220, 36)),
    (1, 6, "Progress", a11y.ROLE_PROGRESS_BAR, ["readonly"], "0%", None, (20, 132, 360, 20)),
    (1, 0, "Details", a11y.ROLE_GROUPING, [], None, None, (20, 172, 360, 108)),
    (2, 1, GREETING, a11y.ROLE_STATIC_TEXT, ["readonly"], None, None, (30, 182, 340, 28)),
    (2, 2, "Open dialog", a11y.ROLE_PUSH_BUTTON, ["focusable"], None, "Press", (30, 224, 140, 36)),
    (1, 8, "Quit", a11y.ROLE_PUSH_BUTTON, ["focusable"], None, "Press", (280, 292, 100, 36)),
]


class FixtureCase(unittest.TestCase):
    def setUp(self):
        self.display = Display().start()
        self.addCleanup(self.display.stop)
        self.prefix = nmbwine.Prefix()
        self.addCleanup(self.prefix.close)
        self.record_file = os.path.join(self.prefix.drive_c, "a11y-record.txt")
        self.fixture = None

    def start_fixture(self):
        """Starts the fixture; gives its main window as the client dumps it."""
        env = self.display.env({"NMB_A11Y_RECORD": "C:\\a11y-record.txt"})
        self.fixture = installer_run.start(self.prefix, EXE, env, installer_run.built(EXE))
        self.addCleanup(self.stop_fixture)
        return a11y.dump(self.prefix, self.display, title=TITLE, timeout=90)

    def stop_fixture(self):
        if self.fixture.poll() is None:
            self.fixture.kill()
        self.fixture.communicate()

    def record(self):
        if not os.path.exists(self.record_file):
            return []
        with open(self.record_file, encoding="utf-8") as f:
            return f.read().splitlines()

    def wait_record(self, lines, timeout=30):
        """Waits until the fixture's record is `lines`."""
        deadline = time.monotonic() + timeout
        while self.record() != lines:
            if time.monotonic() >= deadline:
                self.assertEqual(self.record(), lines, "the record after %ss" % timeout)
            time.sleep(0.1)

    def do(self, name, **kw):
        kw.setdefault("exe", EXE)
        return a11y.do_default_action(self.prefix, self.display, name, **kw)

    def client_origin(self, window):
        x, y, _, _ = window["tree"]["location"]
        return x, y


class DumpTest(FixtureCase):
    def test_tree_of_the_fixture(self):
        window = self.start_fixture()
        self.assertEqual((window["class"], window["title"], window["visible"]), ("NmbA11yFixture", TITLE, True))
        self.assertEqual(window["rect"], [100, 100, 400, 380])
        self.assertEqual(window["pid"], a11y.pids(self.prefix, self.display, EXE)[0])
        root = window["tree"]
        self.assertEqual((root["name"], root["role"], root["role_text"], root["object"]),
                         (TITLE, a11y.ROLE_CLIENT, "client", True))
        ox, oy = self.client_origin(window)
        wx, wy, ww, wh = window["rect"]
        self.assertTrue(wx <= ox < wx + ww and wy <= oy < wy + wh, window)
        got = [(n["depth"], n["child_id"], n["name"], n["role"], n["states"], n["value"], n["default_action"],
                tuple(n["location"])) for n in a11y.items(window)]
        want = [(d, c, name, role, states, value, action, (ox + x, oy + y, w, h))
                for d, c, name, role, states, value, action, (x, y, w, h) in TREE]
        self.assertEqual(got, want, a11y.summary(window))
        self.assertEqual(a11y.find_one(window, "Details")["role_text"], "grouping")
        self.assertIsNone(window["focus"])

    def test_item_at_a_point(self):
        window = self.start_fixture()
        for node in a11y.items(window):
            with self.subTest(name=node["name"]):
                found = a11y.at_point(self.prefix, self.display, *a11y.centre(node))
                self.assertEqual((found["hwnd"], found["name"]), (window["hwnd"], node["name"]), found)

    def test_window_choices(self):
        self.start_fixture()
        by_title = a11y.dump(self.prefix, self.display, title=TITLE)
        for selectors in ({"hwnd": by_title["hwnd"]}, {"hwnd": hex(by_title["hwnd"])}, {"cls": "NmbA11yFixture"},
                          {"pid": by_title["pid"]}, {"exe": EXE}, {"exe": EXE, "title": TITLE}):
            with self.subTest(selectors=selectors):
                self.assertEqual(a11y.dump(self.prefix, self.display, **selectors)["hwnd"], by_title["hwnd"])
        with self.assertRaisesRegex(a11y.A11yError, 'no window for --title "Nobody" after 2 s'):
            a11y.dump(self.prefix, self.display, title="Nobody", timeout=2)


class ActionTest(FixtureCase):
    def test_default_action_by_name_and_index(self):
        self.start_fixture()
        done = []
        for name, index, child, line in [("Press me", 0, 1, "press 1"), ("Same", 0, 2, "same 1"),
                                         ("Same", 1, 3, "same 2"), ("Open dialog", 0, 2, "dialog open")]:
            with self.subTest(name=name, index=index):
                answer = self.do(name, index=index)
                self.assertEqual((answer["action"], answer["name"], answer["child_id"], answer["hr"]),
                                 ("do", name, child, "0x00000000"))
                done.append(line)
                self.wait_record(done)
        # The press changed the title, the status text and the progress value.
        window = a11y.wait_tree(self.prefix, self.display, lambda w: w["title"] == TITLE + " (pressed 1)",
                                cls="NmbA11yFixture", title=TITLE + " (pressed 1)")
        self.assertEqual(a11y.find_one(window, "Pressed 1 times")["role"], a11y.ROLE_STATIC_TEXT)
        self.assertEqual(a11y.find_one(window, "Progress")["value"], "25%")

    def test_failures_are_reported(self):
        self.start_fixture()
        for name, kw, message in [
                ("Dimmed", {}, "accDoDefaultAction gave 0x80020003"),
                ("Nowhere", {"timeout": 2}, 'no item named "Nowhere" at index 0 in 1 window.*"Press me", "Same"'),
                ("Same", {"index": 2, "timeout": 2}, 'no item named "Same" at index 2'),
                ("Same", {"role": "static text", "timeout": 2}, 'no item named "Same" with role static text')]:
            with self.subTest(name=name, **kw):
                with self.assertRaisesRegex(a11y.A11yError, message):
                    self.do(name, **kw)
        self.assertEqual(self.record(), [])

    def test_role_chooses_among_names(self):
        self.start_fixture()
        done = []
        for role in (a11y.ROLE_PUSH_BUTTON, "push button", "Push Button"):
            with self.subTest(role=role):
                self.assertEqual(self.do("Open dialog", role=role)["child_id"], 2)
                self.do("OK", title=DIALOG, exe=None)
                done += ["dialog open", "dialog ok"]
                self.wait_record(done)

    def test_select_takes_the_focus(self):
        self.start_fixture()
        answer = a11y.select(self.prefix, self.display, "Same", index=1, title=TITLE)
        self.assertEqual((answer["action"], answer["child_id"]), ("select", 3))
        self.wait_record(["focus 3"])
        window = a11y.dump(self.prefix, self.display, title=TITLE)
        self.assertEqual(window["focus"], 3)
        self.assertEqual([n["child_id"] for n in a11y.items(window) if "focused" in n["states"]], [3])
        with self.assertRaisesRegex(a11y.A11yError, "accSelect gave 0x80070057"):
            a11y.select(self.prefix, self.display, "Status: ready", title=TITLE)
        with self.assertRaisesRegex(a11y.A11yError, 'unknown selection flag "grab"'):
            a11y.select(self.prefix, self.display, "Same", flags="takefocus,grab", title=TITLE)

    def test_click_at_the_reported_centre_does_the_default_action(self):
        window = self.start_fixture()
        done = []
        for name, index, line in [("Same", 1, "same 2"), ("Press me", 0, "press 1"), ("Same", 0, "same 1"),
                                  ("Open dialog", 0, "dialog open")]:
            with self.subTest(name=name, index=index):
                x, y = a11y.centre(a11y.find(window, name)[index])
                self.display.move_screen(x, y)
                self.display.xdotool("click", "1")
                done.append(line)
                self.wait_record(done)
        dialog = a11y.dump(self.prefix, self.display, title=DIALOG)
        x, y = a11y.centre(a11y.find_one(dialog, "OK"))
        self.display.move_screen(x, y)
        self.display.xdotool("click", "1")
        self.wait_record(done + ["dialog ok"])

    def test_every_window_of_the_process(self):
        self.start_fixture()
        self.do("Open dialog")
        windows = a11y.dump_all(self.prefix, self.display, exe=EXE)
        self.assertEqual([w["title"] for w in windows], [DIALOG, TITLE])
        dialog = windows[0]["tree"]
        self.assertEqual((dialog["name"], dialog["role"]), (DIALOG, a11y.ROLE_DIALOG))
        self.assertEqual([(n["name"], n["role"], n["states"]) for n in a11y.items(windows[0])],
                         [("Something happened", a11y.ROLE_STATIC_TEXT, ["readonly"]),
                          ("OK", a11y.ROLE_PUSH_BUTTON, ["default", "focusable"])])
        # An item is looked for in the topmost window first.
        self.assertEqual(self.do("OK")["hwnd"], windows[0]["hwnd"])
        a11y.wait_tree(self.prefix, self.display, lambda w: w["title"] == TITLE, exe=EXE)
        self.wait_record(["dialog open", "dialog ok"])


def fixture_events(events):
    """The events the fixture raised itself for its items and dialogs (Wine adds
    focus events of its own for whole windows, child id 0)."""
    return [(e["event"], e["child"], e["name"], e["value"]) for e in events
            if e["object"] == -4 and (e["event"] != "focus" or e["child"] != 0)]


class EventTest(FixtureCase):
    def test_events_in_order_with_what_they_named(self):
        self.start_fixture()
        with a11y.EventRecorder(self.prefix, self.display, exe=EXE) as recorder:
            for presses in (1, 2):
                self.do("Press me")
                recorder.wait_for(lambda e: e["event"] == "valuechange" and e["value"] == "%d%%" % (presses * 25))
            a11y.select(self.prefix, self.display, "Same", index=1, exe=EXE)
            recorder.wait_for(lambda e: e["event"] == "focus" and e["child"] == 3)
            self.do("Open dialog")
            recorder.wait_for(lambda e: e["event"] == "alert")
        events = recorder.events
        self.assertEqual(fixture_events(events), [
            ("namechange", 5, "Pressed 1 times", None), ("valuechange", 6, "Progress", "25%"),
            ("namechange", 5, "Pressed 2 times", None), ("valuechange", 6, "Progress", "50%"),
            ("focus", 3, "Same", None), ("alert", 0, DIALOG, None)], "\n".join(map(a11y.describe, events)))
        self.assertEqual([e["seq"] for e in events], list(range(len(events))))
        times = [e["time"] for e in events]
        self.assertEqual(times, sorted(times))
        main = a11y.dump(self.prefix, self.display, title=TITLE + " (pressed 2)")
        alert = [e for e in events if e["event"] == "alert"][0]
        for e in events:
            self.assertEqual(e["pid"], main["pid"], a11y.describe(e))
            self.assertIn(e["hwnd"], (main["hwnd"], alert["hwnd"]), a11y.describe(e))
        self.assertNotEqual(alert["hwnd"], main["hwnd"])
        self.assertEqual(recorder.stopped, "until-file")
        focus = [e for e in events if e["event"] == "focus" and e["child"] == 3][0]
        self.assertEqual(focus["states"], ["focused", "focusable"])

    def test_recording_a_program_that_starts_later_until_it_ends(self):
        # Wine raises the creation of the window (no show or focus event: without a
        # window manager the window is never activated).
        with a11y.EventRecorder(self.prefix, self.display, exe=EXE, events=("create", "focus")) as early:
            window = self.start_fixture()
            early.wait_for(lambda e: e["event"] == "create" and e["hwnd"] == window["hwnd"])
        self.assertEqual({e["pid"] for e in early.events}, {window["pid"]})
        by_pid = a11y.EventRecorder(self.prefix, self.display, pid=window["pid"]).start()
        self.addCleanup(by_pid.kill)
        self.do("Press me")
        self.do("Quit")
        self.wait_record(["press 1", "quit"])
        events = by_pid.ended(timeout=60)
        self.assertEqual(by_pid.stopped, "process-ended")
        self.assertEqual(fixture_events(events)[:2], [("namechange", 5, "Pressed 1 times", None),
                                                      ("valuechange", 6, "Progress", "25%")])

    def test_bad_event_names(self):
        window = self.start_fixture()
        with self.assertRaisesRegex(a11y.A11yError, 'unknown event "blink"'):
            a11y.EventRecorder(self.prefix, self.display, pid=window["pid"], events=("focus", "blink")).start()


if __name__ == "__main__":
    unittest.main()

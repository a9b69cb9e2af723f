"""focustap.exe under Wine on a private Xvfb desktop: the frontmost window, selections and double
taps with Wine's notepad and wordpad and a Win32 fixture (an EDIT, a RichEdit, a password EDIT, a
button); the selection of a focus that is no text control through a stand-in UI Automation client.

Needs WINEPREFIX set to a prepared prefix whose wineserver is kept running (`wineserver -p`), as
test.sh does; FOCUSTAP_BIN, WINDOWS_FIXTURE and FOCUSTAP_WINE name the programs."""
import contextlib
import os
import subprocess
import tempfile
import time
import unittest

from harness.desktop import Desktop, Helper, wait_for
from harness.wine import FIXTURE, WINE, Fixture, UiaStandIn

BINARY = os.environ.get("FOCUSTAP_BIN", "build-win/focustap.exe")

TAP = {"ctrl": ["+ctrl", "50", "-ctrl"], "cmd": ["+win", "50", "-win"]}
GAP = ["120"]
# Where wineboot puts it (system32 has only its "write" launcher).
WORDPAD = r"C:\Program Files\Windows NT\Accessories\wordpad.exe"


class Windows(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop()
        cls.env = dict(cls.desktop.env, WINEDEBUG="-all")
        cls.scratch = tempfile.TemporaryDirectory()
        try:
            cls.fixture = Fixture(cls.desktop, cls.env, "Focustap Fixture")
        except BaseException:
            cls.desktop.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.desktop.close()
        cls.scratch.cleanup()

    def setUp(self):
        self.helper = Helper([WINE, BINARY], self.env)
        self.assertEqual(self.helper.ready, {"ready": True, "ax": True})

    def tearDown(self):
        status, err = self.helper.close()
        self.assertEqual(status, 0, "end of input ends the helper with status 0")
        self.assertEqual(err, b"")

    # ---- helpers ----

    def wine(self, *args):
        return subprocess.run([WINE, *args], env=self.env, capture_output=True, text=True,
                              timeout=30)

    def find(self, title):
        """(hwnd, pid) of the Wine window with that title, once it exists."""
        def look():
            r = self.wine(FIXTURE, "find", title)
            return r.returncode == 0 and tuple(int(v) for v in r.stdout.split())
        return wait_for(look, 30, title)

    def activate(self, xid, hwnd):
        """Gives the window the focus; returns the first snapshot that names it. Asked again
        while it does not: Wine on a busy machine now and then misses an activation."""
        def named():
            front, _ = self.helper.request("activate")
            return front.get("window") == hwnd and front
        for _ in range(3):
            self.desktop.xdotool("windowactivate", "--sync", str(xid))
            try:
                return wait_for(named, 7, "the helper to name window %d" % hwnd)
            except TimeoutError:
                pass
        return wait_for(named, 1, "the helper to name window %d" % hwnd)

    def click_middle(self, xid):
        geometry = dict(line.split("=") for line in self.desktop.xdotool(
            "getwindowgeometry", "--shell", str(xid)).split())
        self.desktop.xdotool("mousemove", "--window", str(xid), str(int(geometry["WIDTH"]) // 2),
                             str(int(geometry["HEIGHT"]) * 2 // 3), "click", "1")

    def key(self, *keys):
        self.desktop.xdotool("key", "--delay", "20", *keys)

    def fixture_key(self, key, answer):
        """A key for the fixture, then the line it answers with, which starts with `answer`."""
        self.key(key)
        line = self.fixture.line()
        self.assertTrue(line.startswith(answer), line)
        return line

    def focus_control(self, index):
        while self.fixture_key("F6", "focus") != "focus %d" % index:
            pass

    def play(self, *steps):
        r = self.wine(FIXTURE, "play", *[s for step in steps for s in step])
        self.assertEqual(r.returncode, 0, r)

    def taps_after(self, watched, *steps):
        """Plays the story with SendInput after a press of another modifier, which clears any tap
        still pending; returns the tap events written before a snapshot asked for afterwards (the
        hooks have run by the time SendInput returns)."""
        other = "shift" if watched != "shift" else "ctrl"
        self.play(["+" + other, "30", "-" + other], GAP, *steps)
        _, taps = self.helper.request("sync")
        return taps

    @contextlib.contextmanager
    def ui_automation(self):
        """The stand-in UI Automation registered, and a helper that reaches it in self.helper;
        the fixture in front with its button focused (no text control: the helper asks UI
        Automation)."""
        uia = UiaStandIn(self.env, self.scratch.name)
        try:
            self.helper.close()
            self.helper = Helper([WINE, BINARY], uia.env)
            f = self.fixture
            self.activate(f.xid, f.hwnd)
            self.focus_control(3)
            try:
                yield uia
            finally:
                # First: a method called through a wrong slot explains any failure after it.
                wrong = sorted({c for c in uia.calls() if c.startswith("unexpected")})
                self.assertEqual(wrong, [], "a method called through a slot it does not have")
        finally:
            uia.close()

    def selection(self, id_):
        front, _ = self.helper.request(id_)
        self.assertEqual((front["pid"], front["window"]), (self.fixture.pid, self.fixture.hwnd))
        return front.get("selection")

    # ---- the table ----

    def test_front_names_whichever_window_is_focused(self):
        notepad = self.desktop.spawn([WINE, "notepad.exe"], env=self.env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wordpad = self.desktop.spawn([WINE, WORDPAD], env=self.env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            apps = [
                ("fixture", "Focustap Fixture", "windows_fixture"),
                ("notepad", "Untitled - Notepad", "notepad"),
                ("wordpad", "Document - Wine Wordpad", "wordpad"),
            ]
            # Every window is there before any is activated: a window that maps later takes the
            # focus (and the keys typed meanwhile).
            found = {title: self.find(title) for _, title, _ in apps}
            for name, title, app in apps + apps[:1]:
                with self.subTest(name):
                    hwnd, pid = found[title]
                    xid = self.desktop.xdotool("search", "--sync", "--name",
                                               "^%s$" % title).split()[0]
                    front = self.activate(xid, hwnd)
                    self.assertEqual(front["pid"], pid)
                    self.assertEqual(front["title"], title)
                    self.assertEqual(front["app"], app)
                    self.assertTrue(front["bundle"].lower().endswith(app + ".exe"), front)
                    self.assertTrue(front["ax"])
                    if name != "fixture":
                        # A click in the middle of the window puts the focus in its Edit or
                        # RichEdit; then a line typed and selected with the keyboard (SendInput
                        # goes to the foreground window's thread, whatever the X focus). Wine on
                        # a busy machine now and then loses the click: then again, on a new line.
                        typed = "typed into " + name
                        seen = []
                        for _ in range(3):
                            self.click_middle(xid)
                            self.play(["+ctrl", "end", "-ctrl", "return"],
                                      [c if c != " " else "space" for c in typed],
                                      ["+shift", "home", "-shift"])
                            try:
                                wait_for(lambda: seen.append(
                                    self.helper.request("sel")[0].get("selection")) or
                                    seen[-1] == typed, 5, name + "'s selection")
                                break
                            except TimeoutError:
                                pass
                        self.assertEqual(seen[-1], typed)
        finally:
            self.desktop.stop(notepad)
            self.desktop.stop(wordpad)
            for title in ("Untitled - Notepad", "Document - Wine Wordpad"):
                self.wine(FIXTURE, "kill", title)

    def test_selection_of_each_control_and_none_from_the_password_field(self):
        f = self.fixture
        self.activate(f.xid, f.hwnd)
        cases = [
            (0, "plain edit: Grüße, 世界"),
            (1, "rich first line\nrich second line"),
            (2, None),
        ]
        for index, expected in cases:
            with self.subTest(control=index):
                self.focus_control(index)
                self.key("ctrl+Home", "ctrl+shift+End")
                start, end = map(int, self.fixture_key("F7", "sel").split()[1:])
                self.assertLess(start, end, "the keys selected the text")
                front, _ = self.helper.request(index)
                self.assertEqual(front.get("selection"), expected)
                self.assertEqual(front["window"], f.hwnd)

    def test_a_double_tap_gives_one_event_and_ctrl_c_between_taps_none(self):
        f = self.fixture
        self.activate(f.xid, f.hwnd)
        for key in ("ctrl", "cmd"):
            with self.subTest(key):
                self.helper.send({"watch": key})
                self.helper.request("watching " + key)
                self.play(TAP[key], GAP, TAP[key])
                event = self.helper.message(5)
                self.assertIsNotNone(event, "no tap event")
                self.assertEqual(event["tap"], key)
                self.assertEqual(event["front"]["window"], f.hwnd)
                self.assertEqual(event["front"]["pid"], f.pid)
                self.assertEqual(self.taps_after(key), [], "exactly one event")
        self.helper.send({"watch": "ctrl"})
        self.helper.request("watching ctrl")
        self.assertEqual(len(self.taps_after("ctrl", TAP["ctrl"], GAP, TAP["ctrl"])), 1)
        self.assertEqual(self.taps_after("ctrl", TAP["ctrl"], GAP, ["+ctrl", "30", "c", "30", "-ctrl"], GAP,
                                         TAP["ctrl"]), [], "Ctrl+C between the taps")

    def test_a_hung_window_costs_one_snapshot_at_most_its_budget(self):
        f = self.fixture
        self.activate(f.xid, f.hwnd)
        self.focus_control(0)
        self.key("ctrl+Home", "ctrl+shift+End")
        self.fixture_key("F7", "sel")
        self.assertIn("selection", self.helper.request("awake")[0])
        self.fixture_key("F5", "asleep")  # its message loop sleeps for 3 s from here
        started = time.monotonic()
        front, _ = self.helper.request("hung")
        elapsed = time.monotonic() - started
        # The budget is 0.5 s; the window sleeps 3 s. A busy machine adds to the first, never
        # enough to reach the second.
        self.assertLess(elapsed, 2.0)
        self.assertNotIn("selection", front)
        self.assertEqual((front["pid"], front["window"]), (f.pid, f.hwnd))
        self.assertEqual(front["title"], "Focustap Fixture", "titles need no message")
        self.fixture_key("F7", "sel")  # answered once it is awake again
        self.assertIn("selection", self.helper.request("awake again")[0])

    def test_ui_automation_gives_the_selection_of_a_focus_that_is_no_text_control(self):
        pid = self.fixture.pid
        long = "ab😀" * 20000  # 60000 characters, 80000 UTF-16 units
        cases = [
            ("non-ASCII and astral text", dict(ranges=["Grüße, 世界 😀𝄞"]), "Grüße, 世界 😀𝄞"),
            ("several ranges", dict(ranges=["first", "second", "", "third"]),
             "first\nsecond\nthird"),
            ("CR LF and a lone CR", dict(ranges=["one\r\ntwo\rthree\r\n"]), "one\ntwo\nthree\n"),
            ("a password field", dict(password=True, ranges=["hunter2"]), None),
            ("an element of another process", dict(pid=pid + 4, ranges=["not the front's"]), None),
            ("no TextPattern", dict(textPattern=False, ranges=["unreachable"]), None),
            ("longer than the snapshot keeps", dict(ranges=[long, "more"]), long[:20000]),
            ("nothing selected", dict(ranges=[""]), None),
        ]
        with self.ui_automation() as uia:
            uia.scene(pid=pid, ranges=["first contact"])
            started = time.monotonic()
            first = self.selection("first contact")
            self.assertLess(time.monotonic() - started, 2.0, "the first contact's budget")
            if first is None:  # loading the class took longer than one snapshot's budget
                wait_for(lambda: self.selection("again") == "first contact", 10, "a selection")
            for what, scene, expected in cases:
                with self.subTest(what):
                    uia.scene(**dict(dict(pid=pid), **scene))
                    since = len(uia.calls())
                    self.assertEqual(self.selection(what), expected)
                    calls = uia.calls(since)
                    # The helper reads no text it must not give, and no more than it keeps.
                    if scene.get("password") or scene.get("pid", pid) != pid:
                        self.assertFalse([c for c in calls if c.startswith("GetCurrentPattern")],
                                         calls)
                    lengths = [int(c.split()[1]) for c in calls if c.startswith("GetText")]
                    self.assertTrue(all(0 < n <= 80000 for n in lengths), lengths)

    def test_a_hung_ui_automation_provider_costs_one_snapshot_its_budget(self):
        pid = self.fixture.pid
        with self.ui_automation() as uia:
            uia.scene(pid=pid, ranges=["before"])
            wait_for(lambda: self.selection("before") == "before", 10, "a selection")
            uia.scene(pid=pid, ranges=["late"], hangMs=3000)
            since = len(uia.calls())
            started = time.monotonic()
            self.assertIsNone(self.selection("hung"))
            # The budget is 0.5 s; the provider answers after 3 s. A busy machine adds to the
            # first, never enough to reach the second.
            self.assertLess(time.monotonic() - started, 2.0)
            wait_for(lambda: "GetSelection" in uia.calls(since), 10, "the call that hangs")
            since = len(uia.calls())
            started = time.monotonic()
            self.assertIsNone(self.selection("while it hangs"))
            self.assertLess(time.monotonic() - started, 2.0)
            self.assertEqual(uia.calls(since), [], "no call while the hung one runs")
            uia.scene(pid=pid, ranges=["answered"])
            wait_for(lambda: "GetSelection answers" in uia.calls(since), 10, "the late answer")
            wait_for(lambda: self.selection("after") == "answered", 10, "a selection again")

    def test_the_first_snapshot_of_a_process_waits_longer_for_ui_automation(self):
        """A process's first snapshot has the first contact's 2 s (UI Automation loads, the
        application builds its tree for its first client); the next has 0.5 s."""
        pid = self.fixture.pid
        with self.ui_automation() as uia:
            # The focus answers after 0.8 s: within the first budget, past the second.
            uia.scene(pid=pid, ranges=["slow"], focusDelayMs=800)
            self.assertEqual(self.helper.close(), (0, b""))
            self.helper = Helper([WINE, BINARY], uia.env)
            started = time.monotonic()
            self.assertEqual(self.selection("first"), "slow")
            self.assertLess(time.monotonic() - started, 3.0)
            started = time.monotonic()
            self.assertIsNone(self.selection("second"))
            self.assertLess(time.monotonic() - started, 2.0)

    def test_ui_automation_that_does_not_implement_a_call_is_asked_no_more(self):
        pid = self.fixture.pid
        # The calls UI Automation answers itself, then those an application's provider answers.
        cases = [("GetFocusedElement", True), ("get_CurrentProcessId", True),
                 ("get_CurrentIsPassword", False), ("GetCurrentPatternAs", False),
                 ("GetSelection", False)]
        with self.ui_automation() as uia:
            for method, remembered in cases:
                with self.subTest(method):
                    # A helper of its own: what it remembers, it remembers for its life.
                    self.assertEqual(self.helper.close(), (0, b""))
                    self.helper = Helper([WINE, BINARY], uia.env)
                    uia.scene(pid=pid, ranges=["works"])
                    wait_for(lambda: self.selection("works") == "works", 10, "a selection")
                    uia.scene(pid=pid, ranges=["works"], notImplemented=method)
                    since = len(uia.calls())
                    self.assertIsNone(self.selection("not implemented"))
                    self.assertIn(method, [c.split()[0] for c in uia.calls(since)])
                    uia.scene(pid=pid, ranges=["works again"])
                    since = len(uia.calls())
                    later = [self.selection("later %d" % i) for i in range(3)]
                    if remembered:
                        self.assertEqual(later, [None] * 3)
                        self.assertEqual(uia.calls(since), [], "UI Automation asked again")
                    else:
                        self.assertIn("works again", later)


if __name__ == "__main__":
    unittest.main()

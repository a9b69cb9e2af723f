"""The applications people use, on a virtual desktop with accessibility on: each shows a known
text with letters outside ASCII and outside the BMP before a selection made from the keyboard or
the mouse, and every snapshot must name the application, its window, the title and the selection
(and the page's URL in a browser)."""
import json
import os
import shutil
import tempfile
import unittest

from harness import wm_ping
from harness.apps import (EMOJI_PAGE, FRAME_PAGE, PASSWORD_PAGE, App, answering, applications,
                          browsers, deep_fixtures, select, start, triple_click_first_line)
from harness.desktop import Desktop, Helper, wait_for

BINARY = os.environ.get("FOCUSTAP_BIN", "build/focustap")
# Hebrew, then a family: three emoji joined by zero-width joiners, two cells wide in all.
KONSOLE_LINE = "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd the chosen words " \
    "\U0001F468\u200D\U0001F469\u200D\U0001F467"

class Apps(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.desktop = Desktop(accessibility=True)
        self.addCleanup(self.desktop.close)

    def same_soon(self, helper, name, front):
        def again():
            f = helper.request(name)[0]
            self.assertEqual({k: v for k, v in front.items() if k in f}, f)
            return f == front
        wait_for(again, 10, "the same snapshot in " + name)

    def test_every_field_in_every_application(self):
        # Started before the applications, as a host would.
        helper = Helper(BINARY, self.desktop.env)
        self.addCleanup(lambda: self.assertEqual(helper.close(), (0, b"")))
        for app in applications(self.desktop):
            with self.subTest(app.name):
                self.assertTrue(shutil.which(app.command[0]),
                                app.command[0] + " is missing (scripts/deps.sh test installs it)")
                p, wid = start(self.desktop, app)
                try:
                    # The first snapshot to reach the application, once it answers anyone on
                    # the accessibility bus: the helper's own first contact must give the title.
                    answering(self.desktop, wid)
                    first = helper.request(app.name + " first")[0]
                    self.assertEqual(first["pid"], int(self.desktop.xdotool("getwindowpid", wid)))
                    self.assertEqual(first["window"], int(wid))
                    self.assertIn(app.title or "notes", first.get("title", ""), first)
                    front = select(self.desktop, helper, app, wid)
                    self.assertIsNotNone(front, "no selection %r in %s; the last snapshot: %r" % (
                        app.selection, app.name, helper.request(app.name)[0]))
                    self.assertEqual(front["pid"], int(self.desktop.xdotool("getwindowpid", wid)))
                    self.assertEqual(front["window"], int(wid))
                    self.assertIn(app.title or "notes", front.get("title", ""))
                    if app.whole_title:
                        self.assertEqual(front["title"],
                                         self.desktop.xdotool("getwindowname", wid).strip())
                    self.assertEqual(front.get("url"), app.url)
                    # Every snapshot from now on is the same; an application still busy
                    # starting up may leave a snapshot without some accessibility keys (past
                    # its budget), never with other values, and answers again soon.
                    for i in range(3):
                        self.same_soon(helper, "%s %d" % (app.name, i), front)
                    if app.away:
                        # The focus moves within the window (to the search field): the element
                        # that had it is not taken for the focus any longer.
                        self.desktop.xdotool("key", app.away)
                        away = wait_for(lambda: (lambda f: f if "selection" not in f else None)(
                            helper.request(app.name + " away")[0]), 20, "the search field")
                        self.assertEqual(away["window"], int(wid))
                finally:
                    self.desktop.stop(p)

    def test_helper_started_after_the_application(self):
        """LibreOffice Writer has the focus and a selection before the helper starts, which so
        sees no focus event: the first snapshot after the selection changes must give it, and so
        must every one after it."""
        apps = {app.name: app for app in applications(self.desktop)}
        app = apps["LibreOffice Writer"]
        if not shutil.which(app.command[0]):
            self.skipTest(app.command[0] + " is not installed (scripts/deps.sh test)")
        p, wid = start(self.desktop, app)
        self.addCleanup(self.desktop.stop, p)
        answering(self.desktop, wid)
        display = self.desktop.env["DISPLAY"]
        app.select(self.desktop, wid)
        self.assertIsNotNone(wm_ping.ping(display, wid, 60))  # Writer has taken the keys
        helper = Helper(BINARY, self.desktop.env)
        self.addCleanup(lambda: self.assertEqual(helper.close(), (0, b"")))
        # Writer, busy starting, may still miss keys: the selection is made afresh a few times,
        # and each time the one snapshot after it must have it.
        front = None
        for attempt in range(3):
            app.select(self.desktop, wid)
            self.desktop.xdotool("key", "shift+Right")
            self.assertIsNotNone(wm_ping.ping(display, wid, 60))
            front = helper.request("Writer %d" % attempt)[0]
            if front.get("selection") == app.selection + " ":
                break
        self.assertEqual(front.get("selection"), app.selection + " ", front)
        self.assertIn(app.title, front.get("title", ""))
        for i in range(3):
            self.assertEqual(helper.request("Writer again %d" % i)[0], front)

    def snapshot_with(self, helper, name, test, timeout=60):
        """The first snapshot for which `test` is true."""
        return wait_for(lambda: (lambda f: f if test(f) else None)(helper.request(name)[0]),
                        timeout, name)

    # The faults of real applications, one case a row: each starts an application and checks
    # what its snapshots must (and must not) say.

    def calc_cell(self, helper, app, wid):
        """A snapshot with a cell selected deep in the sheet must not freeze Calc: it answers the
        window manager's ping at once after each."""
        self.snapshot_with(helper, app.name, lambda f: "Calc" in f.get("title", ""))
        self.desktop.xdotool("key", "--delay", "15", "ctrl+Home", *["Down"] * 39,
                             *["Right"] * 3)
        # Calc has taken the keys once it answers a ping.
        self.assertIsNotNone(wm_ping.ping(self.desktop.env["DISPLAY"], wid, 60))
        for i in range(3):
            # Calc may still be busy with the keys: a snapshot past its budget leaves the title
            # out, and the next one has it.
            self.snapshot_with(helper, "%s %d" % (app.name, i),
                               lambda f: "Calc" in f.get("title", ""), 10)
            # Frozen by a snapshot, Calc answered after 10 s to minutes; on a busy machine an idle
            # Calc takes up to a second or so. (How soon it answers is measured in bench/.)
            answered = wm_ping.ping(self.desktop.env["DISPLAY"], wid, 30)
            self.assertIsNotNone(answered, "Calc did not answer a ping within 30 s")
            self.assertLess(answered, 5.0, "Calc answered a ping after %.1f s" % answered)

    def password(self, helper, app, wid):
        """Tab from a field with its text selected to a password field with its text selected:
        no selection at all, not even bullets (their number is the password's length)."""
        self.snapshot_with(helper, app.name, lambda f: f.get("selection") == "someone")
        self.desktop.xdotool("key", "Tab")
        self.snapshot_with(helper, app.name, lambda f: "selection" not in f and "url" in f)
        for i in range(3):
            front = helper.request("%s %d" % (app.name, i))[0]
            self.assertNotIn("selection", front)
            self.assertFalse(set("•●*") & set(json.dumps(front, ensure_ascii=False)), front)

    def emoji(self, helper, app, wid):
        """Emoji before the selection in a textarea, then in an editable element."""
        self.snapshot_with(helper, app.name, lambda f: f.get("selection") == "chosen words")
        self.desktop.xdotool("key", "Tab")
        self.snapshot_with(helper, app.name, lambda f: f.get("selection") == "picked words")

    def frame(self, helper, app, wid):
        """A selection inside an <iframe>: the page's URL, not the frame's."""
        self.snapshot_with(helper, app.name, lambda f: "url" in f)
        self.desktop.xdotool("mousemove", "--window", wid, "100", "200", "click", "--repeat", "3",
                             "--delay", "80", "1")
        front = self.snapshot_with(helper, app.name,
                                   lambda f: "inside the frame" in f.get("selection", ""))
        self.assertTrue(front["url"].startswith("file://") and front["url"].endswith(".html"),
                        front)

    def deep(self, helper, app, wid):
        """An entry 40 levels deep after 600 siblings, in a toolkit without Collection: the
        focus comes from the application's focus events."""
        front = self.snapshot_with(helper, app.name, lambda f: f.get("selection") == "chosen")
        self.assertEqual(front["window"], int(wid))
        self.assertEqual(helper.request(app.name + " again")[0], front)

    def terminal_second_line(self, helper, app, wid):
        """Konsole's second line, holding right-to-left text and an emoji sequence (wide
        characters), selected by a triple click: Konsole counts its offsets in cells of whole
        screen lines, not as VTE does. (The sequence ends the line: Konsole's own text skips the
        cells after such a sequence as if each of its emoji took two.)"""
        self.snapshot_with(helper, app.name, lambda f: "Konsole" in f.get("title", ""))
        for attempt in range(3):  # a Konsole still starting may miss the first clicks
            triple_click_first_line(self.desktop, wid, 63)  # its lines are 17 pixels high
            try:
                self.snapshot_with(helper, app.name,
                                   lambda f: f.get("selection") == KONSOLE_LINE + "\n", 20)
                return
            except TimeoutError:
                pass
        self.fail("no selection %r; the last snapshot: %r" % (KONSOLE_LINE,
                                                              helper.request(app.name)[0]))

    def test_faults_of_real_applications(self):
        d = self.desktop
        profile = tempfile.mkdtemp(dir=d.tmp)
        cases = [
            (App("LibreOffice Calc", ["soffice", "--calc", "--norestore", "--nologo",
                                      "-env:UserInstallation=file://" + profile + "/lo"], {},
                 "LibreOffice Calc", None, None, None), self.calc_cell),
            *[(App(name + ", a password", command, env, title, None, None, None), self.password)
              for name, command, env, title in browsers(d, PASSWORD_PAGE, "Focustap Password")],
            *[(App(name + ", emoji", command, env, title, None, None, None), self.emoji)
              for name, command, env, title in browsers(d, EMOJI_PAGE, "Focustap Emoji")
              if name == "Chromium"],
            *[(App(name + ", a frame", command, env, title, None, None, None), self.frame)
              for name, command, env, title in browsers(d, FRAME_PAGE, "Focustap Frame")],
            *[(app, self.deep) for app in deep_fixtures()],
            (App("Konsole, right-to-left text and an emoji sequence on its second line",
                 ["konsole", "--separate", "--hide-menubar", "--hide-tabbar", "-p",
                  "tabtitle=Focustap Konsole Lines", "-e", "sh", "-c",
                  "printf '%s\\n' 'a plain first line' '" + KONSOLE_LINE + "'; exec sleep 1000"],
                 {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}, "Focustap Konsole Lines", None, None,
                 None), self.terminal_second_line),
        ]
        helper = Helper(BINARY, d.env)
        self.addCleanup(lambda: self.assertEqual(helper.close(), (0, b"")))
        for app, check in cases:
            with self.subTest(app.name):
                if not shutil.which(app.command[0]):
                    self.skipTest(app.command[0] + " is not installed (scripts/deps.sh test)")
                p, wid = start(d, app)
                try:
                    check(helper, app, wid)
                finally:
                    d.stop(p)


if __name__ == "__main__":
    unittest.main(verbosity=2)

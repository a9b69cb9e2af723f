"""The applications people use, on a virtual desktop with accessibility on: each shows a known
text with letters outside ASCII and outside the BMP before a selection made from the keyboard or
the mouse, and every snapshot must name the application, its window, the title and the selection
(and the page's URL in a browser)."""
import os
import shutil
import unittest

from harness.apps import applications, select, start
from harness.desktop import Desktop, Helper, wait_for

BINARY = os.environ.get("FOCUSTAP_BIN", "build/focustap")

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
                    # As soon as the window is active, the application may still be joining the
                    # accessibility bus, or building its tree for its first client.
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


if __name__ == "__main__":
    unittest.main(verbosity=2)

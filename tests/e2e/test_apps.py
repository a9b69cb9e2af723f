"""The applications people use, on a virtual desktop with accessibility on: each shows a known
text with letters outside ASCII and outside the BMP before a selection made from the keyboard or
the mouse, and every snapshot must name the application, its window, the title and the selection
(and the page's URL in a browser)."""
import os
import shutil
import subprocess
import tempfile
import unittest

from desktop import Desktop, Helper, wait_for

BINARY = os.environ.get("FOCUSTAP_BIN", "build/focustap")

# 17 characters before the selection: a letter outside the BMP, accented letters, a wide one.
TEXT = "\U0001D49C Grüße 宽 Before the chosen words, after."
CHOSEN = "the chosen"
BEFORE = TEXT.index(CHOSEN)

PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Focustap Apps</title></head>
<body><p><i>\U0001D49C</i> Grüße 宽 Before the chosen words, after.</p><script>
const node = document.querySelector("i").nextSibling, at = node.data.indexOf("the chosen");
const r = document.createRange();
r.setStart(node, at);
r.setEnd(node, at + 10);
getSelection().addRange(r);
</script></body></html>"""


def keyboard_selection(desktop, wid):
    """From the start of the text, right past the characters before the selection, then the
    selection itself with shift held."""
    desktop.xdotool("key", "--delay", "15", "ctrl+Home",
                    *["Right"] * BEFORE, *["shift+Right"] * len(CHOSEN))


def selected_by_the_page(desktop, wid):
    """The page's script has made the selection."""


def triple_click_first_line(desktop, wid):
    desktop.xdotool("mousemove", "--window", wid, "12", "10", "click", "--repeat", "3",
                    "--delay", "80", "1")


class Apps(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop(accessibility=True)
        cls.tmp = cls.desktop.tmp
        cls.text = os.path.join(cls.tmp, "notes.txt")
        with open(cls.text, "w", encoding="utf-8") as f:
            f.write(TEXT + "\n")
        cls.page = os.path.join(cls.tmp, "apps.html")
        with open(cls.page, "w", encoding="utf-8") as f:
            f.write(PAGE)
        # Started before the applications, as a host would.
        cls.helper = Helper(BINARY, cls.desktop.env)

    @classmethod
    def tearDownClass(cls):
        status = cls.helper.close()
        cls.desktop.close()
        assert status == (0, b""), status

    def start(self, command, env=None, title=None):
        """Starts an application; returns it and its window once that is mapped and active."""
        app = self.desktop.spawn(command, env=dict(self.desktop.env, **(env or {})),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.desktop.stop, app)
        search = ["--name", title] if title else ["--pid", str(app.pid)]

        def window():
            r = subprocess.run(["xdotool", "search", "--onlyvisible", *search],
                               env=self.desktop.env, capture_output=True, text=True)
            return r.stdout.split()
        wid = wait_for(window, 90, "the window of " + command[0])[-1]
        self.desktop.xdotool("windowactivate", "--sync", wid)
        return app, wid

    def wait_for_selection(self, name, selection, timeout=60):
        """The first snapshot with that selection, or None."""
        try:
            return wait_for(lambda: (lambda f: f if f.get("selection") == selection else None)(
                self.helper.request(name)[0]), timeout, "the selection in " + name)
        except TimeoutError:
            return None

    def check(self, name, command, select, expect, env=None, title=None, selection=CHOSEN):
        app, wid = self.start(command, env, title)
        # An application still starting up can miss the first keys: a wrong selection is made
        # again, a few times; a wrong answer stays wrong.
        for attempt in range(3):
            select(self.desktop, wid)
            front = self.wait_for_selection(name, selection, 20 if attempt < 2 else 60)
            if front:
                break
        else:
            self.fail("no selection %r in %s; the last snapshot: %r" % (
                selection, name, self.helper.request(name)[0]))
        pid = int(self.desktop.xdotool("getwindowpid", wid))
        self.assertEqual(front["pid"], pid)
        self.assertEqual(front["window"], int(wid))
        self.assertIn(expect["title"], front.get("title", ""))
        self.assertEqual(front.get("url"), expect.get("url"))
        # Every snapshot from now on is the same.
        for i in range(3):
            self.assertEqual(self.helper.request("%s %d" % (name, i))[0], front)

    def test_applications(self):
        profile = tempfile.mkdtemp(dir=self.tmp)
        cases = [
            ("Mousepad (GTK 3)", ["mousepad", self.text], keyboard_selection, {}, None),
            ("GNOME Text Editor (GTK 4)", ["gnome-text-editor", "--standalone", self.text],
             keyboard_selection, {}, None),
            ("FeatherPad (Qt 5)", ["featherpad", self.text], keyboard_selection,
             {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}, None),
            ("LibreOffice Writer", ["soffice", "--writer", "--norestore", "--nologo",
                                    "-env:UserInstallation=file://" + profile + "/lo",
                                    self.text], keyboard_selection, {}, "notes"),
            ("Firefox ESR", ["firefox-esr", "--new-instance", "--no-remote", "--profile",
                             tempfile.mkdtemp(dir=profile), "file://" + self.page],
             selected_by_the_page, {"GNOME_ACCESSIBILITY": "1"}, "Focustap Apps"),
        ]
        for name, command, select, env, title in cases:
            if not shutil.which(command[0]):
                self.fail(command[0] + " is not installed (scripts/deps.sh test installs it)")
            with self.subTest(name):
                expect = {"title": title or "notes"}
                if command[0] == "firefox-esr":
                    expect["url"] = "file://" + self.page
                self.check(name, command, select, expect, env, title)
                self.doCleanups()

    def test_chromium(self):
        _, wid = self.desktop.chromium(self.page, "Focustap Apps")
        front = self.wait_for_selection("Chromium", CHOSEN)
        self.assertIsNotNone(front, self.helper.request("Chromium")[0])
        self.assertEqual(front["window"], int(wid))
        self.assertEqual(front["url"], "file://" + self.page)

    def test_terminal(self):
        script = "printf '%s\\n' '" + TEXT + "'; exec sleep 1000"
        self.check("Xfce Terminal (VTE)",
                   ["xfce4-terminal", "--disable-server", "--hide-menubar", "--hide-toolbar",
                    "--hide-scrollbar", "--title", "Focustap Terminal", "-x", "sh", "-c", script],
                   triple_click_first_line, {"title": "Focustap Terminal"},
                   title="Focustap Terminal", selection=TEXT + "\n")


if __name__ == "__main__":
    unittest.main(verbosity=2)

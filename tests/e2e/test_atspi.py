"""Titles, selections and page URLs read through AT-SPI on a private accessibility bus."""
import os
import signal
import subprocess
import tempfile
import threading
import time
import unittest

from harness.desktop import Desktop, Helper, wait_for, wakeups

BINARY = os.environ.get("FOCUSTAP_BIN", "build/focustap")
ACCESS_KEYS = {"title", "document", "selection", "url"}

PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Focustap Page</title></head><body>
<p id="p"><i>\U0001D49C\U0001F600</i> Before <b>the chosen</b> words, after.</p>
<script>
const r = document.createRange();
r.setStart(document.querySelector("i").nextSibling, 1);
r.setEnd(document.querySelector("b").firstChild, 10);
getSelection().addRange(r);
</script></body></html>"""

# Prints "listening", then the name each window:activate event carries.
ACTIVATIONS = """
import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi
def activated(e):
    print(e.any_data, flush=True)
listener = Atspi.EventListener.new(activated)
listener.register("window:activate")
print("listening", flush=True)
Atspi.event_main()
"""


class Accessibility(unittest.TestCase):
    maxDiff = None
    def setUp(self):
        self.desktop = Desktop(accessibility=True)
        self.addCleanup(self.desktop.close)

    def helper(self):
        h = Helper(BINARY, self.desktop.env)
        self.addCleanup(lambda: self.assertEqual(h.close(), (0, b"")))
        self.assertEqual(h.ready, {"ready": True, "ax": True})
        return h

    def test_gtk_window_title_and_selection(self):
        app, wid = self.desktop.fixture()
        front, _ = self.helper().request(1)
        self.assertEqual(front["pid"], app.pid)
        self.assertEqual(front["window"], wid)
        self.assertEqual(front["title"], "Focustap Fixture")
        self.assertEqual(front["selection"], "Grüße, 世界 ✓")
        self.assertNotIn("url", front)
        self.assertNotIn("document", front)

    def test_accessibility_turned_off_and_on_again(self):
        # The desktop's setting, changed under a running helper by someone else: the next
        # snapshots follow it. Then the host asks for it again, and the very next snapshot reads.
        self.desktop.fixture()
        h = self.helper()
        self.assertEqual(h.request("on")[0]["title"], "Focustap Fixture")

        def enabled(on):
            subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                            "/org/a11y/bus", "org.freedesktop.DBus.Properties.Set",
                            "string:org.a11y.Status", "string:IsEnabled",
                            "variant:boolean:" + ("true" if on else "false")],
                           env=self.desktop.env, check=True, capture_output=True)
        enabled(False)
        off = wait_for(lambda: (lambda f: f if not f["ax"] else None)(h.request("off")[0]), 5,
                       "ax false once accessibility is off")
        self.assertFalse(ACCESS_KEYS & off.keys(), off)
        h.send({"prompt": "ax"})
        again = h.request("again")[0]
        self.assertTrue(again["ax"], again)
        self.assertEqual(again["title"], "Focustap Fixture")
        # Turned off and on by someone else while nothing is asked: on when asked next.
        enabled(False)
        enabled(True)
        wait_for(lambda: h.request("back")[0].get("title") == "Focustap Fixture", 5,
                 "the title once accessibility is on again")

    def test_each_snapshot_reads_afresh(self):
        self.desktop.fixture()
        h = self.helper()
        self.assertEqual(h.request(1)[0]["title"], "Focustap Fixture")
        self.desktop.xdotool("key", "ctrl+a", "type", "retitle Renamed")
        self.desktop.xdotool("key", "ctrl+a")
        front = wait_for(lambda: (lambda f: f if f.get("selection") == "retitle Renamed" else None)(
            h.request(2)[0]), 5, "the new selection")
        self.assertEqual(front["title"], "Renamed")

    def test_idle_while_watching(self):
        # Every thread of the helper sleeps while nothing happens: the input thread on its X
        # connection, the main thread on its jobs and the buses, the reader on its input.
        self.desktop.fixture()
        h = self.helper()
        h.send({"watch": "cmd"})
        self.assertIn("title", h.request(1)[0])
        before = wakeups(h.p.pid)
        time.sleep(5)  # the span measured, not a wait for something
        self.assertLessEqual(wakeups(h.p.pid) - before, 10)
        self.assertEqual(h.request(2)[0]["title"], "Focustap Fixture")

    def test_keystrokes_when_the_keyboard_devices_cannot_be_read(self):
        # A Wayland session without access to the devices: the keys a GTK 3 window reports to
        # the accessibility registry (played here on X, which the helper then does not read).
        app, _ = self.desktop.fixture()
        env = dict(self.desktop.env, WAYLAND_DISPLAY="wayland-focustap-test",
                   FOCUSTAP_INPUT_DIR=os.path.join(self.desktop.tmp, "no-devices"))
        check = subprocess.run([BINARY, "--check"], env=env, capture_output=True, text=True,
                               timeout=10).stdout
        self.assertIn("instead: the accessibility bus's keystroke listener", check)
        h = Helper(BINARY, env)
        self.addCleanup(lambda: self.assertEqual(h.close(), (0, b"")))
        h.send({"watch": "cmd"})
        h.request("watching")
        tap = ["keydown", "super", "sleep", "0.05", "keyup", "super"]
        self.desktop.xdotool(*tap, "sleep", "0.12", *tap)
        event = h.message(3)
        self.assertEqual(event and event.get("tap"), "cmd", event)
        self.assertEqual(event["front"]["pid"], app.pid)
        self.desktop.xdotool(*tap, "sleep", "0.12", "key", "a", "sleep", "0.12", *tap)
        self.assertEqual(h.request("after")[1], [], "a letter between the taps")

    def test_password_field_gives_nothing(self):
        self.desktop.fixture(focus="password")
        front, _ = self.helper().request(1)
        self.assertEqual(front["title"], "Focustap Fixture")
        self.assertNotIn("selection", front)

    def test_frozen_application_and_stopped_bus_give_quick_snapshots(self):
        app, _ = self.desktop.fixture()
        h = self.helper()
        self.assertIn("title", h.request(0)[0])

        def quick(helper, id_):
            start = time.monotonic()
            front, _ = helper.request(id_)
            self.assertLess(time.monotonic() - start, 1.5, "a snapshot must give up quickly")
            self.assertEqual(front["pid"], app.pid)
            return front

        # The application stops answering: the accessibility keys are left out.
        os.kill(app.pid, signal.SIGSTOP)
        try:
            for i in range(2):
                front = quick(h, "frozen%d" % i)
                self.assertFalse(ACCESS_KEYS & front.keys(), front)
        finally:
            os.kill(app.pid, signal.SIGCONT)
        wait_for(lambda: "title" in h.request("again")[0], 10, "recovery")

        # The accessibility bus stops answering. A running helper reaches the application it
        # knows over its own connection; one started now cannot connect to the bus, and must not
        # wait for it.
        pids = self.desktop.children(self.desktop.bus_launcher)
        self.assertTrue(pids)
        for pid in pids:
            os.kill(pid, signal.SIGSTOP)
        try:
            start = time.monotonic()
            late = Helper(BINARY, self.desktop.env)
            self.addCleanup(lambda: self.assertEqual(late.close(), (0, b"")))
            self.assertLess(time.monotonic() - start, 1.5, "the ready line must not wait")
            self.assertEqual(late.ready, {"ready": True, "ax": False})
            for i in range(2):
                quick(h, "stopped%d" % i)
                self.assertFalse(ACCESS_KEYS & quick(late, "late%d" % i).keys())
        finally:
            for pid in pids:
                os.kill(pid, signal.SIGCONT)
        wait_for(lambda: "title" in late.request("again")[0], 10, "recovery")

    def test_late_answers_within_the_budget_are_kept(self):
        app, _ = self.desktop.fixture()
        h = self.helper()
        prompt = h.request("prompt")[0]
        self.assertTrue({"title", "selection"} <= prompt.keys(), prompt)
        # Frozen when the request is sent, answering again 150 ms later: slow, not hung.
        os.kill(app.pid, signal.SIGSTOP)
        resume = threading.Timer(0.15, os.kill, (app.pid, signal.SIGCONT))
        try:
            resume.start()
            late = h.request("late")[0]
        finally:
            resume.cancel()
            os.kill(app.pid, signal.SIGCONT)
        self.assertEqual(late, prompt)

    def test_an_application_reached_for_the_first_time_may_answer_later(self):
        # The first snapshot to reach an application waits longer for its answers than the
        # snapshots after it: an application may still be starting, or building its tree.
        app, _ = self.desktop.fixture()
        h = self.helper()

        def frozen_for(seconds, id_):
            os.kill(app.pid, signal.SIGSTOP)
            resume = threading.Timer(seconds, os.kill, (app.pid, signal.SIGCONT))
            try:
                resume.start()
                return h.request(id_)[0]
            finally:
                resume.cancel()
                os.kill(app.pid, signal.SIGCONT)

        first = frozen_for(0.8, "first")
        self.assertEqual(first["pid"], app.pid)
        self.assertEqual(first.get("title"), "Focustap Fixture", first)
        later = frozen_for(0.8, "later")
        self.assertEqual(later["pid"], app.pid)
        self.assertFalse(ACCESS_KEYS & later.keys(), later)
        self.assertEqual(h.request("again")[0], first)

    def test_an_application_activated_while_the_helper_runs_needs_no_first_contact(self):
        # The window an application activates, and its title, come with its window:activate
        # event: the first snapshot after it asks the application nothing for them, so one that
        # does not answer yet (busy starting, here frozen) still has its title.
        h = self.helper()
        watcher = self.desktop.spawn(["/usr/bin/python3", "-c", ACTIVATIONS],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.assertEqual(watcher.stdout.readline().strip(), "listening")
        app, wid = self.desktop.fixture(title="Focustap Activated")
        wait_for(lambda: watcher.stdout.readline().strip() == "Focustap Activated", 30,
                 "the activation event")
        os.kill(app.pid, signal.SIGSTOP)
        try:
            first = h.request("first")[0]
            self.assertEqual(first["pid"], app.pid)
            self.assertEqual(first["window"], wid)
            self.assertEqual(first.get("title"), "Focustap Activated", first)
            self.assertNotIn("selection", first)  # that takes an answer
        finally:
            os.kill(app.pid, signal.SIGCONT)
        wait_for(lambda: h.request("again")[0].get("selection") == "Grüße, 世界 ✓", 10,
                 "the selection once the application answers")

    def test_taps_and_replies_go_on_while_the_application_hangs_and_after_the_bus_is_gone(self):
        app, _ = self.desktop.fixture()
        h = self.helper()
        h.send({"watch": "shift"})
        h.request("watching")  # the key is chosen before the keys are played
        double_tap = ["keydown", "shift", "sleep", "0.05", "keyup", "shift", "sleep", "0.12",
                      "keydown", "shift", "sleep", "0.05", "keyup", "shift"]

        def tap_then_reply(name):
            self.desktop.xdotool(*double_tap)
            event = h.message(5)
            self.assertEqual(event and event.get("tap"), "shift", name)
            # GTK aborts when its accessibility bus goes away, now and then: then there is no
            # frontmost application left to report.
            if app.poll() is None:
                self.assertEqual(event["front"].get("pid"), app.pid, event)
            self.assertFalse(ACCESS_KEYS & event["front"].keys(), event)
            front, taps = h.request(name)
            self.assertEqual(taps, [])
            self.assertFalse(ACCESS_KEYS & front.keys(), front)

        os.kill(app.pid, signal.SIGSTOP)
        try:
            tap_then_reply("frozen application")
        finally:
            os.kill(app.pid, signal.SIGCONT)
        # The accessibility bus, its launcher and the registry die and do not come back.
        for pid in self.desktop.children(self.desktop.bus_launcher) + [
                self.desktop.bus_launcher.pid, self.desktop.registry.pid]:
            os.kill(pid, signal.SIGKILL)
        tap_then_reply("bus gone")

    def test_chromium_page_url_and_selection(self):
        page = os.path.join(self.desktop.tmp, "page.html")
        with open(page, "w", encoding="utf-8") as f:
            f.write(PAGE)
        self.desktop.chromium(page, "Focustap Page")
        h = self.helper()
        # The page's tree appears shortly after the first snapshot wakes it up.
        front = wait_for(lambda: (lambda f: f if "url" in f else None)(h.request("p")[0]), 30,
                         "the page's URL")
        self.assertEqual(front["url"], "file://" + page)
        self.assertEqual(front["selection"], "Before the chosen")
        self.assertIn("Focustap Page", front["title"])

        # Focus in the address bar, outside the page: the URL comes from the search for the web
        # area, which must find what an element-by-element search finds.
        def address_bar():
            self.desktop.xdotool("key", "ctrl+l")
            return wait_for(lambda: (lambda f: f if f.get("selection") != "Before the chosen"
                                     else None)(h.request("bar")[0]), 10, "the address bar")
        try:
            front = address_bar()
        except TimeoutError:  # a key pressed while the page still loads can go unseen
            front = address_bar()
        self.assertEqual(front["url"], "file://" + page)
        self.assertEqual(front["url"], self.slow_web_area_search(front["pid"]))

    def slow_web_area_search(self, pid):
        """The URL of the first web area of the active window in a pre-order search of the first
        24 children of levels 0 to 9, one element at a time."""
        script = r"""
import sys, gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi
desktop = Atspi.get_desktop(0)
apps = [desktop.get_child_at_index(i) for i in range(desktop.get_child_count())]
app = next(a for a in apps if a and a.get_process_id() == int(sys.argv[1]))
window = next(w for w in (app.get_child_at_index(i) for i in range(app.get_child_count()))
              if w and w.get_state_set().contains(Atspi.StateType.ACTIVE))
def search(e, depth):
    if e.get_role() == Atspi.Role.DOCUMENT_WEB:
        return e
    if depth > 9:
        return None
    for i in range(min(e.get_child_count(), 24)):
        c = e.get_child_at_index(i)
        found = c and search(c, depth + 1)
        if found:
            return found
area = search(window, 0)
document = area and area.get_document_iface()
print(document and (document.get_document_attribute_value("DocURL") or
                    document.get_document_attribute_value("URI")) or "")
"""
        r = subprocess.run(["/usr/bin/python3", "-c", script, str(pid)], env=self.desktop.env,
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout.strip()


if __name__ == "__main__":
    unittest.main(verbosity=2)

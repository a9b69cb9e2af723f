"""Double taps and the frontmost window on a real X server, played with xdotool."""
import os
import signal
import socket
import subprocess
import sys
import unittest

from harness.desktop import Desktop, Helper, stop, wait_for

BINARY = os.environ.get("FOCUSTAP_BIN", "build/focustap")

TAP = ["keydown", "super", "sleep", "0.05", "keyup", "super"]
GAP = ["sleep", "0.12"]


class X11(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop()
        cls.fixture, cls.wid = cls.desktop.fixture()

    @classmethod
    def tearDownClass(cls):
        cls.desktop.close()

    def setUp(self):
        self.helper = Helper(BINARY, self.desktop.env)
        self.assertEqual(self.helper.ready, {"ready": True, "ax": False})
        self.helper.send({"watch": "cmd"})
        self.helper.request("watching")  # the key is chosen before the keys are played

    def tearDown(self):
        status, err = self.helper.close()
        self.assertEqual(status, 0)
        self.assertEqual(err, b"")

    def play(self, *steps):
        self.desktop.xdotool(*[s for step in steps for s in step])

    def taps_after(self, *steps):
        """Plays the story, then a lone ctrl press (which resets any pending tap) and a sentinel
        double tap; returns the tap events written before the sentinel's."""
        self.play(*steps)
        # A held ctrl is seen by a tick for sure; a bare "key ctrl" can fall between two.
        self.play(GAP, ["keydown", "ctrl", "sleep", "0.05", "keyup", "ctrl"], GAP, TAP, GAP, TAP)
        # Every event of the story comes before the sentinel's; the reply to a request sent
        # after the sentinel's event has been read shows that nothing else is on its way.
        events = [self.helper.message(3)]
        self.assertIsNotNone(events[0], "the sentinel double tap was not seen")
        _, late = self.helper.request("sync")
        events += late
        self.assertTrue(all("tap" in e for e in events), events)
        return events[:-1]

    def test_double_tap_reports_the_frontmost_window(self):
        self.play(TAP, GAP, TAP)
        event = self.helper.message(3)
        self.assertIsNotNone(event)
        self.assertEqual(event["tap"], "cmd")
        front = event["front"]
        self.assertEqual(front["pid"], self.fixture.pid)
        self.assertEqual(front["window"], self.wid)
        self.assertEqual(front["bundle"], "org.focustap.Fixture")
        self.assertEqual(front["ax"], False)
        self.assertIn("app", front)
        self.assertFalse({"title", "selection", "url", "document"} & front.keys())
        reply, taps = self.helper.request(1)
        self.assertEqual(taps, [])
        self.assertEqual(reply, front)

    def test_stories_that_are_no_double_tap(self):
        stories = {
            "a long hold": [["keydown", "super", "sleep", "0.5", "keyup", "super"], GAP, TAP],
            "a letter while held": [["keydown", "super", "key", "c", "keyup", "super"], GAP, TAP],
            "another modifier while held": [
                ["keydown", "super", "keydown", "shift", "keyup", "shift", "keyup", "super"],
                GAP, TAP],
            "a click between the taps": [TAP, GAP, ["click", "1"], GAP, TAP],
            "a slow second tap": [TAP, ["sleep", "0.6"], TAP],
        }
        for name, story in stories.items():
            with self.subTest(name):
                self.assertEqual(self.taps_after(*story), [])

    def test_three_taps_write_one_event_and_four_write_two(self):
        self.assertEqual(len(self.taps_after(TAP, GAP, TAP, GAP, TAP)), 1)
        self.assertEqual(len(self.taps_after(TAP, GAP, TAP, GAP, TAP, GAP, TAP)), 2)

    def test_watching_another_key_or_none(self):
        for key in ("shift", ""):
            with self.subTest(key):
                self.helper.send({"watch": key})
                self.helper.request("watching " + key)
                self.play(TAP, GAP, TAP)
                _, taps = self.helper.request("after " + key)
                self.assertEqual(taps, [])
        self.helper.send({"watch": "shift"})
        self.helper.request("watching shift")
        self.play(["keydown", "shift", "sleep", "0.05", "keyup", "shift"], GAP,
                  ["keydown", "shift", "sleep", "0.05", "keyup", "shift"])
        event = self.helper.message(3)
        self.assertEqual(event and event["tap"], "shift")

    def test_frontmost_window_gone_before_the_window_manager_notices(self):
        app, wid = self.desktop.fixture("Focustap Doomed")
        # A frozen window manager keeps naming the window as active after it is destroyed.
        os.kill(self.desktop.wm.pid, signal.SIGSTOP)
        try:
            self.desktop.stop(app)  # the server destroys the windows of a client that is gone
            wait_for(lambda: subprocess.run(["xdotool", "getwindowname", str(wid)],
                                            env=self.desktop.env, capture_output=True).returncode,
                     5, "the window to be destroyed")
            reply, _ = self.helper.request(1)
            self.play(TAP, GAP, TAP)
            event = self.helper.message(3)
        finally:
            os.kill(self.desktop.wm.pid, signal.SIGCONT)
            self.desktop.xdotool("windowactivate", "--sync", str(self.wid))
        self.assertEqual(reply, {"ax": False})
        self.assertEqual(event, {"tap": "cmd", "front": {"ax": False}})

    def test_x_server_that_stops_answering(self):
        self.assertEqual(self.helper.request(1)[0].get("pid"), self.fixture.pid)
        os.kill(self.desktop.xvfb.pid, signal.SIGSTOP)
        try:
            # The server stays stopped until both replies came, or for 3 s: a helper that waited
            # for it would answer only after it runs again.
            stopped = [self.helper.request(n, timeout=1.5)[0] for n in (2, 3)]
        finally:
            os.kill(self.desktop.xvfb.pid, signal.SIGCONT)
        self.assertEqual(stopped, [{"ax": False}] * 2)
        # Once it runs again, snapshots come from it again, and so do the keys.
        wait_for(lambda: self.helper.request("again")[0].get("pid") == self.fixture.pid, 10,
                 "a snapshot from the X server")
        self.play(TAP, GAP, TAP)
        event = self.helper.message(3)
        self.assertEqual(event and event["front"].get("pid"), self.fixture.pid)


class NoDesktop(unittest.TestCase):
    def test_display_that_never_existed(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DBUS_SESSION_BUS_ADDRESS",)}
        env["DISPLAY"] = ":4242"
        helper = Helper(BINARY, env)
        self.assertEqual(helper.ready, {"ready": True, "ax": False})
        helper.send({"watch": "cmd"})
        self.assertEqual(helper.request(1)[0], {"ax": False})
        self.assertEqual(helper.close(), (0, b""))

    def test_x_server_going_away(self):
        desktop = Desktop()
        try:
            desktop.fixture()
            helper = Helper(BINARY, desktop.env)
            helper.send({"watch": "cmd"})
            self.assertIn("pid", helper.request(1)[0])
            desktop.close()  # the X server and everything on it
            self.assertEqual(helper.request(2)[0], {"ax": False})
            self.assertIsNone(helper.p.poll(), "the helper must outlive the X server")
            self.assertEqual(helper.close(), (0, b""))
        finally:
            desktop.close()



def bare_x_server():
    """An X server without a window manager; returns the process and its DISPLAY."""
    r, w = os.pipe()
    p = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "640x480x24", "-nolisten",
                          "tcp"], pass_fds=(w,), stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    with os.fdopen(r, "rb") as f:
        while not number.endswith(b"\n"):
            chunk = f.read(1)
            if not chunk:
                break
            number += chunk
    return p, ":" + number.decode().strip()


def unused_display():
    """A display number whose socket is not there."""
    n = 90
    while os.path.exists("/tmp/.X11-unix/X%d" % n) or os.path.exists("/tmp/.X%d-lock" % n):
        n += 1
    return n


class Check(unittest.TestCase):
    """focustap --check as a person runs it on X11, what it says and its exit status."""

    def check(self, env):
        r = subprocess.run([BINARY, "--check"], env=env, capture_output=True, text=True,
                           timeout=30)
        self.assertEqual(r.stderr, "")
        return r.returncode, r.stdout

    def test_window_and_input_sources_and_the_status(self):
        desktop = Desktop()
        self.addCleanup(desktop.close)
        bare, bare_display = bare_x_server()
        self.addCleanup(stop, bare)
        n = unused_display()
        # A socket that takes connections but never answers: an X server still starting.
        os.makedirs("/tmp/.X11-unix", exist_ok=True)
        silent = socket.socket(socket.AF_UNIX)
        silent.bind("/tmp/.X11-unix/X%d" % n)
        silent.listen(8)
        self.addCleanup(lambda: (silent.close(), os.unlink("/tmp/.X11-unix/X%d" % n)))
        quiet = unused_display()
        env = desktop.env
        cases = [
            ("a window manager", env, 0,
             "window source:  the window manager's _NET_ACTIVE_WINDOW",
             "input source:   the X server's key and button events (XInput2 raw events)"),
            ("no window manager", dict(env, DISPLAY=bare_display), 0,
             "window source:  no window manager: the X server's input focus",
             "input source:   the X server's key and button events"),
            ("no X server", dict(env, DISPLAY=":%d" % quiet), 1,
             "window source:  none: no X display at :%d" % quiet,
             "input source:   none: no X server at DISPLAY=:%d" % quiet),
            ("an X server that does not answer", dict(env, DISPLAY=":%d" % n), 1,
             "window source:  none: the X server at :%d does not answer" % n,
             "input source:   none: the X server at DISPLAY=:%d does not answer" % n),
            ("no display at all", {k: v for k, v in env.items() if k != "DISPLAY"}, 1,
             "window source:  none", "input source:   none: no X display"),
        ]
        for name, case_env, status, window, input_ in cases:
            with self.subTest(name):
                code, out = self.check(case_env)
                self.assertEqual(code, status, out)
                self.assertIn(window, out)
                self.assertIn(input_, out)


    def test_accessibility_missing_then_not_enabled(self):
        desktop = Desktop()
        self.addCleanup(desktop.close)
        _, out = self.check(desktop.env)
        self.assertIn("accessibility:  off: the accessibility bus is missing", out)
        desktop.spawn(["/usr/libexec/at-spi-bus-launcher", "--a11y=0"],
                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: desktop._has_owner("org.a11y.Bus"), 10, "the accessibility bus")
        code, out = self.check(desktop.env)
        self.assertEqual(code, 0)  # accessibility off is no reason for status 1
        self.assertIn("accessibility:  off: accessibility is not enabled; fix: turn on assistive "
                      "technologies in the desktop's settings", out)


if __name__ == "__main__":
    unittest.main(verbosity=2)

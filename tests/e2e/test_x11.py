"""Double taps and the frontmost window on a real X server, played with xdotool."""
import os
import signal
import subprocess
import sys
import unittest

from harness.desktop import Desktop, Helper, wait_for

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
                self.play(TAP, GAP, TAP)
                _, taps = self.helper.request("after " + key)
                self.assertEqual(taps, [])
        self.helper.send({"watch": "shift"})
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


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""Double taps read from the keyboard devices themselves, as in a Wayland session: devices that
the tests control (a FUSE folder whose files answer the evdev ioctls and play scripted events)."""
import grp
import os
import pwd
import subprocess
import unittest

from harness.desktop import Helper
from harness.evdev import (BTN_LEFT, KEY_A, KEY_C, LEFTCTRL, LEFTMETA, LEFTSHIFT, RIGHTMETA,
                           RIGHTSHIFT, Devices, gap, session_env, tap)

BINARY = os.environ.get("FOCUSTAP_BIN", "build/focustap")


class Evdev(unittest.TestCase):
    def setUp(self):
        self.devices = Devices()
        self.addCleanup(self.devices.close)
        self.devices.plug("event0")
        self.devices.plug("event1", "mouse")

    def helper(self, key="cmd"):
        h = Helper(BINARY, session_env(self.devices))
        self.addCleanup(lambda: self.assertEqual(h.close(), (0, b"")))
        self.assertEqual(h.ready, {"ready": True, "ax": False})
        h.send({"watch": key})
        h.request("watching")  # the key is chosen before the story starts
        return h

    def taps_in(self, h, *steps):
        """Plays the story; returns the tap events it gave. Once every device's events have been
        read, a reply to a request comes after every tap they make."""
        self.devices.do(*[line for step in steps for line in step])
        self.devices.do(*["drain %s" % d for d in self.devices.names()])
        events = h.request("sync")[1]
        self.assertTrue(all("tap" in e for e in events), events)
        # A lone ctrl press drops any pending first tap before the next story.
        self.devices.do(*tap("event0", LEFTCTRL, 10), "drain event0")
        return events

    def test_stories(self):
        stories = [
            ("a double tap", [tap("event0", LEFTMETA), gap(), tap("event0", LEFTMETA)], 1),
            ("right super counts as super",
             [tap("event0", RIGHTMETA), gap(), tap("event0", LEFTMETA)], 1),
            ("ctrl+c between the taps", [tap("event0", LEFTMETA), gap(),
                                          ["key event0 %d 1" % LEFTCTRL], tap("event0", KEY_C),
                                          ["key event0 %d 0" % LEFTCTRL], gap(),
                                          tap("event0", LEFTMETA)], 0),
            ("a letter during the second tap", [tap("event0", LEFTMETA), gap(),
                                                 ["key event0 %d 1" % LEFTMETA],
                                                 tap("event0", KEY_A),
                                                 ["key event0 %d 0" % LEFTMETA]], 0),
            ("a tap held 0.4 s", [tap("event0", LEFTMETA, 400), gap(), tap("event0", LEFTMETA)],
             0),
            ("key repeats while held are no presses",
             [["key event0 %d 1" % LEFTMETA, "wait 20", "key event0 %d 2" % LEFTMETA,
               "wait 20", "key event0 %d 0" % LEFTMETA], gap(), tap("event0", LEFTMETA)], 1),
            ("a click between the taps", [tap("event0", LEFTMETA), gap(60),
                                           tap("event1", BTN_LEFT, 10), gap(60),
                                           tap("event0", LEFTMETA)], 0),
        ]
        h = self.helper()
        for name, steps, count in stories:
            with self.subTest(name):
                self.assertEqual(len(self.taps_in(h, *steps)), count, name)
        self.assertEqual(self.devices.grabs(), 0, "a device was grabbed")

    def test_right_shift_counts_as_shift(self):
        h = self.helper("shift")
        taps = self.taps_in(h, tap("event0", RIGHTSHIFT), gap(), tap("event0", LEFTSHIFT))
        self.assertEqual([t["tap"] for t in taps], ["shift"])

    def test_devices_that_come_and_go(self):
        h = self.helper()
        self.devices.plug("event2", opened=True)  # a second keyboard: taps from either count
        self.assertEqual(len(self.taps_in(h, tap("event0", LEFTMETA), gap(),
                                          tap("event2", LEFTMETA))), 1)
        self.devices.unplug("event2")
        self.devices.plug("event3", opened=True)  # plugged in again, under a new name
        self.assertEqual(len(self.taps_in(h, tap("event3", LEFTMETA), gap(),
                                          tap("event3", LEFTMETA))), 1)
        self.devices.do("fail event3")  # a device that fails leaves the others alone
        self.assertEqual(len(self.taps_in(h, tap("event0", LEFTMETA), gap(),
                                          tap("event0", LEFTMETA))), 1)

    def test_a_key_held_at_start_is_no_press(self):
        self.devices.plug("event2", held=[LEFTMETA])
        h = self.helper()
        # Released, then tapped once: a tap only if the held key had counted as the first.
        self.devices.do("key event2 %d 0" % LEFTMETA, *gap(), *tap("event2", LEFTMETA))
        self.assertEqual(h.request("after")[1], [])
        self.assertEqual(len(self.taps_in(h, tap("event2", LEFTMETA), gap(),
                                          tap("event2", LEFTMETA))), 1)

    def test_check_names_the_devices(self):
        out = subprocess.run([BINARY, "--check"], env=session_env(self.devices),
                             capture_output=True, text=True, timeout=10)
        self.assertEqual(out.returncode, 0)
        self.assertIn("session:        Wayland", out.stdout)
        self.assertIn("input source:   the keyboard and pointer devices in %s" % self.devices.dir,
                      out.stdout)
        self.assertIn("2 open", out.stdout)


class Logind(unittest.TestCase):
    """Taps only while the session is active and unlocked, as a logind on a private bus says."""

    def setUp(self):
        self.devices = Devices()
        self.addCleanup(self.devices.close)
        self.devices.plug("event0")
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(lambda: (bus.terminate(), bus.wait(), bus.stdout.close()))
        self.address = bus.stdout.readline().strip()
        here = os.path.dirname(os.path.abspath(__file__))
        self.logind = subprocess.Popen(["/usr/bin/python3", os.path.join(here, "harness", "fake_logind.py"),
                                        self.address], stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (self.logind.stdin.close(), self.logind.wait(),
                                 self.logind.stdout.close()))
        self.assertEqual(self.logind.stdout.readline().strip(), "ready")

    def session(self, change):
        self.logind.stdin.write(change + "\n")
        self.logind.stdin.flush()
        self.assertEqual(self.logind.stdout.readline().strip(), "ok")

    def test_no_taps_while_locked_or_in_the_background(self):
        env = dict(session_env(self.devices), DBUS_SYSTEM_BUS_ADDRESS=self.address)
        check = subprocess.run([BINARY, "--check"], env=env, capture_output=True, text=True,
                               timeout=10).stdout
        self.assertIn("taps on while the session is active and unlocked (logind)", check)
        h = Helper(BINARY, env)
        self.addCleanup(lambda: self.assertEqual(h.close(), (0, b"")))
        h.send({"watch": "cmd"})
        h.request("watching")
        double = [*tap("event0", LEFTMETA), *gap(), *tap("event0", LEFTMETA)]
        for change, taps in (("lock", 0), ("unlock", 1), ("inactive", 0), ("active", 1)):
            with self.subTest(change):
                self.session(change)
                self.devices.do(*double, "drain event0")
                self.assertEqual(len(h.request(change)[1]), taps)
                self.devices.do(*tap("event0", LEFTCTRL, 10), "drain event0")


@unittest.skipUnless(os.geteuid() == 0, "needs root to make a user and a group")
class WithoutAccess(unittest.TestCase):
    USER = "focustap-test"

    def setUp(self):
        for cmd in (["groupadd", "-f", "input"],):
            subprocess.run(cmd, check=True)
        if subprocess.run(["id", self.USER], capture_output=True).returncode != 0:
            subprocess.run(["useradd", "--no-create-home", "--shell", "/usr/sbin/nologin",
                            self.USER], check=True)
        self.devices = Devices(group="input")
        self.addCleanup(self.devices.close)
        self.devices.plug("event0")
        os.chmod(self.devices.dir, 0o755)

    def test_the_helper_still_works_and_says_why_taps_are_off(self):
        user = pwd.getpwnam(self.USER)
        self.assertNotIn(self.USER, grp.getgrnam("input").gr_mem)
        env = dict(session_env(self.devices), HOME="/nonexistent")
        run_as = ["setpriv", "--reuid=%d" % user.pw_uid, "--regid=%d" % user.pw_gid,
                  "--clear-groups", "--"]
        out = subprocess.run(run_as + [os.path.abspath(BINARY), "--check"], env=env,
                             capture_output=True, text=True, timeout=10)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertIn("cannot be opened (Permission denied)", out.stdout)
        self.assertIn("usermod -aG input", out.stdout)
        h = Helper(run_as + [os.path.abspath(BINARY)], env)
        self.assertEqual(h.ready, {"ready": True, "ax": False})
        h.send({"watch": "cmd"})
        self.assertEqual(h.request(1)[0], {"ax": False})
        self.devices.do(*tap("event0", LEFTMETA), *gap(), *tap("event0", LEFTMETA))
        self.assertEqual(h.request(2)[1], [], "no taps without access")
        self.assertEqual(h.close(), (0, b""))


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""Hostile and restarting peers: a helper that talks to them never crashes, writes nothing to
standard error, answers every snapshot within its budget, never reports a window a peer forged,
and is right again soon after a peer that went away is back."""
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest

from harness import peers
from harness.desktop import Desktop, Helper, wait_for

BINARY = os.path.abspath(os.environ.get("FOCUSTAP_BIN", "build/focustap"))
# A snapshot's budget, and the first's (its first contact with an application). Doubled for a
# busy machine: the faults these tests guard against held snapshots for 15 s and more.
BUDGET, FIRST, SLACK = 0.5, 2.0, 2
# How soon after a peer is back the answers must be right again.
RECOVERY = 2.0


def state(pid):
    """The process's state letter ("T": stopped)."""
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()[0]


def cpu_seconds(pid):
    """The processor time a process has used so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Checks(unittest.TestCase):
    """The checks every hostile peer shares; each test class derives from its peer's set-up as
    well, started before each test and undone after it."""

    def setUp(self):
        try:
            self.start()
        except BaseException:
            self.close()
            raise
        self.addCleanup(self.close)

    def helper(self, env=None):
        h = Helper([BINARY], env or self.env)
        self.addCleanup(lambda: self.assertEqual(h.close(), (0, b"")))
        return h

    def snapshot(self, h, id_, budget=BUDGET):
        """A snapshot, answered within `budget`."""
        start = time.monotonic()
        front, _ = h.request(id_, timeout=max(10, budget * SLACK * 4))
        self.assertLess(time.monotonic() - start, budget * SLACK, "snapshot %r" % (id_,))
        return front

    def right_again(self, h, pid, what):
        """Snapshots until one names `pid`, within RECOVERY; none names another process."""
        seen = []

        def named():
            f = self.snapshot(h, "%s-%d" % (what, len(seen)))
            seen.append(f)
            self.assertIn(f.get("pid", pid), (pid,))
            return f.get("pid") == pid
        wait_for(named, RECOVERY * SLACK, what)


class FakeSway(peers.FakeSway, Checks):
    """The fake sway socket's answers, good and hostile."""

    def test_hostile_answers(self):
        # The answer, and the process the snapshots name: the focused view's where it can be
        # read, none where the answer cannot be.
        table = [("deep", self.app.pid), ("types", self.app.pid), ("huge", None),
                 ("missing", None), ("cut", None)]
        for mode, named in table:
            with self.subTest(mode=mode):
                h = self.helper()
                self.assertEqual(self.snapshot(h, "first", FIRST).get("pid"), self.app.pid)
                self.say(mode)
                for i in range(3):
                    self.assertEqual(self.snapshot(h, "%s-%d" % (mode, i)).get("pid"), named)
                self.say("good")
                self.right_again(h, self.app.pid, mode + "-then-good")

    def test_stopped_compositor(self):
        h = self.helper()
        self.assertEqual(self.snapshot(h, "first", FIRST).get("pid"), self.app.pid)
        os.kill(self.sway.pid, signal.SIGSTOP)
        wait_for(lambda: state(self.sway.pid) == "T", 10, "the compositor stopped")
        # Enough snapshots to fill its backlog: the connects must not wait either.
        for i in range(5):
            self.assertNotIn("pid", self.snapshot(h, "stopped-%d" % i))
        os.kill(self.sway.pid, signal.SIGCONT)
        self.right_again(h, self.app.pid, "continued")

    def test_twenty_thousand_dead_processes(self):
        # Each snapshot's focused view names a process that cannot exist, a new one each time: the
        # table of processes met must neither grow nor be read whole per snapshot. Compared by the
        # helper's processor time for the second thousand and the last.
        self.start_accessibility()
        h = self.helper()
        self.assertTrue(self.snapshot(h, "first", FIRST)["ax"])
        self.say("dead")
        cpu = []
        for batch in range(20):
            for i in range(1000):  # pipelined: the replies are read after
                h.send({"front": "%d-%d" % (batch, i)})
            for i in range(1000):
                self.assertEqual(h.message(30)["id"], "%d-%d" % (batch, i))
            cpu.append(cpu_seconds(h.p.pid))
            self.snapshot(h, "timed-%d" % batch)
        self.assertLess(cpu[-1] - cpu[-2], 3 * (cpu[1] - cpu[0]) + 0.2, cpu)
        self.say("good")
        self.right_again(h, self.app.pid, "alive")


class AccessibilityBus(peers.Peers, Checks):
    """The accessibility bus, its launcher and the registry restarted under a running helper, on a
    private X desktop with the GTK fixture."""

    def test_restarted_under_a_running_helper(self):
        desktop = Desktop(accessibility=True)
        self.addCleanup(desktop.close)
        # Each application gets a name well past the bus's own clients', so that the next one
        # can be given the same.
        desktop.use_names_up_to(9)
        app, _ = desktop.fixture()
        h = self.helper(desktop.env)
        self.assertEqual(self.snapshot(h, "first", FIRST).get("title"), "Focustap Fixture")
        # Again and again: each new bus's registry gets a name an old one had as well.
        for round in range(5):
            name = desktop.name_of(app.pid)
            desktop.kill_accessibility()
            for i in range(3):
                self.snapshot(h, "gone-%d-%d" % (round, i))
            desktop.start_accessibility()
            # Started before the helper next looks, the new application gets the name the old
            # one had on the old bus: nothing the helper knew of that one may be taken for it.
            desktop.use_names_up_to(int(name.rsplit(".", 1)[1]) - 1)
            title = "Restart %d" % round
            app, _ = desktop.fixture(title=title)
            self.assertEqual(desktop.name_of(app.pid), name)
            start = time.monotonic()
            seen = []

            def right():
                f = self.snapshot(h, "restarted-%d-%d" % (round, len(seen)), FIRST)
                seen.append(f)
                return f.get("pid") == app.pid and f.get("title") == title
            wait_for(right, RECOVERY * SLACK, "the new application read, round %d" % round)
            self.assertLess(time.monotonic() - start, RECOVERY * SLACK)
            self.assertEqual(seen[-1].get("selection"), "Grüße, 世界 ✓")
            self.assertTrue(seen[-1]["ax"])
            for i in range(3):
                self.assertEqual(self.snapshot(h, "after-%d-%d" % (round, i)), seen[-1])

    def test_keys_heard_again_from_a_new_bus(self):
        # A Wayland session without the keyboard devices: keys come from the accessibility
        # registry's keystroke listener. A helper that only watches, with no snapshot asking for
        # the bus, must hear them from the new bus's registry once it is there.
        desktop = Desktop(accessibility=True)
        self.addCleanup(desktop.close)
        desktop.use_names_up_to(9)
        desktop.fixture()
        env = dict(desktop.env, WAYLAND_DISPLAY="wayland-focustap-test",
                   FOCUSTAP_INPUT_DIR=os.path.join(desktop.tmp, "no-devices"))
        h = self.helper(env)
        h.send({"watch": "cmd"})
        self.assertTrue(self.snapshot(h, "watching", FIRST)["ax"])
        desktop.kill_accessibility()
        desktop.start_accessibility()
        desktop.use_names_up_to(9)
        app, _ = desktop.fixture(title="Restarted")
        tap = ["keydown", "super", "sleep", "0.05", "keyup", "super"]

        def tapped():
            # Until the helper has found the new bus, the registry has no listener to tell.
            desktop.xdotool(*tap, "sleep", "0.12", *tap)
            m = h.message(0.5)
            self.assertIn("tap", m or {"tap": None}, m)
            return m
        event = wait_for(tapped, 5 * SLACK, "a tap heard through the new bus")
        self.assertEqual(event["tap"], "cmd")
        self.assertEqual(event["front"]["pid"], app.pid)


@unittest.skipUnless(shutil.which("kwin_wayland"), "needs kwin_wayland")
class KWin(peers.KWin, Checks):
    """Forged reports against real KWin, and KWin and its session bus restarted."""

    def test_forged_reports(self):
        pid = self.window("wayland")
        h = self.helper()
        self.focused(h, pid, 30)
        name = "io.focustap.KWin.p%d" % h.p.pid
        script = os.path.join(self.tmp, "forged.js")
        with open(script, "w") as f:
            f.write(peers.FORGED_SCRIPT % {"name": name, "guess": "0" * 32})
        flood = [sys.executable, "-c", peers.FLOOD, name]
        attacks = [
            ("a script of another client's", lambda: (
                self.assertNotIn("int32 -1", self.scripting("loadScript", "string:" + script,
                                                             "string:forger")),
                self.scripting("start"), None)[-1]),
            ("a flood from a client of the bus",
             lambda: self.spawn(flood + ["20000", "10"], env=dict(self.env, NO_AT_BRIDGE="1"))),
            ("a message too long",
             lambda: self.spawn(flood + ["1", str(1 << 20)], env=dict(self.env, NO_AT_BRIDGE="1"))),
        ]
        for what, attack in attacks:
            with self.subTest(attack=what):
                attacker = attack()
                for i in range(5 if attacker is None else 10 ** 6):
                    f = self.snapshot(h, "%s-%d" % (what, i))
                    self.assertNotEqual(f.get("app"), "forged.app")
                    self.assertIn(f.get("pid", pid), (pid,))
                    if attacker is not None and attacker.poll() is not None and i >= 5:
                        break
                self.focused(h, pid, RECOVERY * SLACK)

    def test_check_leaves_no_script(self):
        for run in range(2):
            check = subprocess.Popen([BINARY, "--check"], env=self.env, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
            out, err = check.communicate(timeout=30)
            self.assertIn("window source:  KWin", out)
            # Status 1: this headless session has no keyboard the helper may read.
            self.assertIn("input source:   none", out)
            self.assertEqual((check.returncode, err), (1, ""))
            self.assertFalse(self.script_loaded("focustap-%d" % check.pid))

    def test_restarts(self):
        h = self.helper()
        pid = self.window("wayland")
        self.focused(h, pid, 30)
        for what in ("KWin", "the session bus and KWin"):
            with self.subTest(restarted=what):
                self.end(self.kwin)
                if what != "KWin":
                    self.end(self.bus)
                    self.start_bus()
                self.start_kwin()
                pid = self.window("wayland")
                # Known right by a new helper first: then the running one has 2 s.
                fresh = Helper([BINARY], self.env)
                try:
                    self.focused(fresh, pid, 30)
                finally:
                    self.assertEqual(fresh.close(), (0, b""))
                start = time.monotonic()
                self.focused(h, pid, RECOVERY * SLACK)
                self.assertLess(time.monotonic() - start, RECOVERY * SLACK)


class FakeShell(peers.FakeShell, Checks):
    """GNOME Shell's name taken over by an impostor."""

    def test_name_taken_over(self):
        self.shell("compositor", self.app.pid)
        h = self.helper()
        self.assertEqual(self.snapshot(h, "first", FIRST).get("pid"), self.app.pid)
        self.shell("impostor", 1)
        late = self.helper()  # meets the impostor first
        for i in range(10):
            self.assertEqual(self.snapshot(h, "taken-%d" % i).get("pid"), self.app.pid)
            self.assertNotEqual(self.snapshot(late, "late-%d" % i, FIRST).get("pid"), 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)

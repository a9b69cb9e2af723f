"""Hostile and restarting peers: a helper that talks to them never crashes, writes nothing to
standard error, answers every snapshot within its budget, never reports a window a peer forged,
and is right again soon after a peer that went away is back."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from harness.desktop import Helper, stop, wait_for

BINARY = os.path.abspath(os.environ.get("FOCUSTAP_BIN", "build/focustap"))
HARNESS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "harness")
# A snapshot's budget, and the first's (its first contact with an application). Doubled for a
# busy machine: the faults these tests guard against held snapshots for 15 s and more.
BUDGET, FIRST, SLACK = 0.5, 2.0, 2
# How soon after a peer is back the answers must be right again.
RECOVERY = 2.0


def state(pid):
    """The process's state letter ("T": stopped)."""
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()[0]


class Peers(unittest.TestCase):
    """A folder of the test's own (`tmp`), processes stopped at the end, and the checks every
    hostile peer shares."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="focustap-hostile-")
        self.run_dir = os.path.join(self.tmp, "run")
        os.mkdir(self.run_dir, 0o700)
        self.env = {"PATH": "/usr/bin:/bin", "HOME": self.tmp, "XDG_RUNTIME_DIR": self.run_dir}
        self.procs = []
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.addCleanup(lambda: [self.end(p) for p in reversed(self.procs)])

    def end(self, p):
        try:
            os.kill(p.pid, signal.SIGCONT)  # a test may have stopped it
        except ProcessLookupError:
            pass
        stop(p)

    def spawn(self, args, **kw):
        kw.setdefault("stdout", subprocess.DEVNULL)
        kw.setdefault("stderr", subprocess.DEVNULL)
        p = subprocess.Popen(args, env=kw.pop("env", self.env), **kw)
        self.procs.append(p)
        return p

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


class FakeSway(Peers):
    """sway's IPC socket played by harness/fake_sway.py, switched between answers by a control
    file; the focused view names a real process of the test's."""

    def setUp(self):
        super().setUp()
        self.socket = os.path.join(self.run_dir, "sway-ipc.sock")
        self.control = os.path.join(self.tmp, "control")
        self.app = self.spawn(["sleep", "600"])
        self.say("good")
        self.sway = self.spawn([sys.executable, os.path.join(HARNESS, "fake_sway.py"),
                                self.socket, self.control], stdout=subprocess.PIPE, text=True)
        self.assertEqual(self.sway.stdout.readline().strip(), "ready")
        self.env.update(SWAYSOCK=self.socket, WAYLAND_DISPLAY="wayland-fake")

    def say(self, mode):
        with open(self.control + ".new", "w") as f:
            f.write("%s %d" % (mode, self.app.pid))
        os.replace(self.control + ".new", self.control)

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


if __name__ == "__main__":
    unittest.main(verbosity=2)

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

from harness import compositors
from harness.desktop import Desktop, Helper, stop, wait_for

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


def cpu_seconds(pid):
    """The processor time a process has used so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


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

    def session_bus(self):
        bus = self.spawn(["dbus-daemon", "--session", "--nofork", "--print-address"],
                         stdout=subprocess.PIPE, text=True)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        return bus

    def has_owner(self, name):
        r = subprocess.run(["dbus-send", "--session", "--print-reply",
                            "--dest=org.freedesktop.DBus", "/", "org.freedesktop.DBus.NameHasOwner",
                            "string:" + name], env=self.env, capture_output=True, text=True)
        return "true" in r.stdout

    def start_accessibility(self):
        """The accessibility bus and its registry, on the session bus (made if there is none)."""
        if "DBUS_SESSION_BUS_ADDRESS" not in self.env:
            self.session_bus()
        self.env.update(GSETTINGS_BACKEND="memory", NO_AT_BRIDGE="0")
        launcher = self.spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately",
                               "--a11y=1"])
        wait_for(lambda: self.has_owner("org.a11y.Bus"), 10, "the accessibility bus")
        registry = self.spawn(["/usr/libexec/at-spi2-registryd"])
        return launcher, registry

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


class AccessibilityBus(Peers):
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
        for round in range(3):
            name = desktop.name_of(app.pid)
            desktop.kill_accessibility()
            for i in range(3):
                self.snapshot(h, "gone-%d-%d" % (round, i))
            desktop.start_accessibility()
            # Started before the helper next looks, the new application gets the name the old
            # one had on the old bus, which libatspi still holds.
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


# Sends Active calls to the helper's name from a client of the bus: COUNT of them as fast as it
# can, none waiting for an answer, the last one SIZE bytes long.
FLOOD = """
import sys
from gi.repository import Gio, GLib
name, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
bus = Gio.bus_get_sync(Gio.BusType.SESSION)
for i in range(count):
    m = Gio.DBusMessage.new_method_call(name, "/", "io.focustap.KWin", "Active")
    caption = "x" * size if i == count - 1 else "Forged"
    m.set_body(GLib.Variant("(sssssss)", ("1", "forged.app", caption, "{f}", "9", "9", "0" * 32)))
    m.set_flags(Gio.DBusMessageFlags.NO_REPLY_EXPECTED)
    bus.send_message(m, Gio.DBusSendMessageFlags.NONE)
bus.flush_sync()
"""

# Another client's script in KWin: its reports come from KWin's own connection.
FORGED_SCRIPT = """
for (let i = 0; i < 200; ++i) {
  callDBus("%(name)s", "/", "io.focustap.KWin", "Active", "1", "forged.app", "Forged", "{f}",
           "9", "9");
  callDBus("%(name)s", "/", "io.focustap.KWin", "Active", "1", "forged.app", "Forged", "{f}",
           "9", "9", "%(guess)s");
}
"""


@unittest.skipUnless(shutil.which("kwin_wayland"), "needs kwin_wayland")
class KWin(Peers):
    """Headless KWin as e2e_wayland runs it, on a private session bus at a fixed address (so that
    the bus can be started again where the helper looks for it)."""

    dbus = compositors.KWin.dbus
    scripting = compositors.KWin.scripting
    script_loaded = compositors.KWin.script_loaded
    activate = compositors.KWin.activate
    window = compositors.KWin.window

    def setUp(self):
        super().setUp()
        self.bus_path = os.path.join(self.tmp, "bus")
        self.env.update(DBUS_SESSION_BUS_ADDRESS="unix:path=" + self.bus_path,
                        WAYLAND_DISPLAY="kwin-test")
        self.binary = os.path.join(self.tmp, "kwin_wayland")  # see harness/compositors.py
        shutil.copy("/usr/bin/kwin_wayland", self.binary)
        self.start_bus()
        self.start_kwin()

    def start_bus(self):
        self.bus = self.spawn(["dbus-daemon", "--session", "--nofork",
                               "--address=" + self.env["DBUS_SESSION_BUS_ADDRESS"]])
        wait_for(lambda: os.path.exists(self.bus_path), 10, "the session bus")

    def start_kwin(self):
        marker = os.path.join(self.tmp, "display")
        if os.path.exists(marker):
            os.remove(marker)
        self.kwin = self.spawn(
            [self.binary, "--virtual", "--width", "1280", "--height", "800", "--socket",
             "kwin-test", "--no-lockscreen", "--no-global-shortcuts", "--xwayland",
             "sh -c 'echo \"$DISPLAY\" > %s'" % marker],
            env=dict(self.env, QT_QPA_PLATFORM="wayland-org.kde.kwin.qpa"))

        def display():
            if os.path.exists(marker):
                with open(marker) as f:
                    return f.read().strip()
            return None
        self.display = wait_for(display, 30, "KWin's XWayland")

    def focused(self, h, pid, timeout):
        """Snapshots, the window of `pid` activated now and then, until one names it."""
        tries = []

        def named():
            if len(tries) % 50 == 0:
                self.activate(pid)
            tries.append(1)
            f, _ = h.request("focus-%d-%d" % (pid, len(tries)), timeout=10)
            self.assertNotEqual(f.get("app"), "forged.app")
            return f.get("pid") == pid
        wait_for(named, timeout, "a snapshot naming %d" % pid)

    def test_forged_reports(self):
        pid = self.window("wayland")
        h = self.helper()
        self.focused(h, pid, 30)
        name = "io.focustap.KWin.p%d" % h.p.pid
        script = os.path.join(self.tmp, "forged.js")
        with open(script, "w") as f:
            f.write(FORGED_SCRIPT % {"name": name, "guess": "0" * 32})
        flood = [sys.executable, "-c", FLOOD, name]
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


class FakeShell(Peers):
    """GNOME Shell played by harness/fake_shell.py on a private session bus: the compositor (it
    listens on the Wayland socket) names a real process of the test's; an impostor that takes the
    name over names process 1."""

    def setUp(self):
        super().setUp()
        self.session_bus()
        self.env["WAYLAND_DISPLAY"] = "wayland-fake"
        self.app = self.spawn(["sleep", "600"])

    def shell(self, mode, pid):
        p = self.spawn([sys.executable, os.path.join(HARNESS, "fake_shell.py"), mode, str(pid)],
                       stdout=subprocess.PIPE, text=True)
        self.assertEqual(p.stdout.readline().strip(), "ready")
        return p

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

"""The hostile and restarting peers that e2e_hostile and bench/peers.py put the helper against, each
in a folder of its own: a fake sway IPC socket (`FakeSway`), GNOME Shell and an impostor on a
private session bus (`FakeShell`), headless KWin on a session bus at a fixed address (`KWin`), and
the messages a forger sends (`FLOOD`, `FORGED_SCRIPT`). Each class sets its peer up with
`start()` and undoes everything with `close()`; test classes derive from them."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile

from harness import compositors
from harness.desktop import stop, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))


class Peers:
    """A folder of the peer's own (`tmp`, with a runtime folder `run_dir`), the environment a
    helper meets it in (`env`), and the processes started for it, stopped by `close()`."""

    def start(self):
        self.tmp = tempfile.mkdtemp(prefix="focustap-hostile-")
        self.run_dir = os.path.join(self.tmp, "run")
        os.mkdir(self.run_dir, 0o700)
        self.env = {"PATH": "/usr/bin:/bin", "HOME": self.tmp, "XDG_RUNTIME_DIR": self.run_dir}
        self.procs = []

    def close(self):
        for p in reversed(getattr(self, "procs", [])):
            self.end(p)
        if hasattr(self, "tmp"):
            shutil.rmtree(self.tmp, ignore_errors=True)

    def end(self, p):
        try:
            os.kill(p.pid, signal.SIGCONT)  # it may have been stopped
        except ProcessLookupError:
            pass
        stop(p)

    def spawn(self, args, **kw):
        kw.setdefault("stdout", subprocess.DEVNULL)
        kw.setdefault("stderr", subprocess.DEVNULL)
        p = subprocess.Popen(args, env=kw.pop("env", self.env), **kw)
        self.procs.append(p)
        return p

    def ready(self, args):
        """A peer of ours that says "ready" on its standard output once it serves."""
        p = self.spawn(args, stdout=subprocess.PIPE, text=True)
        line = p.stdout.readline().strip()
        if line != "ready":
            raise RuntimeError("%s said %r, not ready" % (args[1], line))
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


class FakeSway(Peers):
    """sway's IPC socket played by fake_sway.py, switched between answers by a control file
    (`say`); the focused view names a real process (`app`)."""

    def start(self):
        super().start()
        self.socket = os.path.join(self.run_dir, "sway-ipc.sock")
        self.control = os.path.join(self.tmp, "control")
        self.app = self.spawn(["sleep", "600"])
        self.say("good")
        self.sway = self.ready([sys.executable, os.path.join(HERE, "fake_sway.py"), self.socket,
                                self.control])
        self.env.update(SWAYSOCK=self.socket, WAYLAND_DISPLAY="wayland-fake")

    def say(self, mode):
        with open(self.control + ".new", "w") as f:
            f.write("%s %d" % (mode, self.app.pid))
        os.replace(self.control + ".new", self.control)


class FakeShell(Peers):
    """GNOME Shell played by fake_shell.py on a private session bus: the compositor (it listens
    on the Wayland socket) names a real process (`app`); an impostor that takes the name over
    names process 1."""

    def start(self):
        super().start()
        self.session_bus()
        self.env["WAYLAND_DISPLAY"] = "wayland-fake"
        self.app = self.spawn(["sleep", "600"])

    def shell(self, mode, pid):
        return self.ready([sys.executable, os.path.join(HERE, "fake_shell.py"), mode, str(pid)])


class KWin(Peers):
    """Headless KWin as e2e_wayland runs it, on a private session bus at a fixed address (so that
    the bus can be started again where the helper looks for it)."""

    dbus = compositors.KWin.dbus
    scripting = compositors.KWin.scripting
    script_loaded = compositors.KWin.script_loaded
    activate = compositors.KWin.activate
    window = compositors.KWin.window

    @staticmethod
    def missing():
        return compositors.KWin.missing()

    def start(self):
        super().start()
        self.bus_path = os.path.join(self.tmp, "bus")
        self.env.update(DBUS_SESSION_BUS_ADDRESS="unix:path=" + self.bus_path,
                        WAYLAND_DISPLAY="kwin-test")
        self.binary = os.path.join(self.tmp, "kwin_wayland")  # see compositors.py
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
        """Snapshots from helper `h`, the window of `pid` activated now and then, until one names
        it; none may name the forger's window."""
        tries = []

        def named():
            if len(tries) % 50 == 0:
                self.activate(pid)
            tries.append(1)
            f, _ = h.request("focus-%d-%d" % (pid, len(tries)), timeout=10)
            if f.get("app") == "forged.app":
                raise AssertionError("a forged window reported: %r" % f)
            return f.get("pid") == pid
        wait_for(named, timeout, "a snapshot naming %d" % pid)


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

"""A private virtual desktop for end-to-end tests: Xvfb, openbox, optionally a session bus with
the accessibility bus, and helpers to run focustap on it. Everything started is stopped again,
newest first."""
import json
import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def wait_for(predicate, timeout, what):
    """Polls `predicate` until it returns something true; a deadline, not a sleep."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(what)
        time.sleep(0.01)


USE_NAMES = """
import sys
from gi.repository import Gio
flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
         Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
while True:
    c = Gio.DBusConnection.new_for_address_sync(sys.argv[1], flags, None, None)
    number = int(c.get_unique_name().rsplit(".", 1)[1])
    c.close_sync(None)
    if number >= int(sys.argv[2]):
        break
"""


class Desktop:
    def __init__(self, accessibility=False):
        self.procs = []
        self.tmp = tempfile.mkdtemp(prefix="focustap-e2e-")
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS",
                                 "WAYLAND_DISPLAY")}
        self.env["XDG_RUNTIME_DIR"] = os.path.join(self.tmp, "run")
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        self.env["GSETTINGS_BACKEND"] = "memory"
        self.env["NO_AT_BRIDGE"] = "0" if accessibility else "1"
        self.env["HOME"] = self.tmp
        try:
            self._start_display()
            self._start_session_bus()
            if accessibility:
                self._start_accessibility()
        except BaseException:
            self.close()
            raise

    def spawn(self, args, **kw):
        p = subprocess.Popen(args, env=kw.pop("env", self.env), **kw)
        self.procs.append(p)
        return p

    def _start_x(self):
        r, w = os.pipe()
        # -noreset: a reset when the last client leaves drops the root window's properties
        # (AT_SPI_BUS among them), which a real session keeps.
        self.xvfb = self.spawn(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24",
                                "-nolisten", "tcp", "-noreset"], pass_fds=(w,),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        # Xvfb writes the number and the line feed in two writes: closing the pipe between them
        # would end it (then openbox "never comes up"). Read up to the line feed.
        number = b""
        deadline = time.monotonic() + 15
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([r], [], [], max(0, deadline - time.monotonic()))
            chunk = os.read(r, 32) if ready else b""
            if not chunk:
                os.close(r)
                raise TimeoutError("Xvfb did not start")
            number += chunk
        os.close(r)
        number = number.decode().strip()
        self.env["DISPLAY"] = ":" + number

    def _start_display(self):
        # Now and then openbox never comes up on a fresh server, however often it is started
        # again (seen about once in fifteen); a new server fixes that.
        for attempt in range(4):
            self._start_x()
            marker = os.path.join(self.tmp, "openbox-up-%d" % attempt)
            wm = self.spawn(["openbox", "--sm-disable", "--startup", "touch " + marker],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                wait_for(lambda: os.path.exists(marker), 5, "openbox")
                self.wm = wm
                return
            except TimeoutError:
                self.stop(wm)
                self.stop(self.xvfb)
        raise TimeoutError("openbox did not start")

    def _start_session_bus(self):
        # GApplication needs it to register, and so to tag its windows with its id.
        bus = self.spawn(["dbus-daemon", "--session", "--nofork", "--print-address"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()

    def _start_accessibility(self):
        self.bus_launcher = self.spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately",
                                        "--a11y=1"], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        wait_for(lambda: self._has_owner("org.a11y.Bus"), 10, "accessibility bus")
        self.registry = self.spawn(["/usr/libexec/at-spi2-registryd"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        address = self.accessibility_address()
        wait_for(lambda: self._has_owner("org.a11y.atspi.Registry", address), 10, "registry")

    def kill_accessibility(self):
        """Kills the accessibility bus, its launcher and the registry."""
        for pid in self.children(self.bus_launcher) + [self.bus_launcher.pid, self.registry.pid]:
            os.kill(pid, signal.SIGKILL)
        for p in (self.bus_launcher, self.registry):
            p.wait()
        # Its address stays on the root window (Xvfb runs with -noreset) until the new launcher
        # writes its own: a registry or application started before would go to the dead bus.
        subprocess.run(["xprop", "-root", "-remove", "AT_SPI_BUS"], env=self.env, check=True)

    def start_accessibility(self):
        """The accessibility bus and its registry again: a new bus at a new address, which
        numbers its connections from the start again."""
        self._start_accessibility()

    def accessibility_address(self):
        return subprocess.run(
            ["dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus",
             "/org/a11y/bus", "org.a11y.Bus.GetAddress"], env=self.env, capture_output=True,
            text=True, check=True).stdout.strip()

    def bus_names(self):
        """The unique names on the accessibility bus now, with the process behind each."""
        bus = "--bus=" + self.accessibility_address()
        out = subprocess.run(["dbus-send", bus, "--print-reply", "--dest=org.freedesktop.DBus",
                              "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"],
                             env=self.env, capture_output=True, text=True, check=True).stdout
        names = {}
        for name in re.findall(r'string "(:[0-9.]+)"', out):
            r = subprocess.run(["dbus-send", bus, "--print-reply=literal",
                                "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus.GetConnectionUnixProcessID",
                                "string:" + name], env=self.env, capture_output=True, text=True)
            if r.returncode == 0:
                names[name] = int(r.stdout.split()[-1])
        return names

    def use_names_up_to(self, number):
        """Connects to the accessibility bus and leaves again until the bus has given out the
        unique name :1.`number` (or a later one): the next client gets the one after."""
        subprocess.run(["/usr/bin/python3", "-c", USE_NAMES, self.accessibility_address(),
                        str(number)], env=self.env, check=True, timeout=30)

    def name_of(self, pid):
        """The unique name of `pid`'s connection to the accessibility bus, or None."""
        return next((n for n, p in self.bus_names().items() if p == pid), None)

    def _has_owner(self, name, address=None):
        bus = ["--bus=" + address] if address else ["--session"]
        r = subprocess.run(["dbus-send", *bus, "--print-reply", "--dest=org.freedesktop.DBus",
                            "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                            "string:" + name], env=self.env, capture_output=True, text=True)
        return r.returncode == 0 and "true" in r.stdout

    def fixture(self, title="Focustap Fixture", focus="entry"):
        """Starts the GTK fixture; returns once its window is mapped, focused and active."""
        p = self.spawn(["/usr/bin/python3", os.path.join(HERE, "fixture.py"), title, focus],
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        ready, _, _ = select.select([p.stdout], [], [], 20)
        if not ready or p.stdout.readline().strip() != "ready":
            raise TimeoutError("fixture window")
        wid = int(self.xdotool("search", "--sync", "--name", "^" + title + "$").split()[0])
        self.xdotool("windowactivate", "--sync", str(wid))
        return p, wid

    def chromium_command(self, page):
        """Chromium on a local page, with a profile of its own and its accessibility on."""
        return ["chromium", "--no-sandbox", "--force-renderer-accessibility",
                "--user-data-dir=" + tempfile.mkdtemp(dir=self.tmp), "--no-first-run",
                "--disable-gpu", "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--disable-dev-shm-usage", "--no-default-browser-check",
                "--password-store=basic", "file://" + page]

    def chromium(self, page, title):
        """Starts Chromium on a local page; returns once its window is active."""
        p = self.spawn(self.chromium_command(page), env=dict(self.env, ACCESSIBILITY_ENABLED="1"),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        def find():
            r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title],
                               env=self.env, capture_output=True, text=True)
            return r.stdout.split()
        wid = int(wait_for(find, 60, "Chromium's window")[0])
        self.xdotool("windowactivate", "--sync", str(wid))
        return p, wid

    def children(self, p):
        """Process ids of `p`'s children."""
        out = []
        for entry in os.listdir("/proc"):
            try:
                with open("/proc/%s/stat" % entry) as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == p.pid:
                        out.append(int(entry))
            except (OSError, ValueError, IndexError):
                pass
        return out

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True,
                              check=True, timeout=30).stdout

    def stop(self, p):
        stop(p)
        if p in self.procs:
            self.procs.remove(p)

    def close(self):
        for p in reversed(list(self.procs)):
            try:
                os.kill(p.pid, signal.SIGCONT)  # a test may have frozen it
            except ProcessLookupError:
                pass
            self.stop(p)
        shutil.rmtree(self.tmp, ignore_errors=True)


def stop(p):
    """Ends a process this test started (terminate, then kill) and closes its pipes."""
    if p.poll() is None:
        p.terminate()
        try:
            p.wait(5)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
    for stream in (p.stdin, p.stdout, p.stderr):
        if stream:
            stream.close()


def wakeups(pid):
    """Context switches of every thread of a process so far: each is a wake-up."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, task)) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except FileNotFoundError:
            pass  # a thread that ended meanwhile
    return total


class Helper:
    """focustap over real pipes."""

    def __init__(self, binary, env):
        """`binary` is the program's path, or a command line ending in it."""
        command = binary if isinstance(binary, list) else [binary]
        self.p = subprocess.Popen(command, env=env, stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.buf = b""
        self.ready = self.message(10)

    def send(self, obj):
        self.p.stdin.write((json.dumps(obj) + "\n").encode())
        self.p.stdin.flush()

    def message(self, timeout=5.0):
        """The next message, or None after `timeout` seconds."""
        deadline = time.monotonic() + timeout
        while b"\n" not in self.buf:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([self.p.stdout], [], [], left)
            if not ready:
                return None
            chunk = os.read(self.p.stdout.fileno(), 65536)
            if not chunk:
                return None
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return json.loads(line)

    def request(self, id_, timeout=5.0):
        """Asks for a snapshot; returns (its reply, the tap events written before it)."""
        self.send({"front": id_})
        taps = []
        while True:
            m = self.message(timeout)
            if m is None:
                raise TimeoutError("no reply to " + repr(id_))
            if m.get("id") == id_ and "front" in m:
                return m["front"], taps
            taps.append(m)

    def close(self):
        if not self.p.stdin.closed:
            self.p.stdin.close()
        if self.p.poll() is None:
            try:
                self.p.wait(5)
            except subprocess.TimeoutExpired:
                self.p.kill()
                self.p.wait()
        err = self.p.stderr.read()
        for stream in (self.p.stdout, self.p.stderr):
            stream.close()
        return self.p.returncode, err

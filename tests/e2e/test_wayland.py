"""The frontmost application in Wayland sessions, on compositors started by the tests: headless
sway (as an ordinary user the test makes, since sway refuses root), two native Wayland windows with
the same title and one XWayland window, the focus moved by the compositor's own means."""
import glob
import json
import os
import pwd
import shutil
import signal
import subprocess
import tempfile
import threading
import unittest

from harness.desktop import Helper, stop, wait_for

BINARY = os.path.abspath(os.environ.get("FOCUSTAP_BIN", "build/focustap"))
FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "harness", "fixture.py")
USER = "focustap-wl"


def focus_each(h, pids, activate):
    """Gives each window the focus in turn (`activate(pid)`, again every 50 requests until a
    snapshot names it), three rounds; yields for rounds 1 and 2 the pid, the one focused before it
    and the snapshots requested until one named it. Round 0 only waits for each window to map: a
    compositor activates a window as it maps."""
    previous = None
    for round_ in range(3):
        for pid in pids:
            seen = []

            def settled():
                if len(seen) % 50 == 0:
                    activate(pid)
                f, _ = h.request("%d-%d-%d" % (pid, round_, len(seen)))
                seen.append(f)
                return f if f.get("pid") == pid else None
            wait_for(settled, 10, "a snapshot naming the window of %d" % pid)
            before, previous = previous, pid
            if round_:
                yield pid, before, seen


class Compositor(unittest.TestCase):
    """A compositor that the test class starts, with what it needs, in a folder of its own
    (`tmp`); its processes (`procs`) are stopped and the folder removed at the end."""

    @classmethod
    def tearDownClass(cls):
        for p in reversed(cls.procs):
            stop(p)
        shutil.rmtree(cls.tmp, ignore_errors=True)


@unittest.skipUnless(shutil.which("sway") and os.geteuid() == 0,
                     "needs sway, and root to make the user it runs as")
class Sway(Compositor):
    @classmethod
    def setUpClass(cls):
        if subprocess.run(["id", USER], capture_output=True).returncode != 0:
            subprocess.run(["useradd", "--no-create-home", "--shell", "/usr/sbin/nologin", USER],
                           check=True)
        user = pwd.getpwnam(USER)
        cls.tmp = tempfile.mkdtemp(prefix="focustap-sway-")
        os.chmod(cls.tmp, 0o755)
        cls.run_dir = os.path.join(cls.tmp, "run")
        os.mkdir(cls.run_dir, 0o700)
        os.chown(cls.run_dir, user.pw_uid, user.pw_gid)
        config = os.path.join(cls.tmp, "config")
        with open(config, "w") as f:
            f.write("xwayland enable\n")
        cls.as_user = ["setpriv", "--reuid=%d" % user.pw_uid, "--regid=%d" % user.pw_gid,
                       "--clear-groups", "--"]
        cls.env = {"PATH": "/usr/bin:/bin", "HOME": cls.tmp, "XDG_RUNTIME_DIR": cls.run_dir,
                   "WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1",
                   "WLR_RENDERER": "pixman"}
        cls.procs = []
        cls.sway = cls.spawn(["sway", "-c", config])
        socket = wait_for(lambda: glob.glob(os.path.join(cls.run_dir, "sway-ipc.*.sock")), 20,
                          "sway's IPC socket")[0]
        wait_for(lambda: os.path.exists(os.path.join(cls.run_dir, "wayland-1")), 20, "wayland")
        cls.env.update(SWAYSOCK=socket, WAYLAND_DISPLAY="wayland-1")

    @classmethod
    def spawn(cls, args, env=None, **kw):
        p = subprocess.Popen(cls.as_user + args, env=env or cls.env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, **kw)
        cls.procs.append(p)
        return p

    def swaymsg(self, *args):
        return subprocess.run(["swaymsg", *args], env=self.env, capture_output=True, text=True,
                              check=True, timeout=10).stdout

    def view_of(self, pid):
        def find(node):
            if node.get("pid") == pid:
                return node
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                found = find(child)
                if found:
                    return found
            return None
        return find(json.loads(self.swaymsg("-t", "get_tree")))

    @classmethod
    def start_accessibility(cls):
        """A session bus and an accessibility bus of the user's, once; and a virtual keyboard,
        without which headless sway gives no window the keyboard focus (nor its frame ACTIVE)."""
        if "DBUS_SESSION_BUS_ADDRESS" in cls.env:
            return
        cls.env["GSETTINGS_BACKEND"] = "memory"
        bus = subprocess.Popen(cls.as_user + ["dbus-daemon", "--session", "--nofork",
                                              "--print-address"], env=cls.env,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        cls.procs.append(bus)
        cls.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        cls.spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately", "--a11y=1"])
        owner = ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                 "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"]
        wait_for(lambda: "true" in subprocess.run(cls.as_user + owner, env=cls.env,
                                                  capture_output=True, text=True).stdout,
                 10, "the accessibility bus")
        cls.spawn(["/usr/libexec/at-spi2-registryd"])
        cls.spawn(["wtype", "-s", "600000", ""])

    def window(self, backend, title="Same Title"):
        env = dict(self.env, GDK_BACKEND=backend)
        if backend == "x11":  # sway starts XWayland on demand and tells its clients where
            env["DISPLAY"] = self.xwayland_display()
        p = self.spawn(["/usr/bin/python3", FIXTURE, title, "entry"], env=env)
        return p.pid, wait_for(lambda: self.view_of(p.pid), 30, "the window of %d" % p.pid)["id"]

    def xwayland_display(self):
        marker = os.path.join(self.run_dir, "display")  # written as the user

        def read():
            if os.path.exists(marker):
                with open(marker) as f:
                    return f.read().strip()
            return None

        self.swaymsg("exec", "echo $DISPLAY > %s" % marker)
        return wait_for(read, 20, "XWayland's DISPLAY")

    def helper_without_ipc(self, source, **env):
        """A helper that is not told where sway's IPC is, and --check's word on its source."""
        env = dict({k: v for k, v in self.env.items() if k != "SWAYSOCK"}, **env)
        check = subprocess.run(self.as_user + [BINARY, "--check"], env=env, capture_output=True,
                               text=True, timeout=10).stdout
        self.assertIn("window source:  " + source, check)
        h = Helper(self.as_user + [BINARY], env)
        self.addCleanup(lambda: self.assertEqual(h.close(), (0, b"")))
        return h

    def test_the_focused_window_of_each_kind(self):
        windows = [self.window("wayland"), self.window("wayland"), self.window("x11")]
        helper_env = dict(self.env)
        check = subprocess.run([BINARY, "--check"], env=helper_env, capture_output=True,
                               text=True, timeout=10).stdout
        self.assertIn("window source:  sway's IPC", check)
        h = Helper(BINARY, helper_env)
        self.addCleanup(lambda: self.assertEqual(h.close(), (0, b"")))
        for round_ in range(2):
            for pid, con in windows:
                with self.subTest(pid=pid, round=round_):
                    self.swaymsg("[con_id=%d]" % con, "focus")
                    front, _ = h.request("%d-%d" % (con, round_))
                    self.assertEqual(front["pid"], pid)
                    self.assertEqual(front["window"], con)
                    # A native window is named by its app id, an XWayland one by WM_CLASS.
                    name = "Fixture.py" if pid == windows[2][0] else "fixture.py"
                    self.assertEqual((front["app"], front["bundle"]), (name, name))

    @unittest.skipUnless(shutil.which("kwrite"), "needs kwrite (scripts/deps.sh test)")
    def test_the_title_the_compositor_shows(self):
        # Qt's window element leaves out what KDE adds to the title ("notes.txt " where sway shows
        # "notes.txt  — KWrite"): the title is the one the compositor shows.
        self.start_accessibility()
        text = os.path.join(self.tmp, "notes.txt")
        with open(text, "w") as f:
            f.write("notes\n")
        p = self.spawn(["kwrite", text], env=dict(self.env, QT_QPA_PLATFORM="wayland",
                                                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1"))
        view = wait_for(lambda: self.view_of(p.pid), 60, "KWrite's window")
        self.swaymsg("[con_id=%d]" % view["id"], "focus")
        h = Helper(self.as_user + [BINARY], self.env)
        self.addCleanup(lambda: self.assertEqual(h.close(), (0, b"")))
        front = wait_for(lambda: (lambda f: f if f.get("pid") == p.pid and "title" in f else None)(
            h.request("kwrite")[0]), 60, "KWrite's title")
        shown = self.view_of(p.pid)["name"]
        self.assertIn("KWrite", shown)
        self.assertEqual(front["title"], shown)
        stop(p)

    def test_sway_used_once_its_socket_answers(self):
        """At login a helper may start before sway's IPC answers where $SWAYSOCK says: a later
        snapshot comes from it, and every one after."""
        pid, con = self.window("wayland", "Raced")
        later = os.path.join(self.run_dir, "later-%d.sock" % con)
        h = Helper(BINARY, dict(self.env, SWAYSOCK=later))
        self.addCleanup(lambda: self.assertEqual(h.close(), (0, b"")))
        self.swaymsg("[con_id=%d]" % con, "focus")
        h.request("before")
        os.symlink(self.env["SWAYSOCK"], later)
        self.addCleanup(os.unlink, later)
        wait_for(lambda: h.request("after")[0].get("window") == con, 10,
                 "a snapshot from sway's IPC")
        for i in range(10):
            front, _ = h.request("then-%d" % i)
            self.assertEqual((front.get("pid"), front.get("window")), (pid, con))

    def test_a_named_window_source(self):
        cases = (
            ("wlr", "the compositor's wlr foreign-toplevel list",
             "(named by FOCUSTAP_WINDOW_SOURCE)"),
            ("swayy", "sway's IPC", "(FOCUSTAP_WINDOW_SOURCE=swayy names no window source: one "
             "of sway, kwin, gnome, wlr, atspi or x11)"),
            ("kwin", "sway's IPC", "(FOCUSTAP_WINDOW_SOURCE=kwin does not answer: KWin is not on "
             "the session bus)"),
        )
        for name, source, note in cases:
            with self.subTest(name):
                out = subprocess.run([BINARY, "--check"],
                                     env=dict(self.env, FOCUSTAP_WINDOW_SOURCE=name),
                                     capture_output=True, text=True, timeout=20).stdout
                self.assertIn("window source:  " + source, out)
                self.assertIn(note, out)

    def test_the_active_frame_where_the_compositor_tells_nothing(self):
        # A Wayland desktop without IPC that the helper knows (here sway's, hidden from it): the
        # application whose frame is ACTIVE on the accessibility bus.
        self.start_accessibility()
        windows = [self.window("wayland"), self.window("wayland")]
        # sway's toplevel list would come first
        h = self.helper_without_ipc("the accessibility bus", FOCUSTAP_WINDOW_SOURCE="atspi")
        numbers = {}
        for round_ in range(2):
            for pid, con in windows:
                with self.subTest(pid=pid, round=round_):
                    self.swaymsg("[con_id=%d]" % con, "focus")
                    front = wait_for(lambda: (lambda f: f if f.get("pid") == pid else None)(
                        h.request("%d-%d" % (con, round_))[0]), 5, "the focused window")
                    self.assertEqual(front["title"], "Same Title")
                    # One number per window, kept while it lives.
                    self.assertEqual(numbers.setdefault(pid, front["window"]), front["window"])
        self.assertEqual(len(set(numbers.values())), 2)

    def test_the_activated_toplevel_where_only_the_protocol_tells(self):
        # A wlroots compositor without IPC that the helper knows (here sway's, hidden from it): the
        # foreign-toplevel list names app id and title; the process comes from XWayland, or from
        # the accessibility bus where the title is the window's alone.
        self.start_accessibility()
        same = [self.window("wayland"), self.window("wayland")]
        xwayland = self.window("x11")
        unique = self.window("wayland", "Unique Title")
        h = self.helper_without_ipc("the compositor's wlr foreign-toplevel list",
                                    DISPLAY=self.xwayland_display())  # as a session gives all
        numbers = {}
        for round_ in range(2):
            for (pid, con), title, name in [(same[0], "Same Title", "fixture.py"),
                                            (same[1], "Same Title", "fixture.py"),
                                            (xwayland, "Same Title", "Fixture.py"),
                                            (unique, "Unique Title", "fixture.py")]:
                with self.subTest(pid=pid, round=round_):
                    self.swaymsg("[con_id=%d]" % con, "focus")
                    seen = []

                    def settled():
                        f, _ = h.request("%d-%d-%d" % (con, round_, len(seen)))
                        seen.append(f)
                        # Two native windows named alike: no process; the others' comes.
                        return f if ("pid" in f) == (pid not in (same[0][0], same[1][0])) else None
                    front = wait_for(settled, 10, "the focused window's snapshot")
                    for f in seen:  # never another window's process
                        self.assertIn(f.get("pid", pid), (pid,))
                    self.assertEqual((front["app"], front["bundle"]), (name, name))
                    self.assertEqual(front.get("title"), title)
                    self.assertEqual(numbers.setdefault(pid, front["window"]), front["window"])
        self.assertEqual(len(set(numbers.values())), 4)


@unittest.skipUnless(shutil.which("kwin_wayland"), "needs kwin_wayland")
class KWin(Compositor):
    """Headless KWin on a private session bus, with XWayland; the helper learns the active window
    from a script it loads into KWin."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="focustap-kwin-")
        cls.procs = []
        cls.env = cls.session(cls.tmp, cls.procs)
        cls.display = cls.start_kwin(cls.tmp, cls.env, cls.procs)

    @staticmethod
    def session(tmp, procs):
        """A runtime folder and a session bus in `tmp`, for a KWin to come."""
        run_dir = os.path.join(tmp, "run")
        os.mkdir(run_dir, 0o700)
        env = {"PATH": "/usr/bin:/bin", "HOME": tmp, "XDG_RUNTIME_DIR": run_dir,
               "WAYLAND_DISPLAY": "kwin-test"}
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address"],
                               env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               text=True)
        procs.append(bus)
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        return env

    @staticmethod
    def start_kwin(tmp, env, procs):
        """KWin on that session; returns its XWayland's DISPLAY."""
        # The packaged binary carries a file capability that this sandbox cannot grant; a copy has
        # none, and must keep its name (its platform plugin checks it).
        binary = os.path.join(tmp, "kwin_wayland")
        shutil.copy("/usr/bin/kwin_wayland", binary)
        marker = os.path.join(tmp, "display")
        procs.append(subprocess.Popen(
            [binary, "--virtual", "--width", "1280", "--height", "800", "--socket", "kwin-test",
             "--no-lockscreen", "--no-global-shortcuts", "--xwayland",
             "sh -c 'echo \"$DISPLAY\" > %s'" % marker],
            env=dict(env, QT_QPA_PLATFORM="wayland-org.kde.kwin.qpa"),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

        def display():
            if os.path.exists(marker):
                with open(marker) as f:
                    return f.read().strip()
            return None
        return wait_for(display, 30, "KWin's XWayland")

    def dbus(self, *args):
        return subprocess.run(["dbus-send", "--session", "--print-reply", *args], env=self.env,
                              capture_output=True, text=True, timeout=10)

    def scripting(self, method, *args):
        return self.dbus("--dest=org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting." + method,
                         *args).stdout

    def script_loaded(self, name):
        return "boolean true" in self.scripting("isScriptLoaded", "string:" + name)

    def activate(self, pid):
        """Activates the window of `pid` through a KWin script: KWin's own means."""
        path = os.path.join(self.tmp, "activate.js")
        with open(path, "w") as f:
            f.write("for (const w of (workspace.windowList || workspace.clientList)())\n"
                    "  if (w.pid === %d) {\n"
                    "    if (workspace.activeWindow !== undefined) workspace.activeWindow = w;\n"
                    "    else workspace.activeClient = w;\n"
                    "  }\n" % pid)
        self.scripting("unloadScript", "string:test-activate")
        self.assertNotIn("int32 -1", self.scripting("loadScript", "string:" + path,
                                                     "string:test-activate"))
        self.scripting("start")

    def window(self, backend, title="Same Title"):
        env = dict(self.env, GDK_BACKEND=backend)
        if backend == "x11":
            env["DISPLAY"] = self.display
        p = subprocess.Popen(["/usr/bin/python3", FIXTURE, title, "entry"], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(p)
        return p.pid

    def helper(self):
        h = Helper([BINARY], self.env)
        first, _ = h.request("first")
        return h, first

    def test_the_active_window_of_each_kind_and_no_script_left(self):
        pids = [self.window("wayland"), self.window("wayland"), self.window("x11")]
        check = subprocess.run([BINARY, "--check"], env=self.env, capture_output=True, text=True,
                               timeout=10).stdout
        self.assertIn("window source:  KWin", check)
        h, _ = self.helper()
        script = "focustap-%d" % h.p.pid
        self.assertTrue(self.script_loaded(script))
        numbers = {}
        for pid, before, seen in focus_each(h, pids, self.activate):
            # Until KWin's report comes, the window before (or none: KWin reports the old window's
            # deactivation first); never another.
            for f in seen:
                self.assertIn(f.get("pid"), (pid, before, None))
                self.assertEqual("pid" in f, "app" in f)
            # KWin gives the app id, or the WM_CLASS class in lower case.
            self.assertEqual((seen[-1]["app"], seen[-1]["bundle"]), ("fixture.py",) * 2)
            self.assertEqual(numbers.setdefault(pid, seen[-1]["window"]), seen[-1]["window"])
        self.assertEqual(len(set(numbers.values())), 3)

        # Reports come from KWin only: another client of the bus is refused.
        forged = self.dbus("--dest=io.focustap.KWin.p%d" % h.p.pid, "/",
                           "io.focustap.KWin.Active", "string:1", "string:forged",
                           "string:Forged", "string:{x}", "string:900", "string:900")
        self.assertIn("AccessDenied", forged.stderr)
        self.assertEqual(h.request("after")[0].get("pid"), pids[-1])

        self.assertEqual(h.close(), (0, b""))
        self.assertFalse(self.script_loaded(script))

    def test_kwin_used_once_it_comes(self):
        """At login a helper may start before KWin is on the session bus: a later snapshot comes
        from KWin's script, and every one after."""
        tmp = tempfile.mkdtemp(prefix="late-", dir=self.tmp)
        procs = []
        self.addCleanup(lambda: [stop(p) for p in reversed(procs)])
        env = self.session(tmp, procs)
        h = Helper([BINARY], env)
        self.addCleanup(lambda: self.assertEqual(h.close(), (0, b"")))
        h.request("before KWin")
        self.start_kwin(tmp, env, procs)
        window = subprocess.Popen(["/usr/bin/python3", FIXTURE, "Late", "entry"],
                                  env=dict(env, GDK_BACKEND="wayland"),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(window)
        wait_for(lambda: h.request("after")[0].get("pid") == window.pid, 30,
                 "a snapshot from KWin's script")
        for i in range(10):
            self.assertEqual(h.request("then-%d" % i)[0].get("pid"), window.pid)

    def test_the_script_goes_with_a_helper_ended_by_a_signal(self):
        pids = [self.window("wayland", "Signalled"), self.window("wayland", "Signalled too")]
        for how in (signal.SIGTERM, signal.SIGKILL):
            with self.subTest(signal=how):
                h, _ = self.helper()
                script = "focustap-%d" % h.p.pid
                self.assertTrue(self.script_loaded(script))
                h.p.send_signal(how)
                self.assertEqual(h.close(), (-how, b""))
                tries = []

                def unloaded():
                    if how == signal.SIGKILL and len(tries) % 50 == 0:
                        # Nothing of the helper ran: its script finds it gone at the next window
                        # activated.
                        self.activate(pids[len(tries) // 50 % 2])
                    tries.append(1)
                    return not self.script_loaded(script)
                wait_for(unloaded, 10, "the script unloaded")


SYSTEM_BUS = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/><allow own="*"/>
    <allow send_type="method_call"/><allow send_type="signal"/>
    <allow send_type="method_return"/><allow send_type="error"/>
    <allow receive_type="method_call"/><allow receive_type="signal"/>
    <allow receive_type="method_return"/><allow receive_type="error"/>
  </policy>
</busconfig>
"""

# The test's own extension: moves the focus as the Shell itself does, and tells where XWayland is.
DRIVER = """const { Gio, GLib } = imports.gi;
const Main = imports.ui.main;
const IFACE = `<node><interface name="io.focustap.Test">
  <method name="Activate"><arg type="i" direction="in"/><arg type="b" direction="out"/></method>
  <method name="Env"><arg type="s" direction="in"/><arg type="s" direction="out"/></method>
</interface></node>`;
class Driver {
    Activate(pid) {
        for (const actor of global.get_window_actors()) {
            const w = actor.get_meta_window();
            if (w.get_pid() === pid) {
                Main.activateWindow(w);
                return true;
            }
        }
        return false;
    }
    Env(name) { return GLib.getenv(name) ?? ''; }
}
let exported = null;
function init() {
    return {
        enable() {
            Main.overview.hide();
            exported = Gio.DBusExportedObject.wrapJSObject(IFACE, new Driver());
            exported.export(Gio.DBus.session, '/io/focustap/Test');
        },
        disable() { exported.unexport(); exported = null; },
    };
}
"""
EXTENSION = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "gnome-shell", "43-44", "focustap@focustap")


@unittest.skipUnless(shutil.which("gnome-shell"), "needs gnome-shell")
class GnomeShell(Compositor):
    """Headless GNOME Shell with private session and system buses and a private home, into which
    the repository's extension is installed and enabled."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="focustap-gnome-")
        run_dir = os.path.join(cls.tmp, "run")
        os.mkdir(run_dir, 0o700)
        extensions = os.path.join(cls.tmp, ".local", "share", "gnome-shell", "extensions")
        shutil.copytree(EXTENSION, os.path.join(extensions, "focustap@focustap"))
        driver = os.path.join(extensions, "driver@focustap.test")
        os.makedirs(driver)
        with open(os.path.join(driver, "metadata.json"), "w") as f:
            json.dump({"uuid": "driver@focustap.test", "name": "test driver",
                       "description": "moves the focus for tests", "shell-version": ["43", "44"]},
                      f)
        with open(os.path.join(driver, "extension.js"), "w") as f:
            f.write(DRIVER)
        system_bus = os.path.join(cls.tmp, "system_bus")
        config = os.path.join(cls.tmp, "system.conf")
        with open(config, "w") as f:
            f.write(SYSTEM_BUS % system_bus)
        cls.env = {"PATH": "/usr/bin:/bin", "HOME": cls.tmp, "XDG_RUNTIME_DIR": run_dir,
                   "GSETTINGS_BACKEND": "memory", "WAYLAND_DISPLAY": "gnome-test",
                   "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=" + system_bus}
        cls.procs = [subprocess.Popen(["dbus-daemon", "--config-file=" + config, "--nofork"],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address"],
                               env=cls.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               text=True)
        cls.procs.append(bus)
        cls.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        wait_for(lambda: os.path.exists(system_bus), 10, "the system bus")
        cls.shell_process = subprocess.Popen(
            ["gnome-shell", "--headless", "--wayland", "--virtual-monitor", "1280x800",
             "--wayland-display=gnome-test"], env=cls.env, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        cls.procs.append(cls.shell_process)
        for uuid in ("focustap@focustap", "driver@focustap.test"):
            wait_for(lambda: "true" in cls.shell("/org/gnome/Shell",
                                                 "org.gnome.Shell.Extensions.EnableExtension",
                                                 "string:" + uuid), 60, "GNOME Shell")
        cls.display = wait_for(lambda: cls.driver("Env", "string:DISPLAY", check=False), 30,
                               "XWayland")
        cls.xauthority = cls.driver("Env", "string:XAUTHORITY")

    @classmethod
    def shell(cls, path, method, *args):
        return subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.gnome.Shell",
                               path, method, *args], env=cls.env, capture_output=True, text=True,
                              timeout=10).stdout

    @classmethod
    def driver(cls, method, *args, check=True):
        out = cls.shell("/io/focustap/Test", "io.focustap.Test." + method, *args)
        if check and not out:
            raise AssertionError("the test driver did not answer " + method)
        value = out.split("\n", 1)[1].strip() if "\n" in out else ""
        return value.split(None, 1)[1].strip('"') if value else ""

    def window(self, backend, title="Same Title"):
        env = dict(self.env, GDK_BACKEND=backend)
        if backend == "x11":
            env.update(DISPLAY=self.display, XAUTHORITY=self.xauthority)
        p = subprocess.Popen(["/usr/bin/python3", FIXTURE, title, "entry"], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(p)
        return p.pid

    def check(self):
        return subprocess.run([BINARY, "--check"], env=self.env, capture_output=True, text=True,
                              timeout=10).stdout

    def extension(self, method):
        self.shell("/org/gnome/Shell", "org.gnome.Shell.Extensions.%sExtension" % method,
                   "string:focustap@focustap")

    def reference_window(self, pid):
        """The window number that a helper started now, with the extension there, gives the
        window of `pid` once it has the focus: Mutter's window id."""
        h = Helper([BINARY], self.env)
        self.addCleanup(h.close)

        def focused():
            self.driver("Activate", "int32:%d" % pid)
            f, _ = h.request("reference")
            return f.get("window") if f.get("pid") == pid else None
        return wait_for(focused, 30, "a snapshot naming %d" % pid)

    def assert_later_snapshots_from_the_extension(self, h, pid, window):
        def from_extension():
            self.driver("Activate", "int32:%d" % pid)
            f, _ = h.request("later")
            return (f.get("pid"), f.get("window")) == (pid, window)
        wait_for(from_extension, 15, "a snapshot from the extension")
        for i in range(10):  # and none from a worse source after it
            f, _ = h.request("then-%d" % i)
            self.assertEqual((f.get("pid"), f.get("window")), (pid, window))

    def test_the_extension_enabled_after_the_helper_started(self):
        pid = self.window("wayland", "Enabled later")
        window = self.reference_window(pid)
        self.extension("Disable")
        self.addCleanup(self.extension, "Enable")
        h = Helper([BINARY], self.env)
        self.addCleanup(lambda: self.assertEqual(h.close(), (0, b"")))
        h.request("without")
        self.extension("Enable")
        self.assert_later_snapshots_from_the_extension(h, pid, window)

    def test_the_shell_stopped_across_the_first_snapshot(self):
        pid = self.window("wayland", "Stopped")
        window = self.reference_window(pid)
        h = Helper([BINARY], self.env)
        self.addCleanup(lambda: self.assertEqual(h.close(), (0, b"")))
        shell = self.shell_process.pid
        # Resumed whatever happens; the stop itself is what is tested, not a wait.
        resume = threading.Timer(1.0, os.kill, (shell, signal.SIGCONT))
        self.addCleanup(os.kill, shell, signal.SIGCONT)
        self.addCleanup(resume.cancel)
        os.kill(shell, signal.SIGSTOP)
        resume.start()
        h.request("while stopped", timeout=15)
        resume.join()
        self.assert_later_snapshots_from_the_extension(h, pid, window)

    def test_the_focused_window_of_each_kind(self):
        pids = [self.window("wayland"), self.window("wayland"), self.window("x11")]
        self.assertIn("window source:  GNOME Shell, through this helper's extension", self.check())
        h = Helper([BINARY], self.env)
        self.addCleanup(lambda: self.assertEqual(h.close(), (0, b"")))
        numbers = {}
        for pid, _, seen in focus_each(h, pids,
                                       lambda pid: self.driver("Activate", "int32:%d" % pid)):
            for f in seen:  # the Shell answers for the moment asked: no stale window
                self.assertEqual(f.get("pid"), pid)
            name = "Fixture.py" if pid == pids[2] else "fixture.py"
            self.assertEqual((seen[-1]["app"], seen[-1]["bundle"]), (name, "org.focustap.Fixture"))
            self.assertEqual(numbers.setdefault(pid, seen[-1]["window"]), seen[-1]["window"])
        self.assertEqual(len(set(numbers.values())), 3)

    def test_without_the_extension_check_says_how_to_get_it(self):
        self.shell("/org/gnome/Shell", "org.gnome.Shell.Extensions.DisableExtension",
                   "string:focustap@focustap")
        self.addCleanup(self.shell, "/org/gnome/Shell",
                        "org.gnome.Shell.Extensions.EnableExtension", "string:focustap@focustap")
        check = self.check()
        self.assertIn("GNOME Shell runs without this helper's extension; fix: gnome-extensions "
                      "install", check)
        self.assertNotIn("window source:  GNOME Shell", check)


if __name__ == "__main__":
    unittest.main(verbosity=2)

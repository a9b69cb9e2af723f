"""The Wayland compositors the tests and the benchmarks run, headless: sway (as an ordinary user
made for it, since sway refuses root), KWin and GNOME Shell (with this helper's extension and a
test driver). Each class starts its compositor with `start()` and stops it with `close()`, keeping
the compositor's environment (`env`), its processes (`procs`) and its folder (`tmp`) on the class;
`missing()` says why it cannot run here, or None. Test classes derive from them."""
import glob
import json
import os
import pwd
import shutil
import subprocess
import tempfile

from harness.desktop import stop, wait_for

FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixture.py")
USER = "focustap-wl"


class Compositor:
    @classmethod
    def close(cls):
        for p in reversed(cls.procs):
            stop(p)
        shutil.rmtree(cls.tmp, ignore_errors=True)


class Sway(Compositor):
    @staticmethod
    def missing():
        if not shutil.which("sway"):
            return "needs sway"
        if os.geteuid() != 0:
            return "needs root, to make the user sway runs as"
        return None

    @classmethod
    def start(cls):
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


class KWin(Compositor):
    """Headless KWin on a private session bus, with XWayland."""

    @staticmethod
    def missing():
        return None if shutil.which("kwin_wayland") else "needs kwin_wayland"

    @classmethod
    def start(cls):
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
        if "int32 -1" in self.scripting("loadScript", "string:" + path, "string:test-activate"):
            raise AssertionError("KWin did not load the activating script")
        self.scripting("start")

    def window(self, backend, title="Same Title"):
        env = dict(self.env, GDK_BACKEND=backend)
        if backend == "x11":
            env["DISPLAY"] = self.display
        p = subprocess.Popen(["/usr/bin/python3", FIXTURE, title, "entry"], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(p)
        return p.pid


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
EXTENSION = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))), "gnome-shell", "43-44", "focustap@focustap")


class GnomeShell(Compositor):
    """Headless GNOME Shell with private session and system buses and a private home, into which
    the repository's extension is installed and enabled."""

    @staticmethod
    def missing():
        return None if shutil.which("gnome-shell") else "needs gnome-shell"

    @classmethod
    def start(cls):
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

    def extension(self, method):
        self.shell("/org/gnome/Shell", "org.gnome.Shell.Extensions.%sExtension" % method,
                   "string:focustap@focustap")

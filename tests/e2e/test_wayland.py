"""The frontmost application in Wayland sessions, on compositors started by the tests: headless
sway (as an ordinary user the test makes, since sway refuses root), two native Wayland windows with
the same title and one XWayland window, the focus moved by the compositor's own means."""
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import unittest

from harness import compositors
from harness.compositors import FIXTURE
from harness.desktop import Helper, stop, wait_for

BINARY = os.path.abspath(os.environ.get("FOCUSTAP_BIN", "build/focustap"))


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


class Started(unittest.TestCase):
    """A test class whose compositor starts before its first test and stops after its last."""

    @classmethod
    def setUpClass(cls):
        cls.start()

    @classmethod
    def tearDownClass(cls):
        cls.close()


@unittest.skipIf(compositors.Sway.missing(), compositors.Sway.missing())
class Sway(compositors.Sway, Started):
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


@unittest.skipIf(compositors.KWin.missing(), compositors.KWin.missing())
class KWin(compositors.KWin, Started):
    """Headless KWin on a private session bus, with XWayland; the helper learns the active window
    from a script it loads into KWin."""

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


@unittest.skipIf(compositors.GnomeShell.missing(), compositors.GnomeShell.missing())
class GnomeShell(compositors.GnomeShell, Started):
    """Headless GNOME Shell with private session and system buses and a private home, into which
    the repository's extension is installed and enabled."""

    def check(self):
        return subprocess.run([BINARY, "--check"], env=self.env, capture_output=True, text=True,
                              timeout=10).stdout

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

"""Wine for the Windows build's end-to-end tests and benchmarks: the Wine loader (`WINE`) and the
Win32 fixture (`FIXTURE`, an EDIT, a RichEdit, a password EDIT and a button in one window), started
with `Fixture`; the stand-in UI Automation client, registered with `UiaStandIn`. FOCUSTAP_WINE,
WINDOWS_FIXTURE and UIA_STANDIN name other programs."""
import json
import os
import select
import subprocess
import time

FIXTURE = os.environ.get("WINDOWS_FIXTURE", "build-win/tests/windows/windows_fixture.exe")
WINE = os.environ.get("FOCUSTAP_WINE") or "/usr/lib/wine/wine64"


class Fixture:
    """The Win32 fixture, its window shown; steered with keys, it reports on its standard output."""

    def __init__(self, desktop, env, title):
        self.p = desktop.spawn([WINE, FIXTURE, "window", title], env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL)
        self.buf = b""
        ready = self.line(30).split()
        assert ready[0] == "ready", ready
        self.hwnd, self.pid = int(ready[1]), int(ready[2])
        self.xid = desktop.xdotool("search", "--sync", "--name", "^%s$" % title).split()[0]

    def line(self, timeout=10):
        """Its next line; lines that came in one read wait here, not in a pipe select sees."""
        deadline = time.monotonic() + timeout
        while b"\n" not in self.buf:
            ready, _, _ = select.select([self.p.stdout], [], [],
                                        max(0, deadline - time.monotonic()))
            chunk = os.read(self.p.stdout.fileno(), 4096) if ready else b""
            if not chunk:
                raise TimeoutError("the fixture said nothing")
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return line.decode().strip()


STANDIN = os.environ.get("UIA_STANDIN", "build-win/tests/windows/uia_standin.dll")
CUIAUTOMATION = r"HKLM\Software\Classes\CLSID\{ff48dba4-60ef-4201-aa87-54103eef594e}"


def windows_path(path):
    """The path of a file of this machine as Wine's programs name it (drive Z: is /)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class UiaStandIn:
    """The stand-in UI Automation client (tests/windows/uia_standin.cpp), registered for
    CUIAutomation in the prefix until `close`, and scripted with `scene`. A helper started with
    `env` (which names the control file) reaches it; any other finds no class, as before."""

    def __init__(self, env, directory):
        self.control = os.path.join(directory, "uia.json")
        self.log = self.control + ".log"
        self.env = dict(env, FOCUSTAP_UIA_STANDIN=windows_path(self.control))
        self.existed = self.reg("query", CUIAUTOMATION).returncode == 0
        server = CUIAUTOMATION + r"\InprocServer32"
        for args in (["/ve", "/d", windows_path(STANDIN)], ["/v", "ThreadingModel", "/d", "Both"]):
            r = self.reg("add", server, *args, "/f")
            assert r.returncode == 0, r

    def reg(self, *args):
        return subprocess.run([WINE, "reg", *args], env=self.env, capture_output=True, timeout=60)

    def close(self):
        key = CUIAUTOMATION if not self.existed else CUIAUTOMATION + r"\InprocServer32"
        r = self.reg("delete", key, "/f")
        assert r.returncode == 0, r

    def scene(self, **scene):
        """What the focused element is from now on (see uia_standin.cpp for the keys)."""
        with open(self.control + ".new", "w", encoding="utf-8") as f:
            json.dump(scene, f)
        os.replace(self.control + ".new", self.control)

    def calls(self, since=0):
        """The calls logged so far, from the `since`-th on."""
        try:
            with open(self.log, encoding="utf-8") as f:
                return f.read().splitlines()[since:]
        except FileNotFoundError:
            return []

"""Wine for the Windows build's end-to-end tests and benchmarks: the Wine loader (`WINE`) and the
Win32 fixture (`FIXTURE`, an EDIT, a RichEdit and a password EDIT in one window), started with
`Fixture`. FOCUSTAP_WINE and WINDOWS_FIXTURE name other programs."""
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

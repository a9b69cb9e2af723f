"""The Windows build on a real Windows desktop (the windows-2022 job of the windows workflow):
the cross-built test programs, then focustap.exe against real applications: the Win32 fixture,
Notepad and WordPad through their window messages, a WPF text box and Microsoft Edge through UI
Automation, WordPad's RichEdit through UI Automation's TextPattern too (uia_probe), and double taps
played with SendInput. Python's standard library only.

    python tests/windows/real/run.py BUILD_DIR

BUILD_DIR holds the cross-built programs as the build laid them out (focustap.exe, tests/*.exe,
tests/windows/*.exe). Prints one line per check; ends with status 1 if any failed."""
import json
import os
import queue
import subprocess
import sys
import tempfile
import threading
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-win")
HELPER = os.path.join(BUILD, "focustap.exe")
FIXTURE = os.path.join(BUILD, "tests", "windows", "windows_fixture.exe")
PROBE = os.path.join(BUILD, "tests", "windows", "uia_probe.exe")
WORDPAD = r"C:\Program Files\Windows NT\Accessories\wordpad.exe"
EDGE = r"C:\Program Files (x86)\Microsoft\Edge\Application\msedge.exe"
TAP = ["+ctrl", "50", "-ctrl"]
SELECT_ALL = ["+ctrl", "home", "+shift", "end", "-shift", "-ctrl"]

failures = []


def check(name, fn):
    started = time.monotonic()
    try:
        fn()
        print("ok    %-60s %.1f s" % (name, time.monotonic() - started), flush=True)
    except Exception:  # noqa: BLE001 - every failure is reported, the next check runs
        failures.append(name)
        print("FAIL  %s\n%s" % (name, traceback.format_exc()), flush=True)


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(what)
        time.sleep(0.05)


def fixture(*args, timeout=30):
    return subprocess.run([FIXTURE, *args], capture_output=True, text=True, timeout=timeout)


def play(*steps):
    r = fixture("play", *[s for step in steps for s in step])
    assert r.returncode == 0, r


def typed(text):
    return [c if c != " " else "space" for c in text]


def find(title, timeout=60):
    """(hwnd, pid) of the top-level window with that title (a title ending in * is a prefix)."""
    def look():
        r = fixture("find", title)
        return r.returncode == 0 and tuple(int(v) for v in r.stdout.split())
    return wait_for(look, timeout, "a window " + title)


def activate(title):
    r = fixture("activate", title)
    assert r.returncode == 0, "%s did not come to the foreground" % title


def lines_of(stream):
    """A queue of the stream's lines, read by a thread of its own (so a read can time out);
    None after the last."""
    lines = queue.Queue()

    def read():
        for line in stream:
            lines.put(line)
        lines.put(None)
    threading.Thread(target=read, daemon=True).start()
    return lines


def next_line(lines, timeout):
    try:
        return lines.get(timeout=timeout)
    except queue.Empty:
        return None


class Helper:
    """focustap.exe over pipes."""

    def __init__(self):
        self.p = subprocess.Popen([HELPER], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
        self.lines = lines_of(self.p.stdout)
        self.err = lines_of(self.p.stderr)
        self.ready = self.message(10)
        assert self.ready == {"ready": True, "ax": True}, self.ready

    def send(self, obj):
        self.p.stdin.write((json.dumps(obj) + "\n").encode())
        self.p.stdin.flush()

    def message(self, timeout=5.0):
        line = next_line(self.lines, timeout)
        return json.loads(line) if line else None

    def request(self, id_, timeout=10.0):
        """(the snapshot, the tap events written before it)."""
        self.send({"front": id_})
        taps = []
        while True:
            m = self.message(timeout)
            assert m is not None, "no reply to %r" % (id_,)
            if m.get("id") == id_ and "front" in m:
                return m["front"], taps
            taps.append(m)

    def close(self):
        """(its exit status, what it wrote to stderr)."""
        self.p.stdin.close()
        status = self.p.wait(10)
        err = b""
        while (chunk := next_line(self.err, 5)) is not None:
            err += chunk
        return status, err


def selection_becomes(helper, hwnd, expected, timeout=20):
    """Waits until the snapshot names `hwnd` and carries `expected` (None: no "selection" key);
    returns the last snapshot. Applications build their accessibility on the first ask."""
    seen = []

    def asked():
        front, _ = helper.request(len(seen))
        seen.append(front)
        return front.get("window") == hwnd and front.get("selection") == expected
    try:
        wait_for(asked, timeout, "the selection")
    except TimeoutError:
        raise AssertionError("expected selection %r; last snapshot %r" %
                             (expected, seen[-1] if seen else None)) from None
    return seen[-1]


def test_powershell_parses():
    """The PowerShell files of the repository, parsed by the PowerShell that runs them (Debian
    has none)."""
    script = ("$errors = $null; [System.Management.Automation.Language.Parser]::ParseFile("
              "'%s', [ref]$null, [ref]$errors) | Out-Null; $errors | ForEach-Object "
              "{ $_.ToString() }; exit $errors.Count")
    root = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
    for folder, _, names in os.walk(root):
        for name in names:
            if name.endswith(".ps1"):
                path = os.path.join(folder, name)

                def parse(path=path):
                    command = script % path.replace("'", "''")
                    r = subprocess.run(["powershell.exe", "-NoProfile", "-Command", command],
                                       capture_output=True, text=True, timeout=120)
                    assert r.returncode == 0, r.stdout + r.stderr
                check("PowerShell parses " + os.path.relpath(path, root), parse)


def test_programs():
    env = dict(os.environ, FOCUSTAP_TEST_COMMAND=HELPER)
    for exe in ("tests/unit_tests.exe", "tests/process_tests.exe",
                "tests/windows/windows_unit_tests.exe"):
        def run(exe=exe):
            r = subprocess.run([os.path.join(BUILD, exe)], env=env, capture_output=True,
                               text=True, timeout=600)
            if r.returncode != 0:
                raise AssertionError(r.stdout[-6000:] + r.stderr[-2000:])
        check(exe, run)


def test_fixture(helper):
    title = "Focustap Fixture"
    p = subprocess.Popen([FIXTURE, "window", title], stdout=subprocess.PIPE, text=True)
    said = lines_of(p.stdout)
    try:
        ready = (next_line(said, 30) or "").split()
        assert ready and ready[0] == "ready", ready
        hwnd, pid = int(ready[1]), int(ready[2])
        activate(title)

        def front():
            def named():
                f, _ = helper.request("front")
                return f.get("window") == hwnd and f
            f = wait_for(named, 10, "the fixture in front")
            assert (f["pid"], f["title"], f["app"]) == (pid, title, "windows_fixture"), f
        check("fixture: the front window", front)

        cases = [(0, "plain edit: Grüße, 世界"), (1, "rich first line\nrich second line"),
                 (2, None), (3, None)]
        for index, expected in cases:
            def selection(index=index, expected=expected):
                for _ in range(4):
                    play(["f6"])
                    if (next_line(said, 10) or "").strip() == "focus %d" % index:
                        break
                else:
                    raise AssertionError("control %d never focused" % index)
                if index < 3:
                    play(SELECT_ALL)
                selection_becomes(helper, hwnd, expected, 10)
            check("fixture: selection of control %d (%r)" % (index, expected), selection)

        def double_tap():
            helper.send({"watch": "ctrl"})
            helper.request("watching")
            play(TAP, ["120"], TAP)
            event = helper.message(5)
            assert event and event.get("tap") == "ctrl", event
            assert event["front"]["window"] == hwnd, event
            play(["+shift", "30", "-shift", "120"])
            _, taps = helper.request("after")
            assert taps == [], taps
            helper.send({"watch": ""})
            helper.request("unwatched")
        check("fixture: a double tap played with SendInput gives one event", double_tap)
    finally:
        p.kill()
        p.wait()


def typed_selection(helper, command, title, text, probe=False):
    p = subprocess.Popen(command)
    try:
        hwnd, pid = find(title)
        activate(title)
        # A new line typed and selected; again on a new line if the application, just started,
        # lost the keys.
        for attempt in range(3):
            play(["+ctrl", "end", "-ctrl", "return"], typed(text), ["+shift", "home", "-shift"])
            try:
                selection_becomes(helper, hwnd, text, 5)
                break
            except AssertionError:
                if attempt == 2:
                    raise
        if probe:
            # The same selection through UI Automation's TextPattern of the RichEdit.
            r = subprocess.run([PROBE, str(pid)], capture_output=True, encoding="utf-8",
                               timeout=30)
            assert json.loads(r.stdout) == text, r
    finally:
        fixture("kill", title)
        p.kill()


def test_apps(helper):
    check("notepad: a typed line selected", lambda: typed_selection(
        helper, ["notepad.exe"], "Untitled - Notepad", "typed into notepad"))
    check("wordpad: a typed line selected, also through TextPattern", lambda: typed_selection(
        helper, [WORDPAD], "Document - WordPad", "typed into wordpad", probe=True))

    def wpf():
        title = "Focustap WPF"
        text = "WPF text box: Grüße 😀 selected words"
        # In UTF-16 units, as WPF counts: the emoji before the words counts two.
        start = len(text[:text.index("selected")].encode("utf-16-le")) // 2
        p = subprocess.Popen(["powershell.exe", "-NoProfile", "-STA", "-ExecutionPolicy",
                              "Bypass", "-File", os.path.join(HERE, "wpf_textbox.ps1"), title,
                              text, str(start), str(len("selected words"))])
        try:
            hwnd, _ = find(title)
            activate(title)
            selection_becomes(helper, hwnd, "selected words")
        finally:
            p.kill()
    check("WPF text box: its selection through UI Automation", wpf)

    profile = tempfile.mkdtemp(prefix="focustap-edge-")
    page = "file:///" + os.path.join(HERE, "page.html").replace("\\", "/")
    started = []
    try:
        for case, expected in [("selection", "Selected in Edge: Grüße, 世界 😀"),
                               ("password", None), ("textarea", "the words")]:
            def edge(case=case, expected=expected):
                # The first start is the browser; later ones hand their window to it and end.
                started.append(subprocess.Popen([
                    EDGE, "--user-data-dir=" + profile, "--no-first-run",
                    "--no-default-browser-check", "--disable-sync", "--new-window",
                    page + "#" + case]))
                title = "focustap-edge-%s*" % case
                hwnd, _ = find(title)
                activate(title)
                last = selection_becomes(helper, hwnd, expected, 30)
                if expected is None:
                    assert "selection" not in last, last
            check("Edge: %s" % case, edge)
    finally:
        for p in started:
            subprocess.run(["taskkill", "/F", "/T", "/PID", str(p.pid)], capture_output=True)


def main():
    test_powershell_parses()
    test_programs()
    helper = Helper()
    try:
        test_fixture(helper)
        test_apps(helper)
    finally:
        ended = helper.close()

        def clean_end():
            assert ended == (0, b""), ended
        check("the helper ends with status 0 and writes nothing to stderr", clean_end)
    print("%d failed: %s" % (len(failures), ", ".join(failures)) if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

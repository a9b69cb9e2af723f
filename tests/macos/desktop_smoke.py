"""The helper on a real Mac desktop, on a hosted CI runner (SIP off, a GUI session logged in, sudo
without a password). Not for a person's Mac: it writes the system's permission database.

  python3 tests/macos/desktop_smoke.py HELPER [--record FILE]

In order:
  1. records `csrutil status` and the ready line's "ax" before any grant;
  2. grants Accessibility to HELPER's own path, to osascript and to the tap poster in the TCC
     database (and osascript's Apple events to System Events), then restarts tccd;
  3. opens TextEdit on a file of known text (open -a) and selects all of it (AppleScript's
     System Events keystroke);
  4. with the helper started anew under OBJC_DEBUG_MISSING_POOLS=YES: {"front":...} must name
     TextEdit, its bundle, its pid as pgrep says, a window, the title, the document (the file's
     URL) and the selection; {"prompt":"ax"} must not hold up the next command; 1,000 snapshots
     answered in order, then `leaks` finds none; nothing on standard error at exit;
  5. posts a double tap of Command with CGEventPost (tests/macos/post_double_tap.c) while Command
     is watched, and reports whether a tap event came: reported only, since posted events may not
     reach the key state the helper reads.
The checks of what the helper wrote are tests/macos/smoke/checks.py, tested on recorded replies
by smoke_checks_test.py. --record writes every line the helper wrote, for new fixtures.
Exit status 1 when a check of steps 1 to 4 fails.
"""

import json
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "smoke"))
import checks  # noqa: E402

TEXT = "focustap smoke: caf\u00e9 \u2713 \U0001d11e"
SYSTEM_TCC = "/Library/Application Support/com.apple.TCC/TCC.db"
USER_TCC = os.path.expanduser("~/Library/Application Support/com.apple.TCC/TCC.db")


class Helper:
    """The helper over pipes; its lines and its standard error read by threads of their own."""

    def __init__(self, path, recorded):
        env = dict(os.environ, OBJC_DEBUG_MISSING_POOLS="YES")
        self.proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env)
        self.lines = queue.Queue()
        self.recorded = recorded
        self.err = []
        threading.Thread(target=self._read, daemon=True).start()
        self.err_thread = threading.Thread(target=lambda: self.err.append(self.proc.stderr.read()),
                                           daemon=True)
        self.err_thread.start()

    def _read(self):
        for raw in self.proc.stdout:
            try:
                message = json.loads(raw)
            except ValueError:
                message = {"unparsed": raw.decode("utf-8", "replace")}
            self.recorded.append(message)
            self.lines.put(message)
        self.lines.put(None)

    def send(self, *commands):
        self.proc.stdin.write(b"".join(json.dumps(c).encode() + b"\n" for c in commands))
        self.proc.stdin.flush()

    def next(self, seconds=10):
        try:
            return self.lines.get(timeout=seconds)
        except queue.Empty:
            return None

    def reply(self, want_id, seconds=10):
        """The reply with `want_id`, passing over other lines (tap events)."""
        deadline = time.monotonic() + seconds
        while (left := deadline - time.monotonic()) > 0:
            m = self.next(left)
            if m is None:
                return None
            if isinstance(m, dict) and m.get("id") == want_id:
                return m
        return None

    def finish(self):
        """Ends input, waits for the exit; returns (status, standard error)."""
        self.proc.stdin.close()
        status = self.proc.wait(timeout=30)
        self.err_thread.join(timeout=10)
        return status, b"".join(self.err).decode("utf-8", "replace")


def run(*args, check=False, sudo=False, timeout=120):
    command = (["sudo", "-n"] if sudo and os.geteuid() != 0 else []) + list(args)
    try:
        return subprocess.run(command, capture_output=True, text=True, check=check,
                              timeout=timeout)
    except subprocess.TimeoutExpired as e:
        # A consent prompt that nobody answers, above all.
        return subprocess.CompletedProcess(command, -1, e.stdout or "", "timed out")


def tcc_grant(db, service, client, indirect=None, sudo=True):
    """An allowed entry for the program at path `client` (client_type 1), or for Apple events to
    the bundle `indirect`. Columns differ between macOS releases: the row names only those this
    release's `access` table has, and fails on one it requires that is not known here."""
    info = run("sqlite3", "-json", db, "PRAGMA table_info(access);", check=True, sudo=sudo).stdout
    columns = json.loads(info or "[]")
    values = {
        "service": service, "client": client, "client_type": 1, "auth_value": 2,
        "auth_reason": 4, "auth_version": 1, "flags": 0, "last_modified": int(time.time()),
        "indirect_object_identifier_type": 0 if indirect else None,
        "indirect_object_identifier": indirect or "UNUSED",
    }
    names = [c["name"] for c in columns]
    missing = [c["name"] for c in columns
               if c["notnull"] and c["dflt_value"] is None and values.get(c["name"]) is None]
    if missing:
        raise RuntimeError("%s: access needs %s, unknown here (columns: %s)" % (db, missing, names))
    use = [n for n in names if values.get(n) is not None]

    def literal(v):
        return str(v) if isinstance(v, int) else "'" + str(v).replace("'", "''") + "'"

    sql = "INSERT OR REPLACE INTO access (%s) VALUES (%s);" % (
        ", ".join(use), ", ".join(literal(values[n]) for n in use))
    run("sqlite3", db, sql, check=True, sudo=sudo)


def restart_tccd():
    uid = os.getuid()
    for target, sudo in (("system/com.apple.tccd.system", True), ("gui/%d/com.apple.tccd" % uid, False)):
        r = run("launchctl", "kickstart", "-k", target, sudo=sudo)
        print("  launchctl kickstart -k %s: status %d %s" % (target, r.returncode, r.stderr.strip()))


def osascript(script):
    return run("osascript", "-e", script, timeout=15)


class Report:
    def __init__(self):
        self.failed = []
        self.passed = 0

    def check(self, name, problems, required=True):
        mark = "ok" if not problems else ("FAILED" if required else "not seen")
        print("%s %s%s" % (mark, name, "".join("\n    " + p for p in problems)))
        if problems and required:
            self.failed.append(name)
        elif not problems:
            self.passed += 1


def main(argv):
    if not argv:
        print(__doc__)
        return 2
    helper = os.path.realpath(argv[0])
    record = argv[argv.index("--record") + 1] if "--record" in argv else None
    recorded = []
    report = Report()
    work = tempfile.mkdtemp(prefix="focustap-smoke-")

    print("== csrutil status: %s" % run("csrutil", "status").stdout.strip())

    h = Helper(helper, recorded)
    first = h.next()
    report.check("ready line before any grant", checks.ready_line(first))
    print("== ax before any grant: %s" % (first or {}).get("ax"))
    h.finish()

    poster = os.path.join(work, "post_double_tap")
    subprocess.run(["xcrun", "clang", "-O2", "-o", poster, os.path.join(HERE, "post_double_tap.c"),
                    "-framework", "ApplicationServices"], check=True)
    osa = "/usr/bin/osascript"
    print("== granting Accessibility to %s, %s and %s" % (helper, osa, poster))
    grants = [(SYSTEM_TCC, "kTCCServiceAccessibility", client, None, True)
              for client in (helper, osa, poster)]
    grants.append((SYSTEM_TCC, "kTCCServicePostEvent", poster, None, True))
    # The user's database: osascript's Apple events to System Events (the keystrokes).
    grants.append((USER_TCC, "kTCCServiceAppleEvents", osa, "com.apple.systemevents", False))
    for db, service, client, indirect, sudo in grants:
        try:
            tcc_grant(db, service, client, indirect, sudo)
        except (subprocess.CalledProcessError, RuntimeError, ValueError) as e:
            # Reported; the checks below then say what it cost.
            print("  could not grant %s to %s: %s %s" % (service, client, e,
                                                         getattr(e, "stderr", "") or ""))
    restart_tccd()

    # A file of the home folder (a file in /tmp has two paths, /tmp and /private/tmp).
    path = os.path.realpath(os.path.expanduser("~/focustap-smoke.txt"))
    with open(path, "w", encoding="utf-8") as fh:
        fh.write(TEXT)
    # Through Launch Services: TextEdit opens the file (and no open panel), and comes to the front.
    r = run("open", "-a", "TextEdit", path)
    print("== TextEdit opened: status %d %s" % (r.returncode, r.stderr.strip()))

    h = Helper(helper, recorded)
    ready = h.next()
    report.check("ready line after the grant", checks.ready_line(ready))
    print("== ax after the grant: %s" % (ready or {}).get("ax"))

    # Until TextEdit's window is in front with its text selected (it opens asynchronously): the
    # selection is made again on each try, since an early keystroke may reach nothing.
    reply, deadline, tries = None, time.monotonic() + 30, 0
    while time.monotonic() < deadline:
        tries += 1
        run("open", "-a", "TextEdit", path)
        osascript('tell application "System Events" to keystroke "a" using command down')
        h.send({"front": "textedit-%d" % tries})
        reply = h.reply("textedit-%d" % tries)
        front = (reply or {}).get("front") or {}
        if front.get("app") == "TextEdit" and front.get("selection") == TEXT:
            break
    pids = run("pgrep", "-x", "TextEdit").stdout.split()
    pid = int(pids[0]) if len(pids) == 1 else None
    print("== {\"front\"} after %d tries: %s; pgrep TextEdit: %s" % (tries, json.dumps(reply), pids))
    report.check("TextEdit in front: app, bundle, pid, window, title, document, selection",
                 checks.textedit_front(reply, "textedit-%d" % tries, pid, path, TEXT))

    sent = time.monotonic()
    h.send({"prompt": "ax"}, {"front": "after-prompt"})
    after = h.reply("after-prompt")
    report.check("{\"prompt\":\"ax\"} holds up nothing",
                 checks.answered_within(time.monotonic() - sent if after else None, 2.0,
                                        "the front after the prompt"))

    ids = list(range(1000))
    writer = threading.Thread(target=lambda: h.send(*({"front": i} for i in ids)))
    started = time.monotonic()
    writer.start()
    replies = [h.reply(i, seconds=60) for i in ids]
    writer.join()
    print("== 1,000 snapshots in %.1f s" % (time.monotonic() - started))
    report.check("1,000 snapshots answered in order", checks.answered_in_order(replies, ids))
    leaks = run("leaks", str(h.proc.pid), sudo=True)
    report.check("leaks after 1,000 snapshots", checks.no_leaks(leaks.stdout, leaks.returncode))

    h.send({"watch": "cmd"})
    h.send({"front": "watching"})  # the watch is in force once this is answered
    h.reply("watching")
    run("open", "-a", "TextEdit", path)
    tap = subprocess.run([poster])
    seen = []
    deadline = time.monotonic() + 3
    while (left := deadline - time.monotonic()) > 0:
        m = h.next(left)
        if m is None:
            break
        seen.append(m)
        if isinstance(m, dict) and "tap" in m:
            break
    print("== double tap posted (status %d): %s" % (tap.returncode, json.dumps(seen)))
    report.check("a tap event from a posted double tap (reported, not required)",
                 checks.tap_event(seen, "cmd"), required=False)

    status, err = h.finish()
    report.check("exit status 0 at end of input", [] if status == 0 else ["status %d" % status])
    report.check("nothing on standard error with OBJC_DEBUG_MISSING_POOLS=YES",
                 checks.quiet_stderr(err))

    if pid:
        os.kill(pid, signal.SIGTERM)
    shutil.rmtree(work, ignore_errors=True)
    if record:
        with open(record, "w", encoding="utf-8") as fh:
            json.dump(recorded, fh, ensure_ascii=False, indent=1)
    print("%d passed, %d failed" % (report.passed, len(report.failed)))
    return 1 if report.failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

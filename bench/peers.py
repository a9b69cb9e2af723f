#!/usr/bin/python3
"""Resident memory of focustap under the hostile and restarting peers of e2e_hostile, each set up
by the harness the test uses: the peak (VmHWM) of a helper that met only that peer, after the snapshots
before the attack and after the attack. Prints one Markdown table.

    /usr/bin/python3 bench/peers.py      (after building build/focustap)
"""
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from harness import peers  # noqa: E402
from harness.desktop import Desktop, Helper, wait_for  # noqa: E402
sys.path.insert(0, HERE)
from run import status  # noqa: E402

BINARY = os.path.abspath(os.environ.get("FOCUSTAP_BIN", os.path.join(ROOT, "build", "focustap")))

LIMIT_KIB = 16 * 1024
rows = []


def measured(what, env, attack, snapshots=200):
    """A helper on `env`: its peak after `snapshots` snapshots, then after `attack(helper)` and
    as many snapshots again."""
    h = Helper([BINARY], env)
    try:
        for i in range(snapshots):
            h.request("before-%d" % i, timeout=30)
        before = status(h.p.pid, "VmHWM")
        attack(h)
        for i in range(snapshots):
            h.request("after-%d" % i, timeout=30)
        after, now = status(h.p.pid, "VmHWM"), status(h.p.pid, "VmRSS")
    finally:
        code, err = h.close()
    assert (code, err) == (0, b""), (code, err)
    rows.append((what, before, after, now))


def run(cls, body):
    """`body(peer)` with a peer of class `cls` set up, undone after."""
    peer = cls()
    try:
        peer.start()
        body(peer)
    finally:
        peer.close()


def kwin(t):
    pid = t.window("wayland")
    probe = Helper([BINARY], t.env)
    try:
        t.focused(probe, pid, 30)  # the window known to KWin before the helpers measured start
    finally:
        probe.close()

    def flood(h, count, size):
        name = "io.focustap.KWin.p%d" % h.p.pid
        attacker = t.spawn([sys.executable, "-c", peers.FLOOD, name, str(count), str(size)],
                           env=dict(t.env, NO_AT_BRIDGE="1"))
        while attacker.poll() is None:  # answered throughout, as the test asks
            h.request("during", timeout=30)
    measured("KWin: 20,000 forged reports from a client of the session bus", t.env,
             lambda h: flood(h, 20000, 10))
    measured("KWin: one forged report of 1 MiB", t.env, lambda h: flood(h, 1, 1 << 20))


def shell(t):
    t.shell("compositor", t.app.pid)
    measured("GNOME Shell: the name taken over by an impostor", t.env,
             lambda h: t.shell("impostor", 1))


def sway(t):
    def huge(h):
        t.say("huge")
        for i in range(20):
            h.request("huge-%d" % i, timeout=30)
        t.say("good")
    measured("sway: 10 MB answers (20 snapshots)", t.env, huge)


def accessibility_restart():
    desktop = Desktop(accessibility=True)
    try:
        # Each application past the names an earlier bus's registry had, as e2e_hostile does.
        desktop.use_names_up_to(9)
        desktop.fixture()

        def restart(h):
            for i in range(5):
                desktop.kill_accessibility()
                desktop.start_accessibility()
                desktop.use_names_up_to(9)
                desktop.fixture(title="Restart %d" % i)
                wait_for(lambda: h.request("r%d" % i)[0].get("title") == "Restart %d" % i, 10,
                         "the new application")
        measured("the accessibility bus restarted 5 times, a new application each time",
                 desktop.env, restart)
    finally:
        desktop.close()


def main():
    start = time.monotonic()
    if not peers.KWin.missing():
        run(peers.KWin, kwin)
    run(peers.FakeShell, shell)
    run(peers.FakeSway, sway)
    accessibility_restart()
    print("| peer | peak before | peak after | resident at the end | under 16 MiB |")
    print("|---|---|---|---|---|")
    for what, before, after, now in rows:
        print("| %s | %.1f MiB | %.1f MiB | %.1f MiB | %s |" % (
            what, before / 1024, after / 1024, now / 1024, "yes" if after < LIMIT_KIB else "NO"))
    print("\n%d peers in %.0f s; VmHWM and VmRSS of /proc/PID/status" % (
        len(rows), time.monotonic() - start))
    return 0 if all(after < LIMIT_KIB for _, _, after, _ in rows) else 1


if __name__ == "__main__":
    sys.exit(main())

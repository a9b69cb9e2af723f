#!/usr/bin/python3
"""Figures for the Windows build under Wine on a private Xvfb desktop, with the Win32 fixture in
front (its EDIT holding a selection): tap latency, idle wake-ups while a key is watched, the
snapshot through the Edit route, and, with its button focused and the stand-in UI Automation client
registered, the snapshot under a UI Automation that does not implement what the helper needs and
the snapshot while the focused element's provider hangs. Prints one Markdown table; each row names
the command behind it.

    bench/windows.sh [--quick]      (it builds what this needs and keeps one wineserver)
"""
import argparse
import os
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, HERE)
from harness.desktop import Desktop, Helper, wakeups  # noqa: E402
from run import XTest, ms, p95  # noqa: E402
from harness.wine import WINE, Fixture, UiaStandIn  # noqa: E402

BINARY = os.path.join(ROOT, "build-win", "focustap.exe")
CONTROL_L = 0xffe3


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quick", action="store_true", help="fewer repetitions, for a smoke run")
    q = ap.parse_args().quick
    n_idle, n_taps, n_snap = (10, 10, 100) if q else (60, 100, 500)
    rows = []
    desktop = Desktop()
    try:
        env = dict(desktop.env, WINEDEBUG="-all")
        fixture = Fixture(desktop, env, "Focustap Bench")
        desktop.xdotool("windowactivate", "--sync", fixture.xid)
        desktop.xdotool("key", "ctrl+Home", "ctrl+shift+End")
        h = Helper([WINE, BINARY], env)
        h.send({"watch": "ctrl"})
        front, _ = h.request("warm")
        assert front.get("selection") and front.get("window") == fixture.hwnd, front

        # Snapshot through the Edit route: foreground window, title, EM_GETSEL and WM_GETTEXT.
        times = []
        for i in range(n_snap):
            t = time.monotonic()
            h.request(i)
            times.append(time.monotonic() - t)
        edit_median = statistics.median(times)
        rows.append(("Snapshot, Edit route (%d requests)" % n_snap,
                     "median %.2f ms, p95 %.2f ms" % (ms(statistics.median(times)), ms(p95(times))),
                     "median ≤ 5 ms" + (": met" if ms(statistics.median(times)) <= 5 else
                                        ": **not met**"),
                     "`{\"front\":N}` round trip, the fixture's EDIT selected"))

        # Idle while watching: context switches of every thread of the Wine process, after a
        # snapshot of the password field has started the UI Automation worker (and COM) too.
        desktop.xdotool("key", "F6", "F6")
        while fixture.line() != "focus 2":
            pass
        assert "selection" not in h.request("password")[0]
        time.sleep(1)
        k0 = wakeups(h.p.pid)
        time.sleep(n_idle)
        k1 = wakeups(h.p.pid)
        rows.append(("Idle while watching, %d s" % n_idle, "%d wake-ups in all" % (k1 - k0),
                     "0 wake-ups" + (": met" if k1 == k0 else ": **not met**"),
                     "`{\"watch\":\"ctrl\"}`, no input; /proc/PID/task/*/status"))

        # Tap latency: the second release as the X server has it (XTEST, then a round trip), to
        # the tap event; and a snapshot requested after the same quiet.
        xt = XTest(env["DISPLAY"])
        xt.super = xt.x.XKeysymToKeycode(xt.d, CONTROL_L)
        lat, cold = [], []
        try:
            for i in range(n_taps):
                for gap in (0.12, None):
                    xt.key(True)
                    time.sleep(0.05)
                    xt.key(False)
                    if gap:
                        time.sleep(gap)
                t0 = time.monotonic()
                m = h.message(3)
                if not m or "tap" not in m:
                    raise RuntimeError("tap %d not seen: %r" % (i, m))
                lat.append(time.monotonic() - t0)
                time.sleep(0.5)
                t0 = time.monotonic()
                h.request("cold%d" % i)
                cold.append(time.monotonic() - t0)
                time.sleep(0.5)
        finally:
            xt.close()
        goal = 15 + ms(p95(cold))
        rows.append(("Tap latency (%d double taps)" % n_taps,
                     "median %.1f ms, p95 %.1f ms; a snapshot after the same quiet: median %.1f ms,"
                     " p95 %.1f ms" % (ms(statistics.median(lat)), ms(p95(lat)),
                                       ms(statistics.median(cold)), ms(p95(cold))),
                     "p95 ≤ 15 ms + snapshot p95 = %.1f ms" % goal +
                     (": met" if ms(p95(lat)) <= goal else ": **not met**"),
                     "XTEST press/release of Control_L into the Wine window (50 ms, 120 ms gap)"))
        h.close()

        # The button focused (no text control: the helper asks UI Automation), the stand-in
        # registered.
        desktop.xdotool("key", "F6")
        while fixture.line() != "focus 3":
            pass
        with tempfile.TemporaryDirectory() as scratch:
            uia = UiaStandIn(env, scratch)
            try:
                rows += ui_automation(uia, fixture, n_snap, edit_median)
            finally:
                uia.close()
    finally:
        desktop.close()
    print("| figure | measured | goal | how |")
    print("|---|---|---|---|")
    for r in rows:
        print("| %s |" % " | ".join(r))


def ui_automation(uia, fixture, n_snap, edit_median):
    rows = []
    # As Wine 10: GetFocusedElement takes 65 ms, then the element's process id is not
    # implemented. The first snapshot pays for both; the helper then asks UI Automation no more.
    uia.scene(pid=fixture.pid, ranges=["x"], notImplemented="get_CurrentProcessId",
              focusDelayMs=65)
    h = Helper([WINE, BINARY], uia.env)
    t = time.monotonic()
    assert "selection" not in h.request("first")[0]
    first = time.monotonic() - t
    times = []
    for i in range(n_snap):
        t = time.monotonic()
        h.request(i)
        times.append(time.monotonic() - t)
    h.close()
    assert uia.calls().count("get_CurrentProcessId") == 1, uia.calls()
    median = statistics.median(times)
    rows.append(("Snapshot, focus no text control, UI Automation's calls not implemented "
                 "(%d requests after the first)" % n_snap,
                 "first %.1f ms; then median %.2f ms, p95 %.2f ms (Edit route: median %.2f ms)"
                 % (ms(first), ms(median), ms(p95(times)), ms(edit_median)),
                 "no more than the Edit route after the first" +
                 (": met" if median <= edit_median else ": **not met**"),
                 "stand-in: GetFocusedElement 65 ms, get_CurrentProcessId E_NOTIMPL"))

    # A provider that answers GetSelection after 3 s: the snapshot waits for its budget only.
    uia.scene(pid=fixture.pid, ranges=["x"])
    h = Helper([WINE, BINARY], uia.env)
    while h.request("warm")[0].get("selection") != "x":
        pass
    uia.scene(pid=fixture.pid, ranges=["x"], hangMs=3000)
    t = time.monotonic()
    assert "selection" not in h.request("hung")[0]
    hung = time.monotonic() - t
    t = time.monotonic()
    h.request("busy")
    busy = time.monotonic() - t
    h.close()
    # The helper waits until the snapshot's deadline, 500 ms after the request came in; the
    # request's own round trip comes on top, as for any snapshot.
    goal = 500 + ms(edit_median)
    rows.append(("Snapshot while the focused element's provider hangs",
                 "%.0f ms; the next one %.1f ms" % (ms(hung), ms(busy)),
                 "≤ 500 ms budget + an Edit-route round trip = %.0f ms" % goal +
                 (": met" if ms(hung) <= goal else ": **not met**"),
                 "stand-in: GetSelection answers after 3 s"))
    return rows


if __name__ == "__main__":
    main()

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
        focus(desktop, fixture, 3)
        with tempfile.TemporaryDirectory() as scratch:
            uia = UiaStandIn(env, scratch)
            try:
                rows += ui_automation(uia, desktop, fixture, n_snap)
            finally:
                uia.close()
    finally:
        desktop.close()
    print("| figure | measured | goal | how |")
    print("|---|---|---|---|")
    for r in rows:
        print("| %s |" % " | ".join(r))


def focus(desktop, fixture, index):
    while True:
        desktop.xdotool("key", "F6")
        if fixture.line() == "focus %d" % index:
            return


def timed(h, n, tag):
    times = []
    for i in range(n):
        t = time.monotonic()
        h.request("%s%d" % (tag, i))
        times.append(time.monotonic() - t)
    return times


def ui_automation(uia, desktop, fixture, n_snap):
    rows = []
    # As Wine 10: GetFocusedElement takes 65 ms, then the element's process id is not
    # implemented. The first snapshot pays for both; the helper then asks UI Automation no more.
    # Compared with the Edit route in alternating blocks, on a machine whose load varies.
    uia.scene(pid=fixture.pid, ranges=["x"], notImplemented="get_CurrentProcessId",
              focusDelayMs=65)
    h = Helper([WINE, BINARY], uia.env)
    t = time.monotonic()
    assert "selection" not in h.request("first")[0]
    first = time.monotonic() - t
    other, edit = [], []
    for block in range(5):
        other += timed(h, n_snap // 5, "other")
        focus(desktop, fixture, 0)
        edit += timed(h, n_snap // 5, "edit")
        focus(desktop, fixture, 3)
    h.close()
    assert uia.calls().count("get_CurrentProcessId") == 1, uia.calls()
    median, edit_median = statistics.median(other), statistics.median(edit)
    rows.append(("Snapshot, focus no text control, UI Automation's calls not implemented "
                 "(%d requests after the first)" % len(other),
                 "first %.1f ms; then median %.2f ms, p95 %.2f ms (Edit route, alternating "
                 "blocks: median %.2f ms, p95 %.2f ms)" % (ms(first), ms(median), ms(p95(other)),
                                                          ms(edit_median), ms(p95(edit))),
                 "no more than the Edit route after the first" +
                 (": met" if median <= edit_median else ": **not met**"),
                 "stand-in: GetFocusedElement 65 ms, get_CurrentProcessId E_NOTIMPL"))

    # A provider that answers GetSelection after 3 s: the snapshot waits until its deadline,
    # 500 ms after it began; its own work and the round trip come on top, as the next
    # snapshot's (which waits for nothing) shows.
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
    goal = 500 + ms(busy)
    rows.append(("Snapshot while the focused element's provider hangs",
                 "%.0f ms; the next one %.1f ms" % (ms(hung), ms(busy)),
                 "≤ 500 ms budget + the next one's %.0f ms = %.0f ms" % (ms(busy), goal) +
                 (": met" if ms(hung) <= goal else ": **not met**"),
                 "stand-in: GetSelection answers after 3 s"))
    return rows

if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Whole-process figures for focustap on a private Xvfb desktop (openbox, a GTK window, Chromium
with a page), measured side by side with a bare 12 ms waker and with the tools a user would reach
for instead. Prints one Markdown table; each row names the command behind it.

    bench/run.sh [--quick] [--sections idle,desktop,apps,wayland] [--out DIR]

--sections runs only those parts: idle (the idle helper against the bare waker, a minute),
desktop (tap latency, snapshots against other tools, memory, start, keyboard devices, Chromium:
about four minutes), apps (the real applications of tests/e2e/harness/apps.py: about fifteen
minutes; for each, also the helper's AT-SPI calls in three more snapshots, from the call trace
of a second helper: how many, in how many waves of calls sent together, and a call's round trip),
wayland (sway, KWin, GNOME Shell: two minutes). --out DIR writes the run into DIR:
results.md (the table under the run's date, machine and load), results.json (the raw times) and
the plots (bench/plots.py) from the same run.
"""
import argparse
import ctypes
import datetime
import json
import math
import os
import statistics
import subprocess
import sys
import time

import call_trace
import plots

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from harness.desktop import Desktop, Helper, wait_for, wakeups  # noqa: E402
os.environ.setdefault("FAKE_EVDEV", os.path.join(ROOT, "build", "tests", "fake_evdev"))
from harness.evdev import Devices  # noqa: E402
from harness import apps  # noqa: E402
from harness import compositors  # noqa: E402

BINARY = os.path.join(ROOT, "build", "focustap")
WAKER = os.path.join(ROOT, "build", "bench", "waker")
NPM_DIR = os.path.join(ROOT, "build", "bench-npm")

PAGE = """<!doctype html><html><head><title>Bench Page</title></head><body>
<p id="p">Some <b>selected</b> words.</p><script>
const r = document.createRange(); r.selectNodeContents(document.querySelector("b"));
getSelection().addRange(r);</script></body></html>"""

GET_WINDOWS = """
import {activeWindow} from 'get-windows';
const n = Number(process.argv[2]);
const times = [];
let last;
for (let i = 0; i < n; i++) {
  const t = process.hrtime.bigint();
  last = await activeWindow();
  times.push(Number(process.hrtime.bigint() - t) / 1e6);
}
console.log(JSON.stringify({times, last}));
"""


def ms(seconds):
    return seconds * 1000.0


def p95(values):
    s = sorted(values)
    return s[min(len(s) - 1, int(round(0.95 * len(s) + 0.5)) - 1)]


def cpu_ns(pid):
    with open("/proc/%d/schedstat" % pid) as f:
        return int(f.read().split()[0])


def status(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def tree_cpu_ns(root):
    """CPU time of a process and all its descendants, in ns."""
    parents = {}
    for entry in os.listdir("/proc"):
        try:
            with open("/proc/%s/stat" % entry) as f:
                parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            pass
    tree, grew = {root}, True
    while grew:
        more = {pid for pid, parent in parents.items() if parent in tree} - tree
        tree |= more
        grew = bool(more)
    total = 0
    for pid in tree:
        try:
            total += cpu_ns(pid)
        except OSError:
            pass
    return total


def quiet(root, share=0.05, span=0.5, limit=60):
    """Waits until a process and its descendants use less than `share` of a core over `span`
    seconds; returns the seconds waited, or None if they never did within `limit`."""
    start = time.monotonic()
    while time.monotonic() - start < limit:
        before = tree_cpu_ns(root)
        time.sleep(span)  # the span measured
        if tree_cpu_ns(root) - before < share * span * 1e9:
            return time.monotonic() - start
    return None


def timed_requests(helper, n, prefix):
    times = []
    last = None
    for i in range(n):
        t = time.monotonic()
        last, _ = helper.request("%s%d" % (prefix, i))
        times.append(time.monotonic() - t)
    return times, last


def pipelined_requests(helper, n, window=32):
    """n requests with up to `window` outstanding; returns once all are answered."""
    sent = answered = 0
    while answered < n:
        while sent < n and sent - answered < window:
            helper.p.stdin.write(b'{"front":%d}\n' % sent)
            sent += 1
        helper.p.stdin.flush()
        m = helper.message(10)
        if m is None:
            raise TimeoutError("no reply")
        if "id" in m:
            answered += 1


class XTest:
    """Key presses through the XTEST extension, with a round trip after each so that a time
    taken afterwards is a time at which the X server has the event."""

    def __init__(self, display):
        self.x = ctypes.cdll.LoadLibrary("libX11.so.6")
        self.t = ctypes.cdll.LoadLibrary("libXtst.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.t.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                             ctypes.c_ulong]
        self.d = self.x.XOpenDisplay(display.encode())
        if not self.d:
            raise RuntimeError("cannot open display " + display)
        self.super = self.x.XKeysymToKeycode(self.d, 0xffeb)  # Super_L

    def key(self, down):
        self.t.XTestFakeKeyEvent(self.d, self.super, 1 if down else 0, 0)
        self.x.XSync(self.d, 0)

    def close(self):
        self.x.XCloseDisplay(self.d)


def idle(helper, seconds, series=None):
    """Wake-ups per second of the helper's threads and its CPU seconds over `seconds` of no input,
    and the CPU seconds of a bare 12 ms waker running alongside. With `series` (a dict), the CPU
    milliseconds both have used by each whole second are kept there, for the plot (reading /proc
    wakes nothing of the helper's)."""
    waker = subprocess.Popen([WAKER, "12"])
    try:
        time.sleep(1)
        start = time.monotonic()
        c0, w0, k0 = cpu_ns(helper.p.pid), cpu_ns(waker.pid), wakeups(helper.p.pid)
        points = [(0.0, 0.0, 0.0)]
        for i in range(1, int(math.ceil(seconds)) + 1):
            time.sleep(max(0.0, start + min(i, seconds) - time.monotonic()))
            points.append((time.monotonic() - start, (cpu_ns(helper.p.pid) - c0) / 1e6,
                           (cpu_ns(waker.pid) - w0) / 1e6))
        c1, w1, k1 = cpu_ns(helper.p.pid), cpu_ns(waker.pid), wakeups(helper.p.pid)
    finally:
        waker.kill()
        waker.wait()
    if series is not None:
        series.update(seconds=[round(p[0], 3) for p in points],
                      helper_cpu_ms=[round(p[1], 4) for p in points],
                      waker_cpu_ms=[round(p[2], 4) for p in points], helper_wakeups=k1 - k0)
    return (k1 - k0) / seconds, (c1 - c0) / 1e9, (w1 - w0) / 1e9


def tap_latency(helper, double_tap, n):
    """Plays `n` double taps of the watched key; returns the times from each second release to
    the tap event, and of a snapshot requested after the same half second of quiet that the
    event's own snapshot follows."""
    lat, cold = [], []
    for i in range(n):
        double_tap()
        t0 = time.monotonic()
        m = helper.message(3)
        if not m or "tap" not in m:
            raise RuntimeError("tap %d not seen: %r" % (i, m))
        lat.append(time.monotonic() - t0)
        time.sleep(0.5)
        t0 = time.monotonic()
        helper.request("cold%d" % i)
        cold.append(time.monotonic() - t0)
        time.sleep(0.5)
    return lat, cold


def traced_snapshots(desktop, trace, app, n, before):
    """`n` snapshots of application `app` by a helper that writes its call trace to `trace`
    (bench/call_trace.py): for each, the figures of the waves sent between its request and its
    reply (call_trace.snapshot()), its time under the trace and whether it came back with the
    selection. The helper and the application are started again and go the way the timed ones
    went (the helper first, the application's window, the first snapshot, the selection, `before`
    snapshots, the application let go quiet), so that the helper has heard what the timed one
    heard: in a deep tree it knows the focus from the application's events alone."""
    # LibreOffice stopped leaves its lock on the document, and would ask about it.
    for name in os.listdir(desktop.tmp):
        if name.startswith(".~lock.") and name.endswith("#"):
            os.remove(os.path.join(desktop.tmp, name))
    traced = Helper(BINARY, dict(desktop.env, FOCUSTAP_CALL_TRACE=trace))
    p = None
    windows = []
    try:
        p, wid = apps.start(desktop, app)
        traced.request("first")
        front = apps.select(desktop, traced, app, wid)
        if not front:
            raise RuntimeError("the selection never seen")
        timed_requests(traced, before, "starting")
        quiet(p.pid)
        for i in range(n):
            t = time.monotonic()
            reply, _ = traced.request("traced%d" % i)
            windows.append((t, time.monotonic(), reply == front))
    finally:
        traced.close()
        if p:
            desktop.stop(p)
    with open(trace, encoding="utf-8") as f:
        waves = call_trace.parse(f.read())
    return [dict(call_trace.snapshot(call_trace.between(waves, a, b)), ms=ms(b - a), right=right)
            for a, b, right in windows]


def run_command_times(args, env, n):
    times = []
    out = ""
    for _ in range(n):
        t = time.monotonic()
        out = subprocess.run(args, env=env, capture_output=True, text=True, check=True).stdout
        times.append(time.monotonic() - t)
    return times, out


SECTIONS = ("idle", "desktop", "apps", "wayland")


def machine():
    """The processor, its cores, the memory and the system, in one line."""
    model = "unknown processor"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = " ".join(line.split(":", 1)[1].split())
                break
    with open("/proc/meminfo") as f:
        mem = int(next(line for line in f if line.startswith("MemTotal")).split()[1])
    system = "Linux"
    if os.path.exists("/etc/os-release"):
        with open("/etc/os-release") as f:
            for line in f:
                if line.startswith("PRETTY_NAME="):
                    system = line.split("=", 1)[1].strip().strip('"')
    return "%s, %d cores, %.0f GiB, %s" % (model, os.cpu_count(), mem / 2**20, system)


def write_run(out, run, data, table):
    """The run's table under its name, its raw times and its plots, side by side in `out`."""
    os.makedirs(out, exist_ok=True)
    results = dict(data, run=run)
    with open(os.path.join(out, "results.json"), "w", encoding="utf-8") as f:
        json.dump(results, f, indent=1, ensure_ascii=False)
        f.write("\n")
    images = plots.write(results, out)
    with open(os.path.join(out, "results.md"), "w", encoding="utf-8") as f:
        f.write("# Benchmark run of %s\n\n" % run["date"])
        f.write("Machine: %s. Load average (1 min) %.2f at the start, %.2f at the end. "
                "Command: `%s`.\n\n" % (run["machine"], run["load_start"], run["load_end"],
                                          run["command"]))
        f.write("\n".join(table) + "\n")
        for name in images:
            f.write("\n![%s](%s)\n" % (name[:-4], name))
    sys.stderr.write("written: %s\n" % ", ".join(["results.md", "results.json"] + images))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quick", action="store_true", help="fewer repetitions, for a smoke run")
    ap.add_argument("--sections", default=",".join(SECTIONS),
                    help="comma-separated, of: " + ", ".join(SECTIONS))
    ap.add_argument("--out", help="a folder for results.md, results.json and the plots")
    args = ap.parse_args()
    sections = set(args.sections.split(","))
    if not sections <= set(SECTIONS):
        ap.error("unknown section: " + ", ".join(sorted(sections - set(SECTIONS))))
    started = datetime.datetime.now(datetime.timezone.utc)
    load_start = os.getloadavg()[0]
    data = {"apps": []}
    q = args.quick
    n_idle = 10 if q else 60
    n_taps = 10 if q else 100  # a p95 of fewer moves with every burst of load
    n_snap = 100 if q else 500
    n_peer = 10 if q else 50
    n_many = 1000 if q else 10000
    n_start = 5 if q else 20
    n_app = 20 if q else 200
    n_traced = 3

    rows = []

    def row(figure, value, goal, command, met=None):
        if met is not None:
            goal += ": met" if met else ": **not met**"
        rows.append((figure, value, goal, command))
        sys.stderr.write("%s: %s\n" % (figure, value))

    def tap_row(figure, lat, cold, allowance_ms, command):
        row(figure, "median %.1f ms, p95 %.1f ms; a snapshot requested after the same quiet: "
            "median %.1f ms, p95 %.1f ms" % (ms(statistics.median(lat)), ms(p95(lat)),
                                             ms(statistics.median(cold)), ms(p95(cold))),
            "p95 ≤ %g ms + snapshot p95 = %.1f ms" % (allowance_ms, allowance_ms + ms(p95(cold))),
            command, ms(p95(lat)) <= allowance_ms + ms(p95(cold)))

    desktop = Desktop(accessibility=True)
    try:
        env = desktop.env
        no_bus = {k: v for k, v in env.items() if k != "DBUS_SESSION_BUS_ADDRESS"}
        no_bus["XDG_RUNTIME_DIR"] = os.path.join(desktop.tmp, "no-bus")
        os.makedirs(no_bus["XDG_RUNTIME_DIR"], mode=0o700)
        app, wid = desktop.fixture()

        # 1. Idle cost while watching, side by side with the bare waker.
        h = Helper(BINARY, env)
        h.send({"watch": "cmd"})
        h.request("warm")
        if "idle" in sections:
            data["idle"] = {}
            rate, helper_cpu, waker_cpu = idle(h, n_idle, data["idle"])
            ratio = helper_cpu / waker_cpu
            row("Idle while watching, %d s" % n_idle,
                "%.2f wake-ups/s (%d in all); CPU %.4f s helper vs %.3f s bare waker: "
                "**%.3f×**" % (rate, round(rate * n_idle), helper_cpu, waker_cpu, ratio),
                "≤ 1 wake-up/s, ≤ 0.2×",
                '`{"watch":"cmd"}`, no input; context switches of all threads '
                '(/proc/PID/task/*/status); `build/bench/waker 12` alongside',
                rate <= 1 and ratio <= 0.2)

        if "desktop" in sections:
            # 2. Tap latency: the second release as the X server has it, to the event on our side.
            # The event carries a snapshot taken after half a second of quiet, when the application
            # and the buses have gone idle too; it is set against a snapshot requested after the
            # same quiet, not against one of a warm run of requests.
            def x_double_tap():
                xt.key(True)
                time.sleep(0.05)
                xt.key(False)
                time.sleep(0.12)
                xt.key(True)
                time.sleep(0.05)
                xt.key(False)

            xt = XTest(env["DISPLAY"])
            for name, helper in (("", h), (", no accessibility bus", None)):
                if helper is None:
                    # One helper watching at a time: the other's snapshot of every tap would compete
                    # for the two cores.
                    h.send({"watch": ""})
                    h.request("quiet")
                    helper = Helper(BINARY, no_bus)
                    helper.send({"watch": "cmd"})
                    helper.request("warm")
                lat, cold = tap_latency(helper, x_double_tap, n_taps)
                if helper is not h:
                    helper.close()
                tap_row("Tap latency%s (%d double taps)" % (name, n_taps), lat, cold, 3,
                        "XTEST press/release of Super_L (50 ms, 120 ms gap), "
                        "`{\"watch\":\"cmd\"}`; "
                        "`{\"front\":N}` 0.5 s after the event")
            xt.close()

            # 2b. The same on a desktop without accessibility, where no application hands each key
            # to an accessibility registry: what the helper itself adds.
            h.send({"watch": ""})
            h.request("quiet")
            plain = Desktop()
            try:
                plain.fixture()
                xt = XTest(plain.env["DISPLAY"])
                hp = Helper(BINARY, plain.env)
                hp.send({"watch": "cmd"})
                hp.request("warm")
                lat, cold = tap_latency(hp, x_double_tap, n_taps)
                hp.close()
                xt.close()
            finally:
                plain.close()
            tap_row("Tap latency, desktop without accessibility (%d double taps)" % n_taps,
                    lat, cold,
                    3, "as above, on a second Xvfb desktop with no accessibility bus at all")
            h.send({"watch": "cmd"})
            h.request("watching again")

            # 3 and 4. Snapshot round trips with the GTK window in front, with and without
            # accessibility, and the same desktop read by other tools: interleaved in rounds, so
            # that the machine's load drifting during the run weighs on all of them alike.
            hn = Helper(BINARY, no_bus)
            gw_script = os.path.join(NPM_DIR, "bench-get-windows.mjs")
            with open(gw_script, "w") as f:
                f.write(GET_WINDOWS)
            gtk, bare, gw, xd, xp = [], [], [], [], []
            rounds = 5
            for r in range(rounds):
                times, last = timed_requests(h, n_snap // rounds, "gtk%d-" % r)
                assert last.get("title") == "Focustap Fixture", last
                gtk += times
                times, last = timed_requests(hn, n_snap // rounds, "x%d-" % r)
                assert last.get("ax") is False and last.get("pid") == app.pid, last
                bare += times
                out = subprocess.run(["node", gw_script, str(n_peer // rounds)], env=env,
                                     capture_output=True, text=True, check=True, cwd=NPM_DIR).stdout
                result = json.loads(out)
                assert result["last"]["owner"]["processId"] == app.pid, result["last"]
                gw += [t / 1000 for t in result["times"]]
                times, out = run_command_times(["xdotool", "getactivewindow", "getwindowname",
                                                "getwindowpid"], env, n_peer // rounds)
                assert out.split()[-1] == str(app.pid), out
                xd += times
                for _ in range(n_peer // rounds):
                    t = time.monotonic()
                    root = subprocess.run(["xprop", "-root", "_NET_ACTIVE_WINDOW"], env=env,
                                          capture_output=True, text=True, check=True).stdout
                    subprocess.run(["xprop", "-id", root.split()[-1], "_NET_WM_NAME", "_NET_WM_PID",
                                    "WM_CLASS"], env=env, capture_output=True, check=True)
                    xp.append(time.monotonic() - t)
            row("Snapshot, GTK window in front (%d requests)" % len(gtk),
                "median %.2f ms, p95 %.2f ms" % (ms(statistics.median(gtk)), ms(p95(gtk))), "",
                '`{"front":N}` round trip; title and selection read over AT-SPI')
            row("Snapshot without accessibility bus (%d requests)" % len(bare),
                "median %.3f ms, p95 %.3f ms" % (ms(statistics.median(bare)), ms(p95(bare))), "",
                '`{"front":N}` round trip, helper started without `DBUS_SESSION_BUS_ADDRESS`')
            peers = [
                ("get-windows `activeWindow()`", gw,
                 "npm get-windows 9.3.0, per call inside one node process"),
                ("xdotool", xd, "`xdotool getactivewindow getwindowname getwindowpid`"),
                ("xprop", xp, "`xprop -root _NET_ACTIVE_WINDOW`, then `xprop -id W "
                 "_NET_WM_NAME _NET_WM_PID WM_CLASS`"),
            ]
            for name, times, command in peers:
                med = statistics.median(times)
                goal, met = "", None
                if name.startswith("get-windows"):
                    goal = "≥ 60× (no bus), ≥ 10× (GTK with accessibility)"
                    met = (med >= 60 * statistics.median(bare) and
                           med >= 10 * statistics.median(gtk))
                row("%s, median of %d" % (name, len(times)),
                    "%.2f ms: **%.0f×** the snapshot without bus, **%.1f×** the GTK snapshot" % (
                        ms(med), med / statistics.median(bare), med / statistics.median(gtk)),
                    goal, command, met)

            # 3c. The same with 20 windows on the desktop.
            extra = [desktop.spawn(["xmessage", "-name", "w%d" % i, "window %d" % i],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                     for i in range(19)]
            wait_for(lambda: len(subprocess.run(
                ["xdotool", "search", "--onlyvisible", "--class", "Xmessage"], env=env,
                capture_output=True, text=True).stdout.split()) >= 19 or None, 30,
                "the other windows")
            desktop.xdotool("windowactivate", "--sync", str(wid))
            bare20, gw20 = [], []
            for r in range(rounds):
                times, last = timed_requests(hn, n_snap // rounds, "x20-%d-" % r)
                assert last.get("pid") == app.pid, last
                bare20 += times
                out = subprocess.run(["node", gw_script, str(n_peer // rounds)], env=env,
                                     capture_output=True, text=True, check=True, cwd=NPM_DIR).stdout
                gw20 += [t / 1000 for t in json.loads(out)["times"]]
            ratio20 = statistics.median(gw20) / statistics.median(bare20)
            row("Snapshot without accessibility bus, 20 windows (%d requests)" % len(bare20),
                "median %.3f ms, p95 %.3f ms; get-windows %.2f ms: **%.0f×**" % (
                    ms(statistics.median(bare20)), ms(p95(bare20)), ms(statistics.median(gw20)),
                    ratio20),
                "≥ 40×", "19 `xmessage` windows besides the GTK window in front; as above",
                ratio20 >= 40)
            for p in extra:
                desktop.stop(p)
            hn.close()

            # 5. Memory after many snapshots, and the time to the ready line.
            pipelined_requests(h, n_many)
            hwm, anon = status(h.p.pid, "VmHWM"), status(h.p.pid, "RssAnon")
            with open("/proc/%d/smaps_rollup" % h.p.pid) as f:
                pss = next(int(line.split()[1]) for line in f if line.startswith("Pss:"))
            row("Memory after %d more snapshots" % n_many,
                "peak RSS %.1f MiB (own anonymous memory %.1f MiB, PSS %.1f MiB)" % (
                    hwm / 1024, anon / 1024, pss / 1024),
                "< 8 MiB", "VmHWM, RssAnon of /proc/PID/status; Pss of smaps_rollup",
                hwm < 8 * 1024)
            h.close()
            starts = []
            for _ in range(n_start):
                t = time.monotonic()
                s = Helper(BINARY, env)
                starts.append(time.monotonic() - t)
                assert s.ready == {"ready": True, "ax": True}, s.ready
                s.close()
            row("Start to ready line (%d starts)" % n_start,
                "median %.1f ms" % ms(statistics.median(starts)), "",
                "spawn of `build/focustap` to its first line, accessibility bus up")

            # 6. A Wayland session's input: the keyboard devices themselves, here the tests' FUSE
            # stand-ins, with the same helper otherwise (no window source, no accessibility bus).
            devices = Devices()
            try:
                devices.plug("event0")
                wl = dict(no_bus, WAYLAND_DISPLAY="wayland-bench", FOCUSTAP_INPUT_DIR=devices.dir)
                wl.pop("DISPLAY", None)
                hw = Helper(BINARY, wl)
                hw.send({"watch": "cmd"})
                hw.request("warm")
                rate, helper_cpu, waker_cpu = idle(hw, n_idle / 2)
                ratio = helper_cpu / waker_cpu
                row("Idle while watching, keyboard devices, %d s" % (n_idle / 2),
                    "%.2f wake-ups/s; CPU %.4f s helper vs %.3f s bare waker: **%.3f×**" % (
                        rate, helper_cpu, waker_cpu, ratio),
                    "≤ 1.5×", "`WAYLAND_DISPLAY` set, `FOCUSTAP_INPUT_DIR` on a stand-in "
                    "keyboard "
                    "(tests/linux/fake_evdev); `build/bench/waker 12` alongside", ratio <= 1.5)
                lat, cold = tap_latency(hw, lambda: devices.do(
                    "key event0 125 1", "wait 50", "key event0 125 0", "wait 120",
                    "key event0 125 1", "wait 50", "key event0 125 0"), n_taps)
                hw.close()
                tap_row("Tap latency, keyboard devices (%d double taps)" % n_taps, lat, cold, 15,
                        "second release as the stand-in keyboard has it, to the event")
            finally:
                devices.close()

            # 3b. Chromium in front.
            page = os.path.join(desktop.tmp, "page.html")
            with open(page, "w") as f:
                f.write(PAGE)
            desktop.chromium(page, "Bench Page")
            h = Helper(BINARY, env)
            wait_for(lambda: "url" in h.request("wake")[0], 30, "the page's URL")
            chrome, last = timed_requests(h, n_snap, "c")
            assert last.get("url") == "file://" + page, last
            row("Snapshot, Chromium page in front (%d requests)" % n_snap,
                "median %.2f ms, p95 %.2f ms" % (ms(statistics.median(chrome)), ms(p95(chrome))),
                "", '`{"front":N}` round trip; title, selection and URL over AT-SPI')
            h.close()
        else:
            h.close()

        if "apps" in sections:
            # 7. The applications people use: a helper started before each, as a host would; its
            # first snapshot once the window is active, then snapshots with a known selection.
            again = apps.applications(desktop) + apps.deep_fixtures()
            for index, app in enumerate(apps.applications(desktop) + apps.deep_fixtures()):
                h = Helper(BINARY, env)
                p, wid = apps.start(desktop, app)
                t = time.monotonic()
                first, _ = h.request("first")
                first_time = time.monotonic() - t
                pid = int(desktop.xdotool("getwindowpid", wid))
                first_wrong = [k for k, right in (
                    ("pid", first.get("pid") == pid), ("window", first.get("window") == int(wid)),
                    ("title", (app.title or "notes") in first.get("title", ""))) if not right]
                first_right = not first_wrong
                front = apps.select(desktop, h, app, wid)
                right = 0
                times, starting, waited, traced = [], [], None, []
                if front:
                    # Right after the selection the application may still be starting (Firefox's
                    # main thread is busy for a second or two after its window shows): those
                    # snapshots are timed apart from the ones once it is idle.
                    starting, _ = timed_requests(h, n_app, "starting")
                    waited = quiet(p.pid)
                    times, _ = timed_requests(h, n_app, "app")
                    for i in range(n_app):
                        right += h.request("check%d" % i)[0] == front
                load = os.getloadavg()[0]
                h.close()
                desktop.stop(p)
                if front:
                    # Its calls, from the call trace of a second helper on the application started
                    # again (with a profile of its own): writing the trace costs a little, so the
                    # timed snapshots above were taken without it.
                    try:
                        traced = traced_snapshots(
                            desktop, os.path.join(desktop.tmp, "calls-%d.trace" % index),
                            again[index], n_traced, n_app)
                    except (RuntimeError, TimeoutError, ValueError, OSError) as e:
                        traced = "%s: %s" % (type(e).__name__, e)
                entry = {
                    "name": app.name, "first_ms": ms(first_time), "first_right": first_right,
                    "idle_ms": [ms(t) for t in times], "starting_ms": [ms(t) for t in starting],
                    "right": right, "requests": n_app, "load": load}
                calls_text, chain_met = "", None
                if isinstance(traced, str):
                    calls_text = "; calls not counted: %s" % traced
                elif traced:
                    entry["traced"] = traced
                    for key in ("calls", "waves", "chain_ms"):
                        entry[key] = statistics.median(t[key] for t in traced)
                    entry["round_trip_ms"] = call_trace.round_trip_ms(traced)
                    each = ", ".join("%d/%d/%.2f/%.2f ms%s" % (
                        t["calls"], t["waves"], t["chain_ms"], t["ms"],
                        "" if t["right"] else " (**another answer**)") for t in traced)
                    if entry["round_trip_ms"] is None:
                        calls_text = "; %g calls in %g waves, none of them a single call (%s)" % (
                            entry["calls"], entry["waves"], each)
                    elif times:
                        chain = entry["waves"] * entry["round_trip_ms"]
                        chain_met = ms(statistics.median(times)) <= 1.5 * chain
                        calls_text = (
                            "; %g calls in %g waves; %g × round trip %.3f ms = %.2f ms; median "
                            "snapshot %.2f ms, **%.1f×** that (the waves took %.2f ms; traced: %s)"
                            % (entry["calls"], entry["waves"], entry["waves"],
                               entry["round_trip_ms"], chain, ms(statistics.median(times)),
                               ms(statistics.median(times)) / chain, entry["chain_ms"], each))
                data["apps"].append(entry)

                def figures(values):
                    return ("median %.2f ms, p95 %.2f ms" % (
                        ms(statistics.median(values)), ms(p95(values))) if values else "none")

                def verdict(met):
                    return ": met" if met else ": **not met**"
                goal = "median ≤ 15 ms, p95 ≤ 30 ms, every field in every snapshot" + verdict(
                    bool(times) and ms(statistics.median(times)) <= 15 and ms(p95(times)) <= 30
                    and right == n_app and first_right)
                if chain_met is not None:
                    goal += "; median ≤ 1.5 × waves × round trip" + verdict(chain_met)
                row("Snapshot, %s (%d requests)" % (app.name, n_app),
                    "first %.0f ms (application, window and title %s); once idle%s: %s; every "
                    "field right in %d of %d (right after the selection: %s); load average %.2f "
                    "on %d cores%s" % (
                        ms(first_time),
                        "right" if first_right else "**wrong**: " + ", ".join(
                            "%s %r" % (k, first.get(k)) for k in first_wrong),
                        " (%.1f s later)" % waited if waited is not None else " (**never idle**)",
                        figures(times), right, n_app, figures(starting), load, os.cpu_count(),
                        calls_text),
                    goal,
                    "tests/e2e/harness/apps.py's text and selection; `{\"front\":N}` round trip; "
                    "idle: "
                    "the application's processes under 5%% of a core for 0.5 s; calls and waves: "
                    "the medians of %d more snapshots by a second helper with "
                    "`FOCUSTAP_CALL_TRACE`, the application started again for it and selected "
                    "the same way (its waves sent between request and reply), the round "
                    "trip the median wave of one call among them, the waves' time their sum; "
                    "traced: calls/waves/waves' time/snapshot of each" % n_traced)
    finally:
        desktop.close()

    # 8. Wayland: each compositor as tests/e2e/harness/compositors.py starts it, a native GTK 3 window
    # focused by the compositor's own means; on sway each window source in turn (its IPC; the
    # foreign-toplevel list and the AT-SPI frames, with the IPC hidden from the helper).
    def wayland_row(figure, command, env, pid, focus, how):
        h = Helper(command, env)

        def focused():
            focus()
            return h.request("warm")[0].get("pid") == pid
        wait_for(focused, 10, "the window focused")
        times, _ = timed_requests(h, n_snap, "wl")
        right = sum(h.request("check%d" % i)[0].get("pid") == pid for i in range(n_app))
        h.close()
        row("Snapshot, Wayland (%s) (%d requests)" % (figure, n_snap),
            "median %.2f ms, p95 %.2f ms; pid right in %d of %d" % (
                ms(statistics.median(times)), ms(p95(times)), right, n_app),
            "median ≤ 5 ms, right pid every time",
            "a GTK 3 window (`GDK_BACKEND=wayland`) focused; %s; `{\"front\":N}` round trip" % how,
            ms(statistics.median(times)) <= 5 and right == n_app)

    def compositor(cls, measure):
        why = cls.missing()
        if why:
            sys.stderr.write("no %s row: %s\n" % (cls.__name__, why))
            return
        cls.start()
        try:
            measure(cls())
        finally:
            cls.close()

    def sway_rows(sway):
        sway.start_accessibility()
        pid, con = sway.window("wayland", "Bench Window")
        hidden = {k: v for k, v in sway.env.items() if k != "SWAYSOCK"}
        for name, env in (("sway's IPC", sway.env), ("wlr foreign-toplevel", hidden),
                          ("AT-SPI frames", dict(hidden, FOCUSTAP_WINDOW_SOURCE="atspi"))):
            wayland_row("headless sway, " + name, sway.as_user + [BINARY], env, pid,
                        lambda: sway.swaymsg("[con_id=%d]" % con, "focus"), "accessibility on")

    def kwin_row(kwin):
        pid = kwin.window("wayland", "Bench Window")
        wayland_row("headless KWin 5.27, its script", [BINARY], kwin.env, pid,
                    lambda: kwin.activate(pid), "accessibility off")

    def gnome_row(gnome):
        pid = gnome.window("wayland", "Bench Window")
        wayland_row("headless GNOME Shell 43, the extension", [BINARY], gnome.env, pid,
                    lambda: gnome.driver("Activate", "int32:%d" % pid), "accessibility off")

    if "wayland" in sections:
        compositor(compositors.Sway, sway_rows)
        compositor(compositors.KWin, kwin_row)
        compositor(compositors.GnomeShell, gnome_row)

    table = ["| figure | measured | goal | how |", "|---|---|---|---|"]
    table += ["| %s | %s | %s | %s |" % r for r in rows]
    print("\n".join(table))
    if args.out:
        run = {"date": started.strftime("%Y-%m-%d %H:%M UTC"), "machine": machine(),
               "cores": os.cpu_count(), "load_start": load_start,
               "load_end": os.getloadavg()[0],
               "command": "bench/run.sh " + " ".join(sys.argv[1:])}
        write_run(args.out, run, data, table)


if __name__ == "__main__":
    main()

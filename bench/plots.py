#!/usr/bin/python3
"""Plots of one benchmark run, written as SVG beside its table: the snapshot times of each
application (bench/run.py's application section) and the CPU time of the idle helper against the
bare 12 ms waker (its idle section). Plain SVG text, no plotting library.

    bench/plots.py RESULTS.json [OUT_DIR]     (bench/run.py --out DIR calls this itself)
"""
import json
import math
import os
import sys
from xml.sax.saxutils import escape

FONT = 'font-family="DejaVu Sans, Verdana, sans-serif"'


def quantile(values, q):
    """The q-quantile by the nearest rank, as the bench's p95."""
    s = sorted(values)
    return s[min(len(s) - 1, max(0, int(round(q * len(s) + 0.5)) - 1))]


def nice_step(span, ticks=6):
    """A round tick step (1, 2 or 5 times a power of ten) giving about `ticks` ticks."""
    raw = span / ticks
    power = 10 ** math.floor(math.log10(raw))
    for m in (1, 2, 5, 10):
        if raw <= m * power:
            return m * power
    return 10 * power


def text(x, y, s, anchor="start", extra=""):
    size = "" if "font-size" in extra else ' font-size="12"'
    return '<text x="%.1f" y="%.1f" text-anchor="%s" %s%s %s>%s</text>' % (
        x, y, anchor, FONT, size, extra, escape(s))


def svg(width, height, title, body):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
            'viewBox="0 0 %d %d">\n<title>%s</title>\n'
            '<rect width="100%%" height="100%%" fill="white"/>\n%s\n</svg>\n' % (
                width, height, width, height, escape(title), "\n".join(body)))


def run_name(run):
    return "%s, %s, load average %.1f to %.1f on %d cores" % (
        run["date"], run["machine"], run["load_start"], run["load_end"], run["cores"])


def app_latency(run, apps):
    """One horizontal box a row: the quartiles as the box, the median as a bar, whiskers from the
    5th to the 95th percentile, the slowest snapshot as a cross where the axis reaches it; the
    slowest and the first snapshot in columns on the right."""
    left, right, top, row_h = 370, 200, 68, 26
    width = 1080
    plot_w = width - left - right
    height = top + row_h * len(apps) + 50
    top_ms = max(quantile(a["idle_ms"], 0.95) for a in apps) * 1.15
    step = nice_step(top_ms)
    top_ms = math.ceil(top_ms / step) * step

    def x(v):
        return left + plot_w * min(v, top_ms) / top_ms

    body = [text(10, 20, "Snapshot round trips per application, once it is idle (ms)",
                 extra='font-weight="bold"'),
            text(10, 38, run_name(run), extra='fill="#555"')]
    bottom = top + row_h * len(apps)
    t = 0.0
    while t <= top_ms + 1e-9:
        body.append('<line x1="%.1f" y1="%d" x2="%.1f" y2="%d" stroke="#ddd"/>' % (
            x(t), top - 4, x(t), bottom))
        body.append(text(x(t), bottom + 16, "%g" % t, "middle"))
        t += step
    body.append(text(left + plot_w / 2, bottom + 36, "milliseconds, {\"front\":N} to its reply",
                     "middle"))
    body.append(text(width - right + 70, top - 8, "slowest", "end", 'fill="#555"'))
    body.append(text(width - right + 90, top - 8, "first snapshot", extra='fill="#555"'))
    for i, a in enumerate(apps):
        v = a["idle_ms"]
        y = top + row_h * i + row_h / 2
        q05, q25, med, q75, q95 = (quantile(v, q) for q in (0.05, 0.25, 0.5, 0.75, 0.95))
        body.append(text(left - 8, y + 4, a["name"], "end"))
        body.append('<g class="app" data-name="%s" data-median="%.3f">' % (
            escape(a["name"], {'"': "&quot;"}), med))
        body.append('<line x1="%.1f" y1="%.1f" x2="%.1f" y2="%.1f" stroke="#333"/>' % (
            x(q05), y, x(q95), y))
        body.append('<rect x="%.1f" y="%.1f" width="%.1f" height="%d" fill="#9ecae1" '
                    'stroke="#333"/>' % (x(q25), y - 7, max(x(q75) - x(q25), 1), 14))
        body.append('<line class="median" x1="%.1f" y1="%.1f" x2="%.1f" y2="%.1f" '
                    'stroke="#08306b" stroke-width="3"/>' % (x(med), y - 8, x(med), y + 8))
        worst = max(v)
        if worst <= top_ms:
            body.append(text(x(worst), y + 4, "×", "middle", 'class="slowest" fill="#a00"'))
        body.append(text(width - right + 70, y + 4, "%.0f ms" % worst, "end", 'fill="#a00"'))
        body.append("</g>")
        body.append(text(width - right + 90, y + 4, "%.0f ms" % a["first_ms"]))
    body.append(text(10, height - 8, "box: 25th to 75th percentile; bar: median; whiskers: 5th "
                     "to 95th; ×: slowest", extra='font-size="10" fill="#555"'))
    return svg(width, height, "Snapshot times per application: " + run_name(run), body)


def idle_cpu(run, idle):
    """The CPU time the helper and the bare 12 ms waker have used, second by second, while the
    helper watches a key and nothing is typed."""
    left, right, top, bottom_pad = 70, 200, 54, 50
    width, height = 760, 330
    plot_w, plot_h = width - left - right, height - top - bottom_pad
    seconds = idle["seconds"]
    span_s = seconds[-1] or 1
    top_ms = max(max(idle["waker_cpu_ms"]), max(idle["helper_cpu_ms"]), 1) * 1.1
    step = nice_step(top_ms, 5)
    top_ms = math.ceil(top_ms / step) * step
    bottom = top + plot_h

    def x(s):
        return left + plot_w * s / span_s

    def y(v):
        return bottom - plot_h * v / top_ms

    body = [text(10, 20, "CPU time while watching a key, nothing typed",
                 extra='font-weight="bold"'),
            text(10, 38, run_name(run), extra='fill="#555"')]
    t = 0.0
    while t <= top_ms + 1e-9:
        body.append('<line x1="%d" y1="%.1f" x2="%d" y2="%.1f" stroke="#ddd"/>' % (
            left, y(t), left + plot_w, y(t)))
        body.append(text(left - 6, y(t) + 4, "%g" % t, "end"))
        t += step
    sstep = nice_step(span_s, 6)
    s = 0.0
    while s <= span_s + 1e-9:
        body.append(text(x(s), bottom + 16, "%g" % s, "middle"))
        s += sstep
    body.append(text(left + plot_w / 2, bottom + 36, "seconds", "middle"))
    body.append(text(14, top + plot_h / 2, "CPU ms used", "middle",
                     'transform="rotate(-90 14 %.1f)"' % (top + plot_h / 2)))
    lines = (("waker", "bare 12 ms waker", idle["waker_cpu_ms"], "#d62728"),
             ("helper", "focustap (%d wake-ups)" % idle["helper_wakeups"],
              idle["helper_cpu_ms"], "#1f77b4"))
    for i, (cls, label, values, colour) in enumerate(lines):
        points = " ".join("%.1f,%.1f" % (x(s), y(v)) for s, v in zip(seconds, values))
        body.append('<polyline class="%s" points="%s" fill="none" stroke="%s" '
                    'stroke-width="2.5"/>' % (cls, points, colour))
        ly = top + 10 + 22 * i
        body.append('<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="%s" stroke-width="2.5"/>' % (
            width - right + 12, ly, width - right + 36, ly, colour))
        body.append(text(width - right + 42, ly + 4, label))
    body.append('<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="#333"/>' % (
        left, bottom, left + plot_w, bottom))
    body.append('<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="#333"/>' % (
        left, top, left, bottom))
    return svg(width, height, "Idle CPU against the bare waker: " + run_name(run), body)


def write(results, out_dir):
    """Writes the plots this run has data for into out_dir; returns their file names."""
    written = []
    run = results["run"]
    if results.get("apps"):
        with open(os.path.join(out_dir, "apps-latency.svg"), "w", encoding="utf-8") as f:
            f.write(app_latency(run, [a for a in results["apps"] if a["idle_ms"]]))
        written.append("apps-latency.svg")
    if results.get("idle"):
        with open(os.path.join(out_dir, "idle-cpu.svg"), "w", encoding="utf-8") as f:
            f.write(idle_cpu(run, results["idle"]))
        written.append("idle-cpu.svg")
    return written


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    with open(sys.argv[1], encoding="utf-8") as f:
        results = json.load(f)
    out_dir = sys.argv[2] if len(sys.argv) == 3 else os.path.dirname(os.path.abspath(sys.argv[1]))
    for name in write(results, out_dir):
        print(os.path.join(out_dir, name))


if __name__ == "__main__":
    main()

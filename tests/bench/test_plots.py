"""The benchmark's plots, drawn from a small recorded run: well-formed SVG whose marks sit where
the axes say their values are."""
import json
import os
import re
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench"))
import plots  # noqa: E402

NS = {"s": "http://www.w3.org/2000/svg"}


def tick_x(root, label):
    """The x of the axis label reading `label` (the labels below the plot)."""
    xs = [float(t.get("x")) for t in root.iter("{%s}text" % NS["s"]) if t.text == label
          and t.get("text-anchor") == "middle"]
    assert xs, "no tick " + label
    return xs[0]


class Plots(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(os.path.join(HERE, "sample-run.json"), encoding="utf-8") as f:
            cls.results = json.load(f)
        cls.tmp = tempfile.TemporaryDirectory()
        cls.written = plots.write(cls.results, cls.tmp.name)
        cls.svg = {}
        for name in cls.written:
            cls.svg[name] = ET.parse(os.path.join(cls.tmp.name, name)).getroot()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_each_plot_names_its_run(self):
        self.assertEqual(self.written, ["apps-latency.svg", "idle-cpu.svg"])
        for root in self.svg.values():
            title = root.find("s:title", NS).text
            self.assertIn("2026-12-18 14:40 UTC", title)
            self.assertIn("Test CPU, 2 cores", title)
            self.assertIn("load average 5.5 to 6.2", title)

    def test_application_boxes_on_the_axis(self):
        root = self.svg["apps-latency.svg"]
        groups = root.findall(".//s:g[@class='app']", NS)
        # An application never measured idle has no box.
        self.assertEqual([g.get("data-name") for g in groups],
                         ["Quick (GTK 3)", 'Slow & "quoted" <app>'])
        # A median bar stands where the axis puts its value: 3 ms between the ticks 0 and 5,
        # 9.9 ms just before 10.
        x0, x5, x10 = tick_x(root, "0"), tick_x(root, "5"), tick_x(root, "10")
        per_ms = (x10 - x0) / 10
        self.assertAlmostEqual(x5 - x0, 5 * per_ms, places=3)
        for g, median in zip(groups, (3.0, 9.9)):
            bar = g.find("s:line[@class='median']", NS)
            self.assertAlmostEqual(float(bar.get("x1")), x0 + median * per_ms, delta=0.2)
        # The slowest snapshot is named in its column, and drawn only where the axis reaches.
        texts = [[t.text for t in g.iter("{%s}text" % NS["s"])] for g in groups]
        self.assertEqual(texts, [["×", "5 ms"], ["400 ms"]])
        cross = groups[0].find("s:text[@class='slowest']", NS)
        self.assertAlmostEqual(float(cross.get("x")), x0 + 5 * per_ms, delta=0.2)
        # The first snapshot of each application on the right.
        texts = [t.text for t in root.iter("{%s}text" % NS["s"])]
        self.assertIn("9 ms", texts)
        self.assertIn("1692 ms", texts)

    def test_idle_lines_follow_cpu_time(self):
        root = self.svg["idle-cpu.svg"]

        def points(cls):
            line = root.find(".//s:polyline[@class='%s']" % cls, NS)
            return [tuple(map(float, p.split(","))) for p in line.get("points").split()]
        waker, helper = points("waker"), points("helper")
        self.assertEqual(len(waker), 5)
        # y grows downwards: the waker's line climbs as its CPU time does; the helper, which used
        # none, stays on the zero line.
        ys = [y for _, y in waker]
        self.assertEqual(ys, sorted(ys, reverse=True))
        self.assertEqual({y for _, y in helper}, {waker[0][1]})
        # Its last point is where the value axis puts 14.2 ms.
        labels = {t.text: float(t.get("y")) for t in root.iter("{%s}text" % NS["s"])
                  if t.get("text-anchor") == "end" and re.fullmatch(r"[0-9.]+", t.text or "")}
        zero, five = labels["0"] - 4, labels["5"] - 4
        self.assertAlmostEqual(waker[-1][1], zero + 14.2 * (five - zero) / 5, delta=0.2)
        legend = [t.text for t in root.iter("{%s}text" % NS["s"])]
        self.assertIn("focustap (0 wake-ups)", legend)


if __name__ == "__main__":
    unittest.main(verbosity=2)

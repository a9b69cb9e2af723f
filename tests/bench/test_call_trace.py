"""The benchmark's count of a snapshot's calls, waves and round trip, on the helper's call trace:
recorded traces of FeatherPad and Chromium, and small made-up ones for the edges."""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench"))
import call_trace  # noqa: E402

# Each snapshot's request: when it was sent and when its reply came, on the clock of the trace.
# Before the first, the trace has the end of the snapshots that waited for the selection.
RECORDED = {
    "featherpad": [(2759.343082783, 2759.34747216), (2759.397601347, 2759.401303479),
                   (2759.451505875, 2759.455707552)],
    "chromium": [(2761.817245107, 2761.821771218), (2761.871928917, 2761.875964977)],
}


def recorded(name):
    with open(os.path.join(HERE, "calls-%s.trace" % name), encoding="utf-8") as f:
        waves = call_trace.parse(f.read())
    return waves, [call_trace.snapshot(call_trace.between(waves, a, b)) for a, b in RECORDED[name]]


class Recorded(unittest.TestCase):
    def test_snapshots(self):
        # FeatherPad: the root's name and children, the window, the focused element's reads in
        # waves of two and three, its parent, its children, the selections, and its text; four
        # of its waves single calls. Chromium: the same start, the document's attributes, a
        # search of the document (0.7 ms), and a walk into the link that holds the selection.
        cases = [("featherpad", [(24, 10, 2.592), (24, 10, 2.307), (24, 10, 2.516)], 0.2015),
                 ("chromium", [(38, 21, 2.802), (38, 21, 2.481)], 0.0745)]
        for name, figures, round_trip in cases:
            with self.subTest(name):
                waves, snapshots = recorded(name)
                self.assertEqual([(s["calls"], s["waves"]) for s in snapshots],
                                 [f[:2] for f in figures])
                for s, f in zip(snapshots, figures):
                    self.assertAlmostEqual(s["chain_ms"], f[2], places=6)
                # The median of all the single calls together, not of each snapshot's median.
                self.assertAlmostEqual(call_trace.round_trip_ms(snapshots), round_trip, places=6)
                counted = sum(s["waves"] for s in snapshots)
                self.assertGreater(len(waves), counted)  # the earlier snapshots left out

    def test_calls_named(self):
        waves, _ = recorded("featherpad")
        first = call_trace.between(waves, *RECORDED["featherpad"][0])[0]
        self.assertEqual(first.calls, [("Get", "/org/a11y/atspi/accessible/root"),
                                       ("GetChildren", "/org/a11y/atspi/accessible/root")])
        self.assertAlmostEqual(first.answered - first.sent, 0.000759, places=9)


class MadeUp(unittest.TestCase):
    TRACE = ("10.000 10.002 1 GetState@/a\n"  # before the request
             "11.000 11.001 1 GetState@/a\n"  # sent as the request was
             "11.002 11.006 3 Get@/a GetRole@/b GetText@/c\n"
             "\n"
             "11.007 11.010 1 GetChildren@/b\n"
             "11.010 11.020 1 GetText@/c\n"  # sent as the reply came
             "11.011 11.012 1 GetState@/a\n")  # after it

    def test_between(self):
        got = call_trace.snapshot(call_trace.between(call_trace.parse(self.TRACE), 11.0, 11.010))
        self.assertEqual((got["calls"], got["waves"]), (6, 4))
        self.assertAlmostEqual(got["chain_ms"], 1 + 4 + 3 + 10, places=6)
        for t, want in zip(got["single_ms"], [1, 3, 10]):
            self.assertAlmostEqual(t, want, places=6)

    def test_round_trip(self):
        cases = [
            ("pooled over the snapshots", [[1, 2, 9], [3]], 2.5),
            ("one snapshot without single calls", [[], [4]], 4),
            ("no single calls", [[], []], None),
        ]
        for name, singles, want in cases:
            with self.subTest(name):
                got = call_trace.round_trip_ms([{"single_ms": s} for s in singles])
                if want is None:
                    self.assertIsNone(got)
                else:
                    self.assertAlmostEqual(got, want)

    def test_not_a_wave(self):
        for line in ["11.0 11.1", "11.0 11.1 2 Get@/a", "11.0 11.1 1 Get@/a GetRole@/b",
                     "11.0 11.1 1 Get", "11.1 11.0 1 Get@/a", "11.0 x 1 Get@/a",
                     "11.0 11.1 0"]:
            with self.subTest(line):
                with self.assertRaises(ValueError):
                    call_trace.parse("11.0 11.1 1 Get@/a\n" + line + "\n")


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""The benchmark's count of a connection's calls and waves, on dbus-monitor's text: a recorded
excerpt of two snapshots of FeatherPad, and small made-up ones for what it shows rarely."""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench"))
import bus_trace  # noqa: E402

HELPER, APP, OTHER = ":1.17", ":1.18", ":1.30"


def stamp(t):
    """dbus-monitor's time of `t` ms."""
    return "%d.%06d" % (t // 1000, t % 1000 * 1000)


def call(t, sender, destination, serial):
    return ("method call time=%s sender=%s -> destination=%s serial=%d "
            "path=/org/a11y/atspi/accessible/root; interface=org.a11y.atspi.Accessible; "
            "member=GetState\n" % (stamp(t), sender, destination, serial))


def answer(t, sender, destination, reply_serial):
    return ("method return time=%s sender=%s -> destination=%s serial=%d reply_serial=%d\n"
            "   array [\n   ]\n" % (stamp(t), sender, destination, 900 + t, reply_serial))


def error(t, sender, destination, reply_serial):
    return ("error time=%s sender=%s -> destination=%s "
            "error_name=org.freedesktop.DBus.Error.UnknownObject reply_serial=%d\n"
            '   string "no such object"\n' % (stamp(t), sender, destination, reply_serial))


class RecordedSnapshots(unittest.TestCase):
    """Between the markers sent before each request: the helper's calls to the application, the
    application's own calls to the registry, the markers' senders starting up."""

    @classmethod
    def setUpClass(cls):
        with open(os.path.join(HERE, "monitor-featherpad.txt"), encoding="utf-8") as f:
            messages = bus_trace.parse(f.read())
        cls.parts = bus_trace.between_marks(
            messages, ["org.focustap.bench.mark%d" % i for i in range(3)])

    def test_calls_and_waves(self):
        # The first: two calls, then one each for the window's name and its state (the answer to
        # the name was routed before the state's call), the focused element's five reads
        # together, nine single reads climbing its parents, three reads of the text (two
        # answered with errors) and the text itself. The second sends the name and state
        # together.
        got = [bus_trace.calls(part, HELPER) for part in self.parts]
        self.assertEqual([(g["calls"], g["waves"], g["destinations"]) for g in got],
                         [(24, 17, {APP: 24}), (24, 16, {APP: 24})])
        # The round trips of the 16 calls of the second sent with none outstanding, the text's
        # call after the two errors among them: 80 to 136 µs, the middle two 86 and 90.
        self.assertAlmostEqual(got[1]["round_trip_ms"], 0.088, delta=0.0005)

    def test_header_fields(self):
        first = next(m for m in self.parts[0] if m.sender == HELPER)
        self.assertEqual((first.destination, first.serial, first.path, first.member),
                         (APP, 1538, "/org/a11y/atspi/accessible/root", "Get"))
        self.assertEqual(first.body, ['string "org.a11y.atspi.Accessible"', 'string "ChildCount"'])
        errors = [m for m in self.parts[0] if m.kind == "error"]
        self.assertEqual([(m.serial, m.reply_serial) for m in errors], [(None, 1559), (None, 1560)])

    def test_other_connections_counted_apart(self):
        # FeatherPad asks the registry for its events during each snapshot.
        got = bus_trace.calls(self.parts[0], APP)
        self.assertEqual((got["calls"], got["destinations"]),
                         (1, {"org.a11y.atspi.Registry": 1}))

    def test_a_marker_missing(self):
        with self.assertRaises(ValueError):
            bus_trace.between_marks(self.parts[0], ["org.focustap.bench.mark0",
                                                    "org.focustap.bench.mark1"])


class Waves(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("two calls answered together, then one",
             [call(1, HELPER, APP, 5), call(2, HELPER, APP, 6), answer(3, APP, HELPER, 5),
              answer(4, APP, HELPER, 6), call(5, HELPER, APP, 7), answer(7, APP, HELPER, 7)],
             3, 2, 2.0),
            # An answer to an earlier call opens a wave even while another is outstanding.
            ("a call once one of two is answered",
             [call(1, HELPER, APP, 5), call(2, HELPER, APP, 6), answer(4, APP, HELPER, 5),
              call(5, HELPER, APP, 7), answer(6, APP, HELPER, 6), answer(7, APP, HELPER, 7),
              call(9, HELPER, APP, 8), answer(12, APP, HELPER, 8)],
             4, 3, 3.0),
            ("an error is an answer",
             [call(1, HELPER, APP, 5), error(2, APP, HELPER, 5), call(3, HELPER, APP, 6),
              answer(5, APP, HELPER, 6)],
             2, 2, 1.5),
            # Serials number each sender's messages: an answer to another connection's call of
            # the same serial, or to none of ours, is not ours.
            ("answers that are not the helper's",
             [call(1, HELPER, APP, 5), call(2, OTHER, APP, 5), answer(3, APP, OTHER, 5),
              answer(4, APP, HELPER, 99), call(5, HELPER, APP, 6), answer(6, APP, HELPER, 5),
              answer(8, APP, HELPER, 6)],
             2, 1, 5.0),
            ("another connection's calls", [call(1, OTHER, APP, 5), answer(2, APP, OTHER, 5)],
             0, 0, None),
        ]
        for name, lines, n_calls, n_waves, round_trip in cases:
            with self.subTest(name):
                got = bus_trace.calls(bus_trace.parse("".join(lines)), HELPER)
                self.assertEqual((got["calls"], got["waves"]), (n_calls, n_waves))
                if round_trip is None:
                    self.assertIsNone(got["round_trip_ms"])
                else:
                    self.assertAlmostEqual(got["round_trip_ms"], round_trip, places=6)


if __name__ == "__main__":
    unittest.main(verbosity=2)

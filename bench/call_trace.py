"""The AT-SPI calls of a snapshot, from the helper's own trace: how many, in how many waves (calls
sent together), how long the waves took, and how long one call takes to be answered.

With FOCUSTAP_CALL_TRACE naming a file, the helper appends a line a wave of calls:

    SENT ANSWERED N METHOD@PATH ...

SENT and ANSWERED are seconds on the monotonic clock (Python's time.monotonic()): when the wave
was sent and when its last answer came; N is the number of calls sent together, each named after
it by its method and object path. A single blocking call is a wave of one.
"""
import collections
import statistics

Wave = collections.namedtuple("Wave", "sent answered calls")


def parse(text):
    """The waves of a trace, in its order; each call as (method, path)."""
    waves = []
    for number, line in enumerate(text.splitlines(), 1):
        if not line.strip():
            continue
        fields = line.split()
        try:
            sent, answered, n = float(fields[0]), float(fields[1]), int(fields[2])
        except (IndexError, ValueError):
            raise ValueError("line %d of the trace is not a wave: %r" % (number, line)) from None
        calls = [tuple(f.split("@", 1)) for f in fields[3:]]
        if n < 1 or len(calls) != n or any(len(c) != 2 for c in calls) or answered < sent:
            raise ValueError("line %d of the trace is not a wave: %r" % (number, line))
        waves.append(Wave(sent, answered, calls))
    return waves


def between(waves, start, end):
    """The waves sent from `start` to `end` (seconds on the same clock): a request's, from its
    sending to its reply."""
    return [w for w in waves if start <= w.sent <= end]


def snapshot(waves):
    """A snapshot's figures: {"calls": their number, "waves": the number of waves, "chain_ms": the
    time the waves took, one after another, "single_ms": the time of each wave of one call}."""
    return {"calls": sum(len(w.calls) for w in waves), "waves": len(waves),
            "chain_ms": sum(w.answered - w.sent for w in waves) * 1000.0,
            "single_ms": [(w.answered - w.sent) * 1000.0 for w in waves if len(w.calls) == 1]}


def round_trip_ms(snapshots):
    """A call's round trip: the median time of the waves of one call across `snapshot()`s, or
    None if there were none."""
    singles = [t for s in snapshots for t in s["single_ms"]]
    return statistics.median(singles) if singles else None

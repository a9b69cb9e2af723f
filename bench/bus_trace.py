"""The method calls one connection makes on a D-Bus bus, read from dbus-monitor's text: how many,
in how many waves (calls sent before any of them is answered), and how long a single call takes
to be answered.

    dbus-monitor --address ADDRESS --monitor "type='method_call'" "type='method_return'" \\
        "type='error'"

prints one header line a message, in the order the bus daemon routed them:

    method call time=T sender=S -> destination=D serial=N path=P; interface=I; member=M
    method return time=T sender=S -> destination=D serial=N reply_serial=R
    error time=T sender=S -> destination=D error_name=E reply_serial=R   (no serial of its own)

each followed by the message's arguments, indented. A serial numbers a sender's messages only: a
reply is the answer to a call of ours when it is addressed to us and its reply_serial is the
serial of that call.
"""
import collections
import re
import statistics

Message = collections.namedtuple(
    "Message", "kind time sender destination serial reply_serial path member body")

HEADER = re.compile(r"^(method call|method return|error|signal) time=(\d+\.\d+) sender=(\S+) -> "
                    r"destination=(\(null destination\)|\S+)(.*)$")


def parse(text):
    """The messages of dbus-monitor's output, in its order; each with its argument lines."""
    messages = []
    for line in text.splitlines():
        m = HEADER.match(line)
        if not m:
            if messages and line.startswith(" "):
                messages[-1].body.append(line.strip())
            continue
        kind, t, sender, destination, rest = m.groups()
        serial = re.search(r"(?<!_)serial=(\d+)", rest)  # an error line has none of its own
        reply = re.search(r"reply_serial=(\d+)", rest)
        path = re.search(r"path=([^;\s]+)", rest)
        member = re.search(r"member=(\S+)", rest)
        messages.append(Message(kind, float(t), sender, destination,
                                int(serial.group(1)) if serial else None,
                                int(reply.group(1)) if reply else None,
                                path.group(1) if path else None,
                                member.group(1) if member else None, []))
    return messages


def calls(messages, sender):
    """The calls `sender` makes among `messages`, in waves. A wave is the calls sent together:
    the first call opens one, and so does each call sent once an answer to an earlier call of the
    sender's has come. Returns {"calls": their number, "waves": the number of waves,
    "round_trip_ms": the median time from a call to its answer over the calls sent while none of
    the sender's others awaited an answer, so that none waited behind another (None if no such
    call was answered), "destinations": {name: calls sent to it}}.
    Answers are seen where the bus routed them, not where the sender read them: an answer routed
    while the sender is still writing a wave splits it, so a count may now and then be one high.
    """
    sent = {}  # serial -> (time, whether it was sent with nothing else outstanding)
    outstanding = set()
    count = waves = 0
    answered_since_call = True
    round_trips = []
    destinations = collections.Counter()
    for m in messages:
        if m.kind == "method call" and m.sender == sender:
            count += 1
            destinations[m.destination] += 1
            if answered_since_call:
                waves += 1
                answered_since_call = False
            sent[m.serial] = (m.time, not outstanding)
            outstanding.add(m.serial)
        elif (m.kind in ("method return", "error") and m.destination == sender
              and m.reply_serial in outstanding):
            outstanding.discard(m.reply_serial)
            answered_since_call = True
            t, alone = sent[m.reply_serial]
            if alone:
                round_trips.append((m.time - t) * 1000.0)
    return {"calls": count, "waves": waves,
            "round_trip_ms": statistics.median(round_trips) if round_trips else None,
            "destinations": dict(destinations)}


def mark_of(m):
    """The tag of a marker call (org.freedesktop.DBus.NameHasOwner of a name the caller chose),
    or None."""
    if m.kind == "method call" and m.member == "NameHasOwner" and m.body:
        arg = re.fullmatch(r'string "(.*)"', m.body[0])
        return arg.group(1) if arg else None
    return None


def between_marks(messages, tags):
    """The messages between each marker of `tags` and the next: one list a tag but the last."""
    at = {}
    for i, m in enumerate(messages):
        tag = mark_of(m)
        if tag in tags and tag not in at:
            at[tag] = i
    missing = [t for t in tags if t not in at]
    if missing:
        raise ValueError("markers not in the trace: " + ", ".join(missing))
    return [messages[at[a] + 1:at[b]] for a, b in zip(tags, tags[1:])]

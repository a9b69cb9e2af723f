"""The checks of the desktop smoke test (tests/macos/desktop_smoke.py) on what the helper wrote.

Each check takes what was seen on the Mac (replies already parsed from JSON, standard error,
the output of `leaks`) and what was expected, and returns a list of problems: empty when the
check passes. They read no system state, so that they run anywhere on recorded replies
(tests/macos/smoke_checks_test.py, over tests/macos/fixtures/).
"""

import os
import re
import urllib.parse

# The snapshot's keys and their JSON types.
SNAPSHOT_TYPES = {
    "ax": bool, "app": str, "bundle": str, "pid": int, "window": int,
    "title": str, "document": str, "selection": str, "url": str,
}


def _is(value, kind):
    # JSON's true and false are no integers here.
    return isinstance(value, kind) and (kind is bool or not isinstance(value, bool))


def snapshot_shape(front):
    """Only the snapshot's keys, each of its type, and "ax" always."""
    if not isinstance(front, dict):
        return ["the snapshot is no object: %r" % (front,)]
    problems = []
    if "ax" not in front:
        problems.append("no \"ax\"")
    for key, value in front.items():
        kind = SNAPSHOT_TYPES.get(key)
        if kind is None:
            problems.append("unknown key %r" % key)
        elif not _is(value, kind):
            problems.append("%s is %r, not a %s" % (key, value, kind.__name__))
    return problems


def ready_line(message):
    """The first line: {"ready":true,"ax":<boolean>} and nothing else."""
    if not isinstance(message, dict) or set(message) != {"ready", "ax"}:
        return ["the first line is not the ready line: %r" % (message,)]
    problems = []
    if message["ready"] is not True:
        problems.append("\"ready\" is %r" % (message["ready"],))
    if not isinstance(message["ax"], bool):
        problems.append("\"ax\" is %r, not a boolean" % (message["ax"],))
    return problems


def file_url_path(url):
    """The local path of a file URL ("file:///p" or "file://localhost/p"), or None."""
    parts = urllib.parse.urlsplit(url)
    if parts.scheme != "file" or parts.netloc not in ("", "localhost"):
        return None
    return urllib.parse.unquote(parts.path)


def textedit_front(reply, want_id, pid, path, selection):
    """The reply to {"front":want_id} with TextEdit in front on `path` (its real path), its text
    `selection` selected, the helper trusted and TextEdit's process `pid` (as pgrep says)."""
    if not isinstance(reply, dict) or reply.get("id") != want_id:
        return ["no reply with id %r: %r" % (want_id, reply)]
    front = reply.get("front")
    problems = snapshot_shape(front)
    if problems:
        return problems
    expect = {"ax": True, "app": "TextEdit", "bundle": "com.apple.TextEdit", "pid": pid,
              "selection": selection}
    for key, value in expect.items():
        if front.get(key) != value:
            problems.append("%s is %r, expected %r" % (key, front.get(key), value))
    if not _is(front.get("window"), int) or front["window"] <= 0:
        problems.append("no window number: %r" % (front.get("window"),))
    name = os.path.basename(path)
    # Finder's setting decides whether the title shows the file's extension.
    if front.get("title") not in (name, os.path.splitext(name)[0]):
        problems.append("title is %r, expected %r" % (front.get("title"), name))
    document = front.get("document")
    if document is None or file_url_path(document) != path:
        problems.append("document is %r, expected the URL of %s" % (document, path))
    if "url" in front:
        problems.append("a url in a text editor: %r" % front["url"])
    return problems


def answered_in_order(replies, ids):
    """One reply per id, in the order the commands were sent, each with a snapshot."""
    got = [r.get("id") if isinstance(r, dict) else r for r in replies]
    if got != list(ids):
        first = next((i for i, (a, b) in enumerate(zip(got, ids)) if a != b), min(len(got), len(ids)))
        return ["%d replies for %d commands; the first out of place is number %d: %r" %
                (len(got), len(ids), first, got[first] if first < len(got) else None)]
    problems = []
    for r in replies:
        problems += ["reply %r: %s" % (r["id"], p) for p in snapshot_shape(r.get("front"))]
        if len(problems) > 5:
            break
    return problems


def answered_within(seconds, limit, what):
    """A reply that came `seconds` after its command, at most `limit` (None: never came)."""
    if seconds is None:
        return ["no answer to %s" % what]
    if seconds > limit:
        return ["%s answered after %.2f s (limit %.2f s)" % (what, seconds, limit)]
    return []


def quiet_stderr(text):
    """Nothing on standard error: with OBJC_DEBUG_MISSING_POOLS=YES, no object autoreleased
    without a pool (the runtime writes a line for each)."""
    if text:
        lines = text.splitlines()
        return ["%d lines on standard error, the first: %s" % (len(lines), lines[0])]
    return []


LEAKS_SUMMARY = re.compile(r"^Process \d+: (\d+) leaks? for (\d+) total leaked bytes", re.M)


def no_leaks(output, status):
    """`leaks PID` found nothing: its summary line says 0 leaks, and it ended with status 0
    (1 means leaks; more, that it could not look)."""
    m = LEAKS_SUMMARY.search(output)
    if m is None:
        return ["leaks gave no summary (status %d): %s" % (status, output.strip()[-300:])]
    if int(m.group(1)) != 0 or status != 0:
        return ["leaks: %s (status %d)" % (m.group(0), status)]
    return []


def tap_event(messages, key):
    """A tap event for `key`, with a snapshot, among the lines written after the taps."""
    for m in messages:
        if isinstance(m, dict) and "tap" in m:
            if m["tap"] != key:
                return ["a tap of %r, not %r" % (m["tap"], key)]
            return ["tap event: %s" % p for p in snapshot_shape(m.get("front"))]
    return ["no tap event among %d lines" % len(messages)]

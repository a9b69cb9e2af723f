"""What the sync and asyncio clients share: finding the helper, and reading its lines."""
import json
import os
import shutil

KEYS = ("cmd", "ctrl", "opt", "shift")
MAX_BACKOFF = 5.0
STEADY = 10.0  # a helper that ran this long resets the backoff


class FocustapError(Exception):
    """code: "START", "EXITED", "TIMEOUT", "CLOSED" or "BAD_LINE"."""

    def __init__(self, message, code):
        super().__init__(message)
        self.code = code


def find_binary(binary=None):
    found = binary or os.environ.get("FOCUSTAP_BINARY") or shutil.which("focustap")
    if not found:
        raise FocustapError("no focustap helper: pass binary=, set FOCUSTAP_BINARY, or install "
                            "it on PATH", "START")
    return found


def backoff(failures):
    return min(MAX_BACKOFF, 0.1 * 2 ** max(0, failures - 1))


def parse(line):
    """One line from the helper as ("ready", ax), ("tap", event), ("reply", (id, front)), or
    ("bad", text)."""
    text = line.decode("utf-8", "replace").rstrip("\n") if isinstance(line, bytes) else line
    try:
        message = json.loads(text)
    except ValueError:
        return "bad", text
    if not isinstance(message, dict):
        return "bad", text
    front = message.get("front")
    if message.get("ready") is True:
        return "ready", message.get("ax") is True
    if isinstance(message.get("tap"), str) and isinstance(front, dict):
        return "tap", {"key": message["tap"], "front": front}
    if "id" in message and isinstance(front, dict):
        return "reply", (message["id"], front)
    return "bad", text


def start_error(e):
    """A failed restart as the error callbacks get it."""
    return e if isinstance(e, FocustapError) else FocustapError(str(e), "START")


def without_requests(queued):
    """Commands written while no helper was ready, less the snapshot requests, which have failed."""
    return [q for q in queued if not q.startswith(b'{"front":')]


def command(obj):
    return (json.dumps(obj, separators=(",", ":")) + "\n").encode()

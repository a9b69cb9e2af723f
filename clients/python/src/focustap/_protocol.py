"""What the sync and asyncio clients share: finding the helper, and reading its lines."""
import json
import math
import os
import shutil
from typing import Dict, List, Literal, NamedTuple, Optional, Tuple, TypedDict, cast

KEYS = ("cmd", "ctrl", "opt", "shift")
MAX_BACKOFF = 5.0
STEADY = 10.0  # a helper that ran this long resets the backoff
MAX_LINE = 64 << 20  # the longest line kept from the helper, in bytes (its own input bound)
MAX_STDERR = 4096  # what a START error quotes of the helper's standard error
CHUNK = 1 << 16

ErrorCode = Literal["START", "EXITED", "TIMEOUT", "CLOSED", "BAD_LINE"]
ModifierKey = Literal["cmd", "ctrl", "opt", "shift"]


class Snapshot(TypedDict, total=False):
    """The focus context. "ax" is always there; a key the helper could not fill is absent."""
    ax: bool
    app: str
    bundle: str
    pid: int
    window: int
    title: str
    document: str
    selection: str
    url: str


class TapEvent(TypedDict):
    key: str
    front: Snapshot


class FocustapError(Exception):
    """code: "START" (the helper did not get ready; the message quotes its standard error),
    "EXITED", "TIMEOUT", "CLOSED" or "BAD_LINE" (a line not understood, for on_error only)."""

    def __init__(self, message: str, code: ErrorCode) -> None:
        super().__init__(message)
        self.code: ErrorCode = code


def bundled_binary() -> Optional[str]:
    """The helper a platform wheel carries, if this is one."""
    name = "focustap.exe" if os.name == "nt" else "focustap"
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bin", name)
    return path if os.path.isfile(path) else None


def find_binary(binary: Optional[str] = None) -> str:
    found = (binary or os.environ.get("FOCUSTAP_BINARY") or bundled_binary()
             or shutil.which("focustap"))
    if not found:
        raise FocustapError("no focustap helper: this wheel carries none; pass binary=, set "
                            "FOCUSTAP_BINARY, or install it on PATH", "START")
    return found


def backoff(failures: int) -> float:
    return min(MAX_BACKOFF, 0.1 * 2.0 ** max(0, failures - 1))


def wait_time(timeout: Optional[float]) -> Optional[float]:
    """A timeout as the standard library takes it: None (or infinity) waits without a deadline."""
    if timeout is None or (isinstance(timeout, float) and math.isinf(timeout) and timeout > 0):
        return None
    return max(0.0, float(timeout))


class Parsed(NamedTuple):
    """One line from the helper: kind "ready" (with ax), "tap" (with tap), "reply" (with request
    and front) or "bad" (with text)."""
    kind: str
    ax: bool = False
    tap: Optional[TapEvent] = None
    request: int = 0
    front: Optional[Snapshot] = None
    text: str = ""


def parse(line: bytes) -> Parsed:
    """One line from the helper, as it is understood. Never raises."""
    text = line.decode("utf-8", "replace")
    try:
        message = json.loads(text)
    except (ValueError, RecursionError):
        return Parsed("bad", text=text)
    if not isinstance(message, dict):
        return Parsed("bad", text=text)
    front = message.get("front")
    request = message.get("id")
    if message.get("ready") is True:
        return Parsed("ready", ax=message.get("ax") is True)
    tap = message.get("tap")
    if isinstance(tap, str) and isinstance(front, dict):
        return Parsed("tap", tap={"key": tap, "front": cast(Snapshot, front)})
    # The client's ids are whole numbers: any other id answers no request of ours.
    if type(request) is int and isinstance(front, dict):
        return Parsed("reply", request=request, front=cast(Snapshot, front))
    return Parsed("bad", text=text)


def bad_line(text: str) -> FocustapError:
    return FocustapError("a line from the helper is not understood: %r" % text[:200], "BAD_LINE")


def overlong() -> FocustapError:
    return FocustapError("a line of more than %d bytes from the helper was skipped" % MAX_LINE,
                         "BAD_LINE")


class LineSplitter:
    """Splits the helper's output into lines, keeping no more than MAX_LINE bytes of one: a longer
    line is skipped to its end and counted in `overlong`."""

    def __init__(self) -> None:
        self._parts: List[bytes] = []
        self._size = 0
        self._skipping = False

    def push(self, chunk: bytes) -> Tuple[List[bytes], int]:
        lines: List[bytes] = []
        overlong = 0
        start = 0
        while True:
            nl = chunk.find(b"\n", start)
            if nl < 0:
                break
            piece = chunk[start:nl]
            start = nl + 1
            size = self._size + len(piece)
            parts, skipping = self._parts, self._skipping
            self._parts, self._size, self._skipping = [], 0, False
            if skipping:
                continue
            if size > MAX_LINE:
                overlong += 1
                continue
            parts.append(piece)
            lines.append(b"".join(parts))
        rest = chunk[start:]
        if rest and not self._skipping:
            if self._size + len(rest) > MAX_LINE:
                self._parts, self._size, self._skipping = [], 0, True
                overlong += 1
            else:
                self._parts.append(rest)
                self._size += len(rest)
        return lines, overlong


class Launch:
    """One start of the helper: whether its ready line came, and the first MAX_STDERR bytes of its
    standard error until then."""

    def __init__(self) -> None:
        self.data = b""
        self.ready = False

    def add(self, chunk: bytes) -> None:
        if not self.ready and len(self.data) < MAX_STDERR:
            self.data += chunk[:MAX_STDERR - len(self.data)]

    def start_error(self, why: str) -> FocustapError:
        text = self.data.decode("utf-8", "replace").strip()
        return FocustapError("%s: %s" % (why, text) if text else why, "START")


def exit_reason(returncode: Optional[int]) -> str:
    if returncode is not None and returncode < 0:
        return "signal %d" % -returncode
    return "status %s" % returncode


def start_error(e: BaseException) -> FocustapError:
    """A failed restart as the error callbacks get it."""
    return e if isinstance(e, FocustapError) else FocustapError(str(e), "START")


def without_requests(queued: List[bytes]) -> List[bytes]:
    """Commands written while no helper was ready, less the snapshot requests, which have failed."""
    return [q for q in queued if not q.startswith(b'{"front":')]


def command(obj: Dict[str, object]) -> bytes:
    return (json.dumps(obj, separators=(",", ":")) + "\n").encode()

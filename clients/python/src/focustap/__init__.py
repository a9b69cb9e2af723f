"""A client for the focustap helper, which reports double taps of a modifier key and the user's
focus context. This module is the synchronous client (threads); focustap.aio is the asyncio one.

    with focustap.start() as ft:
        ft.watch("cmd")
        print(ft.front())
        for tap in ft.taps():
            print(tap["key"], tap["front"].get("app"))
"""
import functools
import io
import logging
import queue
import subprocess
import threading
import time
from concurrent.futures import Future
from concurrent.futures import TimeoutError as _FutureTimeout
from typing import IO, Any, Callable, Dict, Iterator, List, Mapping, Optional

from ._protocol import (CHUNK, KEYS, STEADY, ErrorCode, FocustapError, LineSplitter, ModifierKey,
                        Snapshot, Launch, TapEvent, backoff, bad_line, command, exit_reason,
                        find_binary, overlong, parse, start_error, wait_time, without_requests)

__all__ = ["start", "Focustap", "FocustapError", "ErrorCode", "KEYS", "ModifierKey", "Snapshot",
           "TapEvent"]
__version__ = "0.4.0"

_log = logging.getLogger("focustap")


def _call(callback: Callable[..., Any], *args: Any) -> None:
    """A host's callback, run on the reader thread: what it raises is logged, never the reader's
    end."""
    try:
        callback(*args)
    except Exception:
        _log.exception("focustap: a callback raised")


class Focustap:
    """One helper process; one that was ready and died is started again with backoff (unless
    restart=False)."""

    def __init__(self, binary: Optional[str] = None, env: Optional[Mapping[str, str]] = None,
                 restart: bool = True, start_timeout: Optional[float] = 10.0) -> None:
        self._binary = find_binary(binary)
        self._env = env
        self._restart = restart
        self._start_timeout = start_timeout
        self._lock = threading.Lock()
        self._proc: Optional["subprocess.Popen[bytes]"] = None
        self._reader: Optional[threading.Thread] = None
        self._ready = False
        self._ax = False
        self._watched: Optional[str] = None
        self._next_id = 1
        self._pending: Dict[int, "Future[Snapshot]"] = {}
        self._queued: List[bytes] = []  # commands written while no helper is ready
        self._taps: "queue.Queue[Optional[TapEvent]]" = queue.Queue()
        self._callbacks: List[Callable[[TapEvent], Any]] = []
        self._errors: List[Callable[[FocustapError], Any]] = []
        self._restarts: List[Callable[[], Any]] = []
        self._closing = False
        self._closed = threading.Event()
        self._failures = 0
        self._gone: Optional[FocustapError] = None

    # ---- the host's calls ----

    @property
    def ax(self) -> bool:
        return self._ax

    @property
    def pid(self) -> Optional[int]:
        proc = self._proc
        return proc.pid if proc and proc.poll() is None else None

    def watch(self, key: Optional[str]) -> None:
        """Watches one of KEYS for double taps; None watches none."""
        self._watched = key if key in KEYS else None
        self._send({"watch": self._watched or ""})

    def front(self, timeout: Optional[float] = 5.0) -> Snapshot:
        """The focus context now, as a dict. Raises FocustapError on a timeout (None or infinity:
        none), or when the helper exits or the client is closed first."""
        future: "Future[Snapshot]" = Future()
        with self._lock:
            if self._closing:
                raise FocustapError("focustap is closed", "CLOSED")
            if self._gone is not None:
                raise FocustapError(str(self._gone), "EXITED")
            request = self._next_id
            self._next_id += 1
            self._pending[request] = future
        self._send({"front": request})
        try:
            return future.result(wait_time(timeout))
        except _FutureTimeout:
            with self._lock:
                self._pending.pop(request, None)
            raise FocustapError("no snapshot within %s s" % timeout, "TIMEOUT") from None

    def prompt(self) -> None:
        """Asks for the accessibility permission (the system prompt on macOS)."""
        self._send({"prompt": "ax"})

    def on_tap(self, callback: Callable[[TapEvent], Any]) -> None:
        """Calls callback(event) for every tap, on the client's reader thread."""
        self._callbacks.append(callback)

    def on_error(self, callback: Callable[[FocustapError], Any]) -> None:
        """Calls callback(FocustapError) for every line from the helper that is not understood and
        every restart that failed."""
        self._errors.append(callback)

    def on_restart(self, callback: Callable[[], Any]) -> None:
        """Calls callback() each time a helper that died has been started again and is ready."""
        self._restarts.append(callback)

    def taps(self, timeout: Optional[float] = None) -> Iterator[TapEvent]:
        """Tap events as they come: {"key": "cmd", "front": {...}}. Ends after `timeout` seconds
        without one (never, by default) or when the client is closed."""
        while True:
            try:
                event = self._taps.get(timeout=wait_time(timeout))
            except queue.Empty:
                return
            if event is None:
                self._taps.put(None)  # for every other loop over taps()
                return
            yield event

    def close(self, timeout: Optional[float] = 5.0) -> None:
        """Ends the helper by closing its input and waits for it to exit (killing it after
        `timeout` seconds)."""
        with self._lock:
            if self._closing:
                return
            self._closing = True
            proc, reader = self._proc, self._reader
        self._closed.set()
        self._fail_all(FocustapError("focustap was closed", "CLOSED"))
        self._taps.put(None)
        if proc is None:
            return
        try:
            assert proc.stdin is not None
            proc.stdin.close()
        except OSError:
            pass
        try:
            proc.wait(wait_time(timeout))
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        if reader is not None and reader is not threading.current_thread():
            reader.join()

    def __enter__(self) -> "Focustap":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    # ---- the process ----

    def _launch(self) -> None:
        """Starts one helper and returns on its ready line; otherwise raises FocustapError
        ("START") once nothing of it runs any more."""
        ready = threading.Event()
        launch = Launch()
        with self._lock:  # close() sees either this helper or none
            if self._closing:
                raise FocustapError("focustap was closed", "CLOSED")
            try:
                proc = subprocess.Popen([self._binary], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        env=self._env)
            except (OSError, ValueError) as e:
                raise FocustapError("cannot start %s: %s" % (self._binary, e), "START") from None
            self._proc = proc
            self._ready = False
            reader = self._reader = threading.Thread(
                target=self._read, args=(proc, ready, launch, time.monotonic()), daemon=True,
                name="focustap reader")
        errors = threading.Thread(target=self._drain, args=(proc.stderr, launch), daemon=True,
                                  name="focustap stderr")
        errors.start()
        reader.start()
        if ready.wait(wait_time(self._start_timeout)) and launch.ready:
            return
        why = ("no ready line from %s within %s s" % (self._binary, self._start_timeout)
               if proc.poll() is None else
               "the focustap helper exited before it was ready (%s)" % exit_reason(proc.returncode))
        proc.kill()
        reader.join()
        errors.join()
        raise launch.start_error(why)

    @staticmethod
    def _drain(pipe: Optional[IO[bytes]], launch: Launch) -> None:
        assert isinstance(pipe, io.BufferedReader)
        with pipe:
            for chunk in iter(functools.partial(pipe.read1, CHUNK), b""):
                launch.add(chunk)

    def _read(self, proc: "subprocess.Popen[bytes]", ready: threading.Event, launch: Launch,
              started: float) -> None:
        was_ready = False
        lines = LineSplitter()
        stdout = proc.stdout
        assert isinstance(stdout, io.BufferedReader) and proc.stdin is not None
        with stdout:
            for chunk in iter(functools.partial(stdout.read1, CHUNK), b""):
                got, skipped = lines.push(chunk)
                for _ in range(skipped):
                    self._error(overlong())
                for line in got:
                    message = parse(line)
                    if message.kind == "ready" and not was_ready:
                        was_ready = launch.ready = True
                        with self._lock:
                            self._ready, self._ax = True, message.ax
                            queued, self._queued = self._queued, []
                        self._write(proc, b"".join(queued))
                        ready.set()
                    elif message.tap is not None and was_ready:
                        self._taps.put(message.tap)
                        for callback in list(self._callbacks):
                            _call(callback, message.tap)
                    elif message.front is not None and was_ready:
                        with self._lock:
                            future = self._pending.pop(message.request, None)
                        if future is not None and not future.done():
                            future.set_result(message.front)
                    else:
                        self._error(bad_line(message.text or line.decode("utf-8", "replace")))
        proc.wait()
        try:
            proc.stdin.close()
        except OSError:
            pass
        with self._lock:
            if self._proc is proc:
                self._ready = False
        ready.set()
        if not was_ready:
            return  # a helper that never got ready is _launch()'s to report, not one to restart
        exited = FocustapError("the focustap helper exited (%s)" % exit_reason(proc.returncode),
                               "EXITED")
        with self._lock:
            if not self._restart:
                self._gone = exited  # no helper will come again: requests fail at once
        self._fail_all(exited)
        if self._closing or not self._restart:
            return
        self._failures = 0 if time.monotonic() - started >= STEADY else self._failures + 1
        while not self._closed.wait(backoff(self._failures)):
            try:
                self._launch()
            except FocustapError as e:
                if self._closing:
                    return
                self._error(start_error(e))
                self._failures += 1
                continue
            if self._watched:
                self._send({"watch": self._watched})
            for restarted in list(self._restarts):
                _call(restarted)
            return

    def _send(self, obj: Dict[str, object]) -> None:
        line = command(obj)
        with self._lock:
            proc = self._proc if self._ready else None
            if proc is None:
                if not self._closing:
                    self._queued.append(line)
                return
        self._write(proc, line)

    @staticmethod
    def _write(proc: "subprocess.Popen[bytes]", data: bytes) -> None:
        if not data:
            return
        try:
            assert proc.stdin is not None
            proc.stdin.write(data)
            proc.stdin.flush()
        except (OSError, ValueError):
            pass  # the helper is gone: its exit is reported by the reader

    def _fail_all(self, error: FocustapError) -> None:
        with self._lock:
            pending, self._pending = self._pending, {}
            self._queued = without_requests(self._queued)
        for future in pending.values():
            if not future.done():
                future.set_exception(error)

    def _error(self, error: FocustapError) -> None:
        for callback in list(self._errors):
            _call(callback, error)


def start(binary: Optional[str] = None, env: Optional[Mapping[str, str]] = None,
          restart: bool = True, start_timeout: Optional[float] = 10.0) -> Focustap:
    """Starts the helper and returns a Focustap once its ready line has arrived. A start that
    fails raises FocustapError ("START") and leaves nothing running."""
    ft = Focustap(binary, env, restart, start_timeout)
    ft._launch()
    return ft


from . import aio  # noqa: E402,F401  (focustap.aio without a second import)

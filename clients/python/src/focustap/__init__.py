"""A client for the focustap helper, which reports double taps of a modifier key and the user's
focus context. This module is the synchronous client (threads); focustap.aio is the asyncio one.

    with focustap.start() as ft:
        ft.watch("cmd")
        print(ft.front())
        for tap in ft.taps():
            print(tap["key"], tap["front"].get("app"))
"""
import queue
import subprocess
import threading
import time
from concurrent.futures import Future
from concurrent.futures import TimeoutError as _FutureTimeout

from ._protocol import (KEYS, STEADY, FocustapError, backoff, command, find_binary, parse,
                        start_error, without_requests)

__all__ = ["start", "Focustap", "FocustapError", "KEYS"]
__version__ = "0.4.0"


class Focustap:
    """One helper process, restarted with backoff when it dies (unless restart=False)."""

    def __init__(self, binary=None, env=None, restart=True, start_timeout=10.0):
        self._binary = find_binary(binary)
        self._env = env
        self._restart = restart
        self._start_timeout = start_timeout
        self._lock = threading.Lock()
        self._proc = None
        self._ready = False
        self._ax = False
        self._watched = None
        self._next_id = 1
        self._pending = {}  # id -> Future
        self._queued = []  # commands written while no helper is ready
        self._taps = queue.Queue()
        self._callbacks = []
        self._errors = []
        self._closing = False
        self._failures = 0

    # ---- the host's calls ----

    @property
    def ax(self):
        return self._ax

    @property
    def pid(self):
        proc = self._proc
        return proc.pid if proc and proc.poll() is None else None

    def watch(self, key):
        """Watches one of KEYS for double taps; None watches none."""
        self._watched = key if key in KEYS else None
        self._send({"watch": self._watched or ""})

    def front(self, timeout=5.0):
        """The focus context now, as a dict. Raises FocustapError on a timeout, or when the helper
        exits or is closed first."""
        future = Future()
        with self._lock:
            if self._closing:
                raise FocustapError("focustap is closed", "CLOSED")
            request = self._next_id
            self._next_id += 1
            self._pending[request] = future
        self._send({"front": request})
        try:
            return future.result(timeout)
        except _FutureTimeout:
            with self._lock:
                self._pending.pop(request, None)
            raise FocustapError("no snapshot within %s s" % timeout, "TIMEOUT") from None

    def prompt(self):
        """Asks for the accessibility permission (the system prompt on macOS)."""
        self._send({"prompt": "ax"})

    def on_tap(self, callback):
        """Calls callback(event) for every tap, on the client's reader thread."""
        self._callbacks.append(callback)

    def on_error(self, callback):
        """Calls callback(FocustapError) for every line from the helper that is not understood and
        every restart that failed."""
        self._errors.append(callback)

    def taps(self, timeout=None):
        """Tap events as they come: {"key": "cmd", "front": {...}}. Ends after `timeout` seconds
        without one (never, by default) or when the client is closed."""
        while True:
            try:
                event = self._taps.get(timeout=timeout)
            except queue.Empty:
                return
            if event is None:
                return
            yield event

    def close(self, timeout=5.0):
        """Ends the helper by closing its input and waits for it to exit."""
        with self._lock:
            self._closing = True
            proc = self._proc
        self._fail_all(FocustapError("focustap was closed", "CLOSED"))
        self._taps.put(None)
        if proc is None:
            return
        try:
            proc.stdin.close()
        except OSError:
            pass
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # ---- the process ----

    def _launch(self):
        ready = threading.Event()
        proc = subprocess.Popen([self._binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, env=self._env)
        with self._lock:
            self._proc = proc
            self._ready = False
        threading.Thread(target=self._read, args=(proc, ready, time.monotonic()),
                         daemon=True).start()
        if not ready.wait(self._start_timeout) or not self._ready:
            proc.kill()
            raise FocustapError("the focustap helper did not get ready", "START")

    def _read(self, proc, ready, started):
        was_ready = False
        for line in proc.stdout:
            kind, value = parse(line)
            if kind == "ready" and not was_ready:
                was_ready = True
                with self._lock:
                    self._ready, self._ax = True, value
                    queued, self._queued = self._queued, []
                self._write(proc, b"".join(queued))
                ready.set()
            elif kind == "tap":
                self._taps.put(value)
                for callback in list(self._callbacks):
                    callback(value)
            elif kind == "reply":
                with self._lock:
                    future = self._pending.pop(value[0], None)
                if future is not None:
                    future.set_result(value[1])
            else:
                self._error(FocustapError("a line from the helper is not understood: %r"
                                          % value[:200], "BAD_LINE"))
        proc.wait()
        with self._lock:
            if self._proc is proc:
                self._ready = False
        ready.set()
        self._fail_all(FocustapError("the focustap helper exited (status %s)" % proc.returncode,
                                     "EXITED"))
        # A helper that never got ready is start()'s to report, not one to restart.
        if self._closing or not self._restart or not was_ready:
            return
        self._failures = 0 if time.monotonic() - started >= STEADY else self._failures + 1
        while not self._closing:
            time.sleep(backoff(self._failures))
            if self._closing:
                return
            try:
                self._launch()
            except (FocustapError, OSError) as e:
                self._error(start_error(e))
                self._failures += 1
                continue
            if self._watched:
                self._send({"watch": self._watched})
            return

    def _send(self, obj):
        line = command(obj)
        with self._lock:
            proc = self._proc if self._ready else None
            if proc is None:
                self._queued.append(line)
                return
        self._write(proc, line)

    @staticmethod
    def _write(proc, data):
        if not data:
            return
        try:
            proc.stdin.write(data)
            proc.stdin.flush()
        except (OSError, ValueError):
            pass  # the helper is gone: its exit is reported by the reader

    def _fail_all(self, error):
        with self._lock:
            pending, self._pending = self._pending, {}
            self._queued = without_requests(self._queued)
        for future in pending.values():
            if not future.done():
                future.set_exception(error)

    def _error(self, error):
        for callback in list(self._errors):
            callback(error)


def start(binary=None, env=None, restart=True, start_timeout=10.0):
    """Starts the helper and returns a Focustap once its ready line has arrived."""
    ft = Focustap(binary, env, restart, start_timeout)
    ft._launch()
    return ft


from . import aio  # noqa: E402,F401  (focustap.aio without a second import)

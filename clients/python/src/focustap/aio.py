"""The asyncio client for the focustap helper.

    ft = await focustap.aio.start()
    ft.watch("cmd")
    print(await ft.front())
    async for tap in ft.taps():
        ...
    await ft.close()
"""
import asyncio
import time

from ._protocol import (KEYS, STEADY, FocustapError, backoff, command, find_binary, parse,
                        start_error, without_requests)

__all__ = ["start", "Focustap"]


class Focustap:
    """One helper process, restarted with backoff when it dies (unless restart=False)."""

    def __init__(self, binary=None, env=None, restart=True, start_timeout=10.0):
        self._binary = find_binary(binary)
        self._env = env
        self._restart = restart
        self._start_timeout = start_timeout
        self._proc = None
        self._ready = False
        self._ax = False
        self._watched = None
        self._next_id = 1
        self._pending = {}  # id -> asyncio.Future
        self._queued = []
        self._taps = asyncio.Queue()
        self._errors = []
        self._closing = False
        self._failures = 0
        self._reader = None

    @property
    def ax(self):
        return self._ax

    @property
    def pid(self):
        proc = self._proc
        return proc.pid if proc and proc.returncode is None else None

    def watch(self, key):
        """Watches one of KEYS for double taps; None watches none."""
        self._watched = key if key in KEYS else None
        self._send({"watch": self._watched or ""})

    async def front(self, timeout=5.0):
        """The focus context now, as a dict. Raises FocustapError on a timeout, or when the helper
        exits or is closed first."""
        if self._closing:
            raise FocustapError("focustap is closed", "CLOSED")
        request = self._next_id
        self._next_id += 1
        future = asyncio.get_running_loop().create_future()
        self._pending[request] = future
        self._send({"front": request})
        try:
            return await asyncio.wait_for(future, timeout)
        except asyncio.TimeoutError:
            raise FocustapError("no snapshot within %s s" % timeout, "TIMEOUT") from None
        finally:
            self._pending.pop(request, None)

    def prompt(self):
        """Asks for the accessibility permission (the system prompt on macOS)."""
        self._send({"prompt": "ax"})

    def on_error(self, callback):
        """Calls callback(FocustapError) for every line that is not understood and every restart
        that failed."""
        self._errors.append(callback)

    async def taps(self):
        """Tap events as they come, until the client is closed."""
        while True:
            event = await self._taps.get()
            if event is None:
                return
            yield event

    async def close(self, timeout=5.0):
        """Ends the helper by closing its input and waits for it to exit."""
        self._closing = True
        self._fail_all(FocustapError("focustap was closed", "CLOSED"))
        self._taps.put_nowait(None)
        proc = self._proc
        if proc is not None and proc.returncode is None:
            proc.stdin.close()
            try:
                await asyncio.wait_for(proc.wait(), timeout)
            except asyncio.TimeoutError:
                proc.kill()
                await proc.wait()
        if self._reader is not None:
            await asyncio.gather(self._reader, return_exceptions=True)

    async def __aenter__(self):
        return self

    async def __aexit__(self, *exc):
        await self.close()

    async def _launch(self):
        proc = await asyncio.create_subprocess_exec(
            self._binary, stdin=asyncio.subprocess.PIPE, stdout=asyncio.subprocess.PIPE,
            stderr=asyncio.subprocess.DEVNULL, env=self._env)
        self._proc, self._ready = proc, False
        ready = asyncio.get_running_loop().create_future()
        self._reader = asyncio.ensure_future(self._read(proc, ready, time.monotonic()))
        try:
            await asyncio.wait_for(asyncio.shield(ready), self._start_timeout)
        except asyncio.TimeoutError:
            proc.kill()
            raise FocustapError("the focustap helper did not get ready", "START") from None
        if not ready.result():
            raise FocustapError("the focustap helper exited before it was ready", "START")

    async def _read(self, proc, ready, started):
        was_ready = False
        while True:
            line = await proc.stdout.readline()
            if not line:
                break
            kind, value = parse(line)
            if kind == "ready" and not was_ready:
                was_ready = self._ready = True
                self._ax = value
                queued, self._queued = self._queued, []
                self._write(proc, b"".join(queued))
                ready.set_result(True)
            elif kind == "tap":
                self._taps.put_nowait(value)
            elif kind == "reply":
                future = self._pending.pop(value[0], None)
                if future is not None and not future.done():
                    future.set_result(value[1])
            else:
                self._error(FocustapError("a line from the helper is not understood: %r"
                                          % value[:200], "BAD_LINE"))
        await proc.wait()
        self._ready = False
        if not ready.done():
            ready.set_result(False)
        self._fail_all(FocustapError("the focustap helper exited (status %s)" % proc.returncode,
                                     "EXITED"))
        if self._closing or not self._restart or not was_ready:
            return
        self._failures = 0 if time.monotonic() - started >= STEADY else self._failures + 1
        while not self._closing:
            await asyncio.sleep(backoff(self._failures))
            if self._closing:
                return
            try:
                await self._launch()
            except (FocustapError, OSError) as e:
                self._error(start_error(e))
                self._failures += 1
                continue
            if self._watched:
                self._send({"watch": self._watched})
            return

    def _send(self, obj):
        line = command(obj)
        if self._proc is not None and self._ready:
            self._write(self._proc, line)
        else:
            self._queued.append(line)

    @staticmethod
    def _write(proc, data):
        if data and proc.returncode is None:
            try:
                proc.stdin.write(data)
            except (OSError, RuntimeError):
                pass  # the helper is gone: its exit is reported by the reader

    def _fail_all(self, error):
        pending, self._pending = self._pending, {}
        self._queued = without_requests(self._queued)
        for future in pending.values():
            if not future.done():
                future.set_exception(error)

    def _error(self, error):
        for callback in list(self._errors):
            callback(error)


async def start(binary=None, env=None, restart=True, start_timeout=10.0):
    """Starts the helper; returns a Focustap once its ready line has arrived."""
    ft = Focustap(binary, env, restart, start_timeout)
    await ft._launch()
    return ft

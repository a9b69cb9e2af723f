"""The asyncio client for the focustap helper.

    async with focustap.aio.start() as ft:
        ft.watch("cmd")
        print(await ft.front())
        async for tap in ft.taps():
            ...

(or `ft = await focustap.aio.start()` ... `await ft.close()`)
"""
import asyncio
import logging
import time
from typing import (Any, AsyncIterator, Awaitable, Callable, Dict, Generator, List, Mapping,
                    Optional)

from ._protocol import (CHUNK, KEYS, STEADY, FocustapError, LineSplitter, Snapshot, Launch,
                        TapEvent, backoff, bad_line, command, exit_reason, find_binary, overlong,
                        parse, start_error, wait_time, without_requests)

__all__ = ["start", "Focustap"]

_log = logging.getLogger("focustap")


def _call(callback: Callable[..., Any], *args: Any) -> None:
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
        self._proc: Optional[asyncio.subprocess.Process] = None
        self._ready = False
        self._ax = False
        self._watched: Optional[str] = None
        self._next_id = 1
        self._pending: Dict[int, "asyncio.Future[Snapshot]"] = {}
        self._queued: List[bytes] = []
        self._taps: "asyncio.Queue[Optional[TapEvent]]" = asyncio.Queue()
        self._errors: List[Callable[[FocustapError], Any]] = []
        self._restarts: List[Callable[[], Any]] = []
        self._closing = False
        self._closed: Optional[asyncio.Event] = None
        self._failures = 0
        self._gone: Optional[FocustapError] = None
        self._tasks: List["asyncio.Future[Any]"] = []  # readers and drains not yet done

    @property
    def ax(self) -> bool:
        return self._ax

    @property
    def pid(self) -> Optional[int]:
        proc = self._proc
        return proc.pid if proc and proc.returncode is None else None

    def watch(self, key: Optional[str]) -> None:
        """Watches one of KEYS for double taps; None watches none."""
        self._watched = key if key in KEYS else None
        self._send({"watch": self._watched or ""})

    async def front(self, timeout: Optional[float] = 5.0) -> Snapshot:
        """The focus context now, as a dict. Raises FocustapError on a timeout (None or infinity:
        none), or when the helper exits or the client is closed first."""
        if self._closing:
            raise FocustapError("focustap is closed", "CLOSED")
        if self._gone is not None:
            raise FocustapError(str(self._gone), "EXITED")
        request = self._next_id
        self._next_id += 1
        future: "asyncio.Future[Snapshot]" = asyncio.get_running_loop().create_future()
        self._pending[request] = future
        self._send({"front": request})
        try:
            return await asyncio.wait_for(future, wait_time(timeout))
        except asyncio.TimeoutError:
            raise FocustapError("no snapshot within %s s" % timeout, "TIMEOUT") from None
        finally:
            self._pending.pop(request, None)

    def prompt(self) -> None:
        """Asks for the accessibility permission (the system prompt on macOS)."""
        self._send({"prompt": "ax"})

    def on_error(self, callback: Callable[[FocustapError], Any]) -> None:
        """Calls callback(FocustapError) for every line that is not understood and every restart
        that failed."""
        self._errors.append(callback)

    def on_restart(self, callback: Callable[[], Any]) -> None:
        """Calls callback() each time a helper that died has been started again and is ready."""
        self._restarts.append(callback)

    async def taps(self) -> AsyncIterator[TapEvent]:
        """Tap events as they come, until the client is closed."""
        while True:
            event = await self._taps.get()
            if event is None:
                self._taps.put_nowait(None)  # for every other loop over taps()
                return
            yield event

    async def close(self, timeout: Optional[float] = 5.0) -> None:
        """Ends the helper by closing its input and waits for it to exit (killing it after
        `timeout` seconds)."""
        if self._closing:
            return
        self._closing = True
        if self._closed is not None:
            self._closed.set()
        self._fail_all(FocustapError("focustap was closed", "CLOSED"))
        self._taps.put_nowait(None)
        proc = self._proc
        if proc is not None and proc.returncode is None:
            assert proc.stdin is not None
            proc.stdin.close()
            try:
                await asyncio.wait_for(proc.wait(), wait_time(timeout))
            except asyncio.TimeoutError:
                proc.kill()
                await proc.wait()
        current = asyncio.current_task()
        await asyncio.gather(*(t for t in self._tasks if t is not current), return_exceptions=True)

    async def __aenter__(self) -> "Focustap":
        return self

    async def __aexit__(self, *exc: object) -> None:
        await self.close()

    async def _launch(self) -> None:
        """Starts one helper and returns on its ready line; otherwise raises FocustapError
        ("START") once nothing of it runs any more."""
        if self._closing:
            raise FocustapError("focustap was closed", "CLOSED")
        if self._closed is None:
            self._closed = asyncio.Event()
        try:
            proc = await asyncio.create_subprocess_exec(
                self._binary, stdin=asyncio.subprocess.PIPE, stdout=asyncio.subprocess.PIPE,
                stderr=asyncio.subprocess.PIPE, env=self._env)
        except (OSError, ValueError) as e:
            raise FocustapError("cannot start %s: %s" % (self._binary, e), "START") from None
        self._proc, self._ready = proc, False
        launch = Launch()
        ready: "asyncio.Future[bool]" = asyncio.get_running_loop().create_future()
        tasks: List["asyncio.Future[Any]"] = [
            asyncio.ensure_future(self._read(proc, ready, launch, time.monotonic())),
            asyncio.ensure_future(self._drain(proc, launch))]
        self._tasks = [t for t in self._tasks if not t.done()] + tasks
        try:
            got = await asyncio.wait_for(asyncio.shield(ready), wait_time(self._start_timeout))
        except asyncio.TimeoutError:
            got = False
        if got and not self._closing:
            return
        why = ("no ready line from %s within %s s" % (self._binary, self._start_timeout)
               if proc.returncode is None else
               "the focustap helper exited before it was ready (%s)" % exit_reason(proc.returncode))
        if proc.returncode is None:
            proc.kill()
        await asyncio.gather(*tasks, return_exceptions=True)
        raise launch.start_error(why)

    @staticmethod
    async def _drain(proc: asyncio.subprocess.Process, launch: Launch) -> None:
        assert proc.stderr is not None
        while True:
            chunk = await proc.stderr.read(CHUNK)
            if not chunk:
                return
            launch.add(chunk)

    async def _read(self, proc: asyncio.subprocess.Process, ready: "asyncio.Future[bool]",
                    launch: Launch, started: float) -> None:
        was_ready = False
        lines = LineSplitter()
        assert proc.stdout is not None and proc.stdin is not None
        while True:
            chunk = await proc.stdout.read(CHUNK)
            if not chunk:
                break
            got, skipped = lines.push(chunk)
            for _ in range(skipped):
                self._error(overlong())
            for line in got:
                message = parse(line)
                if message.kind == "ready" and not was_ready:
                    was_ready = self._ready = launch.ready = True
                    self._ax = message.ax
                    queued, self._queued = self._queued, []
                    self._write(proc, b"".join(queued))
                    if not ready.done():
                        ready.set_result(True)
                elif message.tap is not None and was_ready:
                    self._taps.put_nowait(message.tap)
                elif message.front is not None and was_ready:
                    future = self._pending.pop(message.request, None)
                    if future is not None and not future.done():
                        future.set_result(message.front)
                else:
                    self._error(bad_line(message.text or line.decode("utf-8", "replace")))
        await proc.wait()
        proc.stdin.close()  # the pipe transport closes once every pipe has
        if self._proc is proc:
            self._ready = False
        if not ready.done():
            ready.set_result(False)
        if not was_ready:
            return  # a helper that never got ready is _launch()'s to report, not one to restart
        exited = FocustapError("the focustap helper exited (%s)" % exit_reason(proc.returncode),
                               "EXITED")
        if not self._restart:
            self._gone = exited  # no helper will come again: requests fail at once
        self._fail_all(exited)
        if self._closing or not self._restart:
            return
        self._failures = 0 if time.monotonic() - started >= STEADY else self._failures + 1
        assert self._closed is not None
        while not self._closing:
            try:
                await asyncio.wait_for(self._closed.wait(), backoff(self._failures))
                return
            except asyncio.TimeoutError:
                pass
            try:
                await self._launch()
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
        if self._proc is not None and self._ready:
            self._write(self._proc, line)
        elif not self._closing:
            self._queued.append(line)

    @staticmethod
    def _write(proc: asyncio.subprocess.Process, data: bytes) -> None:
        if data and proc.returncode is None:
            try:
                assert proc.stdin is not None
                proc.stdin.write(data)
            except (OSError, RuntimeError):
                pass  # the helper is gone: its exit is reported by the reader

    def _fail_all(self, error: FocustapError) -> None:
        pending, self._pending = self._pending, {}
        self._queued = without_requests(self._queued)
        for future in pending.values():
            if not future.done():
                future.set_exception(error)

    def _error(self, error: FocustapError) -> None:
        for callback in list(self._errors):
            _call(callback, error)


class _Starting(Awaitable[Focustap]):
    """What start() returns: awaited, the started client; with `async with`, the client for the
    block, closed at its end."""

    def __init__(self, ft: Focustap) -> None:
        self._ft = ft

    async def _start(self) -> Focustap:
        await self._ft._launch()
        return self._ft

    def __await__(self) -> Generator[Any, None, Focustap]:
        return self._start().__await__()

    async def __aenter__(self) -> Focustap:
        return await self._start()

    async def __aexit__(self, *exc: object) -> None:
        await self._ft.close()


def start(binary: Optional[str] = None, env: Optional[Mapping[str, str]] = None,
          restart: bool = True, start_timeout: Optional[float] = 10.0) -> _Starting:
    """Starts the helper: `ft = await start()` or `async with start() as ft:`. Ready once its
    ready line has arrived; a start that fails raises FocustapError ("START") and leaves nothing
    running."""
    return _Starting(Focustap(binary, env, restart, start_timeout))

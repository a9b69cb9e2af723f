"""Runs against the installed wheel and the helper it carries (or the one FOCUSTAP_BINARY names),
on the desktop the environment names. FOCUSTAP_TEST_PID is the process in front. Run with
`python -W error`: a warning is a failure."""
import asyncio
import os
import signal
import stat
import threading

import pytest

import focustap
import focustap.aio

FRONT_PID = int(os.environ["FOCUSTAP_TEST_PID"])


def fake(tmp_path, *lines):
    """A stand-in helper: a shell script that notes each start of it in its .starts file."""
    script = tmp_path / "fake-helper"
    script.write_text("\n".join(["#!/bin/sh", "echo $$ >> '%s.starts'" % script] + list(lines))
                      + "\n")
    script.chmod(script.stat().st_mode | stat.S_IXUSR)
    return str(script)


def starts(script):
    try:
        with open(script + ".starts") as f:
            return [int(line) for line in f if line.strip()]
    except FileNotFoundError:
        return []


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def test_ready_then_concurrent_snapshots_each_answered_by_its_own_id():
    with focustap.start() as ft:
        assert isinstance(ft.ax, bool)
        ft.watch("cmd")
        results = [None] * 20

        def ask(i):
            results[i] = ft.front()

        threads = [threading.Thread(target=ask, args=(i,)) for i in range(20)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert all(r["pid"] == FRONT_PID for r in results), results


def test_timeout_then_the_next_snapshot_still_works():
    with focustap.start() as ft:
        os.kill(ft.pid, signal.SIGSTOP)
        with pytest.raises(focustap.FocustapError) as e:
            ft.front(timeout=0.2)
        assert e.value.code == "TIMEOUT"
        os.kill(ft.pid, signal.SIGCONT)
        assert ft.front()["pid"] == FRONT_PID


def test_killed_mid_request_rejects_and_restarts():
    with focustap.start() as ft:
        restarted = threading.Event()
        ft.on_restart(restarted.set)
        first = ft.pid
        os.kill(first, signal.SIGSTOP)
        errors = []
        t = threading.Thread(target=lambda: errors.append(_code(lambda: ft.front(timeout=10))))
        t.start()
        while not ft._pending:  # the request is on its way
            pass
        os.kill(first, signal.SIGKILL)
        t.join()
        assert errors == ["EXITED"]
        assert ft.front(timeout=10)["pid"] == FRONT_PID
        assert restarted.wait(10)
        assert ft.pid not in (None, first)


def test_close_ends_the_helper_and_later_requests_fail():
    ft = focustap.start()
    proc = ft._proc
    ft.close()
    assert proc.returncode == 0
    assert _code(ft.front) == "CLOSED"


# Lines no reader may die of: an id that cannot be a dict key, nesting deeper than the parser
# recurses, a line longer than any the client keeps; and a tap longer than asyncio's default line.
BIG_TITLE = "x" * 70000
BAD_LINES = [
    "echo 'not json'",
    "echo '[1,2]'",
    """echo '{"front":{},"id":[1]}'""",
    "head -c 100000 /dev/zero | tr '\\0' '['; echo",
    "head -c 70000000 /dev/zero | tr '\\0' a; echo",
    """echo '{"tap":"cmd","front":{"ax":false,"title":"%s"}}'""" % BIG_TITLE,
    """echo '{"id":1,"front":{"ax":false}}'""",
]
BAD_LINE_ERRORS = ["BAD_LINE"] * 5


def test_bad_lines_are_reported_and_skipped(tmp_path):
    helper = fake(tmp_path, """echo '{"ready":true,"ax":false}'""", "read request", *BAD_LINES,
                  "cat >/dev/null")
    errors = []
    with focustap.start(binary=helper) as ft:
        ft.on_error(lambda e: errors.append(e.code))
        assert ft.front() == {"ax": False}
    # The tap came before the reply; the loop ends because the client is closed.
    assert [t["front"]["title"] for t in ft.taps()] == [BIG_TITLE]
    assert errors == BAD_LINE_ERRORS


def test_bad_lines_asyncio(tmp_path):
    helper = fake(tmp_path, """echo '{"ready":true,"ax":false}'""", "read request", *BAD_LINES,
                  "cat >/dev/null")

    async def story():
        errors = []
        async with focustap.aio.start(binary=helper) as ft:
            ft.on_error(lambda e: errors.append(e.code))
            assert await ft.front() == {"ax": False}
            taps = ft.taps()
            assert (await taps.__anext__())["front"]["title"] == BIG_TITLE
        assert [t async for t in taps] == []  # ended by the close
        assert errors == BAD_LINE_ERRORS

    asyncio.run(story())


# A start that fails: a START error quoting the helper's standard error, nothing left running,
# nothing started again.
FAILED_STARTS = [
    (["exec cat >/dev/null"], 0.3, r"no ready line from .* within 0.3 s$"),
    (["echo 'focustap: error while loading shared libraries: libX11.so.6' >&2", "exit 127"],
     10, r"before it was ready \(status 127\): focustap: error while loading shared libraries"),
    (["head -c 100000 /dev/zero | tr '\\0' e >&2", "exec cat >/dev/null"], 0.3,
     r"within 0.3 s: e{4096}$"),
]


@pytest.mark.parametrize("script,timeout,message", FAILED_STARTS)
def test_a_start_that_fails_leaves_nothing(tmp_path, script, timeout, message):
    helper = fake(tmp_path, *script)
    with pytest.raises(focustap.FocustapError, match=message) as e:
        focustap.start(binary=helper, start_timeout=timeout)
    assert e.value.code == "START"
    with pytest.raises(focustap.FocustapError, match=message) as e:
        asyncio.run(_astart(binary=helper, start_timeout=timeout))
    assert e.value.code == "START"
    pids = starts(helper)
    assert len(pids) == 2  # once each, never again
    assert [p for p in pids if alive(p)] == []


def test_a_binary_that_cannot_start(tmp_path):
    for binary in ["/nonexistent/focustap", "/etc/passwd/focustap", str(tmp_path)]:
        with pytest.raises(focustap.FocustapError) as e:
            focustap.start(binary=binary)
        assert e.value.code == "START"
        with pytest.raises(focustap.FocustapError) as e:
            asyncio.run(_astart(binary=binary))
        assert e.value.code == "START"


def test_without_restart_a_dead_helper_fails_requests_at_once(tmp_path):
    helper = fake(tmp_path, """echo '{"ready":true,"ax":false}'""", "exit 3")
    with focustap.start(binary=helper, restart=False) as ft:
        for _ in range(2):
            assert _code(lambda: ft.front(timeout=None)) == "EXITED"

    async def story():
        async with focustap.aio.start(binary=helper, restart=False) as ft:
            for _ in range(2):
                with pytest.raises(focustap.FocustapError, match=r"\(status 3\)") as e:
                    await ft.front(timeout=None)
                assert e.value.code == "EXITED"

    asyncio.run(story())
    assert len(starts(helper)) == 2


def test_infinite_timeouts_wait():
    with focustap.start(start_timeout=float("inf")) as ft:
        assert ft.front(timeout=float("inf"))["pid"] == FRONT_PID
        assert ft.front(timeout=None)["pid"] == FRONT_PID


def test_asyncio_client():
    async def story():
        ft = await focustap.aio.start()
        restarts = []
        ft.on_restart(lambda: restarts.append(ft.pid))
        ft.watch("cmd")
        replies = await asyncio.gather(*(ft.front() for _ in range(20)))
        assert all(r["pid"] == FRONT_PID for r in replies)
        os.kill(ft.pid, signal.SIGSTOP)
        with pytest.raises(focustap.FocustapError) as e:
            await ft.front(timeout=0.2)
        assert e.value.code == "TIMEOUT"
        first = ft.pid
        pending = asyncio.ensure_future(ft.front(timeout=10))
        await asyncio.sleep(0)
        os.kill(first, signal.SIGKILL)
        with pytest.raises(focustap.FocustapError) as e:
            await pending
        assert e.value.code == "EXITED"
        assert (await ft.front(timeout=10))["pid"] == FRONT_PID
        assert ft.pid != first
        assert restarts == [ft.pid]
        assert (await ft.front(timeout=float("inf")))["pid"] == FRONT_PID
        await ft.close()
        with pytest.raises(focustap.FocustapError) as e:
            await ft.front()
        assert e.value.code == "CLOSED"

    asyncio.run(story())


async def _astart(**kw):
    return await focustap.aio.start(**kw)


def _code(call):
    try:
        call()
    except focustap.FocustapError as e:
        return e.code
    return None

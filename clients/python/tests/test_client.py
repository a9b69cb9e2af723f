"""Runs against the installed wheel and the helper that FOCUSTAP_BINARY names, on the desktop the
environment names. FOCUSTAP_TEST_PID is the process in front."""
import asyncio
import os
import signal
import stat
import threading

import pytest

import focustap
import focustap.aio

FRONT_PID = int(os.environ["FOCUSTAP_TEST_PID"])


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
        assert ft.pid not in (None, first)


def test_close_ends_the_helper_and_later_requests_fail():
    ft = focustap.start()
    proc = ft._proc
    ft.close()
    assert proc.returncode == 0
    assert _code(ft.front) == "CLOSED"


def test_bad_lines_are_errors_not_crashes(tmp_path):
    fake = tmp_path / "fake-helper"
    fake.write_text("#!/bin/sh\necho '{\"ready\":true,\"ax\":false}'\nread request\n"
                    "echo 'not json'\necho '[1,2]'\necho '{\"id\":1,\"front\":{\"ax\":false}}'\n"
                    "cat >/dev/null\n")
    fake.chmod(fake.stat().st_mode | stat.S_IXUSR)
    with focustap.start(binary=str(fake)) as ft:
        errors = []
        ft.on_error(lambda e: errors.append(e.code))
        assert ft.front() == {"ax": False}
    assert errors == ["BAD_LINE", "BAD_LINE"]


def test_a_binary_that_cannot_start():
    with pytest.raises(OSError):
        focustap.start(binary="/nonexistent/focustap")


def test_asyncio_client():
    async def story():
        ft = await focustap.aio.start()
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
        await ft.close()
        with pytest.raises(focustap.FocustapError) as e:
            await ft.front()
        assert e.value.code == "CLOSED"

    asyncio.run(story())


def _code(call):
    try:
        call()
    except focustap.FocustapError as e:
        return e.code
    return None

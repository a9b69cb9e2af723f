"""A host with type hints, checked with `mypy --strict` against the installed package."""
import asyncio
from typing import List, Optional

import focustap
import focustap.aio


def sync_host() -> Optional[str]:
    titles: List[str] = []
    with focustap.start(start_timeout=None) as ft:
        ft.watch("cmd")
        ft.on_tap(lambda tap: titles.append(tap["front"].get("title", "")))
        ft.on_error(lambda error: print(error.code == "BAD_LINE"))
        ft.on_restart(lambda: None)
        snapshot: focustap.Snapshot = ft.front(timeout=2.0)
        for tap in ft.taps(timeout=1.0):
            event: focustap.TapEvent = tap
            print(event["key"], event["front"]["ax"])
        return snapshot.get("app")


async def async_host() -> int:
    async with focustap.aio.start() as ft:
        async for tap in ft.taps():
            return tap["front"].get("pid", 0)
    ft2 = await focustap.aio.start(binary="/usr/bin/focustap")
    try:
        return (await ft2.front(timeout=None)).get("pid", 0)
    except focustap.FocustapError as e:
        code: focustap.ErrorCode = e.code
        raise focustap.FocustapError(str(e), code) from None
    finally:
        await ft2.close()


if __name__ == "__main__":
    print(sync_host(), asyncio.run(async_host()))

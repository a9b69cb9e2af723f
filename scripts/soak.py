#!/usr/bin/python3
"""Soak: a long stream of mixed commands, a tenth of them malformed, through the helper's pipes
while it takes real snapshots of a GTK window on a private desktop with accessibility.

Checks that every well-formed "front" command is answered, once and in order, that the helper
writes nothing but JSON objects and nothing on standard error, and that its resident memory stays
flat once warmed up. Prints the figures; exits non-zero if anything was lost or memory grew.

    scripts/soak.py [--commands 100000] [--binary build/focustap]
"""
import argparse
import json
import os
import random
import select
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness.desktop import Desktop  # noqa: E402

WINDOW = 64
MALFORMED = [
    b'{"front":1',                        # cut short
    b'{"front":\xff\xfe}',                 # not UTF-8
    b'[{"front":2}]',                     # not an object
    b'{"front":3} {"front":4}',           # two objects on a line
    b'{"front":"\\ud800"}',               # a lone surrogate escape
    b'{"front":' + b"[" * 600 + b"]" * 600 + b"}",  # nested too deep
    b"\x00\x01\x02",
    b'{"front":5,}',
    b"null",
]


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def commands(n, rng):
    """Yields (line bytes, id of the reply it must get or None, whether it is malformed)."""
    for i in range(n):
        r = rng.random()
        if r < 0.1:
            yield rng.choice(MALFORMED) + b"\n", None, True
        elif r < 0.55:
            id_ = i if rng.random() < 0.7 else "s%d" % i
            yield json.dumps({"front": id_}).encode() + b"\n", id_, False
        elif r < 0.8:
            key = rng.choice(["cmd", "ctrl", "opt", "shift", "", "x"])
            yield json.dumps({"watch": key}).encode() + b"\n", None, False
        elif r < 0.85:
            yield b'{"prompt":"ax"}\n', None, False
        elif r < 0.95:
            id_ = [i, {"k": "v\u00e9"}]
            yield json.dumps({"watch": "shift", "front": id_}).encode() + b"\n", id_, False
        else:
            yield b'{"unknown":true,"id":7}\r\n', None, False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--commands", type=int, default=100000)
    ap.add_argument("--binary", default="build/focustap")
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    stream = list(commands(args.commands, rng))
    expected = [id_ for _, id_, _ in stream if id_ is not None]
    malformed = sum(1 for _, _, bad in stream if bad)

    desktop = Desktop(accessibility=True)
    failures = []
    try:
        desktop.fixture()
        p = subprocess.Popen([args.binary], env=desktop.env, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)

        # The host keeps at most WINDOW requests unanswered, so that resident memory shows what
        # the helper keeps, not how far the host ran ahead of it (a backlog is held in memory
        # until it is answered).
        answered = threading.Semaphore(WINDOW)

        def write():
            for line, id_, _ in stream:
                if id_ is not None:
                    answered.acquire()
                p.stdin.write(line)
                p.stdin.flush()
            p.stdin.close()

        start = time.monotonic()
        writer = threading.Thread(target=write, daemon=True)
        writer.start()
        buf, got, other, samples = b"", 0, 0, []
        first = None
        out = p.stdout.fileno()
        while True:
            ready, _, _ = select.select([out], [], [], 30)
            if not ready:
                failures.append("no output for 30 s")
                break
            chunk = os.read(out, 1 << 16)
            if not chunk:
                break
            buf += chunk
            *lines, buf = buf.split(b"\n")
            for line in lines:
                m = json.loads(line)
                if first is None:
                    first = m
                    continue
                if "front" in m and "id" in m:
                    if got >= len(expected) or m["id"] != expected[got]:
                        failures.append("reply %d out of order: %r" % (got, m["id"]))
                        break
                    got += 1
                    answered.release()
                    if got % max(1, len(expected) // 50) == 0:
                        samples.append((got, rss_kib(p.pid)))
                else:
                    other += 1
            if failures:
                break
        elapsed = time.monotonic() - start
        status = p.wait(30)
        err = p.stderr.read()
    finally:
        desktop.close()

    if first != {"ready": True, "ax": True}:
        failures.append("ready line %r" % first)
    if got != len(expected):
        failures.append("%d of %d replies" % (got, len(expected)))
    if status != 0 or err:
        failures.append("exit %s, standard error %r" % (status, err[:200]))
    warm = [kib for n, kib in samples if n >= len(expected) // 10]
    growth = (warm[-1] - warm[0]) if len(warm) > 1 else 0
    print("| commands | malformed | front replies | other lines | time | RSS after warm-up | "
          "RSS at the end | peak RSS |")
    print("|---|---|---|---|---|---|---|---|")
    print("| %d | %d | %d of %d, in order | %d | %.0f s | %d KiB | %d KiB | %d KiB |" % (
        len(stream), malformed, got, len(expected), other, elapsed, warm[0] if warm else 0,
        warm[-1] if warm else 0, max((k for _, k in samples), default=0)))
    if growth > 1024:
        failures.append("resident memory grew by %d KiB after warm-up" % growth)
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

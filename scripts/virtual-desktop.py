#!/usr/bin/python3
"""Runs a command on a private virtual desktop: Xvfb, openbox, a session and accessibility bus,
and a sample window with selected text in focus. The command inherits this terminal; when it
ends, everything started here ends too.

    scripts/virtual-desktop.py build/focustap
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness.desktop import Desktop  # noqa: E402

desktop = Desktop(accessibility=True)
try:
    desktop.fixture("Sample window")
    sys.stderr.write("A virtual desktop with a sample window is running (DISPLAY=%s).\n"
                     % desktop.env["DISPLAY"])
    sys.exit(subprocess.call(sys.argv[1:], env=desktop.env))
except KeyboardInterrupt:
    sys.exit(130)
finally:
    desktop.close()

#!/usr/bin/python3
"""On a private virtual desktop: watch the command key, play a double tap of it with xdotool,
and show the tap event with what each key of the snapshot means."""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness.desktop import Desktop, Helper  # noqa: E402

MEANING = {
    "ax": "the helper may read other applications' accessibility trees",
    "app": "the frontmost application's name",
    "bundle": "its identifier (GApplication id, desktop entry, WM_CLASS or executable)",
    "pid": "its process id",
    "window": "its front-most ordinary window (the X window id)",
    "title": "the focused window's title",
    "document": "the document the focused window shows, where it says",
    "selection": "the selected text (up to 20000 characters)",
    "url": "the URL of the web page in focus",
}

desktop = Desktop(accessibility=True)
try:
    desktop.fixture("Sample window")
    helper = Helper(sys.argv[1], desktop.env)
    print("helper ->", json.dumps(helper.ready))
    helper.send({"watch": "cmd"})
    print('host   -> {"watch": "cmd"}   (command is the Super key on Linux)')
    tap = ["keydown", "super", "sleep", "0.05", "keyup", "super"]
    desktop.xdotool(*tap, "sleep", "0.15", *tap)
    print("xdotool: Super pressed and released twice")
    event = helper.message(5)
    if not event:
        sys.exit("no tap event arrived")
    print("helper ->\n" + json.dumps(event, indent=2, ensure_ascii=False))
    print()
    for key, value in event["front"].items():
        print("  %-9s %s" % (key, MEANING.get(key, "")))
    helper.close()
finally:
    desktop.close()

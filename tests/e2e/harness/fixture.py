#!/usr/bin/python3
"""A small GTK window for end-to-end tests: an entry with selected non-ASCII text, a text view
and a password field; typing "retitle NAME" into the entry renames the window. Prints "ready" once the window is on screen and focused."""
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gio, GLib, Gtk  # noqa: E402

TITLE = sys.argv[1] if len(sys.argv) > 1 else "Focustap Fixture"
# "password": the password field has the focus, all of its text selected.
FOCUS = sys.argv[2] if len(sys.argv) > 2 else "entry"
SELECTED = "Grüße, 世界 ✓"


def build(app):
    win = Gtk.ApplicationWindow(application=app, title=TITLE)
    win.set_default_size(420, 260)
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=6)
    entry = Gtk.Entry()
    entry.set_text("before " + SELECTED + " after")
    view = Gtk.TextView()
    view.get_buffer().set_text("line one\nline two\n")
    secret = Gtk.Entry()
    secret.set_visibility(False)
    secret.set_text("hunter2")
    for w in (entry, view, secret):
        box.pack_start(w, False, False, 0)
    win.add(box)
    # Typing "retitle NAME" into the entry renames the window: a title that changes while the
    # helper watches.
    entry.connect("changed", lambda e: e.get_text().startswith("retitle ") and
                  win.set_title(e.get_text()[len("retitle "):]))

    def on_map(*_):
        if FOCUS == "password":
            secret.grab_focus()
            secret.select_region(0, -1)
        else:
            entry.grab_focus()
            entry.select_region(len("before "), len("before ") + len(SELECTED))
        GLib.idle_add(lambda: (print("ready", flush=True), False)[1])

    win.connect("map-event", on_map)
    win.show_all()


app = Gtk.Application(application_id="org.focustap.Fixture",
                      flags=Gio.ApplicationFlags.NON_UNIQUE)
app.connect("activate", build)
sys.exit(app.run([]))

#!/usr/bin/python3
"""Plays GNOME Shell with the helper's extension on the session bus, saying that the window of
PID has the focus:

    fake_shell.py compositor PID   also listens on $XDG_RUNTIME_DIR/$WAYLAND_DISPLAY, as the
                                   compositor does, and owns org.gnome.Shell allowing replacement
                                   (as GNOME Shell 43 does)
    fake_shell.py impostor PID     takes the name org.gnome.Shell over from whoever has it

Prints "ready" once it owns the name.
"""
import os
import socket
import sys

from gi.repository import Gio, GLib

FIELDS = "b" + "i" + "s" * 5 + "t" + "ii" + "b"  # as the extension's Focused answers
SIGNATURE = "(" + FIELDS + ")"
XML = """<node><interface name="io.focustap.Shell.Window"><method name="Focused">%s</method>
</interface></node>""" % "".join('<arg type="%s" direction="out"/>' % t for t in FIELDS)


def main():
    mode, pid = sys.argv[1], int(sys.argv[2])
    if mode == "compositor":
        wayland = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        wayland.bind(os.path.join(os.environ["XDG_RUNTIME_DIR"], os.environ["WAYLAND_DISPLAY"]))
        wayland.listen(16)
        GLib.io_add_watch(wayland.fileno(), GLib.IO_IN,
                          lambda *_: (wayland.accept()[0].close(), True)[1])
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    info = Gio.DBusNodeInfo.new_for_xml(XML)

    def call(conn, sender, path, iface, method, params, invocation):
        title = "Forged" if mode == "impostor" else "Shown"
        invocation.return_value(GLib.Variant(SIGNATURE, (
            True, pid, title, "fake", "Fake", "org.example.Fake", "", 7, 640, 480, False)))

    bus.register_object("/io/focustap/Shell/Window", info.interfaces[0], call, None, None)
    flags = (Gio.BusNameOwnerFlags.REPLACE if mode == "impostor"
             else Gio.BusNameOwnerFlags.ALLOW_REPLACEMENT)
    loop = GLib.MainLoop()
    Gio.bus_own_name_on_connection(bus, "org.gnome.Shell", flags,
                                   lambda *_: print("ready", flush=True), None)
    loop.run()


if __name__ == "__main__":
    main()

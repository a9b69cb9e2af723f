#!/usr/bin/python3
"""A stand-in for systemd-logind on a private bus: one session, which every process belongs to.
Lines on standard input change it: "lock", "unlock", "inactive", "active". Each is answered "ok"
once the change was signalled and a client has read the new state since.

    fake_logind.py BUS-ADDRESS
"""
import sys

from gi.repository import Gio, GLib

PATH = "/org/freedesktop/login1/session/_31"
XML = """<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="GetSessionByPID">
      <arg type="u" direction="in"/><arg type="o" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.login1.Session">
    <property name="Active" type="b" access="read"/>
    <property name="LockedHint" type="b" access="read"/>
  </interface>
</node>"""

state = {"Active": True, "LockedHint": False}
waiting = []  # the property whose new value a client has still to read


def main():
    info = Gio.DBusNodeInfo.new_for_xml(XML)
    bus = Gio.DBusConnection.new_for_address_sync(
        sys.argv[1], Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
        Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)

    def manager_call(conn, sender, path, iface, method, params, invocation):
        invocation.return_value(GLib.Variant("(o)", (PATH,)))

    def get_property(conn, sender, path, iface, name):
        if waiting and waiting[0] == name:
            waiting.pop()
            print("ok", flush=True)
        return GLib.Variant("b", state[name])

    bus.register_object("/org/freedesktop/login1", info.lookup_interface(
        "org.freedesktop.login1.Manager"), manager_call, None, None)
    bus.register_object(PATH, info.lookup_interface("org.freedesktop.login1.Session"), None,
                        get_property, None)
    loop = GLib.MainLoop()

    def owned(*_):
        print("ready", flush=True)

    Gio.bus_own_name_on_connection(bus, "org.freedesktop.login1", 0, owned, None)

    def command(source, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        name, value = {"lock": ("LockedHint", True), "unlock": ("LockedHint", False),
                       "inactive": ("Active", False), "active": ("Active", True)}[line.strip()]
        state[name] = value
        waiting.append(name)
        bus.emit_signal(None, PATH, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                        GLib.Variant("(sa{sv}as)", ("org.freedesktop.login1.Session",
                                                    {name: GLib.Variant("b", value)}, [])))
        return True

    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, command)
    loop.run()


if __name__ == "__main__":
    main()

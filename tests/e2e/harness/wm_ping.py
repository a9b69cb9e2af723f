"""_NET_WM_PING, as a window manager sends it to see whether an application still answers: the
time a window's client takes to send the ping back, from libX11 through ctypes."""
import ctypes
import ctypes.util
import select
import time

_x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
_x.XOpenDisplay.restype = ctypes.c_void_p
_x.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x.XDefaultRootWindow.restype = ctypes.c_ulong
_x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x.XInternAtom.restype = ctypes.c_ulong
_x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
_x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                          ctypes.c_void_p]
_x.XFlush.argtypes = [ctypes.c_void_p]
_x.XPending.argtypes = [ctypes.c_void_p]
_x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
_x.XConnectionNumber.argtypes = [ctypes.c_void_p]
_x.XCloseDisplay.argtypes = [ctypes.c_void_p]

CLIENT_MESSAGE, SUBSTRUCTURE_NOTIFY = 33, 1 << 19


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("client", ClientMessage), ("pad", ctypes.c_long * 24)]


def ping(display, window, timeout):
    """Seconds until the client of `window` on `display` (":N") answered a ping, or None when it
    did not within `timeout` seconds."""
    d = _x.XOpenDisplay(display.encode())
    if not d:
        raise OSError("cannot open display " + display)
    try:
        root = _x.XDefaultRootWindow(d)
        protocols = _x.XInternAtom(d, b"WM_PROTOCOLS", 0)
        ping_atom = _x.XInternAtom(d, b"_NET_WM_PING", 0)
        # The answer goes to the root window, to whoever watches its children.
        _x.XSelectInput(d, root, SUBSTRUCTURE_NOTIFY)
        stamp = int(time.monotonic() * 1000) & 0x7FFFFFFF
        ev = Event()
        ev.client.type = CLIENT_MESSAGE
        ev.client.window = int(window)
        ev.client.message_type = protocols
        ev.client.format = 32
        ev.client.data[:] = [ping_atom, stamp, int(window), 0, 0]
        start = time.monotonic()
        _x.XSendEvent(d, int(window), 0, 0, ctypes.byref(ev))
        _x.XFlush(d)
        fd = _x.XConnectionNumber(d)
        while True:
            while _x.XPending(d):
                got = Event()
                _x.XNextEvent(d, ctypes.byref(got))
                c = got.client
                if (got.type == CLIENT_MESSAGE and c.message_type == protocols
                        and c.data[0] == ping_atom and c.data[1] == stamp):
                    return time.monotonic() - start
            left = start + timeout - time.monotonic()
            if left <= 0:
                return None
            select.select([fd], [], [], left)
    finally:
        _x.XCloseDisplay(d)

"""Keyboard and pointer devices that the tests control: a FUSE folder (tests/linux/fake_evdev.cpp)
whose files answer the evdev ioctls and play scripted events."""
import os
import shutil
import subprocess
import tempfile

FAKE = os.environ.get("FAKE_EVDEV", "build/tests/fake_evdev")

LEFTMETA, RIGHTMETA, LEFTCTRL, LEFTSHIFT, RIGHTSHIFT, KEY_A, KEY_C, BTN_LEFT = (
    125, 126, 29, 42, 54, 30, 46, 272)


def tap(dev, code, hold=50):
    return ["key %s %d 1" % (dev, code), "wait %d" % hold, "key %s %d 0" % (dev, code)]


def gap(ms=120):
    return ["wait %d" % ms]


class Devices:
    """The fake device folder, steered line by line."""

    def __init__(self, group=None):
        self.dir = tempfile.mkdtemp(prefix="focustap-input-")
        self.plugged = []
        self.p = subprocess.Popen([FAKE, self.dir] + ([group] if group else []),
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        assert self.p.stdout.readline().strip() == "ready"

    def do(self, *lines):
        for line in lines:
            self.p.stdin.write(line + "\n")
        self.p.stdin.flush()
        answers = [self.p.stdout.readline().strip() for _ in lines]
        assert all(a == "ok" for a in answers), answers

    def plug(self, name, kind="keyboard", held=(), opened=False):
        """Plugs a device in; with `opened`, returns once a reader has opened it."""
        self.do("kind %s %s" % (name, kind), *["hold %s %d" % (name, c) for c in held])
        open(os.path.join(self.dir, name), "w").close()
        self.plugged.append(name)
        if opened:
            self.do("opened " + name)

    def unplug(self, name):
        os.unlink(os.path.join(self.dir, name))
        self.plugged.remove(name)

    def names(self):
        return list(self.plugged)

    def grabs(self):
        self.p.stdin.write("grabs\n")
        self.p.stdin.flush()
        return int(self.p.stdout.readline().split()[1])

    def close(self):
        self.p.stdin.close()  # end of input unmounts the folder
        self.p.wait(10)
        self.p.stdout.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def session_env(devices):
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS")}
    env.update(WAYLAND_DISPLAY="wayland-focustap-test", FOCUSTAP_INPUT_DIR=devices.dir,
               XDG_RUNTIME_DIR="/nonexistent-focustap-test")
    return env

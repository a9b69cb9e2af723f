"""The Linux release helper as users get it (scripts/helper/linux.sh): what it needs of the system,
that it runs on Debian 11's C library, and that with any one desktop library missing it still
starts, answers and says in --check which library and package is missing.

    test_linux_helper.py x64|arm64 [PROCESS-TESTS]

Builds the helper first (build-release/); exits 77 (skipped) with linux.sh's reason when this
machine cannot. arm64 runs under qemu-user-static.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
from harness.desktop import Desktop, Helper  # noqa: E402

ARCH = sys.argv[1] if len(sys.argv) > 1 else "x64"
PROCESS_TESTS = sys.argv[2] if len(sys.argv) > 2 else None
TRIPLET = {"x64": "x86_64-linux-gnu", "arm64": "aarch64-linux-gnu"}[ARCH]
LOADER = {"x64": "ld-linux-x86-64.so.2", "arm64": "ld-linux-aarch64.so.1"}[ARCH]
GLIBC = {"libc.so.6", "libm.so.6", "libpthread.so.0", "libdl.so.2", "librt.so.1", LOADER}
FLOOR = (2, 31)
OBJDUMP = {"x64": "objdump", "arm64": "aarch64-linux-gnu-objdump"}[ARCH]
CACHE = os.environ.get("FOCUSTAP_SYSROOT_CACHE", "/var/cache/focustap-sysroot")
ROOT = os.path.join(CACHE, "bullseye-" + ARCH)
BINARY = None


def libraries():
    """(soname, Debian package) of every library the helper opens at run time."""
    out = []
    with open(os.path.join(REPO, "src/platform/linux/dl/libraries.txt")) as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                fields = line.split()
                out.append((fields[1], fields[2]))
    return out


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, check=True, **kw).stdout


def check(args, **kw):
    """--check's report; its status must say whether a window source and an input source were
    found: 1 when either line ends in none, 0 otherwise."""
    p = subprocess.run(args, capture_output=True, text=True, **kw)
    assert p.stderr == "", p.stderr
    lines = p.stdout.splitlines()
    window = next(l for l in lines if l.startswith("window source:"))
    at = next(i for i, l in enumerate(lines) if l.startswith("input source:"))
    tried = [lines[at]] + [l for l in lines[at + 1:] if l.startswith("  instead: ")]
    found = not window.split(":", 1)[1].strip().startswith("none") and \
        not tried[-1].split(":", 1)[1].strip().startswith("none")
    assert p.returncode == (0 if found else 1), (p.returncode, p.stdout)
    return p.stdout


def command(*args):
    """The helper's command line: under qemu with the root as its / for arm64."""
    if ARCH == "arm64":
        return ["qemu-aarch64-static", "-L", ROOT, BINARY, *args]
    return [BINARY, *args]


class Binary(unittest.TestCase):
    """What the file itself asks of the system that runs it."""

    def test_needs_glibc_only(self):
        needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[(.*?)\]", run(["readelf", "-d", BINARY])))
        self.assertIn("libc.so.6", needed)
        self.assertEqual(needed - GLIBC, set(), "libraries beyond glibc's")

    def test_symbol_versions_at_most_the_floor(self):
        table = run([OBJDUMP, "-T", BINARY])
        versions = {tuple(map(int, v.split("."))) for v in re.findall(r"GLIBC_([0-9.]+)", table)}
        self.assertTrue(versions, "no versioned glibc symbols read")
        self.assertLessEqual(max(versions), FLOOR, "a symbol newer than glibc 2.31")
        # The C++ runtime is linked in, not asked of the system.
        self.assertEqual(re.findall(r"\b(GLIBCXX_\S+|CXXABI_\S+|GCC_\S+)", table), [])

    def test_stripped_and_hardened(self):
        sections = run(["readelf", "-S", "-W", BINARY])
        self.assertNotIn(".symtab", sections)
        self.assertNotIn(".debug_info", sections)
        header = run(["readelf", "-h", "-l", "-d", "-W", BINARY])
        self.assertRegex(header, r"Type:\s+DYN")  # position-independent
        self.assertIn("GNU_RELRO", header)
        self.assertRegex(header, r"FLAGS_1\)\s+Flags: NOW PIE")  # bindnow
        self.assertRegex(run([OBJDUMP, "-T", BINARY]), r"__\w+_chk\b")  # fortify


class OnDebian11(unittest.TestCase):
    """The helper on Debian 11's own C library and desktop libraries, the oldest it is built for."""

    def command(self, *args):
        if ARCH == "arm64":
            return command(*args)  # qemu's -L makes the root its /
        lib = f"{ROOT}/lib/{TRIPLET}:{ROOT}/usr/lib/{TRIPLET}"
        return [f"{ROOT}/lib/{TRIPLET}/{LOADER}", "--library-path", lib, BINARY, *args]

    def test_ready_answers_and_check(self):
        env = {"PATH": os.environ["PATH"]}
        h = Helper(self.command(), env)
        self.assertEqual(h.ready, {"ready": True, "ax": False})
        self.assertEqual(h.request(1)[0], {"ax": False})
        h.send({"front": 2, "bogus": [1, {"x": None}]})
        h.p.stdin.write(b"not json\n{\"front\":3}\n")
        h.p.stdin.flush()
        self.assertEqual(h.message()["id"], 2)
        self.assertEqual(h.message()["id"], 3)
        self.assertEqual(h.close(), (0, b""))
        report = check(self.command("--check"), env=env)
        self.assertIn("libraries:      all present", report)
        self.assertIn("window source:  none: no X display", report)


@unittest.skipUnless(PROCESS_TESTS, "no process_tests binary named")
class ProcessTests(unittest.TestCase):
    """The process tests (framing, bad input, signals, the version) against this helper."""

    def test_process_tests_pass(self):
        env = dict(os.environ, FOCUSTAP_TEST_COMMAND=" ".join(command()))
        p = subprocess.run([PROCESS_TESTS], env=env, capture_output=True, text=True, timeout=600)
        self.assertEqual(p.returncode, 0, p.stdout[-3000:])
        self.assertIn("[  PASSED  ]", p.stdout)


@unittest.skipUnless(ARCH == "x64", "the desktop runs x86-64 programs")
class LibraryMissing(unittest.TestCase):
    """Each desktop library hidden from the helper in turn (a mount namespace with an empty file
    bound over it), on an X desktop with the accessibility bus and a GTK window in front."""

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0 or subprocess.run(["unshare", "-m", "true"]).returncode != 0:
            raise unittest.SkipTest("needs root for a mount namespace (unshare -m)")
        cls.desktop = Desktop(accessibility=True)
        cls.app, _ = cls.desktop.fixture()
        cls.empty = tempfile.NamedTemporaryFile(prefix="focustap-empty-")

    @classmethod
    def tearDownClass(cls):
        cls.desktop.close()
        cls.empty.close()

    def hidden(self, soname, *args):
        path = os.path.realpath(f"/usr/lib/{TRIPLET}/{soname}")
        self.assertTrue(os.path.exists(path), path)
        return ["unshare", "-m", "--propagation", "private", "sh", "-c",
                'mount --bind "$0" "$1" && shift && exec "$@"', self.empty.name, path, BINARY, *args]

    def test_each_library_missing(self):
        x11 = {"libX11.so.6", "libX11-xcb.so.1", "libxcb.so.1"}
        # Accessibility is spoken over D-Bus, its events read from GLib's main loop.
        atspi = {"libdbus-1.so.3", "libglib-2.0.so.0"}
        for soname, package in [(None, None)] + libraries():
            with self.subTest(hidden=soname):
                h = Helper(self.hidden(soname) if soname else [BINARY], self.desktop.env)
                try:
                    self.assertEqual(h.ready, {"ready": True, "ax": soname not in atspi})
                    front, _ = h.request(1)
                    if soname in x11:
                        self.assertNotIn("pid", front)
                    else:
                        self.assertEqual(front.get("pid"), self.app.pid)
                finally:
                    self.assertEqual(h.close(), (0, b""))
                report = check(self.hidden(soname, "--check") if soname else [BINARY, "--check"],
                               env=self.desktop.env)
                if soname:
                    self.assertIn(f"{soname} is missing (Debian package {package})", report)
                else:
                    self.assertIn("libraries:      all present", report)
                if soname in x11:
                    self.assertRegex(report, r"window source:  none: libX11\S* (is missing|cannot be)")
                if soname in atspi:
                    self.assertIn(f"accessibility:  off: ", report)


def build():
    out = os.path.join(REPO, "build-release", "test")
    p = subprocess.run([os.path.join(REPO, "scripts/helper/linux.sh"), ARCH, out],
                       capture_output=True, text=True)
    if p.returncode == 3:
        print(f"linux-{ARCH}: skipped: {p.stdout.strip()}")
        sys.exit(77)
    if p.returncode != 0:
        sys.exit(f"linux.sh {ARCH} failed:\n{p.stdout}{p.stderr}")
    return p.stdout.strip().splitlines()[-1]


if __name__ == "__main__":
    BINARY = build()
    if ARCH == "arm64" and not shutil.which("qemu-aarch64-static"):
        print("linux-arm64: skipped: no qemu-aarch64-static (apt-get install qemu-user-static)")
        sys.exit(77)
    unittest.main(argv=sys.argv[:1], verbosity=2)

"""The host libraries as a user gets them: the npm tarball installed into an empty project, the
wheel installed into a fresh virtual environment, the Debian package unpacked; each run against
the real helper on a virtual desktop."""
import glob
import os
import shutil
import subprocess
import tempfile
import unittest

from harness.desktop import Desktop

BINARY = os.path.abspath(os.environ.get("FOCUSTAP_BIN", "build/focustap"))
BUILD = os.path.dirname(BINARY)
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
VERSION = subprocess.run([BINARY, "--version"], capture_output=True, text=True,
                         check=True).stdout.split()[1]


def run(args, **kw):
    r = subprocess.run(args, capture_output=True, text=True, timeout=300, **kw)
    if r.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s\n%s" % (" ".join(args), r.returncode, r.stdout,
                                                         r.stderr))
    return r.stdout


class Clients(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop()
        cls.app, _ = cls.desktop.fixture("Client window")
        cls.env = dict(cls.desktop.env, FOCUSTAP_TEST_PID=str(cls.app.pid))

    @classmethod
    def tearDownClass(cls):
        cls.desktop.close()

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="focustap-clients-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    @unittest.skipUnless(shutil.which("npm"), "npm is not installed")
    def test_node_package(self):
        source = os.path.join(ROOT, "clients", "node")
        work = os.path.join(self.tmp, "source")
        shutil.copytree(source, work, ignore=shutil.ignore_patterns("prebuilds", "node_modules"))
        run(["npm", "pack", "--pack-destination", self.tmp], cwd=work,
            env=dict(os.environ, FOCUSTAP_BINARY=BINARY))
        tarball = os.path.join(self.tmp, "focustap-%s.tgz" % VERSION)
        self.assertTrue(os.path.exists(tarball), os.listdir(self.tmp))
        project = os.path.join(self.tmp, "host")
        os.makedirs(os.path.join(project, "test"))
        with open(os.path.join(project, "package.json"), "w") as f:
            f.write('{"private": true}\n')
        run(["npm", "install", "--offline", "--no-audit", "--no-fund", tarball], cwd=project)
        shutil.copy(os.path.join(source, "test", "client.test.js"), os.path.join(project, "test"))
        out = run(["node", "--test", "test/"], cwd=project, env=self.env)
        self.assertIn("# pass 7\n", out)
        self.assertIn("# fail 0\n", out)

    def test_python_package(self):
        build_venv = os.path.join(self.tmp, "build-venv")
        venv = os.path.join(self.tmp, "venv")
        dist = os.path.join(self.tmp, "dist")
        # Debian's setuptools, wheel and pytest come in through the system site packages.
        for v in (build_venv, venv):
            run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", v])
        source = os.path.join(self.tmp, "source")
        shutil.copytree(os.path.join(ROOT, "clients", "python"), source)
        run([os.path.join(build_venv, "bin", "pip"), "wheel", "--no-deps", "--no-index",
             "--no-build-isolation", "-w", dist, source])
        wheel = glob.glob(os.path.join(dist, "focustap-%s-py3-none-any.whl" % VERSION))
        self.assertEqual(len(wheel), 1, os.listdir(dist))
        run([os.path.join(venv, "bin", "pip"), "install", "--no-index", "--no-deps", wheel[0]])
        out = run([os.path.join(venv, "bin", "python"), "-m", "pytest", "-q", "-p",
                   "no:cacheprovider", os.path.join(source, "tests")], cwd=self.tmp,
                  env=dict(self.env, FOCUSTAP_BINARY=BINARY))
        self.assertRegex(out, r"\b7 passed\b")

    def test_debian_package(self):
        run(["cpack", "-G", "DEB", "-B", self.tmp], cwd=BUILD)
        arch = run(["dpkg", "--print-architecture"]).strip()
        deb = os.path.join(self.tmp, "focustap_%s_%s.deb" % (VERSION, arch))
        self.assertTrue(os.path.exists(deb), os.listdir(self.tmp))
        depends = run(["dpkg-deb", "-f", deb, "Depends"])
        for lib in ("libc6", "libx11-6", "libatspi2.0-0", "libdbus-1-3", "libutf8proc2"):
            self.assertIn(lib, depends)
        root = os.path.join(self.tmp, "root")
        run(["dpkg-deb", "-x", deb, root])
        self.assertEqual(run([os.path.join(root, "usr", "bin", "focustap"), "--version"]),
                         "focustap %s\n" % VERSION)


if __name__ == "__main__":
    unittest.main(verbosity=2)

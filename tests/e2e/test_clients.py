"""What scripts/release.sh put in dist/, used as a host's users get it: `npm install focustap` in an
empty project (from a registry on 127.0.0.1 serving the packed tarballs), the npm package's types
in a strict TypeScript project and under the types checker, `pip install focustap` into a fresh
virtual environment, and the Debian package under lintian; the clients' own tests run against the
real helper on a virtual desktop."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from harness.desktop import Desktop

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
DIST = os.path.abspath(os.environ.get("FOCUSTAP_DIST", os.path.join(ROOT, "dist")))
PACKAGES = os.path.join(ROOT, "tests", "packages")
TOOLS = os.path.join(PACKAGES, "tools")
with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
    VERSION = re.search(r"project\(focustap VERSION ([0-9.]+)", f.read()).group(1)
HELPER = os.path.join(DIST, "focustap-%s-linux-x64" % VERSION)


def run(args, **kw):
    r = subprocess.run(args, capture_output=True, text=True, timeout=600, **kw)
    if r.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s\n%s" % (" ".join(args), r.returncode, r.stdout,
                                                         r.stderr))
    return r.stdout


_tools_ready = False


def tool(name):
    """A command of the pinned test tools (TypeScript, Node's types, the types checker)."""
    global _tools_ready
    if not _tools_ready:
        run(["npm", "ci", "--no-audit", "--no-fund", "--loglevel=error"], cwd=TOOLS)
        _tools_ready = True
    return os.path.join(TOOLS, "node_modules", ".bin", name)


class Release(unittest.TestCase):
    """The files themselves, no desktop needed."""

    def test_helper_and_packages(self):
        self.assertTrue(os.path.exists(HELPER), "no %s: run scripts/release.sh" % HELPER)
        self.assertLessEqual(os.path.getsize(HELPER), 2 << 20)
        self.assertNotIn(".symtab", run(["readelf", "-S", HELPER]), "not stripped")
        self.assertEqual(run([HELPER, "--version"]), "focustap %s\n" % VERSION)
        listing = run(["tar", "tvzf", os.path.join(DIST, "npm",
                                                    "focustap-linux-x64-%s.tgz" % VERSION)])
        self.assertRegex(listing, r"-rwxr-xr-x .* %d .* package/bin/focustap\n"
                         % os.path.getsize(HELPER))
        for name in ("focustap-%s.tgz" % VERSION, ):
            self.assertTrue(os.path.exists(os.path.join(DIST, "npm", name)), name)
        for tag in ("any", "manylinux_2_31_x86_64"):
            self.assertTrue(os.path.exists(os.path.join(
                DIST, "focustap-%s-py3-none-%s.whl" % (VERSION, tag))), tag)

    def test_one_version(self):
        # The packages take CMakeLists.txt's; what a checkout's clients say must agree with it.
        sources = {
            "clients/node/package.json": r'"version": "([^"]+)"',
            "clients/python/pyproject.toml": r'\nversion = "([^"]+)"',
            "clients/python/src/focustap/__init__.py": r'\n__version__ = "([^"]+)"',
        }
        for name, pattern in sources.items():
            with open(os.path.join(ROOT, name)) as f:
                self.assertEqual(re.search(pattern, f.read()).group(1), VERSION, name)

    @unittest.skipUnless(shutil.which("npm"), "npm is not installed")
    def test_types_checker(self):
        out = run([tool("attw"), "--no-color", "--no-definitely-typed",
                   os.path.join(DIST, "npm", "focustap-%s.tgz" % VERSION)])
        self.assertIn("No problems found", out)

    @unittest.skipUnless(shutil.which("lintian"), "lintian is not installed")
    def test_debian_package(self):
        arch = run(["dpkg", "--print-architecture"]).strip()
        deb = os.path.join(DIST, "focustap_%s_%s.deb" % (VERSION, arch))
        self.assertTrue(os.path.exists(deb), os.listdir(DIST))
        # Errors and warnings fail; the tags lintian prints at its default level are just these.
        r = subprocess.run(["lintian", "--fail-on", "error,warning", deb], capture_output=True,
                           text=True, timeout=600)
        self.assertEqual((r.returncode, r.stdout), (0, ""), r.stderr)
        self.assertIn("libc6", run(["dpkg-deb", "-f", deb, "Depends"]))
        # Every library the helper opens at run time, by its Debian package.
        with open(os.path.join(ROOT, "src", "platform", "linux", "dl", "libraries.txt")) as f:
            wanted = {line.split()[2] for line in f if line.strip() and not line.startswith("#")}
        recommends = run(["dpkg-deb", "-f", deb, "Recommends"])
        self.assertEqual({p.strip() for p in recommends.split(",")}, wanted)
        with tempfile.TemporaryDirectory() as root:
            run(["dpkg-deb", "-x", deb, root])
            self.assertEqual(run([os.path.join(root, "usr", "bin", "focustap"), "--version"]),
                             "focustap %s\n" % VERSION)
            page = run(["man", "-l", "-Tutf8", os.path.join(root, "usr", "share", "man", "man1",
                                                            "focustap.1.gz")])
            for option in ("--version", "--help", "--check"):
                self.assertIn(option, re.sub(r".\x08", "", page))


class Clients(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop()
        cls.app, _ = cls.desktop.fixture("Client window")
        cls.env = dict(cls.desktop.env, FOCUSTAP_TEST_PID=str(cls.app.pid))
        cls.env.pop("FOCUSTAP_BINARY", None)  # each client finds the helper its package carries

    @classmethod
    def tearDownClass(cls):
        cls.desktop.close()

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="focustap-clients-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    @unittest.skipUnless(shutil.which("npm"), "npm is not installed")
    def test_node_package(self):
        registry = subprocess.Popen([sys.executable, os.path.join(PACKAGES, "registry.py"),
                                     os.path.join(DIST, "npm")], stdout=subprocess.PIPE, text=True)
        self.addCleanup(registry.stdout.close)
        self.addCleanup(registry.wait)
        self.addCleanup(registry.kill)
        url = registry.stdout.readline().strip()
        project = os.path.join(self.tmp, "host")
        os.makedirs(os.path.join(project, "test"))
        with open(os.path.join(project, "package.json"), "w") as f:
            f.write('{"private": true}\n')
        run(["npm", "install", "focustap", "--registry", url + "/", "--cache",
             os.path.join(self.tmp, "cache"), "--no-audit", "--no-fund"], cwd=project)
        modules = os.path.join(project, "node_modules")
        self.assertEqual(os.listdir(os.path.join(modules, "@focustap")), ["linux-x64"])
        self.assertEqual(run(["npx", "--no-install", "focustap", "--version"], cwd=project),
                         "focustap %s\n" % VERSION)

        shutil.copy(os.path.join(ROOT, "clients", "node", "test", "client.test.js"),
                    os.path.join(project, "test"))
        out = run(["node", "--test", "test/"], cwd=project, env=self.env)
        self.assertRegex(out, r"\n# pass \d+\n")
        self.assertIn("\n# fail 0\n", out)
        self.assertIn("\n# skipped 0\n", out)

        # A TypeScript host with the settings `tsc --init` gives (strict, no types but its own),
        # and Node's types, as a Node.js project has them.
        os.makedirs(os.path.join(modules, "@types"))
        os.symlink(os.path.join(TOOLS, "node_modules", "@types", "node"),
                   os.path.join(modules, "@types", "node"))
        run([tool("tsc"), "--init"], cwd=project)
        for name in ("host.ts", "host.mts"):
            shutil.copy(os.path.join(PACKAGES, "ts-host", name), project)
        run([tool("tsc"), "-p", ".", "--noEmit"], cwd=project)

    def test_python_package(self):
        venv = os.path.join(self.tmp, "venv")
        # Debian's pytest comes in through the system site packages.
        run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", venv])
        pip = os.path.join(venv, "bin", "pip")
        run([pip, "install", "--no-index", "--find-links", DIST, "focustap"])
        python = os.path.join(venv, "bin", "python")
        # pip chose the wheel that carries the helper, and the client finds that helper.
        bundled = run([python, "-c", "import focustap._protocol as p; print(p.find_binary())"],
                      env=self.env).strip()
        self.assertTrue(bundled.startswith(venv), bundled)
        self.assertEqual(run([os.path.join(venv, "bin", "focustap"), "--version"],
                             env=self.env), "focustap %s\n" % VERSION)
        if shutil.which("mypy"):  # a typed host, checked against the package's own hints
            run(["mypy", "--strict", "--no-incremental", "--python-executable", python,
                 os.path.join(PACKAGES, "typed_host.py")], cwd=self.tmp)
        out = run([python, "-W", "error", "-m", "pytest", "-W", "error", "-q", "-p",
                   "no:cacheprovider", os.path.join(ROOT, "clients", "python", "tests")],
                  cwd=self.tmp, env=self.env)
        self.assertRegex(out, r"\b\d+ passed\b")
        self.assertNotRegex(out, r"\b(failed|skipped|warnings?)\b")


if __name__ == "__main__":
    unittest.main(verbosity=2)

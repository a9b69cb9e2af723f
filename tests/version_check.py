"""One version everywhere: CMakeLists.txt's, CHANGELOG.md's newest section, the clients' files in
the checkout; and the Debian changelog made from CHANGELOG.md reads back as that version."""
import json
import os
import re
import shutil
import subprocess
import sys
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def read(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        return f.read()


class Version(unittest.TestCase):
    def setUp(self):
        self.version = re.search(r"^project\(focustap VERSION ([0-9.]+)", read("CMakeLists.txt"),
                                 re.M).group(1)

    def test_everything_carries_the_version(self):
        node = json.loads(read("clients/node/package.json"))
        found = {
            "CHANGELOG.md": subprocess.run(
                [sys.executable, "scripts/changelog.py", "version"], cwd=ROOT, check=True,
                capture_output=True, text=True).stdout.strip(),
            "clients/node/package.json": node["version"],
            "clients/python/pyproject.toml": re.search(
                r'^version = "([^"]+)"', read("clients/python/pyproject.toml"), re.M).group(1),
            "focustap.__version__": re.search(
                r'^__version__ = "([^"]+)"', read("clients/python/src/focustap/__init__.py"),
                re.M).group(1),
        }
        for name, v in node["optionalDependencies"].items():
            found[name] = v
        self.assertEqual({k: v for k, v in found.items() if v != self.version}, {})

    def debian_changelog(self):
        return subprocess.run(
            [sys.executable, "scripts/changelog.py", "debian", self.version,
             "focustap developers <maintainers@focustap.invalid>",
             "Fri, 18 Dec 2026 10:00:00 +0000"], cwd=ROOT, check=True, capture_output=True,
            text=True).stdout

    # Debian's own reader, wherever the Debian packages are made (Linux; dpkg-dev). A Mac, which
    # makes none, has no dpkg-parsechangelog.
    @unittest.skipUnless(sys.platform.startswith("linux") or shutil.which("dpkg-parsechangelog"),
                         "no dpkg-parsechangelog here, and no Debian package is made here")
    def test_debian_changelog_reads_back_as_the_version(self):
        parsed = subprocess.run(["dpkg-parsechangelog", "-l-", "--all"],
                                input=self.debian_changelog(), capture_output=True, text=True,
                                check=True).stdout
        self.assertIn("Version: %s\n" % self.version, parsed)

    def test_debian_changelog_from_the_changelog(self):
        out = self.debian_changelog()
        self.assertEqual([l for l in out.splitlines() if l.startswith("  ") and len(l) > 80], [])
        # Every top-level item of the newest section is one entry item.
        newest = read("CHANGELOG.md").split("\n## ")[1]
        items = sum(line.startswith("- ") for line in newest.splitlines())
        self.assertEqual(out.split("\n\n -- ")[0].count("\n  * "), items)

    def test_another_version_stops_the_release(self):
        r = subprocess.run([sys.executable, "scripts/changelog.py", "check", "99.0.0"], cwd=ROOT,
                           capture_output=True, text=True)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("add a section for 99.0.0", r.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)

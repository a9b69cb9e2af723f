"""The host examples drive the real binary on a virtual desktop and get its snapshot."""
import json
import os
import shutil
import subprocess
import unittest

from harness.desktop import Desktop

BINARY = os.environ.get("FOCUSTAP_BIN", "build/focustap")
EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")


class Examples(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop(accessibility=True)
        cls.app, _ = cls.desktop.fixture("Example window")

    @classmethod
    def tearDownClass(cls):
        cls.desktop.close()

    def run_host(self, *command):
        r = subprocess.run([*command, BINARY], env=self.desktop.env, capture_output=True,
                           text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "")
        line = next(l for l in r.stdout.splitlines() if l.startswith("snapshot: "))
        front = json.loads(line[len("snapshot: "):])
        self.assertEqual(front["pid"], self.app.pid)
        self.assertEqual(front["title"], "Example window")

    def test_python_host(self):
        self.run_host("/usr/bin/python3", os.path.join(EXAMPLES, "host.py"))

    @unittest.skipUnless(shutil.which("node"), "Node.js is not installed")
    def test_node_host(self):
        self.run_host("node", os.path.join(EXAMPLES, "host.js"))


if __name__ == "__main__":
    unittest.main(verbosity=2)

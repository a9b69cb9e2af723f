"""What the README and docs/ show runs as shown: the host snippets against the checkout's clients
and the real binary on a virtual desktop, the example exchange, the helper's options, the
commands' scripts and files, every link between the documents, and the published benchmark run
being one run."""
import glob
import json
import os
import re
import select
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from harness.desktop import Desktop, Helper

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
BINARY = os.path.abspath(os.environ.get("FOCUSTAP_BIN", os.path.join(ROOT, "build", "focustap")))
# docs/bench/results.md too: the benchmark writes it, performance.md links to it and its plots.
DOCS = ["README.md", "CHANGELOG.md"] + sorted(
    os.path.relpath(p, ROOT) for p in glob.glob(os.path.join(ROOT, "docs", "**", "*.md"),
                                                recursive=True))
TAP = ["keydown", "super", "sleep", "0.05", "keyup", "super"]
GAP = ["sleep", "0.12"]

# Programs the documents show for other machines (a Mac, a user's desktop, a registry): they are
# checked for their repository paths only.
ELSEWHERE = {"xcode-select", "brew", "xcrun", "leaks", "pmset", "gnome-extensions", "sudo", "apt",
             "apt-get", "npm", "npx", "pip", "git", "ln", "mkdir", "focustap"}


def read(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        return f.read()


def blocks(path, *languages):
    """The fenced code blocks of a document in the given languages, as (language, text)."""
    found = re.findall(r"^```([a-z]*)\n(.*?)^```", read(path), re.M | re.S)
    return [(lang, text) for lang, text in found if lang in languages]


def slug(heading):
    """GitHub's anchor for a heading."""
    s = re.sub(r"[^\w\- ]", "", heading.strip().lower().replace("`", ""))
    return s.replace(" ", "-")


def shell_commands(text):
    """The commands of a shell block: comments dropped, continued lines joined."""
    text = re.sub(r"\\\n\s*", " ", text)
    for line in text.splitlines():
        line = line.split(" #")[0].strip()
        if line and not line.startswith("#"):
            yield line


class Documents(unittest.TestCase):
    def test_links_resolve(self):
        broken = []
        for doc in DOCS:
            for target in re.findall(r"\]\(([^)\s]+)\)", read(doc)):
                if re.match(r"[a-z]+:", target):
                    continue
                path, _, anchor = target.partition("#")
                full = os.path.normpath(os.path.join(ROOT, os.path.dirname(doc), path or
                                                     os.path.basename(doc)))
                if not os.path.exists(full):
                    broken.append("%s: %s" % (doc, target))
                elif anchor and full.endswith(".md"):
                    with open(full, encoding="utf-8") as f:
                        anchors = {slug(h) for h in re.findall(r"^#+ (.*)$", f.read(), re.M)}
                    if anchor not in anchors:
                        broken.append("%s: %s (no such heading)" % (doc, target))
        self.assertEqual(broken, [])

    def test_shell_commands_name_what_exists(self):
        """Each command's program exists (the repository's scripts, executable; tools on PATH);
        every repository path it names exists, outputs (build, dist) aside."""
        wrong = []
        tops = {n for n in os.listdir(ROOT) if not n.startswith(".")} - {"build", "dist"}
        for doc in DOCS:
            for _, text in blocks(doc, "sh"):
                for command in shell_commands(text):
                    words = shlex.split(command)
                    while words and re.match(r"^[A-Z_]+=", words[0]):
                        words.pop(0)
                    program = words[0]
                    if "/" in program:
                        path = os.path.join(ROOT, program)
                        if program.startswith(("build/", "build-win/", "/tmp/")):
                            pass
                        elif not os.access(path, os.X_OK):
                            wrong.append("%s: %s is not an executable here" % (doc, program))
                    elif program not in ELSEWHERE and not shutil.which(program):
                        wrong.append("%s: %s is not installed" % (doc, program))
                    for word in words[1:]:
                        value = word.split("=", 1)[-1].replace("$PWD/", "")
                        if value.split("/")[0] in tops and "/" in value and \
                                not os.path.exists(os.path.join(ROOT, value)):
                            wrong.append("%s: %s names %s, which is not here" % (
                                doc, command, value))
        # Commands shown in the text: the repository's scripts they start are there.
        for doc in DOCS:
            for span in re.findall(r"`([^`\n]+)`", read(doc)):
                words = span.split()
                program = words[-1] if words[0] in ("/usr/bin/python3", "sh") and \
                    len(words) > 1 else words[0]
                if re.match(r"(\./|scripts/|bench/|tests/)[\w./-]+\.(sh|py)$", program) and \
                        not os.path.exists(os.path.join(ROOT, program)):
                    wrong.append("%s: `%s`: no %s" % (doc, span, program))
        self.assertEqual(wrong, [])

    def test_published_run_is_one(self):
        """performance.md's run is docs/bench's: its heading and machine line name results.json's
        run, its table is results.md's, its micro-benchmarks core_bench.txt, and the plots are what
        bench/plots.py draws from results.json."""
        sys.path.insert(0, os.path.join(ROOT, "bench"))
        import plots
        bench = os.path.join(ROOT, "docs", "bench")
        with open(os.path.join(bench, "results.json"), encoding="utf-8") as f:
            results = json.load(f)
        run = results["run"]
        doc = read("docs/performance.md")
        section = doc.split("## The run of %s\n" % run["date"], 1)
        self.assertEqual(len(section), 2, "no heading for the run of " + run["date"])
        section = section[1].split("\n## ", 1)[0]
        self.assertIn("Machine: %s." % run["machine"], re.sub(r"\s+", " ", section))
        self.assertIn("Command: `%s`." % run["command"], re.sub(r"\s+", " ", section))
        def rows(text):
            return [line for line in text.splitlines() if line.startswith("|")]
        self.assertEqual(rows(section), rows(read("docs/bench/results.md")))
        self.assertIn(read("docs/bench/core_bench.txt"), section)
        with tempfile.TemporaryDirectory() as tmp:
            for name in plots.write(results, tmp):
                self.assertIn("](bench/%s)" % name, section)
                with open(os.path.join(tmp, name), encoding="utf-8") as drawn, \
                        open(os.path.join(bench, name), encoding="utf-8") as published:
                    self.assertEqual(drawn.read(), published.read(), name)

    def test_helper_options(self):
        version = re.search(r"^project\(focustap VERSION ([0-9.]+)", read("CMakeLists.txt"),
                            re.M).group(1)
        out = subprocess.run([BINARY, "--version"], capture_output=True, text=True, timeout=10)
        self.assertEqual(out.returncode, 0)
        self.assertIn(version, out.stdout)
        self.assertIn("Version %s (`focustap --version`)" % version, read("README.md"))
        out = subprocess.run([BINARY, "--help"], capture_output=True, text=True, timeout=10)
        self.assertEqual(out.returncode, 0)
        self.assertIn("--check", out.stdout)


class OnADesktop(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop(accessibility=True)
        cls.app, cls.wid = cls.desktop.fixture("Docs window")
        cls.tmp = tempfile.TemporaryDirectory()
        # The clients from the checkout, found by the names the snippets import.
        modules = os.path.join(cls.tmp.name, "node_modules")
        os.makedirs(modules)
        os.symlink(os.path.join(ROOT, "clients", "node"), os.path.join(modules, "focustap"))
        # Python writes to a pipe in blocks, to a terminal by lines: as on a terminal here.
        cls.env = dict(cls.desktop.env, FOCUSTAP_BINARY=BINARY, PYTHONUNBUFFERED="1",
                       PYTHONPATH=os.path.join(ROOT, "clients", "python", "src"))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()
        cls.desktop.close()

    def run_snippet(self, command, source):
        """Runs a host snippet as shown; returns its output once it has printed the snapshot and
        the event of a double tap played after it."""
        err = tempfile.TemporaryFile("w+")
        p = subprocess.Popen(command + [source], cwd=self.tmp.name, env=self.env,
                             stdout=subprocess.PIPE, stderr=err)
        out = b""
        deadline = time.monotonic() + 30

        def until(pattern):
            nonlocal out
            while not re.search(pattern, out.decode("utf-8", "replace"), re.M):
                ready, _, _ = select.select([p.stdout], [], [], max(0, deadline - time.monotonic()))
                self.assertTrue(ready, "nothing more after %r" % out)
                chunk = os.read(p.stdout.fileno(), 65536)
                if not chunk:
                    p.wait()
                    err.seek(0)
                    self.fail("ended early after %r: %s" % (out, err.read()))
                out += chunk
        try:
            until(r"\b%d\b" % self.app.pid)
            # The snapshot's reply came after the watch was taken: a double tap is heard now.
            self.desktop.xdotool(*TAP, *GAP, *TAP)
            until(r"^cmd \S")
            return out.decode("utf-8")
        finally:
            p.kill()
            p.wait()
            p.stdout.close()
            err.close()

    def test_readme_snippets(self):
        shown = dict(blocks("README.md", "js", "python"))
        self.assertEqual(set(shown), {"js", "python"})
        commands = {"js": ["node", "-e"], "python": ["/usr/bin/python3", "-c"]}
        for lang, source in shown.items():
            if lang == "js" and not shutil.which("node"):
                continue
            with self.subTest(lang):
                out = self.run_snippet(commands[lang], source)
                self.assertIn("Docs window", out)
                self.assertRegex(out, r"(?m)^cmd \S")

    def test_readme_exchange(self):
        """The example exchange's commands, sent as shown, are answered in its shapes."""
        text = next(t for lang, t in blocks("README.md", "") if t.startswith("< "))
        shown = [(line[0], json.loads(line[2:])) for line in text.splitlines()]
        h = Helper(BINARY, self.desktop.env)
        try:
            self.assertEqual(set(h.ready), set(shown[0][1]))
            replies = []
            for direction, message in shown[1:]:
                if direction == ">":
                    h.p.stdin.write((json.dumps(message) + "\n").encode())
                    h.p.stdin.flush()
                    continue
                if "tap" in message:
                    self.desktop.xdotool(*TAP, *GAP, *TAP)
                got = h.message(10)
                self.assertIsNotNone(got, message)
                replies.append(got)
                self.assertEqual(set(got), set(message))
                self.assertLessEqual(set(got["front"]), {"ax", "app", "bundle", "pid", "window",
                                                         "title", "document", "selection", "url"})
            self.assertEqual(replies[0]["front"]["pid"], self.app.pid)
        finally:
            h.close()

    def test_check(self):
        r = subprocess.run([BINARY, "--check"], env=self.desktop.env, capture_output=True,
                           text=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)

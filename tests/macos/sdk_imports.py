#!/usr/bin/python3
"""Checks that every symbol a Mach-O executable imports is bound to a library that exports it for
its architecture, by the SDK's .tbd stubs (following re-exported libraries), and that none is left
to flat or dynamic lookup. Prints the imports per library.

    sdk_imports.py LLVM-OBJDUMP SDK-ROOT EXECUTABLE ARCH
"""
import os
import re
import subprocess
import sys

LIST = re.compile(r"([a-z-]+):\s*\[(.*?)\]", re.S)


def documents(path):
    with open(path) as f:
        text = f.read()
    return [d for d in re.split(r"^--- !tapi-tbd.*$", text, flags=re.M) if "install-name" in d]


def items(doc, section):
    """The list items of a top-level section (exports:, reexports:, reexported-libraries:)."""
    m = re.search(r"^%s:\s*\n(.*?)(?=^\S|\Z)" % re.escape(section), doc, re.M | re.S)
    if not m:
        return []
    return re.split(r"^\s*- ", m.group(1), flags=re.M)[1:]


def values(raw):
    return [v.strip().strip("'\"") for v in raw.split(",") if v.strip()]


class Stubs:
    def __init__(self, sdk, target):
        self.sdk, self.target, self.docs, self.files = sdk, target, {}, set()

    def load(self, install_name):
        if install_name in self.docs:
            return self.docs[install_name]
        base = install_name[:-6] if install_name.endswith(".dylib") else install_name
        path = os.path.join(self.sdk, base.lstrip("/") + ".tbd")
        if path not in self.files and os.path.exists(path):
            self.files.add(path)
            for doc in documents(path):
                name = re.search(r"install-name:\s*'?([^'\n]+)'?", doc).group(1).strip()
                self.docs.setdefault(name, doc)
        return self.docs.get(install_name)

    def exports(self, install_name, seen=None):
        seen = seen if seen is not None else set()
        if install_name in seen:
            return set()
        seen.add(install_name)
        doc = self.load(install_name)
        if doc is None:
            return set()
        out = set()
        for section in ("exports", "reexports"):
            for item in items(doc, section):
                lists = {k: values(v) for k, v in LIST.findall(item)}
                if self.target not in lists.get("targets", []):
                    continue
                out.update(lists.get("symbols", []), lists.get("weak-symbols", []))
                for c in lists.get("objc-classes", []):
                    out.update({"_OBJC_CLASS_$_" + c, "_OBJC_METACLASS_$_" + c})
                out.update("_OBJC_EHTYPE_$_" + c for c in lists.get("objc-eh-types", []))
                out.update("_OBJC_IVAR_$_" + c for c in lists.get("objc-ivars", []))
        for item in items(doc, "reexported-libraries"):
            lists = {k: values(v) for k, v in LIST.findall(item)}
            if self.target in lists.get("targets", []):
                for lib in lists.get("libraries", []):
                    out |= self.exports(lib, seen)
        return out


def main():
    objdump, sdk, exe, arch = sys.argv[1:5]
    stubs = Stubs(sdk, arch + "-macos")

    def run(*args):
        return subprocess.run([objdump, "--macho", *args, exe], capture_output=True, text=True,
                              check=True).stdout

    loads = [line.split(" (")[0].strip() for line in run("--dylibs-used").splitlines()[1:]]
    by_short = {os.path.basename(p).split(".")[0]: p for p in loads}
    imports = []  # (short library name, symbol)
    for table, dylib_col in (("--bind", 5), ("--lazy-bind", 3)):
        for line in run(table).splitlines():
            cols = line.split()
            if len(cols) <= dylib_col + 1 or not cols[2].startswith("0x"):
                continue
            imports.append((cols[dylib_col], cols[-1]))
    if not imports:
        print("no imports found in %s" % exe)
        return 1
    bad = []
    per_library = {}
    exports = {}
    for lib, sym in sorted(set(imports)):
        path = by_short.get(lib)
        if path is None:
            bad.append("%s: bound to %s, which is no library the executable loads" % (sym, lib))
            continue
        if path not in exports:
            exports[path] = stubs.exports(path)
            if not exports[path]:
                bad.append("%s: no stub for %s in the SDK" % (sym, path))
        if exports[path] and sym not in exports[path]:
            bad.append("%s: %s does not export it for %s" % (sym, path, arch))
        per_library[path] = per_library.get(path, 0) + 1
    for path, n in sorted(per_library.items()):
        print("  %3d from %s" % (n, path))
    print("  %d imports in all" % sum(per_library.values()))
    for b in bad:
        print("  " + b)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The macOS backend's Objective-C++ files built as a Mac builds them, with ARC, and read back.

Under ARC a dispatch source is an Objective-C object, so one that lives in a local is released
when the function returns, and libdispatch never calls the handler of a released source: the
timer never fires, and nothing else shows it. A compile cannot see that; the object code can. So
every .mm file of src/platform/macos is compiled for arm64 and x86_64 macOS (-c, ARC, -O2 as the
release and RelWithDebInfo builds, -O0 as Debug) against the declarations in tests/macos/include, which model
the SDK's (dispatch objects are Objective-C objects), then disassembled with llvm-objdump, and
this fails where a function that creates a dispatch source releases an object (_objc_release, or
at -O0 _objc_storeStrong) after its last _dispatch_resume on the normal path (what the code runs when nothing throws).
It also fails where an external function of the backend autoreleases an object (the main queue,
under ARC) and opens no autorelease pool of its own: the helper runs no NSApplication, and the
seam's calls made outside a job (postJob on the reader's thread; the timer's, at start) have no
pool around them.

tests/macos/arc/timers.mm holds timers lost that way and one kept, and a post with no pool and one
with: every run shows the check flagging the first and passing the second of each. tests/macos/timer_test.cpp, which only a Mac runs, is
compiled along with them.

This machine has no Apple SDK, so the C and C++ library headers are Linux's, which go by the
target's architecture: each file is preprocessed for Linux on the same architecture, and the
result compiled for macOS.

    tests/macos/arc_check.py [clang++ [llvm-objdump]]
"""
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

ROOT = pathlib.Path(__file__).resolve().parents[2]
STUBS = ROOT / "tests/macos/include"
FIXTURE = ROOT / "tests/macos/arc/timers.mm"
TIMER_TEST = ROOT / "tests/macos/timer_test.cpp"
# (Linux target whose headers serve, macOS target)
ARCHES = [("aarch64-linux-gnu", "arm64-apple-macos11"), ("x86_64-linux-gnu", "x86_64-apple-macos11")]

CREATE = "_dispatch_source_create"
RESUME = "_dispatch_resume"
# What releases an object: optimised code calls objc_release, -O0 code objc_storeStrong (a
# local's end is a store of nil).
RELEASES = {"_objc_release", "_objc_storeStrong"}
# What hands an object to the autorelease pool (the main queue under ARC comes through the first
# or, at -O0, the second), and what opens a pool.
AUTORELEASES = {"_objc_retainAutorelease", "_objc_retainAutoreleaseReturnValue",
                "_objc_autorelease", "_objc_autoreleaseReturnValue"}
POOL = "_objc_autoreleasePoolPush"
# The release and RelWithDebInfo builds' optimisation, and the Debug build's.
LEVELS = ["-O2", "-O0"]

FUNCTION = re.compile(r"^([0-9a-f]+) <(.+)>:$")
SYMBOL = re.compile(r"^([0-9a-f]+)\s+([lg ])\s.*__text\s+(\S+)$")
INSTRUCTION = re.compile(r"^\s+([0-9a-f]+):\s+(\S+)\s*(.*)$")
RELOCATION = re.compile(r"^\s+[0-9a-f]+:\s+(\S*RELOC\S*)\s+(\S+)")
LOCAL_TARGET = re.compile(r"^(?:0x)?([0-9a-f]+)\b")

# Branches, by architecture family. A branch with a relocation leaves the function (a call, or a
# tail call); one without goes to an address within it.
RETURNS = {"ret", "retq", "retl", "retab", "retaa"}
JUMPS = {"jmp", "jmpq", "b", "br"}  # unconditional: no fall-through
CALLS = {"call", "callq", "bl", "blr"}


def is_conditional(mnemonic):
    return (mnemonic.startswith("j") and mnemonic not in JUMPS) or mnemonic.startswith(
        ("b.", "cbz", "cbnz", "tbz", "tbnz"))


def parse(disassembly, symbols):
    """({function: [(address, mnemonic, operands, symbol or None)]}, the external functions) from
    llvm-objdump -d -r and -t. The symbol table also names the functions that the disassembly
    shows by the assembler's label at the start of a section (ltmp0)."""
    names, external = {}, set()
    for line in symbols.splitlines():
        if (m := SYMBOL.match(line)) and not m.group(3).startswith(("ltmp", "l_", "L")):
            names.setdefault(int(m.group(1), 16), m.group(3))
            if m.group(2) == "g":
                external.add(m.group(3))
    functions, current = {}, None
    for line in disassembly.splitlines():
        if m := FUNCTION.match(line):
            name = m.group(2)
            if name.startswith("ltmp"):
                name = names.get(int(m.group(1), 16), name)
            current = functions.setdefault(name, [])
        elif current is not None and (m := RELOCATION.match(line)):
            if current:
                address, mnemonic, operands, _ = current[-1]
                current[-1] = (address, mnemonic, operands, m.group(2).split("@")[0])
        elif current is not None and (m := INSTRUCTION.match(line)):
            current.append((int(m.group(1), 16), m.group(2), m.group(3), None))
    return functions, external


def reachable_symbols(code, start):
    """Symbols called or jumped to on every path from instruction `start` within the function,
    following its own branches: the unwinder's landing pads, reached only by unwinding, are not."""
    index = {address: i for i, (address, *_rest) in enumerate(code)}
    seen, symbols, todo = set(), set(), [start]
    while todo:
        i = todo.pop()
        if i in seen or i >= len(code):
            continue
        seen.add(i)
        _, mnemonic, operands, symbol = code[i]
        if symbol:
            symbols.add(symbol)
        if mnemonic in RETURNS:
            continue
        branches = mnemonic in JUMPS or is_conditional(mnemonic)
        if branches and not symbol and (m := LOCAL_TARGET.match(operands.split()[-1] if
                                                                 is_conditional(mnemonic) else operands)):
            target = index.get(int(m.group(1), 16))
            if target is not None:
                todo.append(target)
        if mnemonic not in JUMPS:
            todo.append(i + 1)
    return symbols


def released_after_resume(functions):
    """(functions that create a dispatch source, those of them that release after the resume)."""
    creators, faulty = [], []
    for name, code in functions.items():
        if not any(symbol == CREATE for *_rest, symbol in code):
            continue
        creators.append(name)
        resumes = [i for i, (*_rest, symbol) in enumerate(code) if symbol == RESUME]
        if resumes and RELEASES & reachable_symbols(code, resumes[-1] + 1):
            faulty.append(name)
    return creators, faulty


def autoreleases_without_pool(functions, external):
    """The external functions that autorelease an object and push no pool of their own."""
    return [name for name in external if name in functions and
            AUTORELEASES & {symbol for *_rest, symbol in functions[name]} and
            POOL not in {symbol for *_rest, symbol in functions[name]}]


def demangle(names):
    filt = shutil.which("llvm-cxxfilt") or shutil.which("c++filt")
    if not filt or not names:
        return list(names)
    out = subprocess.run([filt, "-_"], input="\n".join(names), capture_output=True, text=True)
    return out.stdout.splitlines() if out.returncode == 0 else list(names)


def build(cxx, source, linux, mac, level, out):
    """Compiles `source` for `mac`; returns the error text, or None."""
    language = "objective-c++" if source.suffix == ".mm" else "c++"
    arc = ["-fobjc-arc"] if source.suffix == ".mm" else []
    pre = out.with_suffix(".mii" if source.suffix == ".mm" else ".ii")
    common = ["-std=c++20", "-Wall", "-Wextra", "-Werror"]
    steps = [
        [cxx, f"--target={linux}", "-E", "-x", language, *common, *arc,
         "-fobjc-runtime=macosx-11.0", "-isystem", str(STUBS), "-I", str(ROOT / "src"),
         str(source), "-o", str(pre)],
        [cxx, f"--target={mac}", "-c", level, "-x", f"{language}-cpp-output", *common, *arc,
         "-Wno-unused-command-line-argument", str(pre), "-o", str(out)],
    ]
    for step in steps:
        run = subprocess.run(step, capture_output=True, text=True)
        if run.returncode != 0:
            return run.stderr.strip() or f"{step[0]} exited with {run.returncode}"
    return None


def check(cxx, objdump, tmp, linux, mac, level, source):
    """(lines to print, failures) for one file in one configuration; the names of the functions
    of src/platform/macos that create a dispatch source, last."""
    name = f"{source.relative_to(ROOT)} ({mac} {level})"
    obj = pathlib.Path(tmp) / f"{source.stem}-{mac}{level}.o"
    if error := build(cxx, source, linux, mac, level, obj):
        return [], [f"{name}: does not build:\n{error}"], []
    if source == TIMER_TEST:
        return [f"ok {name}: builds"], [], []
    dis, syms = (subprocess.run([objdump, *options, str(obj)], capture_output=True, text=True,
                                check=True).stdout
                 for options in (["-d", "-r", "--no-show-raw-insn"], ["-t"]))
    functions, external = parse(dis, syms)
    creators, faulty = released_after_resume(functions)
    creators, faulty = demangle(creators), demangle(faulty)
    unpooled = demangle(autoreleases_without_pool(functions, external))
    if source == FIXTURE:
        names = demangle(external)
        wanted = {f for f in creators if f.startswith("released")}
        kept = {f for f in creators if f.startswith("kept")}
        unpooled_wanted = {f for f in names if f.startswith("unpooled")}
        pooled = {f for f in names if f.startswith("pooled")}
        if len(wanted) != 2 or len(kept) != 1 or len(unpooled_wanted) != 1 or len(pooled) != 1:
            return [], [f"{name}: the fixture's functions were not all found ({names})"], []
        # The timers post with no pool either: only the posts count here.
        unpooled = [f for f in unpooled if f.startswith(("unpooled", "pooled"))]
        if set(faulty) != wanted or set(unpooled) != unpooled_wanted:
            return [], [f"{name}: flagged {sorted(faulty)} and {sorted(unpooled)}, not exactly "
                        f"{sorted(wanted)} and {sorted(unpooled_wanted)}: the check is broken"], []
        return [f"ok {name}: flags {', '.join(sorted(faulty + unpooled))}; passes "
                f"{', '.join(sorted(kept | pooled))}"], [], []
    failures = [f"{name}: {f} creates a dispatch source and releases an object after its last "
                f"dispatch_resume: under ARC a source held in a local is released there and "
                f"never fires" for f in faulty]
    failures += [f"{name}: {f} autoreleases and opens no pool: called outside a job (at start, "
                 f"or on another thread) it leaks into no pool" for f in unpooled]
    kept = f": keeps the source of {', '.join(creators)}" if creators else ""
    return ([] if failures else [f"ok {name}{kept}"]), failures, creators


def main():
    cxx = sys.argv[1] if len(sys.argv) > 1 else "clang++"
    objdump = sys.argv[2] if len(sys.argv) > 2 else (
        shutil.which("llvm-objdump") or shutil.which("llvm-objdump-14") or "llvm-objdump")
    sources = sorted((ROOT / "src/platform/macos").glob("*.mm"))
    failures = []
    files = [*sources, FIXTURE, TIMER_TEST]
    configs = [(linux, mac, level) for linux, mac in ARCHES for level in LEVELS]
    with tempfile.TemporaryDirectory() as tmp, ThreadPoolExecutor(os.cpu_count()) as pool:
        jobs = {(config, source): pool.submit(check, cxx, objdump, tmp, *config, source)
                for config in configs for source in files}
        for config in configs:
            creators_seen = []
            for source in files:
                lines, failed, creators = jobs[config, source].result()
                for line in lines:
                    print(line)
                failures += failed
                if source in sources:
                    creators_seen += creators
            if not creators_seen:
                failures.append(f"{config[1]} {config[2]}: no file of src/platform/macos creates "
                                f"a dispatch source: the timer moved, and this check examines "
                                f"nothing")
    for f in failures:
        print(f"FAILED {f}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

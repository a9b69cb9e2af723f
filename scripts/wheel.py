#!/usr/bin/env python3
"""Writes a wheel of the Python client, with no build backend and no network:

    scripts/wheel.py VERSION OUTDIR [TAG HELPER]

Without TAG and HELPER, the pure wheel (py3-none-any), which finds the helper on PATH or at
$FOCUSTAP_BINARY. With them, a platform wheel (py3-none-TAG) that carries HELPER as
focustap/bin/focustap (focustap.exe on Windows) and a `focustap` console command that runs it.
A wheel is a zip: the package, a .dist-info folder with METADATA, WHEEL, entry_points.txt and a
RECORD of every file's SHA-256."""
import base64
import hashlib
import os
import re
import sys
import zipfile

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
CLIENT = os.path.join(ROOT, "clients", "python")
PACKAGE = os.path.join(CLIENT, "src", "focustap")
# The same moment for every file, so that one input makes one wheel (zip cannot go before 1980).
EPOCH = (1980, 1, 1, 0, 0, 0)


def metadata(version):
    with open(os.path.join(CLIENT, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    return ("Metadata-Version: 2.1\n"
            "Name: focustap\n"
            "Version: %s\n"
            "Summary: Double taps of a modifier key and the user's focus context, from the "
            "focustap helper process\n"
            "License: MIT\n"
            "Requires-Python: >=3.8\n"
            "Classifier: Operating System :: MacOS\n"
            "Classifier: Operating System :: POSIX :: Linux\n"
            "Classifier: Operating System :: Microsoft :: Windows\n"
            "Classifier: Programming Language :: Python :: 3\n"
            "Classifier: Typing :: Typed\n"
            "Description-Content-Type: text/markdown\n"
            "\n%s" % (version, readme))


def record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d\n" % (name, digest, len(data))


def build(version, outdir, tag=None, helper=None):
    files = []  # (name in the wheel, bytes, executable)
    for name in sorted(os.listdir(PACKAGE)):
        if name.endswith(".py") or name == "py.typed":
            with open(os.path.join(PACKAGE, name), "rb") as f:
                data = f.read()
            if name == "__init__.py":
                data = re.sub(rb'(?m)^__version__ = ".*"$',
                              ('__version__ = "%s"' % version).encode(), data)
            files.append(("focustap/" + name, data, False))
    info = "focustap-%s.dist-info" % version
    if helper:
        exe = "focustap.exe" if tag.startswith("win") else "focustap"
        with open(helper, "rb") as f:
            files.append(("focustap/bin/" + exe, f.read(), True))
        files.append((info + "/entry_points.txt",
                      b"[console_scripts]\nfocustap = focustap._command:main\n", False))
    files.append((info + "/METADATA", metadata(version).encode(), False))
    files.append((info + "/WHEEL", ("Wheel-Version: 1.0\nGenerator: focustap scripts/wheel.py\n"
                                    "Root-Is-Purelib: %s\nTag: py3-none-%s\n"
                                    % ("false" if helper else "true", tag or "any")).encode(),
                  False))
    record = "".join(record_line(name, data) for name, data, _ in files) + info + "/RECORD,,\n"
    files.append((info + "/RECORD", record.encode(), False))

    path = os.path.join(outdir, "focustap-%s-py3-none-%s.whl" % (version, tag or "any"))
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as wheel:
        for name, data, executable in files:
            entry = zipfile.ZipInfo(name, EPOCH)
            entry.external_attr = (0o100755 if executable else 0o100644) << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(entry, data)
    return path


if __name__ == "__main__":
    if len(sys.argv) not in (3, 5):
        sys.exit(__doc__)
    print(build(*sys.argv[1:]))

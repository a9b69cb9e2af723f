#!/usr/bin/env python3
"""CHANGELOG.md, read for the packages: one section a version, newest first, headed
`## VERSION (DATE)` or `## VERSION (unreleased)`; a section's top-level bullets are its items.

    scripts/changelog.py version                       the newest section's version
    scripts/changelog.py check VERSION                 fails unless the newest section is VERSION
    scripts/changelog.py debian VERSION MAINTAINER DATE
        the Debian changelog, one entry a section; DATE (RFC 2822) for unreleased sections
"""
import email.utils
import datetime
import os
import re
import sys
import textwrap

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HEADING = re.compile(r"^## (\d+\.\d+\.\d+) \((unreleased|\d{4}-\d{2}-\d{2})\)\s*$")


def sections(text):
    """[(version, date or None, [item, ...])], in the file's order."""
    out = []
    item = None
    for line in text.splitlines():
        m = HEADING.match(line)
        if m:
            out.append((m.group(1), None if m.group(2) == "unreleased" else m.group(2), []))
            item = None
        elif line.startswith("## "):
            raise SystemExit("CHANGELOG.md: a heading not of the form '## 1.2.3 (date)': " + line)
        elif not out:
            continue
        elif line.startswith("- "):
            item = [line[2:].strip()]
            out[-1][2].append(item)
        elif item is not None and line.startswith("  ") and line.strip():
            item.append(line.strip())
        else:
            item = None
    if not out:
        raise SystemExit("CHANGELOG.md: no version section")
    return [(v, d, [" ".join(i) for i in items]) for v, d, items in out]


def debian(secs, maintainer, unreleased_date):
    entries = []
    for version, date, items in secs:
        if date:
            when = email.utils.format_datetime(datetime.datetime.strptime(
                date + " 12:00", "%Y-%m-%d %H:%M").replace(tzinfo=datetime.timezone.utc))
        else:
            when = unreleased_date
        lines = ["focustap (%s) unstable; urgency=medium" % version, ""]
        for item in items or ["Release %s." % version]:
            plain = item.replace("`", "")
            lines += textwrap.wrap(plain, 78, initial_indent="  * ", subsequent_indent="    ",
                                   break_on_hyphens=False)
        lines += ["", " -- %s  %s" % (maintainer, when)]
        entries.append("\n".join(lines) + "\n")
    return "\n".join(entries)


def main():
    with open(os.path.join(ROOT, "CHANGELOG.md"), encoding="utf-8") as f:
        secs = sections(f.read())
    args = sys.argv[1:]
    if args == ["version"]:
        print(secs[0][0])
    elif len(args) == 2 and args[0] == "check":
        if secs[0][0] != args[1]:
            raise SystemExit("CHANGELOG.md: the newest section is %s, the version %s: add a "
                             "section for %s" % (secs[0][0], args[1], args[1]))
    elif len(args) == 4 and args[0] == "debian":
        if secs[0][0] != args[1]:
            raise SystemExit("CHANGELOG.md: the newest section is %s, not %s" % (
                secs[0][0], args[1]))
        sys.stdout.write(debian(secs, args[2], args[3]))
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()

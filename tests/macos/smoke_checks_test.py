"""The desktop smoke test's checks (tests/macos/smoke/checks.py) on replies written down in
tests/macos/fixtures/replies.json: each case names a check, its arguments and whether it passes.
A check that passes a bad case or fails a good one fails this test."""

import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "smoke"))
import checks  # noqa: E402


def main():
    with open(os.path.join(HERE, "fixtures", "replies.json"), encoding="utf-8") as fh:
        cases = json.load(fh)
    failed = 0
    for case in cases:
        problems = getattr(checks, case["check"])(*case["args"])
        if (not problems) != case["passes"]:
            failed += 1
            print("FAILED %s: %s expected to %s, it said %r" % (
                case["case"], case["check"], "pass" if case["passes"] else "fail", problems))
        else:
            print("ok %s%s" % (case["case"], "" if case["passes"] else ": " + problems[0]))
    print("%d passed, %d failed" % (len(cases) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

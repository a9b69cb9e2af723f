"""`focustap` on the command line (`focustap --check`, `focustap --version`): runs the helper this
package carries, with the arguments given."""
import os
import subprocess
import sys

from ._protocol import bundled_binary


def main() -> int:
    # Never a `focustap` found on PATH: in a virtual environment that is this command itself.
    binary = os.environ.get("FOCUSTAP_BINARY") or bundled_binary()
    if not binary:
        print("focustap: this installation carries no helper; set FOCUSTAP_BINARY",
              file=sys.stderr)
        return 1
    if os.name != "nt":
        try:
            os.execv(binary, [binary] + sys.argv[1:])
        except OSError as e:
            print("focustap: cannot run %s: %s" % (binary, e), file=sys.stderr)
            return 1
    return subprocess.call([binary] + sys.argv[1:])


if __name__ == "__main__":
    sys.exit(main())

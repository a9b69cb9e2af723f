#!/usr/bin/env bash
# Installs what is missing, builds the helper and starts it, talking over this terminal.
# On a desktop it reads that desktop; without a display it brings up a private virtual desktop
# with a sample window for the run. Type commands, one per line, e.g. {"front":1}
#   ./run.sh        the helper
#   ./run.sh demo   a double tap played on the virtual desktop, explained
set -euo pipefail
cd "$(dirname "$0")"
if [ -n "${DISPLAY:-}" ] && [ "${1:-}" != demo ]; then scripts/deps.sh build; else scripts/deps.sh desktop; fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFOCUSTAP_TESTS=OFF \
  -DFOCUSTAP_BENCH=OFF >/dev/null
cmake --build build --target focustap >/dev/null
if [ "${1:-}" = demo ]; then exec /usr/bin/python3 scripts/demo.py build/focustap; fi
if [ -n "${DISPLAY:-}" ]; then exec build/focustap; fi
exec /usr/bin/python3 scripts/virtual-desktop.py build/focustap

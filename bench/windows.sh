#!/usr/bin/env bash
# The Windows build's figures under Wine (see windows.py), with the prefix and the one wineserver
# that scripts/windows-test.sh uses. Run scripts/windows-test.sh first; it builds build-win.
#   bench/windows.sh [--quick]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build-win --target focustap windows_fixture >/dev/null
export WINEPREFIX="$PWD/build-win/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export FOCUSTAP_BIN="$PWD/build-win/focustap.exe"
export WINDOWS_FIXTURE="$PWD/build-win/tests/windows/windows_fixture.exe"
wineserver -p
/usr/lib/wine/wine64 wineboot >/dev/null 2>&1 </dev/null  # Wine's services, started here (see windows-test.sh)
trap 'wineserver -k || true' EXIT
/usr/bin/python3 bench/windows.py "$@"
